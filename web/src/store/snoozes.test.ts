// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SYNC_ONCE_DELAY_MS, syncedMerge } from '../core/syncedKeys.ts';
import { matchesPendingReplyReminder } from './keys.ts';
import {
  SNOOZES_KEY,
  applySnoozeMap,
  localSnoozeStore,
  mergeSnoozeMaps,
  mergeSnoozeText,
  nextSnoozeWake,
  pruneSnoozes,
  readSnoozeMap,
  serializeSnoozeMap,
  snoozeMapHash,
} from './snoozes.ts';
import { FakeClock } from './testing/index.ts';
import type { MailMessage, PendingReplyReminder, SnoozeMap } from './types.ts';

const DAY = 86_400_000;

/** A local storage over a plain map; `broken` makes every call throw. */
function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const state = { broken: false };
  const check = () => {
    if (state.broken) throw new Error('SecurityError');
  };
  return {
    state,
    data,
    getItem: (key: string) => (check(), data.get(key) ?? null),
    setItem: (key: string, value: string) => (check(), void data.set(key, value)),
    removeItem: (key: string) => (check(), void data.delete(key)),
  };
}

describe('readSnoozeMap', () => {
  it.each([
    ['an array', '[{"until":null,"at":"2024-05-01T00:00:00Z"}]', {}],
    ['no JSON', '{"mid:a"', {}],
    ['null', 'null', {}],
    ['missing', null, {}],
    [
      'entries with unreadable times and extra members',
      JSON.stringify({
        'mid:ok': { until: '2024-06-01T10:00:00+02:00', at: '2024-05-01T00:00:00Z', extra: 1 },
        'mid:ended': { until: null, at: '2024-05-01T00:00:00.000Z' },
        'mid:bad-at': { until: null, at: 'gestern' },
        'mid:no-at': { until: '2024-06-01T00:00:00Z' },
        'mid:bad-until': { until: 'bald', at: '2024-05-01T00:00:00Z' },
        'mid:number': 5,
      }),
      {
        'mid:ok': { until: '2024-06-01T08:00:00.000Z', at: '2024-05-01T00:00:00.000Z' },
        'mid:ended': { until: null, at: '2024-05-01T00:00:00.000Z' },
      },
    ],
  ])('%s', (_name, text, expected) => {
    expect(readSnoozeMap(text)).toEqual(expected);
  });

  it('writes keys sorted and hashes the same content the same way', () => {
    const a: SnoozeMap = { 'mid:b': { until: null, at: '2024-05-01T00:00:00.000Z' }, 'mid:a': { until: null, at: '2024-05-02T00:00:00.000Z' } };
    const b: SnoozeMap = { 'mid:a': a['mid:a']!, 'mid:b': a['mid:b']! };
    expect(serializeSnoozeMap(a)).toBe(serializeSnoozeMap(b));
    expect(Object.keys(JSON.parse(serializeSnoozeMap(a)))).toEqual(['mid:a', 'mid:b']);
    expect(snoozeMapHash(a)).toBe(snoozeMapHash(b));
    expect(snoozeMapHash(a)).toMatch(/^[0-9a-z]+-\d+$/);
    expect(snoozeMapHash({})).toBe('3horh-2'); // (5381 × 33 + 123) × 33 + 125 = 5864093, base 36
    expect(snoozeMapHash({ ...a, 'mid:a': { until: null, at: '2024-05-03T00:00:00.000Z' } })).not.toBe(snoozeMapHash(a));
  });
});

