/**
 * The task store on Microsoft To Do: the user's default list over Graph
 * v1.0, mapped to and from the shared task record. One request path waits
 * out throttling (429 and 503, Retry-After or a doubling wait, the third in
 * a row ends as a transient error with the announced time), turns every
 * other refusal into "Aufgaben-Fehler {status}: {details}" and sends nothing
 * to an address outside the Graph root, so a next-page link cannot lead the
 * token elsewhere. The listing is kept 30 s; a tenant that refuses the
 * checklist expansion is listed without it for the rest of the store's life.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';
import { localDay, sortTasks, type ChecklistItem, type NewTask, type Task, type TaskPatch, type TaskRepeat, type TaskStore } from '../../tasks/model/tasks.ts';
import { graphRoot } from './request.ts';

export const TODO_PROVIDER = 'Microsoft To Do';
export const TEXT_TODO_THROTTLED = markText('Microsoft To Do bremst gerade wegen zu vieler Anfragen – bitte in {seconds} Sekunden erneut versuchen.');
export const TEXT_TASK_ERROR = markText('Aufgaben-Fehler {status}: {details}');
const TEXT_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
const TEXT_FOREIGN = markText('{provider} verweist auf einen fremden Server ({host}); die Anfrage wurde nicht gesendet.');
export const APP_NAME = 'quorvel.app';
const CACHE_MS = 30_000;
const MAX_PAGES = 5;
const WEEKDAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const WORK_WEEK = WEEKDAYS.slice(1, 6);

export interface TodoDeps {
  getToken(): Promise<string>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  sleep?(ms: number): Promise<void>;
  now?(): number;
}

/** An error with the status of the answer. */
export type TaskError = Error & { status?: number };

interface TodoItem {
  id: string;
  title?: string;
  status?: string;
  createdDateTime?: string;
  importance?: string;
  body?: { content?: string };
  dueDateTime?: { dateTime?: string };
  completedDateTime?: { dateTime?: string };
  isReminderOn?: boolean;
  reminderDateTime?: { dateTime?: string; timeZone?: string };
  recurrence?: { pattern?: { type?: string; interval?: number; daysOfWeek?: string[] } } | null;
  linkedResources?: { applicationName?: string; displayName?: string; externalId?: string; webUrl?: string }[];
  checklistItems?: { id: string; displayName?: string; isChecked?: boolean }[];
}

function folded(text: string): string {
  return text.replace(/\s+/g, ' ').trim().slice(0, 160);
}

function detailsOf(text: string): string {
  try {
    const error = (JSON.parse(text) as { error?: { message?: unknown; code?: unknown } }).error;
    const value = error?.message || error?.code;
    if (typeof value === 'string' && value !== '') return folded(value);
  } catch {
    // not JSON: the text itself
  }
  return folded(text);
}

function statusError(status: number, details: string): TaskError {
  const error = withText(new Error(), TEXT_TASK_ERROR, { status, details }) as TaskError;
  error.status = status;
  return error;
}

/** A To Do reminder time as an ISO instant; unreadable gives nothing. */
export function readReminder(value: { dateTime?: string; timeZone?: string } | undefined): string | undefined {
  const raw = (value?.dateTime ?? '').trim();
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2})?)(\.\d+)?(Z)?$/.exec(raw);
  if (!m) return undefined;
  const zone = (value?.timeZone ?? '').trim();
  const utc = !!m[3] || ['', 'UTC', 'Etc/UTC', 'GMT', 'Z'].includes(zone);
  const text = m[1]! + (m[2] ? m[2].slice(0, 4) : '') + (utc ? 'Z' : '');
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? undefined : new Date(ms).toISOString();
}

export function repeatFromRecurrence(recurrence: TodoItem['recurrence']): TaskRepeat | undefined {
  const pattern = recurrence?.pattern;
  if (!pattern) return undefined;
  const interval = Math.max(1, Math.trunc(Number(pattern.interval ?? 1)) || 1);
  const withInterval = (repeat: TaskRepeat): TaskRepeat => (interval > 1 ? { ...repeat, interval } : repeat);
  switch (pattern.type) {
    case 'daily':
      return withInterval({ freq: 'daily' });
    case 'weekly': {
      const days = (pattern.daysOfWeek ?? []).map((d) => d.toLowerCase()).sort();
      if (interval === 1 && days.length === 5 && WORK_WEEK.every((d) => days.includes(d))) return { freq: 'weekdays' };
      return withInterval({ freq: 'weekly' });
    }
    case 'absoluteMonthly':
    case 'relativeMonthly':
      return withInterval({ freq: 'monthly' });
    case 'absoluteYearly':
    case 'relativeYearly':
      return withInterval({ freq: 'yearly' });
    default:
      return undefined;
  }
}

