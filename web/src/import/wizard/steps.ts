/**
 * The data steps of the import wizard, each turning part of an
 * `ImportResult` into this program's own records and answering what it did
 * with an undo: signatures into the signature library (cleaned first; the
 * library does not clean), address books into the local contacts, a local
 * calendar's events into the user's calendar, a subscribed calendar into the
 * subscription list and filter files into rules. A step that fails changes
 * nothing it has not already logged.
 */
import { markText } from '../../core/errors.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../core/signatureHtml.ts';
import { addSignature, setSignatureDefault, type SignatureLibrary } from '../../compose/signatures/library.ts';
import { loadSignatureLibrary, saveSignatureLibrary } from '../../compose/signatures/store.ts';
import { allContacts } from '../../contacts/model/contactStore.ts';
import { contactError, type Contact, type ContactFields } from '../../contacts/model/contact.ts';
import { parseIcsEvents, type ContentLine } from '../../calendar/model/icsCodec.ts';
import {
  ICS_COLORS, icsSubscriptionList, newIcsSubscriptionId, normalizeIcsUrl, saveIcsSubscriptions,
} from '../../calendar/model/icsSubscriptions.ts';
import type { CalendarEvent, EventDraft, Recurrence } from '../../calendar/model/types.ts';
import { matchImportedRules, parseRulesFile } from '../../rules/transfer.ts';
import type { Services } from '../../services/contracts.ts';
import { importArchiveFile, importArchiveMessages, type ArchiveImportResult } from '../../backends/archive/import.ts';
import type { ImportedAccount, ImportedBook, ImportedCalendar, ImportedMailFolder, ImportProfile, ImportResult } from '../sources/result.ts';

export interface StepOutcome {
  text: string;
  undo?: () => Promise<void>;
}

// --- signatures ------------------------------------------------------------------------

export const TEXT_SIGNATURES_THERE = markText('Diese Signaturen sind schon da.');

export function importSignatures(
  accounts: readonly ImportedAccount[],
  addresses: readonly string[],
  extra: readonly { name: string; html: string; email?: string }[] = [],
): { count: number; undo?: () => Promise<void> } {
  const before = loadSignatureLibrary();
  let library: SignatureLibrary = before;
  let count = 0;
  const imported: string[] = [];
  const candidates = [
    ...accounts.flatMap((a) => a.identities.filter((i) => i.signatureHtml).map((i) => ({ name: i.email || a.label, html: i.signatureHtml!, email: i.email }))),
    ...extra.map((s) => ({ name: s.name, html: s.html, email: s.email })),
  ];
  for (const candidate of candidates) {
    const html = sanitizeSignatureHtml(candidate.html).trim();
    if (html === '') continue;
    let id = library.signatures.find((s) => s.html === html)?.id;
    if (!id) {
      ({ library, id } = addSignature(library, candidate.name, html));
      count++;
    }
    const address = candidate.email?.trim().toLowerCase();
    if (address && library.defaults[address]?.new === undefined) {
      library = setSignatureDefault(library, address, 'new', id);
      imported.push(address);
    }
  }
  if (library === before) return { count: 0 };
  saveSignatureLibrary(library, [...addresses, ...imported]);
  return { count, undo: async () => saveSignatureLibrary(before, [...addresses, ...imported]) };
}

// --- contacts --------------------------------------------------------------------------

/** The contacts worth storing: valid, and sharing no address with the known ones or each other. */
export function freshContacts(
  contacts: readonly ContactFields[],
  existingEmails: Iterable<string>,
  isValid: (contact: ContactFields) => boolean = (c) => contactError(c) === undefined,
  now = new Date(),
): { fresh: Contact[]; duplicates: number; invalid: number } {
  const known = new Set([...existingEmails].map((e) => e.trim().toLowerCase()));
  const fresh: Contact[] = [];
  let duplicates = 0;
  let invalid = 0;
  const stamp = now.toISOString();
  for (const contact of contacts) {
    if (!isValid(contact)) {
      invalid++;
      continue;
    }
    const emails = contact.emails.map((e) => e.trim().toLowerCase());
    if (emails.some((e) => known.has(e))) {
      duplicates++;
      continue;
    }
    emails.forEach((e) => known.add(e));
    const row = { ...contact, id: crypto.randomUUID(), createdAt: stamp, updatedAt: stamp } as Contact;
    delete row.source;
    fresh.push(row);
  }
  return { fresh, duplicates, invalid };
}

export async function importBook(services: Pick<Services, 'db'>, book: ImportedBook): Promise<StepOutcome> {
  const existing = (await allContacts(services.db)).flatMap((c) => c.emails);
  const { fresh, duplicates, invalid } = freshContacts(book.contacts, existing);
  if (fresh.length) await services.db.contacts.bulkPut(fresh as unknown as Record<string, unknown>[]);
  const text = t('„{name}“: {count} Kontakte übernommen, {skipped} übersprungen (doppelt oder unvollständig)', { name: book.name, count: fresh.length, skipped: duplicates + invalid });
  const ids = fresh.map((c) => c.id);
  return fresh.length ? { text, undo: () => services.db.contacts.bulkDelete(ids) } : { text };
}

