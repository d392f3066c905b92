import { describe, expect, it, vi } from 'vitest';
import type { CalendarEvent } from '../calendar/model/types.ts';
import { syncedMerge } from '../core/syncedKeys.ts';
import { FakeClock } from '../store/testing/index.ts';
import type { MailMessage } from '../store/types.ts';
import { ReminderController, SOURCE_DELAY_MS, type ReminderEnv } from './controller.ts';
import { defaultReminderMinutes } from './useReminders.ts';
import {
  LEGACY_EVENT_REMINDERS_KEY,
  NOTIFIED_KEY,
  REMINDERS_KEY,
  availableSnoozeOptions,
  dueReminders,
  eventReminderItems,
  mailReminderItems,
  mergeReminderStates,
  mergeReminderText,
  nextReminderTime,
  pruneReminderStates,
  readReminderStates,
  reminderGroups,
  reminderNotifyPlan,
  reminderRelativeText,
  reminderSnoozeTarget,
  serverReminderItems,
  type ReminderItem,
} from './logic.ts';

const MIN = 60_000;
const NOW = Date.parse('2024-05-06T10:00:00.000Z');
const at = (minutes: number) => new Date(NOW + minutes * MIN).toISOString();

function event(id: string, startMin: number, patch: Partial<CalendarEvent> = {}): CalendarEvent {
  return { id, accountId: 'konto1', subject: 'Termin ' + id, start: at(startMin), end: at(startMin + 30), attendees: [], ...patch };
}

function mailItem(id: string, dueMin: number): ReminderItem {
  return { key: 'mail:mid:' + id + '|' + at(dueMin), kind: 'mail', title: 'Mail ' + id, remindAt: at(dueMin), source: 'mail', messageId: 'konto1:' + id };
}

describe('event items and due times', () => {
  it.each([
    ['minutes 0 fall due at the start', { reminderMinutes: 0 }, 10, [[9, false], [10, true]]],
    ['minutes null never fall due', { reminderMinutes: null }, 10, [[10, false], [20, false]]],
    ['an all-day event never', { isAllDay: true, reminderMinutes: 0 }, 10, [[10, false]]],
    ['a cancelled event never', { isCancelled: true }, 10, [[10, false]]],
    ['no minutes: the default 15', {}, 20, [[4, false], [5, true]]],
    ['after its end it is no longer due', { reminderMinutes: 0 }, -40, [[0, false]]],
  ] as const)('%s', (_name, patch, startMin, checks) => {
    const items = eventReminderItems([event('e1', startMin, patch as Partial<CalendarEvent>)], {});
    for (const [minute, due] of checks) expect(dueReminders(items, {}, NOW + minute * MIN).length, 'minute ' + minute).toBe(due ? 1 : 0);
  });

  it('uses the server reminders\' fire times, skipping cancelled events; a later reminder of the key replaces one before', () => {
    const events = [event('e1', 30), event('e2', 30, { isCancelled: true })];
    const base = { accountId: 'konto1', subject: 'S', start: at(30), end: at(60) };
    const items = serverReminderItems(
      [
        { ...base, eventId: 'e1', fireAt: at(0) },
        { ...base, eventId: 'e1', fireAt: at(20), location: 'Raum 2' },
        { ...base, eventId: 'e2', fireAt: at(0) },
      ],
      events,
    );
    expect(items.map((item) => [item.key, item.remindAt, item.location, item.source])).toEqual([['event:e1|' + at(30), at(20), 'Raum 2', 'graph-event']]);
  });

  it('builds mail and reply items keyed by the snooze key and time, skipping unreadable times', () => {
    const message = (id: string, patch: Partial<MailMessage>) =>
      ({ id: 'konto1:' + id, accountId: 'konto1', remoteId: id, folderId: 'konto1:INBOX', subject: '', from: { name: '', address: 'anna@example.org' }, ...patch }) as MailMessage;
    const items = mailReminderItems(
      [message('1', { internetMessageId: '<A@x>', reminderAt: '2024-05-06T12:00:00+02:00', reminderNote: 'Anrufen' }), message('2', { reminderAt: 'bald' })],
      [message('3', { replyReminderAt: at(0) })],
    );
    expect(items.map((item) => [item.key, item.kind, item.title, item.note])).toEqual([
      ['mail:mid:a@x|2024-05-06T10:00:00.000Z', 'mail', '(kein Betreff)', 'Anrufen'],
      ['reply:rid:konto1:3|' + at(0), 'reply', '(kein Betreff)', 'anna@example.org'],
    ]);
  });

  it('sorts current items first (events by start), then the rest with the latest due first, in two groups', () => {
    const items = [
      ...eventReminderItems([event('late', 25, { reminderMinutes: 30 }), event('soon', 5, { reminderMinutes: 30 })]),
      mailItem('old', -300),
      mailItem('older', -600),
      mailItem('fresh', -10),
    ];
    const due = dueReminders(items, {}, NOW);
    expect(due.map((item) => item.title)).toEqual(['Termin soon', 'Termin late', 'Mail fresh', 'Mail old', 'Mail older']);
    expect(reminderGroups(due, NOW).map((group) => [group.label, group.items.length])).toEqual([['Jetzt', 3], ['Früher fällig', 2]]);
    expect(reminderGroups([], NOW)).toEqual([]);
    expect(nextReminderTime([mailItem('future', 30), mailItem('later', 90)], {}, NOW)).toBe(at(30));
  });

  it.each([
    ['event in 3 h', { kind: 'event', start: at(180) }, 'beginnt in {n} Std.', 3],
    ['event in 5 min', { kind: 'event', start: at(5) }, 'beginnt in {n} Min.', 5],
    ['event now', { kind: 'event', start: at(0) }, 'beginnt jetzt', undefined],
    ['event since 20 min', { kind: 'event', start: at(-20) }, 'läuft seit {n} Min.', 20],
    ['event since 2.5 h', { kind: 'event', start: at(-150) }, 'läuft seit {n} Std.', 2],
    ['mail just due', { dueAt: at(0) }, 'gerade fällig', undefined],
    ['mail 59 min', { dueAt: at(-59) }, 'seit {n} Min.', 59],
    ['mail 1 h', { dueAt: at(-61) }, 'seit 1 Stunde', undefined],
    ['mail 5 h', { dueAt: at(-300) }, 'seit {n} Stunden', 5],
    ['mail 1 day', { dueAt: at(-1500) }, 'seit 1 Tag', undefined],
    ['mail 3 days', { dueAt: at(-3 * 1440) }, 'seit {n} Tagen', 3],
  ] as const)('relative text: %s', (_name, patch, text, n) => {
    const item = { ...mailItem('x', 0), ...patch } as ReminderItem;
    expect(reminderRelativeText(item, NOW)).toEqual(n === undefined ? { text } : { text, vars: { n } });
  });
});