export function taskFromTodo(item: TodoItem): Task {
  const task: Task = { id: item.id, title: item.title ?? '', done: item.status === 'completed', created: item.createdDateTime ?? '' };
  const due = item.dueDateTime?.dateTime?.slice(0, 10);
  if (due) task.due = due;
  if (item.importance === 'high') task.important = true;
  const note = item.body?.content?.trim();
  if (note) task.note = note;
  const completed = item.completedDateTime?.dateTime;
  if (completed) task.completedAt = completed.slice(0, 19) + 'Z';
  const links = item.linkedResources ?? [];
  const link = links.find((l) => l.applicationName === APP_NAME) ?? links[0];
  if (link) task.mail = { id: link.externalId ?? '', subject: link.displayName || task.title, ...(link.webUrl ? { webLink: link.webUrl } : {}) };
  if (item.checklistItems) task.checklist = item.checklistItems.map((c) => ({ id: c.id, title: c.displayName ?? '', done: !!c.isChecked }));
  const repeat = repeatFromRecurrence(item.recurrence);
  if (repeat) {
    task.repeat = repeat;
    task.repeatSource = item.recurrence;
  }
  if (item.isReminderOn) {
    const at = readReminder(item.reminderDateTime);
    if (at) task.reminderAt = at;
  }
  return task;
}

function recurrenceOf(repeat: TaskRepeat, due: string): Record<string, unknown> {
  const interval = repeat.interval ?? 1;
  const date = new Date(due + 'T00:00:00Z');
  const dayOfMonth = repeat.day ?? date.getUTCDate();
  const pattern =
    repeat.freq === 'daily'
      ? { type: 'daily', interval }
      : repeat.freq === 'weekdays'
        ? { type: 'weekly', interval: 1, daysOfWeek: WORK_WEEK, firstDayOfWeek: 'monday' }
        : repeat.freq === 'weekly'
          ? { type: 'weekly', interval, daysOfWeek: [WEEKDAYS[date.getUTCDay()]], firstDayOfWeek: 'monday' }
          : repeat.freq === 'monthly'
            ? { type: 'absoluteMonthly', interval, dayOfMonth }
            : { type: 'absoluteYearly', interval, dayOfMonth, month: date.getUTCMonth() + 1 };
  return { pattern, range: { type: 'noEnd', startDate: due } };
}

/** The To Do body of a change. */
export function todoBody(patch: TaskPatch, today: string): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (patch.title !== undefined) body.title = patch.title;
  if (patch.done !== undefined) body.status = patch.done ? 'completed' : 'notStarted';
  if (patch.important !== undefined) body.importance = patch.important ? 'high' : 'normal';
  if (patch.note !== undefined) body.body = { content: patch.note, contentType: 'text' };
  if (patch.due !== undefined) body.dueDateTime = patch.due === '' ? null : { dateTime: patch.due + 'T00:00:00', timeZone: 'UTC' };
  if (patch.reminderAt === null) body.isReminderOn = false;
  else if (patch.reminderAt) {
    body.isReminderOn = true;
    body.reminderDateTime = { dateTime: new Date(patch.reminderAt).toISOString().slice(0, 19), timeZone: 'UTC' };
  }
  if (patch.repeat === null || patch.due === '') body.recurrence = null;
  else if (patch.repeat) {
    const due = patch.due || today;
    body.dueDateTime = { dateTime: due + 'T00:00:00', timeZone: 'UTC' };
    body.recurrence = recurrenceOf(patch.repeat, due);
  }
  return body;
}

export class TodoTaskStore implements TaskStore {
  readonly remote = true;
  private listId: string | undefined;
  private cache: { at: number; tasks: Task[] } | undefined;
  private expandChecklist = true;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;

  constructor(private readonly deps: TodoDeps) {
    this.sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.now = deps.now ?? Date.now;
  }

  private url(path: string): string {
    const root = graphRoot();
    if (!/^https?:/i.test(path)) return root + path;
    if (path.startsWith(root + '/')) return path;
    let host = path;
    try {
      host = new URL(path).host;
    } catch {
      // the raw text names it
    }
    throw withText(new Error(), TEXT_FOREIGN, { provider: TODO_PROVIDER, host });
  }

  /** The answer of one request after the throttling waits; failures thrown unless `raw400`. */
  private async send(method: string, path: string, body?: unknown, raw400 = false): Promise<Response> {
    const url = this.url(path);
    for (let attempt = 0; ; attempt++) {
      const token = await this.deps.getToken();
      let answer: Response;
      try {
        answer = await this.deps.fetch(url, {
          method,
          headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
          ...(body === undefined ? {} : { body: JSON.stringify(body) }),
        });
      } catch (err) {
        throw withText(new TransientError(''), TEXT_UNREACHABLE, { provider: TODO_PROVIDER, details: err instanceof Error ? err.message : String(err) });
      }
      if (answer.status === 429 || answer.status === 503) {
        const given = Number(answer.headers.get('Retry-After'));
        const wait = Number.isFinite(given) && given > 0 ? given : 2 ** (attempt + 1);
        if (attempt < 2) {
          await this.sleep(Math.min(30, wait) * 1000);
          continue;
        }
        const error = withText(new TransientError('', wait * 1000), TEXT_TODO_THROTTLED, { seconds: Math.ceil(wait) }) as TaskError;
        error.status = answer.status;
        throw error;
      }
      if (answer.ok || (raw400 && answer.status === 400)) return answer;
      throw statusError(answer.status, detailsOf(await answer.text()));
    }
  }

