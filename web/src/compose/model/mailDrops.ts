/**
 * Mail drops: addresses of other systems that take mail (accounting receipt
 * inboxes, CRM blind-copy addresses, note services). The list lives in local
 * storage as JSON and travels with the settings; every change fires the
 * window event so the composer and the reader read it again. The rules of
 * which drop goes where (automatic Bcc, accounting, DATEV) are pure functions
 * over the list, so they are tested as tables. The model of the mail drops
 * (with the invoice recognition they build on) sits below the composer, the
 * reader, the attachment bar and the settings that all use it.
 */
import { useEffect, useState } from 'react';
import { markText } from '../../core/i18n.ts';
import { watchStoredKey } from '../../core/storedKeyWatch.ts';
import { readStorage, syncOnceDebouncer, writeStorage } from '../../core/syncedKeys.ts';

export const MAIL_DROPS_KEY = 'tarvik-mail.maildrops';
export const MAIL_DROPS_EVENT = 'tarvik-mail.maildrop';
export const DATEV_SENT_KEY = 'tarvik-mail.datev-sent';
/** Fired after every write of the DATEV ledger. */
export const DATEV_SENT_EVENT = 'tarvik-mail.datev-sent';
/** The mail domain of DATEV's upload addresses. */
export const DATEV_UPLOAD_DOMAIN = 'uploadmail.datev.de';

export interface MailDrop {
  id: string;
  name: string;
  address: string;
  autoBcc: boolean;
  accounting?: true;
  datev?: 'in' | 'out';
}

export interface DropPreset {
  name: string;
  hint: string;
  accounting: boolean;
}

export const DROP_PRESETS: readonly DropPreset[] = [
  {
    name: 'DATEV Unternehmen online',
    hint: markText('Besser oben unter „DATEV Upload Mail“ eintragen – dann gehen nur die Belege an DATEV, mit Schutz vor doppeltem Versand.'),
    accounting: true,
  },
  { name: 'Lexware Office', hint: markText('Lexware Office › Belege › „Belege per E-Mail senden“'), accounting: true },
  { name: 'sevDesk', hint: markText('sevDesk › Belege › Beleg-E-Mail-Adresse'), accounting: true },
  { name: 'Candis', hint: markText('Candis › Einstellungen › E-Mail-Eingang'), accounting: true },
  { name: 'GetMyInvoices', hint: markText('GetMyInvoices › Upload per E-Mail'), accounting: true },
  { name: 'BuchhaltungsButler', hint: markText('BuchhaltungsButler › Belege › Beleg-E-Mail-Adresse'), accounting: true },
  { name: 'autocrm', hint: markText('Anfrage-Adresse Ihres Standorts (vom autocrm-Support)'), accounting: false },
  { name: 'Evernote', hint: markText('Evernote › Einstellungen › „Notizen per E-Mail senden“'), accounting: false },
  { name: 'HubSpot', hint: markText('HubSpot › Einstellungen › Objekte › Aktivitäten › BCC-Adresse'), accounting: false },
  { name: 'Pipedrive', hint: markText('Pipedrive › Persönliche Einstellungen › Smart-BCC'), accounting: false },
  { name: 'Zoho CRM', hint: markText('Zoho CRM › Einstellungen › E-Mail › BCC-Dropbox'), accounting: false },
  { name: 'Salesforce', hint: markText('Salesforce › Einstellungen › „E-Mail an Salesforce“'), accounting: false },
];

export const TEXT_NEED_NAME = markText('Bitte einen Namen angeben.');
export const TEXT_BAD_ADDRESS = markText('Bitte eine gültige E-Mail-Adresse angeben.');
export const TEXT_DUPLICATE = markText('Diese Adresse ist schon eingetragen.');
export const TEXT_DATEV_SAME = markText('Rechnungseingang und Rechnungsausgang brauchen in DATEV getrennte Upload-Adressen.');

/** Text without blanks, an at sign, text, a dot and text. */
export function isDropAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

export function presetFor(name: string): DropPreset | undefined {
  const wanted = name.trim().toLowerCase();
  return wanted === '' ? undefined : DROP_PRESETS.find((preset) => preset.name.toLowerCase() === wanted);
}