it.each([
  ['30', 30],
  ['bald', 15],
  ['0', 15],
  ['', 15],
  ['-5', 15],
])('reads the default reminder "%s" as %d minutes', (value, minutes) => {
  expect(defaultReminderMinutes(value)).toBe(minutes);
});

describe('snooze options', () => {
  const [inTwenty] = eventReminderItems([event('e', 20)]);
  const [startsSoon] = eventReminderItems([event('s', 0)]).map((item) => ({ ...item, start: new Date(NOW + 20_000).toISOString() }));
  it('offers "atStart" and "before5" only for events that start far enough ahead, and only what fits every chosen item', () => {
    expect(reminderSnoozeTarget('atStart', startsSoon!, NOW)).toBeNull();
    expect(reminderSnoozeTarget('atStart', inTwenty!, NOW)).toBe(at(20));
    expect(reminderSnoozeTarget('before5', inTwenty!, NOW)).toBe(at(15));
    expect(availableSnoozeOptions([inTwenty!], NOW).map((o) => o.id)).toEqual(['before5', 'atStart', '5m', '10m', '15m', '30m', '1h', '4h', 'tomorrow']);
    expect(availableSnoozeOptions([inTwenty!, startsSoon!], NOW).map((o) => o.id)).toEqual(['5m', '10m', '15m', '30m', '1h', '4h', 'tomorrow']);
    expect(availableSnoozeOptions([], NOW)).toEqual([]);
    const tomorrow = new Date(reminderSnoozeTarget('tomorrow', mailItem('x', 0), NOW, 9)!);
    expect([tomorrow.getHours(), tomorrow.getMinutes(), tomorrow.getDate()]).toEqual([9, 0, new Date(NOW + 86_400_000).getDate()]);
  });
});

