/**
 * What a mailbox move takes along besides the mail ("extras"): calendars,
 * contacts, Microsoft To Do tasks, mail rules, the out-of-office reply and
 * the note on signatures, each in a guard of its own so that one failure is
 * one line of the summary and never stops the others or the mail move.
 *
 * Calendars and address books go into the new provider's CalDAV and
 * CardDAV homes (a collection of the same name, else a new one, else the
 * server's standard one) or, where the provider has none, into a file for
 * the webmail's import. The caller gathers what is read from the old
 * account (`MoveExtrasSource`), so this module knows no back-end and no
 * sign-in; the target's DAV client sends only to the target's DAV origin.
 */
import { buildIcsEvent, uidDomain } from '../../calendar/model/icsCodec.ts';
import type { CalendarBackend } from '../../calendar/model/types.ts';
import type { Contact } from '../../contacts/model/contact.ts';
import { buildVCard } from '../../contacts/model/vcard.ts';
import type { DavClient } from '../../backends/dav/davClient.ts';
import { errorText, markText, t, type TextVars } from '../../core/i18n.ts';
import type { MailRule } from '../../store/rules.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { moveRulesStep, moveVacationStep, type SieveTarget } from '../sieve/moveSteps.ts';
import type { TransferFolder, TransferTarget } from '../transfer/plan.ts';
import { collectionFileName, mergeCalendarFile, mergeVCardFile, MOVE_PRODID, splitIcs, splitVCards, type DavObject } from './davObjects.ts';
import { findOrCreateCollection, uploadDavObjects } from './davUpload.ts';
import { readGraphCalendars, readGraphTaskLists, type GraphExportDeps, type MoveCollection } from './graphExport.ts';

export type ExtraKind = 'calendar' | 'contacts' | 'tasks' | 'rules' | 'vacation' | 'signatures';

export interface MoveExtra {
  kind: ExtraKind;
  ok: boolean;
  text: string;
  file?: { name: string; type: string; content: string };
}

export interface ExtrasChoices {
  calendar: boolean;
  contacts: boolean;
  tasks: boolean;
  rules: boolean;
  vacation: boolean;
}

/** What the move reads of the old account. */
export interface MoveExtrasSource {
  /** The main account's kind: "graph", "gmail", "mock" (demo) or another. */
  kind: string;
  accountId: string;
  calendar: Pick<CalendarBackend, 'listEvents'>;
  calendarLabel: string;
  /** Microsoft 365: Graph requests with the mail scope and with "Tasks.Read". */
  graph?: GraphExportDeps;
  graphTasks?: GraphExportDeps;
  /** Microsoft 365 with a server address book: its folders with their contacts. */
  serverContacts?: () => Promise<{ name: string; contacts: Contact[] }[]>;
  /** The program's own contacts. */
  ownContacts: () => Promise<Contact[]>;
  rules: () => Promise<MailRule[]>;
  getAutomaticReplies?: () => Promise<AutomaticRepliesSettings>;
}

/** The new mailbox as the extras reach it. */
export interface MoveExtrasTarget {
  demo: boolean;
  /** None for the demo target. */
  dav?: DavClient;
  caldavHome?: string;
  carddavHome?: string;
  transfer: TransferTarget;
  sieve?: SieveTarget;
  setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void>;
}

export const TEXT_NOT_MOVED = markText('Nicht übernommen');
export const TEXT_READING_EVENTS = markText('Termine werden gelesen …');
export const TEXT_READING_CONTACTS = markText('Kontakte werden gelesen …');
export const TEXT_READING_TASKS = markText('Aufgaben werden gelesen …');
export const TEXT_GOOGLE_CALENDAR_FILE = markText(
  'Google gibt Termine nur als Exportdatei heraus – bitte die .ics-Datei wählen (Google Kalender › Einstellungen › Exportieren, ZIP entpacken).',
);
export const TEXT_SIGNATURES = markText('Signaturen liegen in Quorvel.app und gelten auch für das neue Postfach.');
export const TEXT_NOTHING = markText('{what}: nichts vorhanden – nichts zu übernehmen.');
export const TEXT_AS_FILE = markText('{what} „{name}“: {n} Einträge als Datei – im Webmail des neuen Anbieters importieren.');
export const TEXT_UPLOADING = markText('{what} „{name}“ wird übertragen …');
export const TEXT_UPLOAD_PROGRESS = markText('{what} „{name}“: {done} von {total}');
export const TEXT_UPLOADED = markText('{what} „{name}“: ');
export const TEXT_NEW = markText('{n} neu');
export const TEXT_EXISTING = markText('{n} schon vorhanden');
export const TEXT_FAILED = markText('{n} Fehler');
export const TEXT_FALLBACK = markText('(im Standard-Ordner, ein eigener ließ sich nicht anlegen)');
const WHAT = { VEVENT: markText('Kalender'), VCARD: markText('Kontakte'), VTODO: markText('Aufgaben') } as const;

