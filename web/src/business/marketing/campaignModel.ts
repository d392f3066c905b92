/**
 * The records and pure rules of e-mail marketing: lists with their legal
 * basis, campaigns, suppressions, the placeholders, the unsubscribe footer,
 * the imprint test, the pre-flight checks and the recipient CSV reader.
 * Everything here is a function of its inputs, so the rules are tested as
 * tables; the sending loop and the views sit beside it.
 */
import { markText, t } from '../../core/i18n.ts';
import { htmlToText } from '../../core/htmlText.ts';
import { escapeHtml } from '../../compose/text.ts';

/** A toast, with an undo where the change can be taken back. */
export type MarketingNotify = (text: string, undo?: () => void) => void;

export interface MarketingRecipient {
  email: string;
  firstName?: string;
  lastName?: string;
  company?: string;
}

export type ConsentBasis = 'optin' | 'customer';

export interface ListConsent {
  basis: ConsentBasis;
  confirmedAt: string;
  source?: string;
}

export interface MarketingList {
  id: string;
  name: string;
  recipients: MarketingRecipient[];
  createdAt: string;
  consent?: ListConsent;
}

export type CampaignStatus = 'draft' | 'paused' | 'sent';

export interface CampaignStats {
  recipients: number;
  sent: number;
  suppressed: number;
}

export interface Campaign {
  id: string;
  name: string;
  subject: string;
  bodyHtml: string;
  listId: string;
  status: CampaignStatus;
  createdAt: string;
  testedAt?: string;
  sentTo?: string[];
  stats?: CampaignStats;
  sentAt?: string;
}

export interface Suppression {
  email: string;
  addedAt: string;
}

export const MARKETING_PLACEHOLDERS = ['{Vorname}', '{Nachname}', '{Name}', '{Firma}', '{Email}'] as const;

export interface SendLimits {
  spacingMs: number;
  perRun: number;
  label: string;
}

// Exchange: Microsoft's own limits for Exchange mailboxes (about 30 mails a
// minute, 10,000 recipients a day) match Microsoft 365's row.
const SEND_LIMITS: Record<string, SendLimits> = {
  graph: { spacingMs: 2100, perRun: 10000, label: 'Microsoft 365' },
  gmail: { spacingMs: 1500, perRun: 2000, label: 'Gmail' },
  imap: { spacingMs: 1500, perRun: 500, label: 'IMAP' },
  ews: { spacingMs: 2100, perRun: 10000, label: 'Exchange' },
};
const DEMO_LIMITS: SendLimits = { spacingMs: 50, perRun: 100000, label: 'Demo' };

/** Spacing, per-run limit and label of an account kind (unknown kinds get the demo's). */
export function marketingSendLimits(kind: string): SendLimits {
  return SEND_LIMITS[kind] ?? DEMO_LIMITS;
}

/** Minutes a send of `count` mails takes at that spacing (400 ms per mail for the send itself). */
export function sendDurationMinutes(count: number, spacing: number): number {
  return Math.max(1, Math.ceil((count * (spacing + 400)) / 60000));
}

export const MARKETING_IMPRINT_SETTING = 'marketing-imprint';

/** Local part, at sign, domain with a dot, no blanks. */
export function isValidAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

function fullName(recipient: MarketingRecipient): string {
  return [recipient.firstName ?? '', recipient.lastName ?? ''].map((part) => part.trim()).filter((part) => part !== '').join(' ');
}

/**
 * The text with the five placeholders replaced. For HTML the values are
 * escaped, since they come from an imported list; a subject keeps them plain.
 */
export function fillPlaceholders(text: string, recipient: MarketingRecipient, html = false): string {
  const value = (raw: string) => (html ? escapeHtml(raw) : raw);
  const values: Record<string, string> = {
    '{Vorname}': recipient.firstName ?? '',
    '{Nachname}': recipient.lastName ?? '',
    '{Name}': fullName(recipient) || recipient.email,
    '{Firma}': recipient.company ?? '',
    '{Email}': recipient.email,
  };
  return text.replace(/\{(Vorname|Nachname|Name|Firma|Email)\}/g, (match) => value(values[match] ?? match));
}

export const UNSUBSCRIBE_SUBJECT = markText('Abmelden vom Newsletter: {list}');
const SENTENCE_CUSTOMER = markText(
  'Sie erhalten diese E-Mail als Kunde, weil wir Ihnen Informationen zu ähnlichen Produkten senden dürfen (§ 7 Abs. 3 UWG). Sie können dieser Verwendung Ihrer E-Mail-Adresse jederzeit widersprechen, ohne dass hierfür andere als die Übermittlungskosten nach den Basistarifen entstehen.',
);
const SENTENCE_OPTIN = markText(
  'Sie erhalten diese E-Mail, weil Sie unserem Newsletter zugestimmt haben. Sie können Ihre Einwilligung jederzeit mit Wirkung für die Zukunft widerrufen.',
);