describe('states', () => {
  it.each([
    ['an array', '[1]', {}],
    ['no JSON', '{', {}],
    [
      'unreadable entries dropped, offset times normalised',
      JSON.stringify({
        a: { dismissed: true, at: '2024-05-06T12:00:00+02:00' },
        b: { snoozedUntil: '2024-05-06T11:00:00Z', at: '2024-05-06T10:00:00Z' },
        c: { snoozedUntil: 'später', at: '2024-05-06T10:00:00Z' },
        d: { dismissed: true, at: 'gestern' },
        e: { at: '2024-05-06T10:00:00Z' },
      }),
      { a: { dismissed: true, at: at(0) }, b: { snoozedUntil: at(60), at: at(0) } },
    ],
  ])('reads %s', (_name, text, expected) => {
    expect(readReminderStates(text)).toEqual(expected);
  });

  it('merges by instant: strictly newer wins, equal keeps the local state; registered for the key', () => {
    const local = { k: { dismissed: true as const, at: at(0) } };
    expect(mergeReminderStates(local, { k: { snoozedUntil: at(60), at: at(0) } })).toEqual(local);
    expect(mergeReminderStates(local, { k: { snoozedUntil: at(60), at: at(1) } }).k).toEqual({ snoozedUntil: at(60), at: at(1) });
    // "12:30+02:00" is 10:30Z, newer than 10:00Z, though its text sorts the same way only by luck; "11:30+02:00" is older.
    expect(JSON.parse(mergeReminderText(JSON.stringify(local), JSON.stringify({ k: { snoozedUntil: at(60), at: '2024-05-06T11:30:00+02:00' } })))).toEqual(local);
    expect(syncedMerge(REMINDERS_KEY)).toBe(mergeReminderText);
  });

  it('keeps states 14 days, and longer while still snoozed', () => {
    const day = 1440;
    const states = {
      old: { dismissed: true as const, at: at(-15 * day) },
      recent: { dismissed: true as const, at: at(-13 * day) },
      snoozed: { snoozedUntil: at(60), at: at(-20 * day) },
    };
    expect(Object.keys(pruneReminderStates(states, NOW)).sort()).toEqual(['recent', 'snoozed']);
  });
});

describe('notify plan', () => {
  const items = (n: number) => Array.from({ length: n }, (_v, i) => ({ ...mailItem(String(i), -1), dueAt: at(-1) }));
  it.each([
    ['five at once: one summary', 5, false, { single: 0, summary: 5 }],
    ['three: three singles', 3, false, { single: 3, summary: 0 }],
    ['two at start-up: one summary', 2, true, { single: 0, summary: 2 }],
    ['one at start-up: a single', 1, true, { single: 1, summary: 0 }],
  ])('%s', (_name, count, startup, expected) => {
    const plan = reminderNotifyPlan(items(count), [], { startup });
    expect({ single: plan.single.length, summary: plan.summary }).toEqual(expected);
    expect(plan.ids).toHaveLength(count);
  });
});