// --- calendars -------------------------------------------------------------------------

const lineValue = (lines: readonly ContentLine[], name: string) => lines.find((l) => l.name === name)?.value.trim();

/** A rule this program can repeat, or undefined when only a single event can be kept. */
export function simplifyRule(rule: string, start: Date): Recurrence | undefined {
  const parts = new Map(rule.split(';').filter((p) => p.includes('=')).map((p) => {
    const at = p.indexOf('=');
    return [p.slice(0, at).toUpperCase(), p.slice(at + 1).toUpperCase()] as const;
  }));
  const freq = parts.get('FREQ');
  const patterns: Record<string, Recurrence['pattern']> = { DAILY: 'daily', WEEKLY: 'weekly', MONTHLY: 'monthly', YEARLY: 'yearly' };
  const pattern = freq ? patterns[freq] : undefined;
  if (!pattern) return undefined;
  const allowed = new Set(['FREQ', 'INTERVAL', 'UNTIL', 'WKST', 'BYDAY', 'BYMONTHDAY', 'BYMONTH']);
  if ([...parts.keys()].some((k) => !allowed.has(k))) return undefined;
  const days = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];
  const byDay = parts.get('BYDAY');
  if (byDay !== undefined && (pattern !== 'weekly' || byDay !== days[start.getUTCDay()])) return undefined;
  const byMonthDay = parts.get('BYMONTHDAY');
  if (byMonthDay !== undefined && (pattern === 'daily' || pattern === 'weekly' || Number(byMonthDay) !== start.getUTCDate())) return undefined;
  const byMonth = parts.get('BYMONTH');
  if (byMonth !== undefined && (pattern !== 'yearly' || Number(byMonth) !== start.getUTCMonth() + 1)) return undefined;
  const out: Recurrence = { pattern, interval: Math.max(1, Number(parts.get('INTERVAL')) || 1) };
  const until = parts.get('UNTIL');
  if (until && /^\d{8}/.test(until)) out.until = `${until.slice(0, 4)}-${until.slice(4, 6)}-${until.slice(6, 8)}`;
  return out;
}

export interface NewEvents {
  events: EventDraft[];
  past: number;
  simplified: number;
  exceptions: number;
  cancelled: number;
}