/** The footer every campaign mail ends with: the reason, the unsubscribe mailto and the imprint. */
export function unsubscribeFooter(sender: string, listName: string, imprint: string, basis: ConsentBasis | undefined): string {
  const link = 'mailto:' + sender + '?subject=' + encodeURIComponent(t(UNSUBSCRIBE_SUBJECT, { list: listName }));
  const sentence = t(basis === 'customer' ? SENTENCE_CUSTOMER : SENTENCE_OPTIN);
  let html =
    '<hr style="margin-top:24px;border:none;border-top:1px solid #ddd">' +
    `<p style="font-size:12px;color:#777;margin-top:8px">${escapeHtml(sentence)} <a href="${escapeHtml(link)}">${escapeHtml(t('Vom Newsletter abmelden'))}</a></p>`;
  const trimmed = imprint.trim();
  if (trimmed !== '') html += `<p style="font-size:11px;color:#888;margin-top:8px;white-space:pre-line">${escapeHtml(trimmed)}</p>`;
  return html;
}

/** At least 40 characters, a postal code and a way to reach the sender. */
export function imprintComplete(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed.length < 40) return false;
  if (!/(?<!\d)\d{4,5}(?!\d)/.test(trimmed)) return false;
  return /@/.test(trimmed) || /tel|telefon|phone/i.test(trimmed) || /\+\d/.test(trimmed);
}

export interface CampaignCheck {
  level: 'error' | 'warn' | 'ok';
  text: string;
}

const SPAM_WORDS = ['gratis', '100% kostenlos', 'jetzt kaufen', 'gewinnspiel', 'garantiert', 'klicken sie hier', 'free', 'winner', '€€€', '!!!'];

/** The list's valid addresses outside the suppressions (each once). */
export function eligibleAddresses(list: MarketingList, suppressed: ReadonlySet<string>): string[] {
  const out = new Set<string>();
  for (const recipient of list.recipients) {
    const address = recipient.email.toLowerCase();
    if (isValidAddress(address) && !suppressed.has(address)) out.add(address);
  }
  return [...out];
}

/** The pre-flight checks in their order; any error blocks sending. */
export function campaignChecks(
  campaign: Pick<Campaign, 'subject' | 'bodyHtml' | 'testedAt'>,
  list: MarketingList | undefined,
  suppressed: ReadonlySet<string>,
  accountKind: string,
  imprint: string,
): CampaignCheck[] {
  const checks: CampaignCheck[] = [];
  const push = (level: CampaignCheck['level'], text: string) => checks.push({ level, text });
  if (!list?.consent) {
    push('error', t('Für den Verteiler ist keine Rechtsgrundlage bestätigt (Einwilligung oder Bestandskunden) – unter „Verteiler“ nachholen.'));
  } else if (list.consent.basis === 'customer') {
    push('ok', t('Rechtsgrundlage: Bestandskunden (§ 7 Abs. 3 UWG) – Widerspruchshinweis wird angehängt'));
  } else {
    push('ok', t('Rechtsgrundlage: Einwilligung bestätigt'));
  }
  if (imprintComplete(imprint)) push('ok', t('Impressum wird angehängt'));
  else push('error', t('Absenderangaben (Impressum) fehlen oder sind unvollständig – unter „Rechtliches“ eintragen.'));
  if (/^\s*(re|aw|wg|fw|fwd|antw)\s*:/i.test(campaign.subject)) {
    push('error', t('Der Betreff täuscht eine Antwort oder Weiterleitung vor („AW:“, „WG:“) – bei Werbung nicht erlaubt.'));
  }
  if (!list) {
    push('error', t('Kein Verteiler gewählt.'));
  } else {
    const eligible = eligibleAddresses(list, suppressed).length;
    if (eligible > 0) push('ok', t('{n} Empfänger erhalten die Mail', { n: eligible }));
    else push('error', t('Niemand im Verteiler kann angeschrieben werden.'));
    const skipped = list.recipients.length - eligible;
    if (skipped > 0) push('ok', t('{n} abgemeldete oder ungültige Adressen werden übersprungen', { n: skipped }));
    const limits = marketingSendLimits(accountKind);
    if (eligible > limits.perRun) {
      push(
        'warn',
        t('Mehr Empfänger als {label} pro Tag erlaubt ({max}) – der Versand stoppt beim Limit und lässt sich morgen fortsetzen.', {
          label: limits.label,
          max: limits.perRun,
        }),
      );
    }
  }
  const subject = campaign.subject.trim();
  if (subject === '') push('error', t('Der Betreff fehlt.'));
  else if (subject.length > 70) push('warn', t('Der Betreff ist lang ({n} Zeichen) – auf dem Handy wird er abgeschnitten. Ideal sind bis zu 50.', { n: subject.length }));
  else push('ok', t('Betreff passt'));
  const bodyText = htmlToText(campaign.bodyHtml).trim();
  if (bodyText.length < 20) push('error', t('Der Inhalt ist (fast) leer.'));
  const unknown = new Set<string>();
  for (const match of (campaign.subject + ' ' + campaign.bodyHtml).matchAll(/\{[\p{L}]+\}/gu)) {
    if (!(MARKETING_PLACEHOLDERS as readonly string[]).includes(match[0])) unknown.add(match[0]);
  }
  if (unknown.size > 0) push('error', t('Unbekannte Platzhalter: {list}', { list: [...unknown].join(', ') }));
  const lowered = (campaign.subject + ' ' + bodyText).toLowerCase();
  const spam = SPAM_WORDS.filter((word) => lowered.includes(word));
  if (spam.length > 0) push('warn', t('Wörter, die Spamfilter mögen: {list} – lieber umformulieren.', { list: spam.join(', ') }));
  if (/<img\b(?![^>]*\balt\s*=)[^>]*>/i.test(campaign.bodyHtml)) {
    push('warn', t('Bilder ohne Beschreibung (Alternativtext) – manche Programme zeigen Bilder erst nach Klick.'));
  }
  if (campaign.testedAt) push('ok', t('Testversand gemacht'));
  else push('warn', t('Noch kein Testversand – schauen Sie sich die Mail einmal im eigenen Posteingang an.'));
  push('ok', t('Abmeldelink wird automatisch angehängt'));
  return checks;
}

