/**
 * The mails a booking guest gets from the owner's own mailbox: confirmed,
 * reserved, paid, rescheduled, cancelled, declined, expired and the
 * proposal of another time. Each is written in the guest's language
 * (`translatorFor`), with times in the guest's zone, as plain text: guest
 * names, notes and answers go into the body as typed and never become
 * markup. All but cancellations carry "termin.ics". Sent without undo
 * time, since the guest waits for it and no one reviews it first.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { translatorFor, type TranslateFn, type Translator } from '../../core/i18n.ts';
import { buildIcsEvent, uidDomain } from '../../calendar/model/icsCodec.ts';
import type { Services } from '../../services/contracts.ts';
import type { ComposedMail } from '../../store/types.ts';
import { answerLines } from '../model/answers.ts';
import type { BookingLedgerEntry, DocumentProof } from '../model/ledger.ts';
import { bookingPathUrl, manageLink, paymentLinkFromTemplate, paypalMeLink } from '../model/links.ts';
import { formatMoney } from '../model/prices.ts';
import type { BookingSettings } from '../model/records.ts';
import { bookingPublicOrigin, bookingPageUrl } from '../store.ts';

export type GuestMailKind = 'confirmed' | 'reserved' | 'paid' | 'rescheduled' | 'cancelled' | 'declined' | 'expired' | 'proposal';

const SUBJECTS: Record<GuestMailKind, string> = {
  proposal: 'Bitte eine andere Zeit wählen: {type}',
  declined: 'Ihre Terminanfrage: {type} am {when}',
  expired: 'Ihre Terminanfrage: {type} am {when}',
  confirmed: 'Terminbestätigung: {type} am {when}',
  reserved: 'Terminreservierung: {type} am {when} – Zahlung offen',
  paid: 'Terminbestätigung: {type} am {when}',
  rescheduled: 'Termin verschoben: {type} am {when}',
  cancelled: 'Termin abgesagt: {type} am {when}',
};

const MAIN: Record<GuestMailKind, string> = {
  proposal: 'leider ist die von Ihnen gebuchte Zeit für „{type}“ am {when} doch nicht frei – bitte entschuldigen Sie.',
  declined: 'vielen Dank für Ihre Anfrage für „{type}“ am {when}. Leider können wir diesen Termin nicht annehmen.',
  expired:
    'vielen Dank für Ihre Anfrage für „{type}“ am {when}. Leider konnten wir sie nicht rechtzeitig bestätigen – die vorläufige Reservierung ist abgelaufen. Bitte entschuldigen Sie.',
  confirmed: 'Ihr Termin „{type}“ ist bestätigt.',
  reserved: 'Ihr Termin „{type}“ ist reserviert. Er wird fest, sobald Ihre Zahlung eingegangen ist.',
  paid: 'Vielen Dank für Ihre Zahlung – Ihr Termin „{type}“ ist jetzt fest.',
  rescheduled: 'Ihr Termin „{type}“ wurde verschoben – hier die neuen Angaben.',
  cancelled: 'Ihr Termin „{type}“ am {when} ist abgesagt.',
};

const PAYMENT_LABELS: Record<string, string> = { invoice: 'Auf Rechnung', paypal: 'PayPal', link: 'Online bezahlen (Zahlungslink)' };

/** A header line: line breaks and other control characters become blanks. */
export const headerText = (text: string) => text.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();

export function deviceZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

/** Full date and short time in a zone; an unknown zone falls back to the device's. */
export function formatWhen(iso: string, locale: string, zone: string): string {
  const options: Intl.DateTimeFormatOptions = { dateStyle: 'full', timeStyle: 'short' };
  try {
    return new Intl.DateTimeFormat(locale, { ...options, timeZone: zone || deviceZone() }).format(new Date(iso));
  } catch {
    return new Intl.DateTimeFormat(locale, options).format(new Date(iso));
  }
}

/** "{gross} ({net} netto + {rate} % MwSt.)", the gross amount alone without a rate, "kostenlos" without a price. */
export function priceText(entry: Pick<BookingLedgerEntry, 'price'>, tr: TranslateFn, locale: string): string {
  const price = entry.price;
  if (!price || !(price.grossCents > 0)) return tr('kostenlos');
  const gross = formatMoney(price.grossCents, locale);
  if (!(price.taxRate > 0)) return gross;
  return tr('{gross} ({net} netto + {rate} % MwSt.)', { gross, net: formatMoney(price.netCents, locale), rate: String(price.taxRate) });
}

