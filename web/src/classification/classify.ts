/**
 * The on-device mail classifier: advertising, newsletter, automatic
 * notification, transaction or personal mail, with a confidence and reasons
 * a user can read. It scores the evidence the back-ends stored on a message
 * (`ClassSignals`), the sender address and a few word patterns in subject
 * and preview, then decides by a short list of rules; a user's own verdict
 * for a sender (the feedback map) always wins.
 *
 * Results are cached per context object and message object, so a new
 * context (contacts or feedback changed) recomputes lazily and a long list
 * costs one pass.
 */
import { MAILING_SERVICES } from '../store/classSignals.ts';
import type { MailMessage } from '../store/types.ts';

export type MailClassName = 'werbung' | 'newsletter' | 'benachrichtigung' | 'transaktion' | 'persoenlich';
export type SenderKind = 'promo' | 'news' | 'notify' | 'tx' | 'role';

export interface ClassReason {
  code: string;
  text: string;
  vars?: Record<string, string | number>;
  strong?: boolean;
}

export interface MailClass {
  cls: MailClassName;
  confidence: number;
  reasons: ClassReason[];
  bulk: number;
  byUser?: boolean;
}

export interface ClassContext {
  me: ReadonlySet<string>;
  contacts: ReadonlySet<string>;
  corresponded: ReadonlySet<string>;
  feedback: Readonly<Record<string, { c: MailClassName | 'ok'; at: string }>>;
}

export const CLASS_LABELS: Readonly<Record<MailClassName, string>> = {
  werbung: 'Werbung',
  newsletter: 'Newsletter',
  benachrichtigung: 'Benachrichtigung',
  transaktion: 'Transaktion',
  persoenlich: 'Persönlich',
};

export const AD_LIKE: ReadonlySet<MailClassName> = new Set(['werbung', 'newsletter', 'benachrichtigung']);
export const ADVERTISING: ReadonlySet<MailClassName> = new Set(['werbung', 'newsletter']);
export const CONFIDENT = 0.8;

const KIND_WORDS: readonly [SenderKind, readonly string[]][] = [
  ['promo', ['marketing', 'angebot', 'angebote', 'promo', 'promotion', 'promotions', 'deal', 'deals', 'sale', 'offer', 'offers', 'aktion', 'aktionen', 'werbung', 'shop', 'kampagne', 'campaign']],
  ['news', ['newsletter', 'news', 'digest', 'magazin', 'aktuell', 'update', 'updates', 'redaktion', 'editorial', 'weekly', 'info-news', 'infonews', 'presse', 'mailing', 'mailings']],
  ['notify', ['no-reply', 'noreply', 'do-not-reply', 'donotreply', 'notification', 'notifications', 'notify', 'alert', 'alerts', 'benachrichtigung', 'benachrichtigungen', 'system', 'mailer', 'mailer-daemon', 'automated', 'robot', 'mailrobot', 'bot', 'postmaster', 'bounce', 'calendar-notification', 'reminder', 'reminders']],
  ['tx', ['billing', 'rechnung', 'rechnungen', 'invoice', 'invoices', 'order', 'orders', 'bestellung', 'bestellungen', 'versand', 'shipping', 'auftrag', 'auftraege', 'payment', 'payments', 'zahlung', 'zahlungen', 'security', 'sicherheit', 'account', 'konto', 'accounts', 'verify', 'verification']],
  ['role', ['info', 'service', 'support', 'kontakt', 'contact', 'team', 'hello', 'hallo', 'office', 'vertrieb', 'sales', 'buchhaltung', 'kundenservice', 'customer', 'customerservice', 'help', 'hilfe']],
];

/** Code hosting, issue trackers, social and business networks, team chat, meetings, scheduling, file sharing, monitoring, status pages, communities. */
export const PLATFORM_DOMAINS: ReadonlySet<string> = new Set([
  'github.com', 'gitlab.com', 'bitbucket.org', 'atlassian.net', 'linear.app', 'linkedin.com', 'xing.com',
  'facebookmail.com', 'twitter.com', 'x.com', 'slack.com', 'discord.com', 'zoom.us', 'teams.microsoft.com',
  'calendly.com', 'doodle.com', 'dropbox.com', 'wetransfer.com', 'box.com', 'sentry.io', 'statuspage.io',
  'stackoverflow.email', 'discourse.org', 'reddit.com',
]);