describe('mergeSnoozeMaps', () => {
  const T1 = '2024-05-01T10:00:00.000Z';
  const T2 = '2024-05-01T11:00:00.000Z';
  it.each([
    ['newer at wins', { until: '2024-06-01T00:00:00.000Z', at: T1 }, { until: null, at: T2 }, 'second'],
    ['older at loses', { until: null, at: T2 }, { until: '2024-06-01T00:00:00.000Z', at: T1 }, 'first'],
    ['equal at: later until wins', { until: '2024-06-01T00:00:00.000Z', at: T1 }, { until: '2024-06-02T00:00:00.000Z', at: T1 }, 'second'],
    ['equal at: earlier until loses', { until: '2024-06-02T00:00:00.000Z', at: T1 }, { until: '2024-06-01T00:00:00.000Z', at: T1 }, 'first'],
    ['equal at: a real snooze beats an ended one', { until: null, at: T1 }, { until: '2024-06-01T00:00:00.000Z', at: T1 }, 'second'],
    ['equal at: an ended one never beats a snooze', { until: '2024-06-01T00:00:00.000Z', at: T1 }, { until: null, at: T1 }, 'first'],
  ] as const)('%s', (_name, first, second, winner) => {
    const merged = mergeSnoozeMaps({ k: first }, { k: second, other: { until: null, at: T1 } });
    expect(merged.k).toEqual(winner === 'first' ? first : second);
    expect(merged.other).toBeDefined();
  });

  it('merges texts written with an offset form by their time, and is the registered merge of the key', () => {
    const local = JSON.stringify({ 'mid:x': { until: null, at: '2024-05-01T12:30:00.000Z' } });
    // 14:00+02:00 is 12:00Z: older than the local entry although its text sorts later.
    const incoming = JSON.stringify({ 'mid:x': { until: '2024-06-01T00:00:00Z', at: '2024-05-01T14:00:00+02:00' } });
    expect(JSON.parse(mergeSnoozeText(local, incoming))).toEqual({ 'mid:x': { until: null, at: '2024-05-01T12:30:00.000Z' } });
    expect(syncedMerge(SNOOZES_KEY)).toBe(mergeSnoozeText);
    expect(JSON.parse(mergeSnoozeText('[1]', incoming))).toEqual({ 'mid:x': { until: '2024-06-01T00:00:00.000Z', at: '2024-05-01T12:00:00.000Z' } });
  });
});

describe('pruneSnoozes and nextSnoozeWake', () => {
  const now = Date.parse('2024-07-01T00:00:00.000Z');
  const iso = (ms: number) => new Date(ms).toISOString();
  it('drops a snooze that ended 31 days ago and keeps one ended 29 days ago', () => {
    const map: SnoozeMap = {
      old: { until: iso(now - 31 * DAY), at: iso(now - 40 * DAY) },
      recent: { until: iso(now - 29 * DAY), at: iso(now - 40 * DAY) },
      endedOld: { until: null, at: iso(now - 31 * DAY) },
      endedRecent: { until: null, at: iso(now - 29 * DAY) },
      future: { until: iso(now + DAY), at: iso(now - 90 * DAY) },
    };
    expect(Object.keys(pruneSnoozes(map, now)).sort()).toEqual(['endedRecent', 'future', 'recent']);
  });

  it('wakes at the earliest snooze after now', () => {
    const map: SnoozeMap = {
      past: { until: iso(now - 1), at: iso(now) },
      later: { until: iso(now + 2 * DAY), at: iso(now) },
      sooner: { until: iso(now + DAY), at: iso(now) },
      ended: { until: null, at: iso(now) },
    };
    expect(nextSnoozeWake(map, now)).toBe(iso(now + DAY));
    expect(nextSnoozeWake({ ended: map.ended! }, now)).toBeNull();
  });
});

describe('applySnoozeMap', () => {
  const row = (id: string, internetMessageId: string | undefined, snoozedUntil?: string): MailMessage =>
    ({ id: 'konto1:' + id, accountId: 'konto1', remoteId: id, folderId: 'konto1:INBOX', ...(internetMessageId ? { internetMessageId } : {}), ...(snoozedUntil ? { snoozedUntil } : {}) }) as MailMessage;

  it('changes only rows whose snooze differs, by Message-ID across folders', () => {
    const map: SnoozeMap = {
      'mid:same@x': { until: '2024-06-01T00:00:00.000Z', at: '2024-05-01T00:00:00.000Z' },
      'rid:konto1:3': { until: null, at: '2024-05-01T00:00:00.000Z' },
    };
    const inInbox = row('1', '<Same@X>');
    const inArchive = { ...row('2', 'same@x'), folderId: 'konto1:Archive' };
    const unchanged = row('4', '<same@x>', '2024-06-01T00:00:00.000Z');
    const changed = applySnoozeMap([inInbox, inArchive, row('3', undefined, '2024-05-20T00:00:00.000Z'), unchanged, row('5', '<fremd@x>', '2024-05-20T00:00:00.000Z')], map);
    expect(changed.map((m) => [m.id, m.snoozedUntil])).toEqual([
      ['konto1:1', '2024-06-01T00:00:00.000Z'],
      ['konto1:2', '2024-06-01T00:00:00.000Z'],
      ['konto1:3', undefined],
    ]);
    expect(changed[2]).not.toHaveProperty('snoozedUntil');
  });
});