export function paymentLabel(payment: string, tr: TranslateFn): string {
  const label = PAYMENT_LABELS[payment];
  return label ? tr(label) : '';
}

/** The price line's value: the price text and, when there is one, " · " and the payment label. */
export function priceWithPayment(entry: Pick<BookingLedgerEntry, 'price' | 'payment'>, tr: TranslateFn, locale: string): string {
  const label = entry.price && entry.price.grossCents > 0 ? paymentLabel(entry.payment, tr) : '';
  return [priceText(entry, tr, locale), label].filter(Boolean).join(' · ');
}

export function proofLines(proofs: readonly DocumentProof[], tr: TranslateFn, locale: string): string[] {
  return proofs.map((proof) => {
    const at = new Date(proof.at).toLocaleString(locale);
    const hash = proof.hash ? proof.hash.slice(0, 16) : '–';
    if (proof.kind === 'cancel') return tr('✓ Stornoregel: „{text}“ – angezeigt und mit der Buchung bestätigt am {at} · Prüfsumme {hash}', { text: proof.text ?? '', at, hash });
    const version = proof.version ? ` (${proof.version})` : '';
    const where = proof.url || tr('PDF auf der Buchungsseite');
    return tr('✓ {title}{version} – bestätigt am {at} · {where} · Prüfsumme {hash}', { title: proof.title, version, at, where, hash });
  });
}

/** "<label>: <value>", or nothing when the value is empty. */
const labelled = (label: string, value: string | undefined) => (value ? `${label}: ${value}` : '');
const block = (label: string, lines: readonly string[]) => (lines.length > 0 ? `${label}\n${lines.join('\n')}` : '');

/** Where the guest pays: a PayPal.Me or template link while the payment is open. */
function paymentLink(settings: BookingSettings, entry: BookingLedgerEntry): string {
  if (entry.paymentStatus !== 'open' || !entry.price) return '';
  if (entry.payment === 'paypal' && settings.paypalMe) return paypalMeLink(settings.paypalMe, entry.price.grossCents);
  if (entry.payment === 'link' && settings.paymentLink) return paymentLinkFromTemplate(settings.paymentLink, entry.price.grossCents, entry.ref);
  return '';
}

/** The page of the booked type when it is still shown with a slug, else the page. */
function typePageUrl(settings: BookingSettings, entry: BookingLedgerEntry): string {
  const type = settings.types.find((candidate) => candidate.id === entry.typeId);
  if (type && !type.draft && type.slug) return bookingPathUrl(bookingPublicOrigin(), settings.id, { type: type.slug });
  return bookingPageUrl(settings);
}

export interface GuestIcsInput {
  entry: BookingLedgerEntry;
  ownerName: string;
  joinLabel: string;
}

/** The calendar file of a booking: UID from the ref, no attendees, METHOD:PUBLISH as its content type says. */
export function bookingIcs({ entry, ownerName, joinLabel }: GuestIcsInput): string {
  const start = Date.parse(entry.start);
  const text = buildIcsEvent(`${entry.ref}@${uidDomain}`, {
    subject: `${entry.typeName} – ${entry.personName || ownerName}`,
    start: new Date(start).toISOString(),
    end: new Date(start + entry.minutes * 60_000).toISOString(),
    timeZone: 'UTC',
    attendees: [],
    body: entry.joinUrl ? `${joinLabel}: ${entry.joinUrl}` : '',
    ...(entry.joinUrl || entry.location ? { location: entry.joinUrl || entry.location } : {}),
  });
  return text.replace('CALSCALE:GREGORIAN\r\n', 'CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\n');
}

export const ICS_CONTENT_TYPE = 'text/calendar; charset=utf-8; method=PUBLISH';

export function icsAttachment(ics: string) {
  return { name: 'termin.ics', contentType: ICS_CONTENT_TYPE, contentBase64: bytesToBase64(new TextEncoder().encode(ics)) };
}

export interface GuestMailInput {
  settings: BookingSettings;
  entry: BookingLedgerEntry;
  kind: GuestMailKind;
  reason?: string;
  ownerName: string;
  translator: Translator;
  /** The device's zone, used when the guest's is unknown. */
  zone?: string;
}