const DAY = 86_400_000;
type Progress = (text: string, vars?: TextVars) => void;

/** A contact's uid part: letters, digits and "-" only, the last 60. */
const idPart = (id: string) => id.replace(/[^A-Za-z0-9-]/g, '').slice(-60);

function contactLabel(contact: Contact): string {
  return [contact.firstName, contact.lastName].map((p) => p.trim()).filter((p) => p !== '').join(' ') || contact.emails[0] || contact.id;
}

const contactObject = (uid: string, contact: Contact): DavObject => ({ uid, data: buildVCard(uid, contact), label: contactLabel(contact) });

/**
 * Puts collections into a DAV home, or into files where there is no home or
 * no collection could be had; one result per collection.
 */
export async function moveCollections(
  collections: readonly MoveCollection[],
  kind: 'calendar' | 'addressbook',
  component: 'VEVENT' | 'VTODO' | 'VCARD',
  client: DavClient | undefined,
  home: string | undefined,
  extraKind: ExtraKind,
  progress: Progress,
): Promise<MoveExtra[]> {
  const what = t(WHAT[component]);
  const extension = kind === 'calendar' ? 'ics' : 'vcf';
  const filled = collections.filter((c) => c.objects.length > 0);
  if (filled.length === 0) return [{ kind: extraKind, ok: true, text: t(TEXT_NOTHING, { what }) }];
  const results: MoveExtra[] = [];
  for (const collection of filled) {
    const { name, objects } = collection;
    let found = null;
    if (client && home) {
      try {
        found = await findOrCreateCollection(client, home, kind, name, component);
      } catch {
        found = null;
      }
    }
    if (!found) {
      results.push({
        kind: extraKind,
        ok: true,
        text: t(TEXT_AS_FILE, { what, name, n: objects.length }),
        file: {
          name: collectionFileName(name, extension),
          type: kind === 'calendar' ? 'text/calendar' : 'text/vcard',
          content: kind === 'calendar' ? mergeCalendarFile(objects) : mergeVCardFile(objects),
        },
      });
      continue;
    }
    progress(TEXT_UPLOADING, { what, name });
    const upload = await uploadDavObjects(client!, found.collection.url, objects, extension, {
      onProgress: (done, total) => progress(TEXT_UPLOAD_PROGRESS, { what, name, done, total }),
    });
    const parts = [t(TEXT_NEW, { n: upload.created })];
    if (upload.existing > 0) parts.push(t(TEXT_EXISTING, { n: upload.existing }));
    if (upload.failed > 0) parts.push(t(TEXT_FAILED, { n: upload.failed }));
    if (found.fallback) parts.push(t(TEXT_FALLBACK));
    const reasons = upload.errors.map((e) => e.label + ': ' + e.reason);
    results.push({
      kind: extraKind,
      ok: upload.failed === 0,
      text: t(TEXT_UPLOADED, { what, name }) + parts.join(', ') + (reasons.length > 0 ? '\n' + reasons.join('\n') : ''),
    });
  }
  return results;
}

