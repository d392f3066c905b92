/**
 * "Auch gefunden": contacts, appointments, directory entries and tasks that
 * match a plain search text, shown above the mail results. Each source is
 * asked on its own and a failing one gives an empty section; a source the
 * caller does not pass is simply absent.
 */
import type { CalendarEvent } from '../calendar/model/types.ts';

export const MAX_CONTACTS = 4;
export const MAX_EVENTS = 3;
export const MAX_DIRECTORY = 3;
export const MAX_TASKS = 3;
export const DIRECTORY_DELAY_MS = 400;
const DAY_MS = 86_400_000;

export interface FoundContact {
  id: string;
  name: string;
  detail: string;
}

export interface FoundEvent {
  id: string;
  subject: string;
  start: string;
  location?: string;
}

export interface FoundPhone {
  name: string;
  phone: string;
}

export interface FoundTask {
  id: string;
  title: string;
  done: boolean;
  due?: string;
}

export interface AlsoFoundLists {
  contacts: FoundContact[];
  events: FoundEvent[];
  directory: FoundPhone[];
  tasks: FoundTask[];
}

export interface AlsoFoundSources {
  contacts(): Promise<Record<string, unknown>[]>;
  events?(fromIso: string, toIso: string): Promise<CalendarEvent[]>;
  directory?(text: string): Promise<{ name: string; phone?: string }[]>;
  tasks?(): Promise<{ id: string; title: string; note?: string; done?: boolean; due?: string }[]>;
}

export const NOTHING_FOUND: AlsoFoundLists = { contacts: [], events: [], directory: [], tasks: [] };

/** The text the panel searches for, or undefined when the query is not a plain one. */
export function alsoFoundText(query: string): string | undefined {
  const text = query.trim().toLowerCase();
  return text.length >= 2 && !text.includes(':') ? text : undefined;
}

function str(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function matchContacts(rows: readonly Record<string, unknown>[], text: string): FoundContact[] {
  const out: FoundContact[] = [];
  for (const row of rows) {
    const first = str(row.firstName);
    const last = str(row.lastName);
    const full = (first + ' ' + last).trim();
    const emails = Array.isArray(row.emails) ? row.emails.filter((e): e is string => typeof e === 'string') : [];
    const fields = [first, last, full, str(row.company), ...emails];
    if (!fields.some((f) => f.toLowerCase().includes(text))) continue;
    out.push({ id: str(row.id), name: full || str(row.company) || emails[0] || '', detail: emails[0] ?? str(row.company) });
    if (out.length === MAX_CONTACTS) break;
  }
  return out;
}

/** Matching appointments: those not yet ended by start ascending, then ended ones by start descending. */
export function matchEvents(events: readonly CalendarEvent[], text: string, now: number): FoundEvent[] {
  const hits = events.filter((e) => (e.subject ?? '').toLowerCase().includes(text) || (e.location ?? '').toLowerCase().includes(text));
  const ended = (e: CalendarEvent) => Date.parse(e.end) < now;
  const upcoming = hits.filter((e) => !ended(e)).sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
  const past = hits.filter(ended).sort((a, b) => Date.parse(b.start) - Date.parse(a.start));
  return [...upcoming, ...past].slice(0, MAX_EVENTS).map((e) => {
    const found: FoundEvent = { id: e.id, subject: e.subject, start: e.start };
    if (e.location) found.location = e.location;
    return found;
  });
}

async function orNothing<T>(work: () => Promise<T[]>): Promise<T[]> {
  try {
    return await work();
  } catch {
    return [];
  }
}

/** Contacts, appointments and tasks for a plain query (the directory is asked separately, later). */
export async function findAlso(sources: AlsoFoundSources, query: string, now: number): Promise<AlsoFoundLists> {
  const text = alsoFoundText(query);
  if (text === undefined) return NOTHING_FOUND;
  const [contacts, events, tasks] = await Promise.all([
    orNothing(async () => matchContacts(await sources.contacts(), text)),
    orNothing(async () => (sources.events ? matchEvents(await sources.events(new Date(now - 60 * DAY_MS).toISOString(), new Date(now + 90 * DAY_MS).toISOString()), text, now) : [])),
    orNothing(async () =>
      sources.tasks
        ? (await sources.tasks())
            .filter((task) => task.title.toLowerCase().includes(text) || (task.note ?? '').toLowerCase().includes(text))
            .slice(0, MAX_TASKS)
            .map((task) => {
              const found: FoundTask = { id: task.id, title: task.title, done: task.done === true };
              if (task.due) found.due = task.due;
              return found;
            })
        : [],
    ),
  ]);
  return { contacts, events, directory: [], tasks };
}

/** Directory entries with a phone number, for queries of at least 3 characters. */
export async function findInDirectory(sources: AlsoFoundSources, query: string): Promise<FoundPhone[]> {
  const text = alsoFoundText(query);
  if (text === undefined || text.length < 3 || !sources.directory) return [];
  return orNothing(async () =>
    (await sources.directory!(text))
      .filter((entry): entry is { name: string; phone: string } => typeof entry.phone === 'string' && entry.phone !== '')
      .slice(0, MAX_DIRECTORY)
      .map((entry) => ({ name: entry.name, phone: entry.phone })),
  );
}

export function isNothing(lists: AlsoFoundLists): boolean {
  return lists.contacts.length + lists.events.length + lists.directory.length + lists.tasks.length === 0;
}