function lower(text: string | undefined | null): string {
  return typeof text === 'string' ? text.trim().toLowerCase() : '';
}

function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

export function senderKind(address: string): SenderKind | undefined {
  const a = lower(address);
  const at = a.indexOf('@');
  const local = at < 0 ? a : a.slice(0, at);
  if (local === '') return undefined;
  const pieces = new Set([local, ...local.split(/[.+_-]/)]);
  for (const [kind, words] of KIND_WORDS) if (words.some((word) => pieces.has(word))) return kind;
  return undefined;
}

export function isBulkSenderAddress(address: string): boolean {
  const kind = senderKind(address);
  return kind === 'promo' || kind === 'news' || kind === 'notify';
}

export const NEWSLETTER_NAME = /newsletter|\bnews\b|angebot|aktion|wochenrückblick|digest|magazin|webinar|\bsale\b|\bdeals?\b/i;
export const AD_WORDS =
  /(\d+ ?%|prozent|rabatt|\bsale\b|gutschein|coupon|angebot|\bspar(en|t)?\b|gratis|kostenlose? (lieferung|versand|testen)|versandkostenfrei|free shipping|nur heute|nur noch|letzte chance|last chance|black ?friday|cyber ?monday|singles day|\bdeals?\b|aktion\b|aktionen|reduziert|preis(knaller|hammer|sturz|e purzeln)|jetzt (kaufen|shoppen|sichern|entdecken|zugreifen)|shop now|neu eingetroffen|new arrivals|exklusiv|exclusive|limitiert|limited edition|gewinnspiel|gewinnen|\bwin\b|outlet|bis zu \d|up to \d|% off|sonderangebot|schnäppchen|early access|endet (heute|bald|morgen)|nur für kurze zeit|countdown|geschenk(idee|e)|\bbonus\b|vorteilspreis|bestseller|wochenangebot|treuepunkte|punkte sammeln)/i;