async function calendarCollections(source: MoveExtrasSource, files: readonly string[], progress: Progress): Promise<MoveCollection[]> {
  if (source.kind === 'graph' && source.graph) return readGraphCalendars(source.graph, (text, vars) => progress(text, vars));
  if (source.kind === 'gmail') return files.length > 0 ? [{ name: 'Google Kalender', objects: files.flatMap(splitIcs) }] : [];
  const now = Date.now();
  const events = await source.calendar.listEvents(new Date(now - 30 * DAY).toISOString(), new Date(now + 365 * DAY).toISOString());
  const seen = new Set<string>();
  const objects: DavObject[] = [];
  for (const event of events) {
    const id = (event.seriesMasterId || event.id).replace(/[^A-Za-z0-9-]/g, '');
    const uid = id + '@' + uidDomain;
    if (seen.has(uid)) continue;
    seen.add(uid);
    const people = (event.attendees ?? []).map((a) => a.name || a.address).filter((p) => p);
    const body = [event.body ?? '', people.join(', ')].filter((p) => p.trim() !== '').join('\n\n');
    // the one-event builder's calendar, marked as written by the move
    const data = buildIcsEvent(uid, {
      subject: event.subject,
      start: event.start,
      end: event.end,
      timeZone: 'UTC',
      isAllDay: event.isAllDay,
      ...(event.location ? { location: event.location } : {}),
      reminderMinutes: event.reminderMinutes ?? null,
      attendees: [],
      body,
    }).replace(/^PRODID:.*$/m, MOVE_PRODID);
    objects.push({ uid, data, label: event.subject });
  }
  return [{ name: source.calendarLabel || 'Kalender', objects }];
}

async function contactCollections(source: MoveExtrasSource, files: readonly string[]): Promise<MoveCollection[]> {
  if (source.kind === 'gmail' && files.length > 0) return [{ name: 'Google Kontakte', objects: files.flatMap(splitVCards) }];
  if (source.kind === 'graph' && source.serverContacts) {
    return (await source.serverContacts()).map((folder) => ({
      name: folder.name,
      objects: folder.contacts.map((c) => contactObject('m365-' + idPart(c.id), c)),
    }));
  }
  const own = await source.ownContacts();
  return [{ name: 'Kontakte', objects: own.map((c) => contactObject('qvl-' + c.id, c)) }];
}

/** Runs the chosen extras in order; every kind is one guarded step. */
export async function runMoveExtras(
  source: MoveExtrasSource,
  target: MoveExtrasTarget,
  choices: ExtrasChoices,
  plannedFolders: readonly TransferFolder[],
  files: { ics: readonly string[]; vcf: readonly string[] },
  progress: Progress,
): Promise<MoveExtra[]> {
  const results: MoveExtra[] = [];
  const guarded = async (kind: ExtraKind, step: () => Promise<MoveExtra[]>) => {
    try {
      results.push(...(await step()));
    } catch (err) {
      const { text, vars } = errorText(err);
      results.push({ kind, ok: false, text: t(TEXT_NOT_MOVED) + ': ' + t(text, vars) });
    }
  };
  const dav = target.demo ? undefined : target.dav;
  if (choices.calendar) {
    await guarded('calendar', async () => {
      progress(TEXT_READING_EVENTS);
      const collections = await calendarCollections(source, files.ics, progress);
      if (collections.length === 0) return [{ kind: 'calendar', ok: false, text: t(TEXT_GOOGLE_CALENDAR_FILE) }];
      return moveCollections(collections, 'calendar', 'VEVENT', dav, target.caldavHome, 'calendar', progress);
    });
  }
  if (choices.contacts) {
    await guarded('contacts', async () => {
      progress(TEXT_READING_CONTACTS);
      return moveCollections(await contactCollections(source, files.vcf), 'addressbook', 'VCARD', dav, target.carddavHome, 'contacts', progress);
    });
  }
  if (choices.tasks && source.kind === 'graph' && source.graphTasks) {
    const tasks = source.graphTasks;
    await guarded('tasks', async () => {
      progress(TEXT_READING_TASKS);
      return moveCollections(await readGraphTaskLists(tasks), 'calendar', 'VTODO', dav, target.caldavHome, 'tasks', progress);
    });
  }
  if (choices.rules) {
    await guarded('rules', async () => [
      await moveRulesStep({
        sourceKind: source.kind,
        accountId: source.accountId,
        rules: await source.rules(),
        plannedFolders,
        target: target.transfer,
        ...(target.sieve && !target.demo ? { sieve: target.sieve } : {}),
      }),
    ]);
  }
  if (choices.vacation) {
    await guarded('vacation', async () => [
      await moveVacationStep({
        ...(source.getAutomaticReplies ? { getAutomaticReplies: source.getAutomaticReplies } : {}),
        demoTarget: target.demo,
        setAutomaticReplies: (settings) => target.setAutomaticReplies(settings),
      }),
    ]);
  }
  results.push({ kind: 'signatures', ok: true, text: t(TEXT_SIGNATURES) });
  return results;
}
