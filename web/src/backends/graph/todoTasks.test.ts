// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { FakeGraph } from './testing/fakeGraph.ts';
import { readReminder, taskFromTodo, todoBody, TodoTaskStore } from './todoTasks.ts';

const ROOT = 'https://graph.test';
let graph: FakeGraph;
let sleeps: number[];
let clock: number;

function store(fetchFn: (url: string, init: RequestInit) => Promise<Response> = graph.fetch) {
  return new TodoTaskStore({ getToken: async () => 'token-1', fetch: fetchFn, sleep: async (ms) => void sleeps.push(ms), now: () => clock });
}

beforeEach(() => {
  graph = new FakeGraph();
  setEndpointForTest('graphApi', ROOT);
  sleeps = [];
  clock = Date.parse('2026-12-18T11:00:00Z');
});
afterEach(() => resetEndpoints());

describe('To Do mapping', () => {
  it('reads a task with recurrence, link, checklist and reminder', () => {
    const task = taskFromTodo({
      id: 'x',
      title: 'Angebot',
      status: 'completed',
      createdDateTime: '2026-12-01T08:00:00Z',
      importance: 'high',
      body: { content: '  Notiz \n' },
      dueDateTime: { dateTime: '2026-12-21T00:00:00.0000000' },
      completedDateTime: { dateTime: '2026-12-19T10:11:12.1234567' },
      recurrence: { pattern: { type: 'weekly', interval: 1, daysOfWeek: ['friday', 'monday', 'tuesday', 'thursday', 'wednesday'] } },
      linkedResources: [{ applicationName: 'other', displayName: 'Fremd', externalId: 'f' }, { applicationName: 'quorvel.app', displayName: '', externalId: 'm1', webUrl: 'https://o/m1' }],
      checklistItems: [{ id: 'c1', displayName: 'Eins', isChecked: true }],
      isReminderOn: true,
      reminderDateTime: { dateTime: '2026-12-20T07:30:00.1234567', timeZone: 'UTC' },
    });
    expect(task).toMatchObject({
      id: 'x', title: 'Angebot', done: true, important: true, note: 'Notiz', due: '2026-12-21', completedAt: '2026-12-19T10:11:12Z',
      repeat: { freq: 'weekdays' }, mail: { id: 'm1', subject: 'Angebot', webLink: 'https://o/m1' },
      checklist: [{ id: 'c1', title: 'Eins', done: true }], reminderAt: '2026-12-20T07:30:00.123Z',
    });
  });

  it.each([
    [{ type: 'weekly', interval: 2, daysOfWeek: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'] }, { freq: 'weekly', interval: 2 }],
    [{ type: 'weekly', interval: 1, daysOfWeek: ['monday'] }, { freq: 'weekly' }],
    [{ type: 'daily', interval: 0 }, { freq: 'daily' }],
    [{ type: 'relativeMonthly', interval: 3 }, { freq: 'monthly', interval: 3 }],
    [{ type: 'absoluteYearly', interval: 1 }, { freq: 'yearly' }],
    [{ type: 'hourly', interval: 1 }, undefined],
  ])('recurrence %j -> %j', (pattern, repeat) => {
    expect(taskFromTodo({ id: 'x', recurrence: { pattern } }).repeat).toEqual(repeat);
  });

  it.each([
    [{ dateTime: '2026-12-20T07:30:00', timeZone: '' }, '2026-12-20T07:30:00.000Z'],
    [{ dateTime: '2026-12-20T07:30:00Z', timeZone: 'W. Europe Standard Time' }, '2026-12-20T07:30:00.000Z'],
    [{ dateTime: '2026-12-20T07:30:00', timeZone: 'Etc/UTC' }, '2026-12-20T07:30:00.000Z'],
    [{ dateTime: '2026-12-20T07:30:00', timeZone: 'W. Europe Standard Time' }, new Date(2026, 11, 20, 7, 30).toISOString()],
    [{ dateTime: 'morgen', timeZone: 'UTC' }, undefined],
  ])('reminder %j', (value, expected) => {
    expect(readReminder(value)).toBe(expected);
  });

  it('writes patches: status, importance, note, due, reminder, repeat kinds', () => {
    expect(todoBody({ title: 'T', done: true, important: false, note: 'n', reminderAt: null }, '2026-12-18')).toEqual({
      title: 'T', status: 'completed', importance: 'normal', body: { content: 'n', contentType: 'text' }, isReminderOn: false,
    });
    expect(todoBody({ reminderAt: '2026-12-20T08:30:00.500+01:00' }, '2026-12-18')).toEqual({ isReminderOn: true, reminderDateTime: { dateTime: '2026-12-20T07:30:00', timeZone: 'UTC' } });
    expect(todoBody({ due: '' }, '2026-12-18')).toEqual({ dueDateTime: null, recurrence: null });
    expect(todoBody({ repeat: { freq: 'weekdays' } }, '2026-12-18')).toEqual({
      dueDateTime: { dateTime: '2026-12-18T00:00:00', timeZone: 'UTC' },
      recurrence: { pattern: { type: 'weekly', interval: 1, daysOfWeek: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'], firstDayOfWeek: 'monday' }, range: { type: 'noEnd', startDate: '2026-12-18' } },
    });
    const pattern = (repeat: Parameters<typeof todoBody>[0]['repeat']) => (todoBody({ repeat, due: '2027-03-31' }, '2026-12-18').recurrence as { pattern: unknown }).pattern;
    expect(pattern({ freq: 'weekly', interval: 2 })).toEqual({ type: 'weekly', interval: 2, daysOfWeek: ['wednesday'], firstDayOfWeek: 'monday' });
    expect(pattern({ freq: 'monthly' })).toEqual({ type: 'absoluteMonthly', interval: 1, dayOfMonth: 31 });
    expect(pattern({ freq: 'yearly', day: 30 })).toEqual({ type: 'absoluteYearly', interval: 1, dayOfMonth: 30, month: 3 });
    expect(pattern({ freq: 'daily', interval: 3 })).toEqual({ type: 'daily', interval: 3 });
  });
});

describe('TodoTaskStore', () => {
  it('lists the default list over pages, with checklists and mail links, and keeps it 30 s', async () => {
    graph.todo.pageSize = 2;
    for (let i = 1; i <= 5; i++) graph.todo.addTask({ title: 'Aufgabe ' + i, dueDateTime: { dateTime: `2026-12-1${i}T00:00:00.0000000`, timeZone: 'UTC' } });
    graph.todo.addTask({ title: 'Fremde Liste' }, graph.todo.lists[0]);
    graph.todo.defaultList.tasks[0]!.checklistItems.push({ id: 'c1', displayName: 'Unterpunkt', isChecked: false });
    const tasks = store();
    const list = await tasks.list();
    expect(list.map((t) => t.title)).toEqual(['Aufgabe 1', 'Aufgabe 2', 'Aufgabe 3', 'Aufgabe 4', 'Aufgabe 5']);
    expect(list[0]!.checklist).toEqual([{ id: 'c1', title: 'Unterpunkt', done: false }]);
    const requests = graph.log.length;
    clock += 29_000;
    await tasks.list();
    expect(graph.log.length).toBe(requests);
    clock += 2000;
    await tasks.list();
    // the list id is kept; only the three pages again
    expect(graph.log.slice(requests)).toHaveLength(3);
    expect(graph.log.filter((l) => l === 'GET /v1.0/me/todo/lists')).toHaveLength(1);
  });

  it('follows at most five pages and never a link outside the Graph root', async () => {
    graph.todo.pageSize = 1;
    for (let i = 1; i <= 7; i++) graph.todo.addTask({ title: 'A' + i });
    expect(await store().list()).toHaveLength(5);
    const foreign = vi.fn(async (url: string, init: RequestInit) => {
      const answer = await graph.fetch(url, init);
      if (!url.includes('$skip')) {
        const data = (await answer.json()) as Record<string, unknown>;
        return new Response(JSON.stringify({ ...data, '@odata.nextLink': 'https://elsewhere.example/v1.0/me/todo' }), { status: 200 });
      }
      return answer;
    });
    await expect(store(foreign).list()).rejects.toThrow('Microsoft To Do verweist auf einen fremden Server (elsewhere.example); die Anfrage wurde nicht gesendet.');
    expect(foreign.mock.calls.map(([url]) => url).some((url) => url.includes('elsewhere'))).toBe(false);
  });

  it('a tenant refusing the checklist expansion is listed without it from then on', async () => {
    graph.todo.rejectChecklistExpand = true;
    graph.todo.addTask({ title: 'A', checklistItems: [{ id: 'c1', displayName: 'X', isChecked: true }] });
    const tasks = store();
    const [task] = await tasks.list();
    expect(task!.title).toBe('A');
    expect(task!.checklist).toBeUndefined();
    await expect(tasks.checklist(task!.id)).resolves.toEqual([{ id: 'c1', title: 'X', done: true }]);
    clock += 60_000;
    await tasks.list();
    expect(graph.log.filter((l) => l.includes('checklistItems') && l.includes('$expand'))).toHaveLength(1);
  });

  it('waits out two throttled answers and fails the third with the announced time', async () => {
    graph.todo.addTask({ title: 'A' });
    graph.failNext.push({ status: 429, retryAfter: '45' }, { status: 503 });
    await expect(store().list()).resolves.toHaveLength(1);
    expect(sleeps).toEqual([30_000, 4000]);
    sleeps = [];
    graph.failNext.push({ status: 429 }, { status: 429 }, { status: 429, retryAfter: '7.2' });
    const error = await store().list().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransientError);
    expect((error as TransientError).retryAfterMs).toBe(7200);
    expect((error as Error).message).toBe('Microsoft To Do bremst gerade wegen zu vieler Anfragen – bitte in 8 Sekunden erneut versuchen.');
    expect(sleeps).toEqual([2000, 4000]);
  });

  it('other refusals carry the status and a short message', async () => {
    const long = 'Zu viel ' + 'x'.repeat(300);
    const answers = [
      new Response(JSON.stringify({ error: { code: 'Forbidden', message: 'Access   denied\n here' } }), { status: 403 }),
      new Response(JSON.stringify({ error: { code: 'ErrorInvalid' } }), { status: 400 }),
      new Response(long, { status: 500 }),
    ];
    for (const [answer, text] of [
      [answers[0], 'Aufgaben-Fehler 403: Access denied here'],
      [answers[1], 'Aufgaben-Fehler 400: ErrorInvalid'],
      [answers[2], 'Aufgaben-Fehler 500: ' + long.slice(0, 160)],
    ] as const) {
      const error = (await store(async () => answer!).list().catch((e: unknown) => e)) as Error & { status?: number };
      expect(error.message).toBe(text);
      expect(error.status).toBe(answer!.status);
    }
  });

  it('adds with the mail link, changes and removes; every change drops the cache', async () => {
    const tasks = store();
    expect(await tasks.list()).toEqual([]);
    const added = await tasks.add({ title: 'Antworten', mail: { id: 'acc:m1', subject: 'Frage', folderId: 'acc:inbox' }, repeat: { freq: 'monthly' } });
    expect(added).toMatchObject({ title: 'Antworten', checklist: [], mail: { id: 'acc:m1', subject: 'Frage', folderId: 'acc:inbox' }, repeat: { freq: 'monthly' }, due: '2026-12-18' });
    expect(graph.todo.task(added.id)!.linkedResources).toEqual([{ id: expect.any(String), applicationName: 'quorvel.app', displayName: 'Frage', externalId: 'acc:m1' }]);
    expect((await tasks.list()).map((t) => t.id)).toEqual([added.id]);
    // a repeat without due keeps the task's own due day
    graph.todo.task(added.id)!.dueDateTime = { dateTime: '2026-12-24T00:00:00.0000000', timeZone: 'UTC' };
    await tasks.update(added.id, { repeat: { freq: 'weekly' } });
    expect(graph.todo.task(added.id)!.recurrence).toMatchObject({ pattern: { type: 'weekly', daysOfWeek: ['thursday'] }, range: { startDate: '2026-12-24' } });
    await expect(tasks.update(added.id, { done: true })).resolves.toBeUndefined();
    expect(graph.todo.task(added.id)!.status).toBe('completed');
    const item = await tasks.addChecklistItem(added.id, 'Eins');
    await tasks.updateChecklistItem(added.id, item.id, { done: true });
    expect(await tasks.checklist(added.id)).toEqual([{ id: item.id, title: 'Eins', done: true }]);
    await tasks.removeChecklistItem(added.id, item.id);
    await tasks.remove(added.id);
    expect(await tasks.list()).toHaveLength(1);
    expect((await tasks.list())[0]!.id).not.toBe(added.id);
  });
});
