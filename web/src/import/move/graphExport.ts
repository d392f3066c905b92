/**
 * Reading a Microsoft 365 mailbox's calendars and To Do lists for a move:
 * every calendar with its stored events (single events and series masters)
 * in a window of a year back and two ahead, each series with its instances,
 * so that deleted and moved occurrences come across, and every task list
 * with its tasks. The result is one collection of iCalendar objects per
 * calendar or list, ready for `uploadDavObjects` or a file.
 *
 * The requests go through the caller's Graph request (token and origin
 * check live there) and are retried like the transfer engine's: 429 and 5xx
 * wait (Retry-After or back-off), anything else ends the read with
 * "Microsoft Graph {status}". Next-page links must stay on Graph's origin.
 */
import { TransientError, markText, withText } from '../../core/i18n.ts';
import { parseRetryAfter } from '../../store/planner.ts';
import { withRetry, type SleepFn } from '../transfer/retry.ts';
import type { DavObject } from './davObjects.ts';
import { graphEventToIcs, graphTaskToIcs, type GraphMoveEvent, type GraphMoveTask } from './graphIcs.ts';

export const TEXT_GRAPH_STATUS = markText('Microsoft Graph {status}');
export const TEXT_GRAPH_FOREIGN = markText('Microsoft Graph verweist auf einen fremden Server ({host}); die Anfrage wurde nicht gesendet.');
export const TEXT_READING_CALENDAR = markText('Kalender „{name}“ wird gelesen …');

const DAY = 86_400_000;
const MAX_PAGES = 1000;
const EVENT_FIELDS =
  'id,iCalUId,type,subject,body,start,end,originalStartTimeZone,isAllDay,isCancelled,location,showAs,sensitivity,categories,' +
  'isReminderOn,reminderMinutesBeforeStart,organizer,attendees,recurrence,onlineMeeting,seriesMasterId';

/** A calendar, address book or task list to move. */
export interface MoveCollection {
  name: string;
  objects: DavObject[];
}

export interface GraphExportDeps {
  /** The Graph API root, such as "https://graph.microsoft.com/v1.0". */
  root: string;
  /** One GET with the account's token. */
  get(url: string, headers: Record<string, string>): Promise<Response>;
  now?: number;
  signal?: AbortSignal;
  sleep?: SleepFn;
  defaultTimeZone?: string;
}

async function getJson<T>(deps: GraphExportDeps, url: string): Promise<T> {
  const root = new URL(deps.root);
  const target = new URL(url, deps.root + '/');
  if (target.origin !== root.origin) throw withText(new Error(), TEXT_GRAPH_FOREIGN, { host: target.host });
  return withRetry(
    async () => {
      const answer = await deps.get(target.href, { Accept: 'application/json', Prefer: 'outlook.timezone="UTC"' });
      if (answer.status === 429 || answer.status >= 500) {
        await answer.body?.cancel().catch(() => undefined);
        throw new TransientError('Microsoft Graph ' + answer.status, parseRetryAfter(answer.headers.get('retry-after')));
      }
      if (!answer.ok) {
        await answer.body?.cancel().catch(() => undefined);
        throw Object.assign(withText(new Error('Microsoft Graph ' + answer.status), TEXT_GRAPH_STATUS, { status: answer.status }), { status: answer.status });
      }
      return (await answer.json()) as T;
    },
    { ...(deps.signal ? { signal: deps.signal } : {}), ...(deps.sleep ? { sleep: deps.sleep } : {}) },
  );
}

/** Every value of a listing, following "@odata.nextLink". */
async function all<T>(deps: GraphExportDeps, url: string): Promise<T[]> {
  const values: T[] = [];
  let next: string | undefined = url;
  for (let page = 0; next && page < MAX_PAGES; page++) {
    const answer: { value?: T[]; '@odata.nextLink'?: string } = await getJson(deps, next);
    values.push(...(answer.value ?? []));
    next = answer['@odata.nextLink'];
  }
  return values;
}

const query = (params: Record<string, string>) => '?' + new URLSearchParams(params).toString();

/** The user's calendars as collections of iCalendar objects. */
export async function readGraphCalendars(deps: GraphExportDeps, progress: (text: string, vars: Record<string, unknown>) => void): Promise<MoveCollection[]> {
  const now = deps.now ?? Date.now();
  const window = { startDateTime: new Date(now - 365 * DAY).toISOString(), endDateTime: new Date(now + 730 * DAY).toISOString() };
  const calendars = await all<{ id: string; name?: string }>(deps, deps.root + '/me/calendars' + query({ $select: 'id,name,canEdit,owner', $top: '50' }));
  const collections: MoveCollection[] = [];
  for (const calendar of calendars) {
    const name = calendar.name || 'Kalender';
    progress(TEXT_READING_CALENDAR, { name });
    const base = deps.root + '/me/calendars/' + encodeURIComponent(calendar.id);
    const events = await all<GraphMoveEvent>(deps, base + '/events' + query({ $select: EVENT_FIELDS, $top: '100' }));
    const objects: DavObject[] = [];
    for (const event of events) {
      let instances: GraphMoveEvent[] = [];
      if (event.type === 'seriesMaster') {
        try {
          const path = deps.root + '/me/events/' + encodeURIComponent(event.id) + '/instances';
          instances = await all<GraphMoveEvent>(deps, path + query({ ...window, $select: EVENT_FIELDS + ',originalStart', $top: '200' }));
        } catch {
          // without instances the series goes across as its rule alone
        }
      }
      objects.push(graphEventToIcs(event, instances, { now, ...(deps.defaultTimeZone ? { defaultTimeZone: deps.defaultTimeZone } : {}) }));
    }
    collections.push({ name, objects });
  }
  return collections;
}

/** The user's To Do lists as collections of VTODO objects. */
export async function readGraphTaskLists(deps: GraphExportDeps): Promise<MoveCollection[]> {
  const now = deps.now ?? Date.now();
  const lists = await all<{ id: string; displayName?: string }>(deps, deps.root + '/me/todo/lists');
  const collections: MoveCollection[] = [];
  for (const list of lists) {
    const name = list.displayName || 'Aufgaben';
    const tasks = await all<GraphMoveTask>(deps, deps.root + '/me/todo/lists/' + encodeURIComponent(list.id) + '/tasks' + query({ $top: '100' }));
    collections.push({ name, objects: tasks.map((task) => graphTaskToIcs(task, name, { now })) });
  }
  return collections;
}