describe('localSnoozeStore', () => {
  const entry = (until: string | null) => ({ until, at: '2024-05-01T00:00:00.000Z' });

  it('counts newly snoozed entries, writes sorted, removes an empty map and asks for one sync 5 s after the last save', async () => {
    const storage = memoryStorage({ [SNOOZES_KEY]: JSON.stringify({ 'mid:a': entry('2024-06-01T00:00:00.000Z'), 'mid:b': entry(null) }) });
    const clock = new FakeClock();
    const counted: [string, number][] = [];
    let syncs = 0;
    const store = localSnoozeStore({ storage, timers: clock, syncOnce: () => syncs++, recordValue: (kind, n) => counted.push([kind, n]) });

    // a stays snoozed (not new), b goes from ended to snoozed, c is new, d is ended.
    store.save({ 'mid:d': entry(null), 'mid:c': entry('2024-06-02T00:00:00.000Z'), 'mid:b': entry('2024-06-03T00:00:00.000Z'), 'mid:a': entry('2024-06-01T00:00:00.000Z') });
    expect(counted).toEqual([['snoozed', 2]]);
    expect(Object.keys(JSON.parse(storage.data.get(SNOOZES_KEY)!))).toEqual(['mid:a', 'mid:b', 'mid:c', 'mid:d']);
    await clock.advance(SYNC_ONCE_DELAY_MS - 1);
    store.save(store.load());
    expect(counted).toHaveLength(1);
    await clock.advance(SYNC_ONCE_DELAY_MS - 1);
    expect(syncs).toBe(0);
    await clock.advance(1);
    expect(syncs).toBe(1);

    store.save({});
    expect(storage.data.has(SNOOZES_KEY)).toBe(false);
  });

  it('gives the empty map and drops writes when storage throws, but still asks for the sync', async () => {
    const storage = memoryStorage();
    storage.state.broken = true;
    const clock = new FakeClock();
    let syncs = 0;
    const store = localSnoozeStore({ storage, timers: clock, syncOnce: () => syncs++, recordValue: () => undefined });
    expect(store.load()).toEqual({});
    expect(() => store.save({ 'mid:a': entry(null) })).not.toThrow();
    await clock.advance(SYNC_ONCE_DELAY_MS);
    expect(syncs).toBe(1);
  });
});

describe('matchesPendingReplyReminder', () => {
  const queuedAt = '2024-05-06T08:00:00.000Z';
  const reminder: PendingReplyReminder = { id: 'e1', accountId: 'konto1', subject: 'Angebot', recipients: ['kunde@example.org'], queuedAt, remindAt: '2024-05-10T08:00:00.000Z' };
  const sent = (patch: Partial<MailMessage>): MailMessage =>
    ({ accountId: 'konto1', subject: 'Angebot', receivedAt: queuedAt, to: [{ name: '', address: 'Kunde@example.org' }], cc: [], ...patch }) as MailMessage;

  it.each([
    ['the sent copy', {}, {}, true],
    ['a copy received 2 min before the planned time', { receivedAt: '2024-05-06T07:58:00.000Z' }, {}, true],
    ['a copy received 3 min before the planned time', { receivedAt: '2024-05-06T07:57:00.000Z' }, {}, false],
    ['a subject changed on the way', { subject: '[EXTERN] Angebot' }, {}, false],
    ['another account', { accountId: 'konto2' }, {}, false],
    ['none of the recipients', { to: [{ name: '', address: 'jemand@example.org' }] }, {}, false],
    ['a reminder without recipients', { to: [] }, { recipients: [] }, true],
  ] as const)('%s', (_name, patch, reminderPatch, expected) => {
    expect(matchesPendingReplyReminder(sent(patch as Partial<MailMessage>), { ...reminder, ...(reminderPatch as Partial<PendingReplyReminder>) })).toBe(expected);
  });
});