/** One stored entry, or nothing when it is not a usable drop (no at sign, no text fields). */
function readDrop(value: unknown): MailDrop | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const row = value as Record<string, unknown>;
  const address = typeof row.address === 'string' ? row.address.trim() : '';
  if (!address.includes('@')) return undefined;
  const drop: MailDrop = {
    id: typeof row.id === 'string' && row.id !== '' ? row.id : address.toLowerCase(),
    name: typeof row.name === 'string' ? row.name.trim() : '',
    address,
    autoBcc: row.autoBcc === true,
  };
  if (row.accounting === true) drop.accounting = true;
  if (row.datev === 'in' || row.datev === 'out') drop.datev = row.datev;
  return drop;
}

/** The drops of a stored text; unreadable JSON counts as an empty list. */
export function parseMailDrops(text: string | null): MailDrop[] {
  if (!text) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.map(readDrop).filter((drop): drop is MailDrop => drop !== undefined);
}

export function loadMailDrops(): MailDrop[] {
  return parseMailDrops(readStorage(MAIL_DROPS_KEY));
}

const syncSoon = syncOnceDebouncer();

export function saveMailDrops(list: readonly MailDrop[]): void {
  writeStorage(MAIL_DROPS_KEY, JSON.stringify(list));
  try {
    globalThis.dispatchEvent?.(new Event(MAIL_DROPS_EVENT));
  } catch {
    // no window
  }
  syncSoon();
}

/** Calls `changed` after each change of the drops in this window or another one; returns the stop. */
export function watchMailDrops(changed: () => void): () => void {
  return watchStoredKey(MAIL_DROPS_KEY, [MAIL_DROPS_EVENT], changed);
}

/** The drops, read again after each change in this window or another one. */
export function useMailDrops(): MailDrop[] {
  const [drops, setDrops] = useState(loadMailDrops);
  useEffect(() => watchMailDrops(() => setDrops(loadMailDrops())), []);
  return drops;
}

/** The drops with automatic Bcc whose address is not among the given ones (ignoring case). */
export function autoBccDrops(drops: readonly MailDrop[], present: readonly string[]): { name: string; address: string }[] {
  const seen = new Set(present.map((address) => address.trim().toLowerCase()));
  const out: { name: string; address: string }[] = [];
  for (const drop of drops) {
    const key = drop.address.toLowerCase();
    if (!drop.autoBcc || seen.has(key)) continue;
    seen.add(key);
    out.push({ name: drop.name, address: drop.address });
  }
  return out;
}

function isAccountingPreset(name: string): boolean {
  return presetFor(name)?.accounting === true;
}

/** Drops marked for accounting or named after an accounting preset (ignoring case). */
export function accountingDrops<D extends { name: string; accounting?: true | undefined }>(drops: readonly D[]): D[] {
  return drops.filter((drop) => drop.accounting === true || isAccountingPreset(drop.name));
}

/** A drop of DATEV Upload Mail: marked so, or named beginning with the word "datev". */
export function isDatevTarget(drop: { name: string; datev?: string | undefined }): boolean {
  return drop.datev === 'in' || drop.datev === 'out' || /^datev(?![\p{L}\p{N}])/iu.test(drop.name.trim());
}

/** Whether the address lies in DATEV's upload domain or below it. */
export function isDatevAddress(address: string): boolean {
  const domain = address.trim().toLowerCase().split('@').pop() ?? '';
  return domain === DATEV_UPLOAD_DOMAIN || domain.endsWith('.' + DATEV_UPLOAD_DOMAIN);
}

const SALARY = /(?:gehalts|lohn|entgelt|bezüge|verdienst)(?:ab)?rechnung|payslip|pay slip|salary/iu;
const RECEIPT_SUBJECT = /read receipt|lesebestätigung|zustellbestätigung/iu;
const E_INVOICE_STEM = /xrechnung|zugferd|factur-x/iu;
const INVOICE_WORD =
  /(?<!\p{L})(?:rechnung(?!s?(?:adresse|anschrift|stellung))|invoice|faktura|factuur|facture|fattura|gutschrift|beleg(?!ung|schaft)|quittung|receipt)/iu;