  private async request<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
    const answer = await this.send(method, path, body);
    if (answer.status === 204) return undefined;
    const text = await answer.text();
    return text ? (JSON.parse(text) as T) : undefined;
  }

  private async list_(): Promise<string> {
    if (this.listId) return this.listId;
    const answer = await this.request<{ value?: { id: string; wellknownListName?: string }[] }>('GET', '/me/todo/lists');
    const lists = answer?.value ?? [];
    const list = lists.find((l) => l.wellknownListName === 'defaultList') ?? lists[0];
    if (!list) throw statusError(404, 'To Do');
    this.listId = list.id;
    return list.id;
  }

  private async tasksPath(id?: string): Promise<string> {
    return '/me/todo/lists/' + encodeURIComponent(await this.list_()) + '/tasks' + (id === undefined ? '' : '/' + encodeURIComponent(id));
  }

  private async load(): Promise<Task[]> {
    const base = await this.tasksPath();
    const items: TodoItem[] = [];
    const first = () => base + '?$top=100&$expand=' + (this.expandChecklist ? 'linkedResources,checklistItems' : 'linkedResources');
    let answer = await this.send('GET', first(), undefined, this.expandChecklist);
    if (answer.status === 400) {
      this.expandChecklist = false;
      answer = await this.send('GET', first());
    }
    for (let page = 1; ; page++) {
      const data = (await answer.json()) as { value?: TodoItem[]; '@odata.nextLink'?: string };
      items.push(...(data.value ?? []));
      const next = data['@odata.nextLink'];
      if (!next || page >= MAX_PAGES) break;
      answer = await this.send('GET', next);
    }
    return sortTasks(items.map(taskFromTodo));
  }

  async list(): Promise<Task[]> {
    if (this.cache && this.now() - this.cache.at < CACHE_MS) return this.cache.tasks;
    const tasks = await this.load();
    this.cache = { at: this.now(), tasks };
    return tasks;
  }

  /** A change: the cache is emptied when it starts and when it ends. */
  private async change<T>(run: () => Promise<T>): Promise<T> {
    this.cache = undefined;
    try {
      return await run();
    } finally {
      this.cache = undefined;
    }
  }

  add(fields: NewTask): Promise<Task> {
    return this.change(async () => {
      const body = todoBody(fields, localDay(this.now()));
      if (fields.mail) {
        body.linkedResources = [
          { applicationName: APP_NAME, displayName: fields.mail.subject || fields.title, externalId: fields.mail.id, ...(fields.mail.webLink ? { webUrl: fields.mail.webLink } : {}) },
        ];
      }
      const item = await this.request<TodoItem>('POST', await this.tasksPath(), body);
      const task = taskFromTodo(item ?? { id: '' });
      if (!task.checklist) task.checklist = [];
      if (fields.mail) task.mail = fields.mail;
      return task;
    });
  }

  update(id: string, patch: TaskPatch): Promise<Task | undefined> {
    return this.change(async () => {
      const path = await this.tasksPath(id);
      let full = patch;
      if (patch.repeat && patch.due === undefined) {
        const current = await this.request<TodoItem>('GET', path);
        const due = current?.dueDateTime?.dateTime?.slice(0, 10);
        if (due) full = { ...patch, due };
      }
      await this.request('PATCH', path, todoBody(full, localDay(this.now())));
      return undefined;
    });
  }

  remove(id: string): Promise<void> {
    return this.change(async () => {
      await this.request('DELETE', await this.tasksPath(id));
    });
  }

  async checklist(id: string): Promise<ChecklistItem[]> {
    const answer = await this.request<{ value?: TodoItem['checklistItems'] }>('GET', (await this.tasksPath(id)) + '/checklistItems');
    return (answer?.value ?? []).map((c) => ({ id: c.id, title: c.displayName ?? '', done: !!c.isChecked }));
  }

  addChecklistItem(id: string, title: string): Promise<ChecklistItem> {
    return this.change(async () => {
      const item = await this.request<{ id: string; displayName?: string; isChecked?: boolean }>('POST', (await this.tasksPath(id)) + '/checklistItems', { displayName: title });
      return { id: item?.id ?? '', title: item?.displayName ?? title, done: !!item?.isChecked };
    });
  }

  updateChecklistItem(id: string, itemId: string, changes: { title?: string; done?: boolean }): Promise<void> {
    return this.change(async () => {
      const body: Record<string, unknown> = {};
      if (changes.title !== undefined) body.displayName = changes.title;
      if (changes.done !== undefined) body.isChecked = changes.done;
      await this.request('PATCH', (await this.tasksPath(id)) + '/checklistItems/' + encodeURIComponent(itemId), body);
    });
  }

  removeChecklistItem(id: string, itemId: string): Promise<void> {
    return this.change(async () => {
      await this.request('DELETE', (await this.tasksPath(id)) + '/checklistItems/' + encodeURIComponent(itemId));
    });
  }
}
