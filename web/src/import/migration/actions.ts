/**
 * What the move-over wizard's steps do, apart from the page: read the chosen
 * files, change this program's records and answer the sentence to log with
 * its undo. A failure throws a text-carrying error and changes nothing that
 * is not in the answer, so the wizard can show it for the step and log
 * nothing. Nothing here touches the previous program's files: they are only
 * read as the user hands them over.
 */
import { markText, withText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';
import { getPref, setPref } from '../../core/prefs.ts';
import { exportSecrets, importSecrets } from '../../core/secrets.ts';
import { sanitizeSignatureHtml } from '../../core/signatureHtml.ts';
import { allContacts } from '../../contacts/model/contactStore.ts';
import { parseContactsCsv } from '../../contacts/model/contactsCsv.ts';
import { parseVCards } from '../../contacts/model/vcard.ts';
import type { ContactFields } from '../../contacts/model/contact.ts';
import type { CalendarEvent } from '../../calendar/model/types.ts';
import { matchImportedRules, parseRulesFile } from '../../rules/transfer.ts';
import type { Services } from '../../services/contracts.ts';
import { parseSettingsBundle, type SettingsBundle } from '../../settings/sync/bundle.ts';
import { freshContacts, icsToNewEvents, importSignatures, TEXT_SIGNATURES_THERE, type NewEvents } from '../wizard/steps.ts';
import { restoreSnapshot, snapshotKeys } from './model.ts';

export interface Logged {
  text: string;
  undo?: () => Promise<void>;
}

export const TEXT_NO_SIGNATURE = markText('Darin wurde keine Signatur gefunden.');
export const TEXT_NO_RULES = markText('Diese Datei enthält keine Regeln, die Quorvel.app lesen kann.');
export const TEXT_NO_CONTACTS = markText('In dieser Datei wurden keine Kontakte erkannt. Unterstützt: vCard (.vcf) und CSV-Exporte von Adressbüchern.');
export const TEXT_NO_CALENDAR = markText('Das ist keine Kalenderdatei (.ics).');
export const TEXT_NO_BACKUP = markText('Das ist keine Sicherung von Quorvel.app.');
export const LONG_IMPORT_EVENTS = 500;

const failure = (text: string) => withText(new Error(text), text);

/** A file's text as UTF-8, or as Windows-1252 when it is not valid UTF-8 (older exports). */
export async function fileText(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes).replace(/^\uFEFF/, '');
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

// --- signatures ------------------------------------------------------------------------

/**
 * Adds the signatures whose cleaned HTML is new to the library, for the
 * user's addresses. Answers the sentence to show and, when something was
 * added, the undo that saves the library as it was.
 */
export function takeSignatures(candidates: readonly { name: string; html: string }[], addresses: readonly string[]): Logged & { added: boolean } {
  const usable = candidates.filter((c) => sanitizeSignatureHtml(c.html).trim() !== '');
  if (usable.length === 0) throw failure(TEXT_NO_SIGNATURE);
  const { count, undo } = importSignatures([], addresses, usable);
  if (count === 0 || !undo) return { text: t(TEXT_SIGNATURES_THERE), added: false };
  return { text: t('{n} Signaturen übernommen', { n: count }), undo, added: true };
}

export async function signatureFiles(files: readonly File[]): Promise<{ name: string; html: string }[]> {
  return Promise.all(files.map(async (file) => ({ name: file.name.replace(/\.[^.]*$/, ''), html: await fileText(file) })));
}

// --- rules -----------------------------------------------------------------------------

/** Creates the file's rules in the main account, skipping names that exist already (ignoring case). */
export async function takeRulesFile(services: Pick<Services, 'account' | 'db' | 'engine'>, text: string): Promise<Logged> {
  let parsed: ReturnType<typeof parseRulesFile>;
  try {
    parsed = parseRulesFile(text);
  } catch {
    throw failure(TEXT_NO_RULES);
  }
  if (parsed.rules.length === 0 && parsed.skipped.length === 0) throw failure(TEXT_NO_RULES);
  const accountId = services.account.id;
  const { drafts, missingFolder } = matchImportedRules(parsed.rules, await services.db.getFolders(), accountId);
  const existing = new Set((await services.engine.rules.listRules(accountId)).map((r) => r.name.trim().toLowerCase()));
  let same = 0;
  const made: Awaited<ReturnType<typeof services.engine.rules.createRule>>[] = [];
  for (const draft of drafts) {
    const name = (draft.name ?? '').trim().toLowerCase();
    if (existing.has(name)) {
      same++;
      continue;
    }
    existing.add(name);
    made.push(await services.engine.rules.createRule(accountId, draft));
  }
  const notes: string[] = [];
  if (same > 0) notes.push(t('{n} gibt es schon (gleicher Name) – übersprungen.', { n: same }));
  if (missingFolder.length) notes.push(t('Ordner fehlt im Postfach: {list}', { list: missingFolder.join(', ') }));
  if (parsed.skipped.length) notes.push(t('Nicht übertragbar (andere Aktion oder Bedingung): {list}', { list: parsed.skipped.join(', ') }));
  if (made.length === 0) return { text: [t('Keine neuen Regeln.'), ...notes].join(' ') };
  return {
    text: [t('{n} Regeln übernommen', { n: made.length }), ...notes].join(' · '),
    undo: async () => {
      for (const rule of made) await services.engine.rules.deleteRule(accountId, rule);
    },
  };
}

// --- contacts --------------------------------------------------------------------------

function readContacts(name: string, text: string): ContactFields[] {
  const csv = /\.(csv|txt)$/i.test(name) || !/BEGIN:VCARD/i.test(text);
  try {
    return csv ? parseContactsCsv(text) : parseVCards(text);
  } catch {
    return [];
  }
}

/** Reads every file, stores the contacts that are new and complete, and answers the counts. */
export async function takeContactFiles(services: Pick<Services, 'db'>, files: readonly File[], now = new Date()): Promise<Logged> {
  const contacts: ContactFields[] = [];
  for (const file of files) contacts.push(...readContacts(file.name, await fileText(file)));
  if (contacts.length === 0) throw failure(TEXT_NO_CONTACTS);
  const known = (await allContacts(services.db)).flatMap((c) => c.emails);
  const { fresh, duplicates, invalid } = freshContacts(contacts, known, undefined, now);
  if (fresh.length) await services.db.contacts.bulkPut(fresh as unknown as Record<string, unknown>[]);
  const skipped = duplicates + invalid;
  const text = skipped
    ? t('Kontakte importiert: {count}, übersprungen (doppelt oder unvollständig): {skipped}', { count: fresh.length, skipped })
    : t('Kontakte importiert: {count}', { count: fresh.length });
  const ids = fresh.map((c) => c.id);
  return ids.length ? { text, undo: () => services.db.contacts.bulkDelete(ids) } : { text };
}

// --- calendar --------------------------------------------------------------------------

export interface CalendarPreview {
  name: string;
  ics: string;
  withPast: boolean;
  plan: NewEvents;
  lines: string[];
}

/** The plan for a chosen calendar file and the lines that describe it. */
export function calendarPreview(name: string, ics: string, withPast: boolean, now = new Date()): CalendarPreview {
  if (!/BEGIN:VCALENDAR/i.test(ics)) throw failure(TEXT_NO_CALENDAR);
  const plan = icsToNewEvents(ics, { now, includePast: withPast });
  const lines = [t('{n} Termine werden angelegt.', { n: plan.events.length })];
  if (!withPast && plan.past) lines.push(t('{n} vergangene Termine werden ausgelassen.', { n: plan.past }));
  if (plan.simplified) lines.push(t('{n} Serien mit besonderen Regeln werden als einzelner erster Termin übernommen.', { n: plan.simplified }));
  if (plan.exceptions) lines.push(t('{n} geänderte Einzeltermine von Serien werden ausgelassen.', { n: plan.exceptions }));
  if (plan.cancelled) lines.push(t('{n} abgesagte Termine werden ausgelassen.', { n: plan.cancelled }));
  if (plan.events.length > LONG_IMPORT_EVENTS) lines.push(t('Das sind sehr viele Termine – das Anlegen dauert einige Minuten.'));
  lines.push(t('Es werden keine Einladungen verschickt – Teilnehmende stehen nur in der Beschreibung.'));
  return { name, ics, withPast, plan, lines };
}

/** Creates the planned events one by one; a refused event counts as failed and the rest still run. */
export async function createPlannedEvents(services: Pick<Services, 'calendar'>, preview: CalendarPreview, progress: (done: number, total: number) => void): Promise<Logged> {
  const create = services.calendar.createEvent?.bind(services.calendar);
  if (!create) throw failure(markText('Dieser Kalender kann keine Termine anlegen.'));
  const { events } = preview.plan;
  const made: CalendarEvent[] = [];
  let failed = 0;
  for (const [i, draft] of events.entries()) {
    progress(i + 1, events.length);
    try {
      made.push(await create(draft));
    } catch {
      failed++;
    }
  }
  const parts = [t('{n} Termine angelegt', { n: made.length })];
  if (failed) parts.push(t('{n} ließen sich nicht anlegen.', { n: failed }));
  const text = parts.join(' · ');
  const remove = services.calendar.deleteEvent?.bind(services.calendar);
  if (!remove || made.length === 0) return { text };
  return {
    text,
    undo: async () => {
      for (const event of made) await remove(event);
    },
  };
}

// --- settings ---------------------------------------------------------------------------

export function readBackup(text: string): SettingsBundle {
  try {
    return parseSettingsBundle(text);
  } catch {
    throw failure(TEXT_NO_BACKUP);
  }
}

/**
 * Applies a backup through `apply` (the same restore as the backup import,
 * which asks before a credential's host changes) after a snapshot of every
 * key it carries and of the stored secrets; the undo writes the snapshot
 * back, removing keys the backup added, and merges the saved secrets back.
 */
export async function takeBackup(bundle: SettingsBundle, apply: (bundle: SettingsBundle) => Promise<void>): Promise<Logged> {
  const keys = Object.keys(bundle.local);
  const before = snapshotKeys(keys);
  const secrets = exportSecrets();
  await apply(bundle);
  return {
    text: t('{n} Einstellungen übernommen – wirksam nach dem Neuladen.', { n: keys.length }),
    undo: async () => {
      restoreSnapshot(before);
      await importSecrets(secrets);
    },
  };
}

export type SchemeChoice = 'microsoft' | 'gmail';

export const SCHEME_CHOICES: readonly { id: SchemeChoice; label: string }[] = [
  { id: 'microsoft', label: markText('Tastenkürzel wie im Microsoft-Mailprogramm') },
  { id: 'gmail', label: markText('Tastenkürzel wie in Gmail') },
];

export function takeScheme(choice: SchemeChoice): Logged {
  const previous = getPref('shortcutScheme');
  setPref('shortcutScheme', choice);
  const label = SCHEME_CHOICES.find((c) => c.id === choice)!.label;
  return { text: t(label), undo: async () => setPref('shortcutScheme', previous) };
}