/** The guest mail as it is sent; pure apart from the page addresses. */
export function guestMail({ settings, entry, kind, reason, ownerName, translator, zone }: GuestMailInput): ComposedMail {
  const tr = translator.t;
  const locale = translator.locale;
  const guestZone = entry.guestZone || zone || deviceZone();
  const when = formatWhen(entry.start, locale, guestZone);
  const type = entry.typeName;
  const manage = entry.token ? manageLink(bookingPageUrl(settings), entry.ref, entry.token) : '';
  const lines: string[] = [tr('Guten Tag {name},', { name: entry.guestName }), tr(MAIN[kind], { type, when })];
  if (kind === 'proposal') {
    lines.push(reason ?? '', manage ? tr('Bitte wählen Sie hier eine andere Zeit: {link}', { link: manage }) : '');
  } else if (kind === 'declined' || kind === 'expired') {
    lines.push(labelled(tr('Grund'), reason), tr('Gern können Sie hier eine andere Zeit wählen: {link}', { link: typePageUrl(settings, entry) }));
  } else {
    lines.push(labelled(tr('Grund'), reason));
    const fee = entry.cancelFee;
    if (kind === 'cancelled' && fee?.due && !fee.waived) {
      lines.push(tr('Nach der bei der Buchung angezeigten Stornoregel kann eine Stornogebühr von {fee} anfallen; dazu hören Sie gesondert von uns.', { fee: formatMoney(fee.grossCents, locale) }));
    }
    if (kind !== 'cancelled') {
      const priced = !!entry.price && entry.price.grossCents > 0;
      lines.push(
        `${tr('Wann')}: ${when} (${guestZone}, ${entry.minutes} ${tr('Minuten')})`,
        labelled(tr('Mit'), entry.personName || ownerName),
        entry.joinUrl ? labelled(tr('Online teilnehmen'), entry.joinUrl) : labelled(tr('Ort'), entry.location),
        priced ? labelled(tr('Preis'), priceWithPayment(entry, tr, locale)) : '',
        labelled(tr('Jetzt bezahlen'), paymentLink(settings, entry)),
        priced && entry.payment === 'invoice' ? tr('Die Rechnung erhalten Sie gesondert.') : '',
        labelled(tr('Stornoregel'), entry.cancelPolicy?.text),
        block(tr('Von Ihnen bestätigt:'), proofLines(entry.accepted, tr, locale)),
        block(tr('Ihre Angaben:'), answerLines(entry.answers ?? [], tr('ja'))),
        tr('Die Kalenderdatei im Anhang übernimmt den Termin in Ihren Kalender.'),
        manage ? tr('Verschieben oder absagen: {link}', { link: manage }) : '',
      );
    } else {
      lines.push(tr('Einen neuen Termin können Sie jederzeit hier buchen: {link}', { link: bookingPageUrl(settings) }));
    }
  }
  lines.push(tr('Buchungsnummer: {ref}', { ref: entry.ref }), `${tr('Viele Grüße')}\n${ownerName}`);
  // a calendar file only for a booking that stands
  const withIcs = ['confirmed', 'reserved', 'paid', 'rescheduled'].includes(kind);
  return {
    to: [{ name: headerText(entry.guestName) || entry.guestEmail, address: entry.guestEmail.trim() }],
    cc: [],
    bcc: [],
    subject: headerText(tr(SUBJECTS[kind], { type, when })),
    body: lines.filter((line) => line !== '').join('\n\n'),
    ...(withIcs ? { attachments: [icsAttachment(bookingIcs({ entry, ownerName, joinLabel: tr('Online teilnehmen') }))] } : {}),
  };
}

/** Writes and sends one guest mail from the owner's account; a send failure propagates. */
export async function sendGuestMail(services: Pick<Services, 'engine' | 'account'>, settings: BookingSettings, entry: BookingLedgerEntry, kind: GuestMailKind, reason?: string): Promise<void> {
  if (!entry.guestEmail.trim()) return;
  const translator = await translatorFor(entry.guestLang || 'de');
  const mail = guestMail({ settings, entry, kind, ...(reason ? { reason } : {}), ownerName: services.account.displayName, translator });
  await services.engine.send(services.account.id, mail, { undoSeconds: 0 });
}