export const NEWS_WORDS =
  /(newsletter|wochenrückblick|monatsrückblick|jahresrückblick|rückblick|digest|ausgabe \d|ausgabe nr|issue #?\d|magazin|\bweekly\b|\bdaily\b|briefing|edition|podcast|webinar|\bblog\b|neuigkeiten|aktuelles|\bnews\b|this week|diese woche|im überblick|kw ?\d{1,2}\b|tipps? (der|des|für))/i;
export const NOTIFY_WORDS =
  /(hat (dich|sie|euch) erwähnt|mentioned you|kommentiert|commented|new comment|neuer kommentar|pull request|merge request|\bissue\b|build (failed|passed|succeeded)|pipeline|\balert\b|warnung|erinnerung|reminder|hat (dir|ihnen) .{0,40}geteilt|mit (dir|ihnen) geteilt|shared .{0,40}with you|neue nachricht|new message|hat .{0,40}geantwortet|replied to|zugewiesen|assigned to you|wartet auf (dich|sie)|neue verbindung|connection request|kontaktanfrage|geburtstag|jobempfehlung|job alert|your weekly summary|aktivität|activity)/i;
export const TX_WORDS =
  /(rechnung|invoice|faktura|zahlungs(bestätigung|eingang|erinnerung)|mahnung|(sie haben|du hast) (eine )?zahlung|zahlung (gesendet|erhalten|eingegangen)|bestell(bestätigung|eingang|nummer)|(ihre|deine|your) bestellung|bestellung (nr|#|\d)|auftragsbestätigung|order (confirmation|#|no\.?|number|\d)|your order|versand(bestätigung|benachrichtigung)|wurde versandt|wurde verschickt|ist unterwegs|sendungsverfolgung|zustellung|has shipped|out for delivery|lieferschein|quittung|receipt|kontoauszug|buchungsbestätigung|reservierungsbestätigung|booking confirmation|e-?ticket|bordkarte|boarding pass|passwort|password|kennwort|sicherheitscode|bestätigungscode|verifizierungscode|verification code|einmal(code|passwort)|anmeldecode|security code|neue anmeldung|sign-?in (attempt|alert)|anmeldung (bei|von|auf|mit)|zwei-faktor|two-factor|\b2fa\b|e-?mail-adresse bestätigen|confirm your (email|account)|konto (bestätigen|aktivieren|gesperrt)|kündigungsbestätigung|vertragsbestätigung|ihr vertrag|lastschrift|überweisung|gutschrift|erstattung|refund|abrechnung|beleg)/i;

function wordIn(pattern: RegExp, text: string): string | undefined {
  const m = pattern.exec(text);
  return m ? m[0].trim() : undefined;
}

function round(value: number, digits: number): number {
  const f = 10 ** digits;
  return Math.round(value * f) / f;
}

interface Score {
  c: number;
  strong: number;
  promo: number;
  news: number;
  notify: number;
  tx: number;
  reasons: ClassReason[];
}

function add(s: Score, c: number, strong: boolean, kind: Partial<Record<'promo' | 'news' | 'notify' | 'tx', number>>, reason?: ClassReason): void {
  s.c += c;
  if (strong) s.strong += 1;
  for (const [k, v] of Object.entries(kind)) s[k as 'promo'] += v!;
  if (reason) s.reasons.push(strong ? { ...reason, strong: true } : reason);
}

function leadingKind(s: Score): MailClassName | undefined {
  if (s.promo > 0 && s.promo >= s.news && s.promo >= s.notify) return 'werbung';
  if (s.news > 0 && s.news >= s.notify) return 'newsletter';
  if (s.notify > 0) return 'benachrichtigung';
  return undefined;
}

function classifyUncached(message: MailMessage, context: ClassContext): MailClass {
  const sender = lower(message.from?.address);
  const feedback = sender !== '' ? context.feedback[sender] : undefined;
  if (feedback) {
    const ok = feedback.c === 'ok';
    return {
      cls: ok ? 'persoenlich' : (feedback.c as MailClassName),
      confidence: 1,
      reasons: [{ code: 'user', text: ok ? 'Von Ihnen als „Keine Werbung“ markiert' : 'Von Ihnen so eingestuft', strong: true }],
      bulk: 0,
      byUser: true,
    };
  }
  if (sender !== '' && context.me.has(sender)) return { cls: 'persoenlich', confidence: 1, reasons: [{ code: 'own', text: 'Von Ihnen' }], bulk: 0 };

  const sig = message.classSignals ?? {};
  const s: Score = { c: 0, strong: 0, promo: 0, news: 0, notify: 0, tx: 0, reasons: [] };
  const gmail = sig.gmail;
  if (gmail === 'promotions') add(s, 5, true, { promo: 3 }, { code: 'gmail', text: 'Gmail sortiert sie unter „Werbung“' });
  else if (gmail === 'social') add(s, 4, true, { notify: 3 }, { code: 'gmail', text: 'Gmail sortiert sie unter „Soziale Netzwerke“' });
  else if (gmail === 'forums') add(s, 3, true, { news: 2 }, { code: 'gmail', text: 'Gmail sortiert sie unter „Foren“' });
  else if (gmail === 'updates') add(s, 3, true, { notify: 2 }, { code: 'gmail', text: 'Gmail sortiert sie unter „Benachrichtigungen“' });
  else if (gmail === 'primary') add(s, -1, false, {});
  const bcl = typeof sig.bcl === 'number' ? sig.bcl : undefined;
  if (bcl !== undefined) {
    const reason = { code: 'bcl', text: 'Microsoft stuft sie als Massenmail ein (Stufe {bcl} von 9)', vars: { bcl } };
    if (bcl >= 7) add(s, 5, true, { promo: 2 }, reason);
    else if (bcl >= 4) add(s, 4, true, { promo: 1 }, reason);
    else if (bcl >= 1) add(s, 3, true, {}, reason);
    else if (bcl === 0) add(s, -1, false, {});
  }
  if (sig.focus === 'other') add(s, 1.5, false, {}, { code: 'focus', text: 'Microsoft 365 sortiert sie unter „Sonstige“' });
  else if (sig.focus === 'focused') add(s, -0.5, false, {});
  if (sig.oneClick) add(s, 4, true, { promo: 1 }, { code: 'oneClick', text: 'Abmelden mit einem Klick (Pflicht für Werbeversender)' });
  else if (sig.unsub) add(s, 3, true, {}, { code: 'unsub', text: 'Enthält einen Abmelde-Link in den Kopfzeilen' });
  if (sig.listId) add(s, 2, true, { news: 1 }, { code: 'listId', text: 'Verteiler-Kennung (List-Id)' });
  if (sig.precedence === 'list') add(s, 2, true, { news: 1 }, { code: 'precedence', text: 'Als Massenversand gekennzeichnet' });
  else if (sig.precedence === 'bulk' || sig.precedence === 'junk') add(s, 3, true, {}, { code: 'precedence', text: 'Als Massenversand gekennzeichnet' });
  if (sig.feedbackId) add(s, 2, true, {}, { code: 'feedbackId', text: 'Kennung für die Beschwerde-Auswertung großer Versender' });
  if (sig.csa) add(s, 4, true, { promo: 2 }, { code: 'csa', text: 'Zertifizierter Werbeversender (Certified Senders Alliance)' });
  if (sig.auto) add(s, 3, true, { notify: 3 }, { code: 'auto', text: 'Automatisch erzeugt (Auto-Submitted)' });
  if (typeof sig.esp === 'string' && sig.esp !== '') {
    const esp = sig.esp;
    const kind = MAILING_SERVICES.find((service) => service.name === esp)?.kind ?? 'mixed';
    if (kind === 'marketing') add(s, 4, true, { promo: 1 }, { code: 'esp', text: 'Versanddienst {esp}', vars: { esp } });
    else if (kind === 'transactional') add(s, 1, false, { tx: 2 }, { code: 'esp', text: 'Versanddienst {esp} (für Bestätigungen)', vars: { esp } });
    else add(s, 1.5, false, {}, { code: 'esp', text: 'Versanddienst {esp}', vars: { esp } });
  }
  if (sig.pixel) add(s, 1.5, false, {}, { code: 'pixel', text: 'Enthält Zählpixel' });
  if (sig.footer) add(s, 2, false, {}, { code: 'footer', text: 'Abmelde-Hinweis im Text' });

  const kind = senderKind(sender);
  const vars = { address: sender };
  if (kind === 'promo') add(s, 2, false, { promo: 2 }, { code: 'kind', text: 'Typische Werbe-Absenderadresse ({address})', vars });
  else if (kind === 'news') add(s, 2, false, { news: 2 }, { code: 'kind', text: 'Typische Newsletter-Absenderadresse ({address})', vars });
  else if (kind === 'notify') add(s, 2, false, { notify: 2 }, { code: 'kind', text: 'Automatische Absenderadresse ({address})', vars });
  else if (kind === 'tx') add(s, 0, false, { tx: 1 });
  else if (kind === undefined && NEWSLETTER_NAME.test(message.from?.name ?? '')) {
    add(s, 1, false, { news: 1 }, { code: 'name', text: 'Absendername deutet auf einen Newsletter hin' });
  }
  if (PLATFORM_DOMAINS.has(domainOf(sender))) add(s, 0, false, { notify: 2 });

  const subject = message.subject ?? '';
  const preview = message.preview ?? '';
  const adSubject = wordIn(AD_WORDS, subject);
  const adPreview = adSubject === undefined ? wordIn(AD_WORDS, preview.slice(0, 300)) : undefined;
  if (adSubject !== undefined) add(s, 0, false, { promo: 2 }, { code: 'adWord', text: 'Werbebegriff „{word}“', vars: { word: adSubject } });
  else if (adPreview !== undefined) add(s, 0, false, { promo: 1 }, { code: 'adWord', text: 'Werbebegriff „{word}“', vars: { word: adPreview } });
  const newsWord = wordIn(NEWS_WORDS, subject);
  if (newsWord !== undefined) add(s, 0, false, { news: 2 }, { code: 'newsWord', text: 'Newsletter-Begriff „{word}“', vars: { word: newsWord } });
  const notifyWord = wordIn(NOTIFY_WORDS, subject);
  if (notifyWord !== undefined) add(s, 0, false, { notify: 2 }, { code: 'notifyWord', text: 'Typische Benachrichtigung („{word}“)', vars: { word: notifyWord } });
  let txWord = wordIn(TX_WORDS, subject);
  if (txWord !== undefined) add(s, 0, false, { tx: 3 });
  else {
    txWord = wordIn(TX_WORDS, preview.slice(0, 160));
    if (txWord !== undefined) add(s, 0, false, { tx: 1 });
  }

  const result = (cls: MailClassName, confidence: number, own: ClassReason[]): MailClass => ({
    cls,
    confidence: round(Math.min(1, Math.max(0, confidence)), 2),
    reasons: [...own, ...s.reasons],
    bulk: round(s.c, 1),
  });
  if (context.contacts.has(sender) && s.c < 7) return result('persoenlich', 0.9, [{ code: 'contact', text: 'Absender ist in Ihren Kontakten' }]);
  if (context.corresponded.has(sender) && s.c < 7) return result('persoenlich', 0.9, [{ code: 'corresponded', text: 'Sie haben diesem Absender schon geschrieben' }]);
  const myDomains = new Set([...context.me].map(domainOf).filter((d) => d !== ''));
  if (myDomains.size > 0 && kind === undefined && s.c < 5 && myDomains.has(domainOf(sender))) {
    return result('persoenlich', 0.85, [{ code: 'company', text: 'Aus Ihrer Firma' }]);
  }
  const txLike = s.tx >= 3 && s.promo < 2 && newsWord === undefined && gmail !== 'promotions';
  const txReasons: ClassReason[] = txWord !== undefined ? [{ code: 'tx', text: 'Bestellung, Rechnung, Versand oder Konto („{word}“)', vars: { word: txWord } }] : [];
  const leading = leadingKind(s);
  if (s.c < 3) {
    if (txLike && (kind !== undefined || s.c >= 1)) return result('transaktion', 0.65, txReasons);
    if (kind === 'promo' || kind === 'news' || kind === 'notify') return result(leading ?? 'benachrichtigung', 0.55, []);
    if (gmail === 'primary' || bcl === 0) return result('persoenlich', 0.85, [{ code: 'notBulk', text: 'Laut Anbieter keine Massenmail', strong: true }]);
    return result('persoenlich', 0.6, s.reasons.length === 0 ? [{ code: 'none', text: 'Keine Kennzeichen für Massenversand' }] : []);
  }
  const x = s.strong >= 2 ? 0.95 : s.strong === 1 ? 0.82 : Math.min(0.7, 0.45 + 0.05 * s.c);
  if (txLike) return result('transaktion', sig.oneClick ? Math.min(x, 0.7) : Math.max(0.7, x - 0.1), txReasons);
  if (leading) return result(leading, x, []);
  return result('newsletter', Math.min(x, 0.8), []);
}

const cache = new WeakMap<ClassContext, WeakMap<MailMessage, MailClass>>();

export function classifyMail(message: MailMessage, context: ClassContext): MailClass {
  let perContext = cache.get(context);
  if (!perContext) cache.set(context, (perContext = new WeakMap()));
  let found = perContext.get(message);
  if (!found) perContext.set(message, (found = classifyUncached(message, context)));
  return found;
}

export function isAdClass(result: MailClass): boolean {
  return AD_LIKE.has(result.cls) && (result.byUser === true || result.confidence >= CONFIDENT);
}

function fill(text: string, vars: Record<string, string | number> | undefined): string {
  return text.replace(/\{(\w+)\}/g, (all, name: string) => (vars && name in vars ? String(vars[name]) : all));
}

export function explainClass(result: MailClass, max = 5): string {
  let head = CLASS_LABELS[result.cls];
  if (!result.byUser && result.confidence < CONFIDENT) head += ' (vermutet)';
  const reasons = [...result.reasons.filter((r) => r.strong), ...result.reasons.filter((r) => !r.strong)].slice(0, max);
  return [head, ...reasons.map((r) => '• ' + fill(r.text, r.vars))].join('\n');
}