describe('ReminderController', () => {
  function storage(initial: Record<string, string> = {}) {
    const data = new Map(Object.entries(initial));
    return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
  }

  function controller(store = storage(), patch: Partial<ReminderEnv> = {}) {
    const clock = new FakeClock(NOW);
    const shown: { title: string; body?: string; tag?: string }[] = [];
    const tones: string[] = [];
    const targets = { message: vi.fn(async (id: string) => ({ id }) as MailMessage), setReminder: vi.fn(async () => undefined), setReplyReminder: vi.fn(async () => undefined) };
    const env: ReminderEnv = {
      storage: store,
      now: clock.now,
      timers: clock,
      syncOnce: () => undefined,
      getPref: (name) => ({ reminderNotify: 'on', reminderSound: 'chime', workStart: '8' })[name],
      targets,
      permission: () => 'granted',
      showNotification: (title, options) => shown.push({ title, ...options }),
      playTone: (sound) => tones.push(sound),
      isHidden: () => true,
      ...patch,
    };
    return { c: new ReminderController(env), clock, shown, tones, targets, store };
  }

  it('announces once per due time, also after a reload, and opens the window in mode "window"', () => {
    const { c, shown, tones, store, clock } = controller();
    clock.set(NOW + 60_000);
    const due = [{ ...mailItem('1', 0), dueAt: at(0), note: 'x' }];
    c.announce(due);
    expect(shown.map((n) => [n.title, n.body, n.tag])).toEqual([['Mail 1', 'seit 1 Min.', due[0]!.key]]);
    expect(tones).toEqual(['chime']);
    expect(c.getSnapshot().open).toBe(true);
    c.announce(due);
    const reloaded = controller(store);
    reloaded.c.announce(due);
    expect(shown).toHaveLength(1);
    expect(reloaded.shown).toHaveLength(0);
    expect(JSON.parse(store.data.get(NOTIFIED_KEY)!)).toEqual([due[0]!.key + '@' + at(0)]);
  });

  it('raises nothing without permission or in mode "off", but still remembers what was due', () => {
    const denied = controller(storage(), { permission: () => 'denied' });
    denied.c.announce([{ ...mailItem('1', 0), dueAt: at(0) }]);
    expect(denied.shown).toEqual([]);
    expect(denied.tones).toEqual(['chime']);
    const off = controller();
    off.c.setMode('off');
    off.c.announce([{ ...mailItem('1', 0), dueAt: at(0) }]);
    expect([off.shown.length, off.tones.length, off.store.data.get('quorvel.pref.reminderWindow')]).toEqual([0, 0, 'off']);
    expect(off.store.data.get(NOTIFIED_KEY)).toContain('mail:mid:1');
  });

  it('a dismissal undone within 8 s never reaches the source; one not undone does', async () => {
    const { c, clock, targets, store } = controller();
    const item = { ...mailItem('1', 0), dueAt: at(0) };
    const undo = c.dismiss([item]);
    expect(readReminderStates(store.data.get(REMINDERS_KEY))[item.key]).toEqual({ dismissed: true, at: at(0) });
    await clock.advance(SOURCE_DELAY_MS - 1);
    undo();
    await clock.advance(SOURCE_DELAY_MS);
    expect(targets.setReminder).not.toHaveBeenCalled();
    expect(store.data.has(REMINDERS_KEY)).toBe(false);

    c.dismiss([item, { ...mailItem('demo-2', 0), key: 'mail:rid:demo:demo-2|x' }]);
    await clock.advance(SOURCE_DELAY_MS);
    expect(targets.setReminder).toHaveBeenCalledTimes(1);
    expect(targets.setReminder).toHaveBeenCalledWith({ id: 'konto1:1' }, null);
  });

  it('snoozes each item locally and at the source with the same time', async () => {
    const { c, targets } = controller();
    const reply = { ...mailItem('2', 0), kind: 'reply' as const, key: 'reply:x|' + at(0) };
    c.snooze([reply], '10m');
    expect(c.getSnapshot().states[reply.key]).toEqual({ snoozedUntil: at(10), at: at(0) });
    await vi.waitFor(() => expect(targets.setReplyReminder).toHaveBeenCalledWith({ id: 'konto1:2' }, at(10)));
    expect(dueReminders([reply], c.getSnapshot().states, NOW + 10 * MIN)[0]).toMatchObject({ dueAt: at(10), snoozed: true });
  });

  it('reads the mode "off" when unset and reminder notices are off; a stored mode wins', () => {
    expect(controller(storage(), { getPref: (name) => (name === 'reminderNotify' ? 'off' : '8') }).c.getSnapshot().mode).toBe('off');
    expect(controller(storage({ 'quorvel.pref.reminderWindow': 'notify' }), { getPref: () => 'off' }).c.getSnapshot().mode).toBe('notify');
    expect(controller(storage({ 'quorvel.pref.reminderWindow': 'laut' })).c.getSnapshot().mode).toBe('window');
  });

  it('converts the older event key underneath, writes it away on the next change, and takes in states of other windows', () => {
    const store = storage({
      [LEGACY_EVENT_REMINDERS_KEY]: JSON.stringify({ 'e1|x': { dismissed: true }, 'e2|y': { snoozedUntil: at(30) } }),
      [REMINDERS_KEY]: JSON.stringify({ 'event:e1|x': { snoozedUntil: at(5), at: at(-1) } }),
    });
    const { c } = controller(store);
    // The converted states carry "now", so they are newer than the stored one.
    expect(c.getSnapshot().states).toEqual({ 'event:e1|x': { dismissed: true, at: at(0) }, 'event:e2|y': { snoozedUntil: at(30), at: at(0) } });
    c.dismiss([mailItem('1', 0)]);
    expect(store.data.has(LEGACY_EVENT_REMINDERS_KEY)).toBe(false);
    store.data.set(REMINDERS_KEY, JSON.stringify({ other: { dismissed: true, at: at(1) } }));
    c.mergeStored();
    expect(Object.keys(c.getSnapshot().states).sort()).toEqual(['event:e1|x', 'event:e2|y', 'mail:mid:1|' + at(0), 'other']);
  });
});