export function icsToNewEvents(ics: string, options: { now?: Date; timeZone?: string; includePast?: boolean } = {}): NewEvents {
  const now = options.now ?? new Date();
  const timeZone = options.timeZone ?? Intl.DateTimeFormat().resolvedOptions().timeZone;
  const out: NewEvents = { events: [], past: 0, simplified: 0, exceptions: 0, cancelled: 0 };
  const seen = new Set<string>();
  for (const { event, lines } of parseIcsEvents(ics)) {
    if (event.recurrenceId || lineValue(lines, 'RECURRENCE-ID')) {
      out.exceptions++;
      continue;
    }
    if (lineValue(lines, 'STATUS')?.toUpperCase() === 'CANCELLED') {
      out.cancelled++;
      continue;
    }
    const key = event.uid || `${event.subject}\u0000${event.start}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const rule = lineValue(lines, 'RRULE');
    let recurrence: Recurrence | undefined;
    if (rule) {
      recurrence = simplifyRule(rule, new Date(event.start));
      if (!recurrence) out.simplified++;
    }
    const ends = recurrence ? (recurrence.until ? Date.parse(recurrence.until + 'T23:59:59Z') : Infinity) : Date.parse(event.end);
    if (ends < now.getTime() && !options.includePast) {
      out.past++;
      continue;
    }
    const people = event.attendees.map((p) => p.name || p.address).filter((s) => s);
    const body = [event.body ?? '', people.length ? people.join(', ') : ''].filter((s) => s !== '').join('\n\n');
    const draft: EventDraft = { subject: event.subject || t('(ohne Titel)'), start: event.start, end: event.end, timeZone, attendees: [], body, isAllDay: event.isAllDay, showAs: event.showAs };
    if (event.location) draft.location = event.location;
    if (event.reminderMinutes !== undefined) draft.reminderMinutes = event.reminderMinutes;
    if (event.categories?.length) draft.categories = event.categories;
    if (recurrence) draft.recurrence = recurrence;
    out.events.push(draft);
  }
  out.events.sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
  return out;
}

export async function importLocalCalendar(services: Pick<Services, 'calendar'>, calendar: ImportedCalendar, progress: (text: string) => void): Promise<StepOutcome> {
  const { events } = icsToNewEvents(calendar.ics ?? '', { includePast: true });
  const made: CalendarEvent[] = [];
  const create = services.calendar.createEvent?.bind(services.calendar);
  if (!create) throw new Error(t('Dieser Kalender kann keine Termine anlegen.'));
  for (const [k, draft] of events.entries()) {
    progress(t('„{name}“: Termin {k} von {total}', { name: calendar.name, k: k + 1, total: events.length }));
    try {
      made.push(await create(draft));
    } catch {
      // An event the calendar refuses is skipped.
    }
  }
  const text = t('„{name}“: {n} Termine angelegt', { name: calendar.name, n: made.length });
  const remove = services.calendar.deleteEvent?.bind(services.calendar);
  if (!remove || made.length === 0) return { text };
  return { text, undo: async () => { for (const event of made) await remove(event); } };
}

export function subscribeCalendar(calendar: ImportedCalendar): StepOutcome {
  let url: string;
  try {
    // Only secure addresses without a user name or password in them are kept.
    url = normalizeIcsUrl(calendar.url ?? '');
  } catch (err) {
    return { text: t('„{name}“ wurde nicht abonniert: {reason}', { name: calendar.name, reason: errorMessage(err) }) };
  }
  const list = icsSubscriptionList();
  if (list.some((s) => s.url === url)) return { text: t('„{name}“ ist schon abonniert.', { name: calendar.name }) };
  const id = newIcsSubscriptionId();
  saveIcsSubscriptions([...list, { id, name: calendar.name, url, color: calendar.color || ICS_COLORS[list.length % ICS_COLORS.length]!, enabled: true }]);
  return {
    text: t('Kalender „{name}“ abonniert', { name: calendar.name }),
    undo: async () => saveIcsSubscriptions(icsSubscriptionList().filter((s) => s.id !== id)),
  };
}

// --- filters ---------------------------------------------------------------------------

export async function importFilters(services: Pick<Services, 'account' | 'sharedAccounts' | 'db' | 'engine'>, result: ImportResult, filter: ImportResult['filters'][number]): Promise<StepOutcome> {
  const parsed = parseRulesFile(filter.text);
  const account = result.accounts.find((a) => a.key === filter.accountKey);
  const addresses = account ? [account.email, ...account.identities.map((i) => i.email)].map((a) => a.toLowerCase()) : [];
  const target = services.sharedAccounts.find((a) => addresses.includes(a.address.toLowerCase())) ?? services.account;
  const { drafts, missingFolder } = matchImportedRules(parsed.rules, await services.db.getFolders(), target.id);
  const existing = new Set((await services.engine.rules.listRules(target.id)).map((r) => r.name.toLowerCase()));
  const made: Awaited<ReturnType<typeof services.engine.rules.createRule>>[] = [];
  for (const draft of drafts) {
    if (existing.has((draft.name ?? '').toLowerCase())) continue;
    made.push(await services.engine.rules.createRule(target.id, draft));
  }
  const lines = [t('„{name}“: {n} Filter als Regeln übernommen', { name: filter.accountLabel, n: made.length })];
  if (missingFolder.length) lines.push(t('Ordner fehlt im Postfach: {list}', { list: missingFolder.join(', ') }));
  if (parsed.skipped.length) lines.push(t('Nicht übertragbar (andere Aktion oder Bedingung): {list}', { list: parsed.skipped.join(', ') }));
  const text = lines.join(' · ');
  if (made.length === 0) return { text };
  return { text, undo: async () => { for (const rule of made) await services.engine.rules.deleteRule(target.id, rule); } };
}

// --- local mail folders ------------------------------------------------------------------

/** An mbox file or a folder of EML files into the local archive, in a folder named like it. */
export async function importMailFolder(services: Pick<Services, 'db'>, profile: ImportProfile, folder: ImportedMailFolder, progress: (text: string) => void): Promise<StepOutcome> {
  const report = (done: number, total?: number) => progress(t('„{name}“: {done} von {total} Mails', { name: folder.name, done, total: total ?? '…' }));
  const now = new Date().toISOString();
  let outcome: ArchiveImportResult;
  if (folder.parts) {
    const messages: Uint8Array[] = [];
    for (const part of folder.parts) messages.push(await profile.read(part));
    outcome = await importArchiveMessages(services.db, folder.name, messages, now, report);
  } else {
    const bytes = await profile.read(folder.path);
    const name = folder.name.replace(/[\\/:*?"<>|]/g, '_');
    outcome = await importArchiveFile(services.db, new File([bytes as BlobPart], name + '.mbox', { type: 'application/mbox' }), report);
  }
  const text = t('„{name}“: {n} Mails im Archiv (dieses Gerät)', { name: folder.name, n: outcome.imported });
  return { text: outcome.duplicates ? `${text} ${t('{n} waren schon da.', { n: outcome.duplicates })}` : text };
}