/** Whether the mail looks like an invoice that accounting wants. */
export function looksLikeInvoiceMail(subject: string, attachments: readonly { name: string; contentType: string }[]): boolean {
  const names = attachments.map((a) => a.name ?? '');
  if (SALARY.test(subject) || names.some((n) => SALARY.test(n)) || RECEIPT_SUBJECT.test(subject)) return false;
  if (names.some((n) => E_INVOICE_STEM.test(n))) return true;
  const subjectSays = INVOICE_WORD.test(subject);
  return attachments.some((a) => {
    const pdf = /\.pdf$/i.test(a.name ?? '') || a.contentType.split(';')[0]!.trim().toLowerCase() === 'application/pdf';
    return pdf && (subjectSays || INVOICE_WORD.test(a.name ?? ''));
  });
}

/** Whether a mail looks like an invoice that accounting wants (pay slips and receipts never do). */
export function isInvoiceMail(subject: string, attachments: readonly { name: string; contentType: string }[]): boolean {
  return looksLikeInvoiceMail(subject, attachments);
}

/** Checks a new drop in order; answers the error text or the drop to store. */
export function newDrop(
  list: readonly MailDrop[],
  form: { name: string; address: string; autoBcc: boolean },
  makeId: () => string = () => crypto.randomUUID(),
): { error: string } | { drop: MailDrop } {
  const name = form.name.trim();
  const address = form.address.trim();
  if (name === '') return { error: TEXT_NEED_NAME };
  if (!isDropAddress(address)) return { error: TEXT_BAD_ADDRESS };
  if (list.some((drop) => drop.address.toLowerCase() === address.toLowerCase())) return { error: TEXT_DUPLICATE };
  const drop: MailDrop = { id: makeId(), name, address, autoBcc: form.autoBcc };
  if (isAccountingPreset(name)) drop.accounting = true;
  return { drop };
}

/** The list with the two DATEV upload drops rewritten, or the error of the first bad field. */
export function withDatevDrops(
  list: readonly MailDrop[],
  fields: { in: string; out: string },
  makeId: () => string = () => crypto.randomUUID(),
): { error: string } | { list: MailDrop[] } {
  const incoming = fields.in.trim();
  const outgoing = fields.out.trim();
  for (const value of [incoming, outgoing]) if (value !== '' && !isDropAddress(value)) return { error: TEXT_BAD_ADDRESS };
  if (incoming !== '' && incoming.toLowerCase() === outgoing.toLowerCase()) return { error: TEXT_DATEV_SAME };
  const out: MailDrop[] = [];
  const kinds = [
    ['in', incoming, 'DATEV Rechnungseingang'],
    ['out', outgoing, 'DATEV Rechnungsausgang'],
  ] as const;
  for (const [kind, address, name] of kinds) {
    if (address === '') continue;
    const stored = list.find((drop) => drop.datev === kind);
    out.push({ id: stored?.id ?? makeId(), name, address, autoBcc: false, accounting: true, datev: kind });
  }
  return { list: [...out, ...list.filter((drop) => drop.datev === undefined)] };
}

export interface DatevSentRecord {
  at: string;
  address: string;
  files: string[];
}

/** What the DATEV ledger knows of a message, or nothing. */
export function datevSentInfo(
  message: { accountId: string; id: string; remoteId?: string | undefined; internetMessageId?: string | undefined },
  text: string | null = readStorage(DATEV_SENT_KEY),
): DatevSentRecord | undefined {
  if (!text) return undefined;
  let ledger: unknown;
  try {
    ledger = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof ledger !== 'object' || ledger === null) return undefined;
  const key = `${message.accountId}|${message.internetMessageId || message.remoteId || message.id}`;
  const row = (ledger as Record<string, unknown>)[key];
  if (typeof row !== 'object' || row === null) return undefined;
  const record = row as Record<string, unknown>;
  if (typeof record.at !== 'string' || typeof record.address !== 'string') return undefined;
  return { at: record.at, address: record.address, files: Array.isArray(record.files) ? record.files.filter((f): f is string => typeof f === 'string') : [] };
}