const ADDRESS_HEADERS = ['email', 'emailadresse', 'mail', 'emailaddress', 'mailadresse'];
const FIRST_HEADERS = ['vorname', 'firstname', 'givenname'];
const LAST_HEADERS = ['nachname', 'lastname', 'surname', 'familienname'];
const COMPANY_HEADERS = ['firma', 'company', 'unternehmen', 'organisation', 'organization'];

function cleanCell(cell: string): string {
  const trimmed = cell.trim();
  const unquoted = trimmed.length >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"') ? trimmed.slice(1, -1) : trimmed;
  return unquoted.trim();
}

/** Recipients of a CSV text (Excel exports with ";", "," or tabs, with or without a header). */
export function parseRecipientCsv(text: string): { recipients: MarketingRecipient[]; invalid: number } {
  const lines = text
    .replace(/^\uFEFF/, '')
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '');
  if (lines.length === 0) return { recipients: [], invalid: 0 };
  const delimiter = [';', ',', '\t'].reduce((best, candidate) =>
    lines[0]!.split(candidate).length > lines[0]!.split(best).length ? candidate : best,
  );
  const rows = lines.map((line) => line.split(delimiter).map(cleanCell));
  const header = rows[0]!.map((cell) => cell.toLowerCase().replace(/[\s_-]/g, ''));
  const find = (names: string[]) => header.findIndex((cell) => names.includes(cell));
  let addressColumn = find(ADDRESS_HEADERS);
  const hasHeader = addressColumn >= 0 || header.some((cell) => ['vorname', 'name', 'firma', 'company'].some((word) => cell.includes(word)));
  const data = hasHeader ? rows.slice(1) : rows;
  if (addressColumn < 0 && data.length > 0) addressColumn = data[0]!.findIndex((cell) => isValidAddress(cell.toLowerCase()));
  const first = hasHeader ? find(FIRST_HEADERS) : -1;
  const last = hasHeader ? find(LAST_HEADERS) : -1;
  const company = hasHeader ? find(COMPANY_HEADERS) : -1;
  const seen = new Set<string>();
  const recipients: MarketingRecipient[] = [];
  let invalid = 0;
  for (const row of data) {
    const address = (addressColumn >= 0 ? (row[addressColumn] ?? '') : '').toLowerCase();
    if (!isValidAddress(address)) {
      invalid += 1;
      continue;
    }
    if (seen.has(address)) continue;
    seen.add(address);
    const recipient: MarketingRecipient = { email: address };
    const cell = (index: number) => (index >= 0 ? (row[index] ?? '') : '');
    if (cell(first) !== '') recipient.firstName = cell(first);
    if (cell(last) !== '') recipient.lastName = cell(last);
    if (cell(company) !== '') recipient.company = cell(company);
    recipients.push(recipient);
  }
  return { recipients, invalid };
}

/** Addresses typed or pasted one per line (or split by commas and semicolons): valid, lower-cased, each once. */
export function parsePastedAddresses(text: string): MarketingRecipient[] {
  const seen = new Set<string>();
  for (const part of text.split(/[\n,;]+/)) {
    const address = part.trim().toLowerCase();
    if (isValidAddress(address)) seen.add(address);
  }
  return [...seen].map((email) => ({ email }));
}
