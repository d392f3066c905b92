// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  clampSweepDays,
  normalizeSweepRule,
  runInBatches,
  senderKey,
  senderMatches,
  sweepRuleDue,
  sweepRuleParts,
  sweepTargets,
  SweepRules,
  undoInBatches,
  type SweepRule,
} from './sweeps.ts';
import { memoryDatabase, storedMessage, testMailbox } from './testing/index.ts';
import type { MailFolder } from './types.ts';
import type { UndoHandle } from './connector.ts';

describe('clampSweepDays', () => {
  it.each([
    [0, 10],
    [-5, 10],
    [NaN, 10],
    ['abc', 10],
    [undefined, 10],
    [99999, 3650],
    [2.6, 3],
    [1, 1],
  ])('%s gives %s', (input, expected) => {
    expect(clampSweepDays(input)).toBe(expected);
  });
});

describe('sender keys', () => {
  it.each([
    [{ address: ' "Shop" <MAILTO:News@Shop.DE> ', name: 'x' }, 'news@shop.de'],
    [{ address: "'<info@a.de>'", name: '' }, 'info@a.de'],
    [{ address: '', name: '  "Der   Laden" ' }, 'name:der laden'],
    [{ address: '', name: '' }, ''],
  ])('senderKey(%j) = %s', (from, key) => {
    expect(senderKey(from)).toBe(key);
  });

  it.each([
    ['@example.org', 'a@example.org', true],
    ['@example.org', 'a@mail.example.org', true],
    ['@example.org', 'a@badexample.org', false],
    ['A@Example.org', 'a@example.org', true],
    ['a@example.org', 'b@example.org', false],
    ['name:der laden', '', true],
    ['name:der laden', 'x@y.de', false],
    ['', 'a@example.org', false],
  ])('%s against %s', (key, address, expected) => {
    expect(senderMatches(key, { address, name: 'Der Laden' })).toBe(expected);
  });
});

describe('normalizeSweepRule', () => {
  it.each([
    ['no sender', { accountId: 'k', sender: ' ' }, undefined],
    ['no account', { sender: 'a@b.de' }, undefined],
    [
      'unknown mode and action, days only for olderThan',
      { accountId: 'k', sender: 'A@B.de', mode: 'x', action: 'y', days: 5 },
      { sender: 'a@b.de', mode: 'keepLatest', action: 'archive', enabled: true, createdAt: '1970-01-01T00:00:00.000Z' },
    ],
    ['move without folder becomes archive', { accountId: 'k', sender: 'a@b.de', mode: 'olderThan', action: 'move', days: 0 }, { action: 'archive', days: 10 }],
  ])('%s', (_name, input, expected) => {
    const rule = normalizeSweepRule(input);
    if (expected === undefined) expect(rule).toBeUndefined();
    else {
      expect(rule).toMatchObject(expected);
      if ((expected as { mode?: string }).mode === 'keepLatest') expect(rule).not.toHaveProperty('days');
    }
  });

  it('describes the rule with the sender without its name prefix', () => {
    const rule = normalizeSweepRule({ accountId: 'k', sender: 'name:Laden', mode: 'olderThan', days: 2.6, action: 'move', folderId: 'f' })!;
    expect(sweepRuleParts(rule, '')).toEqual({ text: 'Von {sender}: Mails älter als {days} Tage nach „{folder}“ verschieben', vars: { sender: 'laden', days: 3, folder: '?' } });
  });
});

describe('sweepTargets', () => {
  const now = Date.parse('2024-05-10T00:00:00.000Z');
  const from = { name: 'Shop', address: 'news@shop.de' };
  const three = [
    storedMessage('1', { from, receivedAt: '2024-05-01T00:00:00.000Z' }),
    storedMessage('2', { from, receivedAt: '2024-05-08T00:00:00.000Z' }),
    storedMessage('3', { from, receivedAt: '2024-05-09T00:00:00.000Z' }),
    storedMessage('x', { receivedAt: '2024-04-01T00:00:00.000Z' }),
  ];
  const ids = (list: { id: string }[]) => list.map((m) => m.id);

  it.each([
    ['keepLatest keeps the newest', 'keepLatest', undefined, ['k:2', 'k:1']],
    ['olderThan 5 days', 'olderThan', 5, ['k:1']],
    ['all', 'all', undefined, ['k:3', 'k:2', 'k:1']],
  ] as const)('%s', (_name, mode, days, targets) => {
    const plan = sweepTargets(three, { sender: 'news@shop.de', mode, ...(days ? { days } : {}), now });
    expect(ids(plan.targets)).toEqual(targets);
    expect(plan.total).toBe(3);
  });

  it('keepLatest with a flagged second mail keeps it too and counts it protected; snoozed and pinned mail is protected', () => {
    const list = [three[0]!, { ...three[1]!, isFlagged: true }, three[2]!];
    const plan = sweepTargets(list, { sender: 'news@shop.de', mode: 'keepLatest', now });
    expect(ids(plan.targets)).toEqual(['k:1']);
    expect(ids(plan.kept)).toEqual(['k:3', 'k:2']);
    expect(plan.protectedCount).toBe(1);
    const snoozed = [{ ...three[0]!, snoozedUntil: '2024-06-01T00:00:00.000Z' }, { ...three[1]!, isPinned: true }];
    expect(sweepTargets(snoozed, { sender: 'news@shop.de', mode: 'all', now }).targets).toEqual([]);
    const woke = [{ ...three[0]!, snoozedUntil: '2024-05-02T00:00:00.000Z' }];
    expect(sweepTargets(woke, { sender: 'news@shop.de', mode: 'all', now }).targets).toHaveLength(1);
  });
});

describe('sweepRuleDue', () => {
  const now = Date.parse('2024-05-10T12:00:00.000Z');
  const base = normalizeSweepRule({ accountId: 'k', sender: 'a@b.de' })!;
  it.each([
    ['never ran', {}, true],
    ['unreadable lastRunAt', { lastRunAt: 'gestern' }, true],
    ['14 minutes ago', { lastRunAt: '2024-05-10T11:46:00.000Z' }, false],
    ['15 minutes ago', { lastRunAt: '2024-05-10T11:45:00.000Z' }, true],
    ['in the future (clock changed)', { lastRunAt: '2024-05-11T00:00:00.000Z' }, true],
    ['disabled', { enabled: false }, false],
  ] as [string, Partial<SweepRule>, boolean][])('%s', (_name, fields, due) => {
    expect(sweepRuleDue({ ...base, ...fields }, now)).toBe(due);
  });
});

describe('the batch runner', () => {
  it('an abort after the first batch stops with 25 done of the total; undo returns exactly those, newest move last undone first', async () => {
    const controller = new AbortController();
    const undone: number[] = [];
    const items = Array.from({ length: 60 }, (_, i) => i);
    const result = await runInBatches(items, async (i) => ({ undo: async () => void undone.push(i) }), {
      signal: controller.signal,
      pause: async () => controller.abort(),
    });
    expect(result).toMatchObject({ done: 25, failed: 0, aborted: true });
    expect(await undoInBatches(result.undos, { pause: async () => undefined })).toBe(25);
    expect(undone).toEqual(items.slice(0, 25).reverse());
  });

  it('counts failures and goes on; reports progress per batch', async () => {
    const progress: number[] = [];
    const result = await runInBatches([1, 2, 3, 4, 5], async (i) => {
      if (i === 2) throw new Error('weg');
      return i % 2 === 0 ? ({ undo: async () => undefined } as UndoHandle) : undefined;
    }, { size: 2, pause: async () => undefined, onProgress: (p) => progress.push(p.done) });
    expect(result).toMatchObject({ done: 4, failed: 1, aborted: false });
    expect(result.undos).toHaveLength(1);
    expect(progress).toEqual([2, 4, 5]);
  });
});

describe('the engine: saving and applying sweep rules', () => {
  async function sweepBox(count: number) {
    const box = testMailbox({ moveIds: 'new' });
    box.fake.addMessage('INBOX', { remoteId: 'anna', from: { name: 'Anna', address: 'anna@x.de' } });
    box.fake.addMessages('INBOX', count, () => ({ from: { name: 'Shop', address: 'news@shop.de' } }));
    await box.engine.syncAll();
    return box;
  }

  it('500 matching mails move 200 per run; the next run is due 15 minutes later', async () => {
    // A host whose move only changes the row: the count per run is what is tested here.
    const db = memoryDatabase();
    const folders = [
      { id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', totalCount: 0, unreadCount: 0 },
      { id: 'k:Archive', accountId: 'k', remoteId: 'Archive', name: 'Archiv', role: 'archive', totalCount: 0, unreadCount: 0 },
    ] as MailFolder[];
    await db.putFolders(folders);
    await db.messages.bulkPut(Array.from({ length: 500 }, (_, i) => storedMessage('n' + i, { from: { name: 'Shop', address: 'news@shop.de' } })));
    let now = Date.parse('2024-05-10T00:00:00.000Z');
    let ids = 0;
    const sweeps = new SweepRules({
      db,
      hasConnector: (id) => id === 'k',
      now: () => now,
      nowIso: () => new Date(now).toISOString(),
      newId: () => 'id-' + ++ids,
      folderWithRole: async (_account, role) => folders.find((f) => f.role === role),
      move: async (message, destination) => {
        await db.messages.update(message.id, { folderId: destination.id });
        return { undo: async () => undefined };
      },
    });
    await sweeps.saveSweepRule({ accountId: 'k', sender: 'news@shop.de', mode: 'all', action: 'archive' });
    await sweeps.saveSweepRule({ accountId: 'other', sender: 'news@shop.de', mode: 'all', action: 'archive' });
    expect(await sweeps.applySweepRules()).toBe(200);
    expect(await db.listMessages('k:INBOX')).toHaveLength(300);
    now += 60_000;
    expect(await sweeps.applySweepRules()).toBe(0);
    expect((await sweeps.listSweepRules('k'))[0]).toMatchObject({ lastCount: 200, lastRunAt: '2024-05-10T00:00:00.000Z' });
    expect((await sweeps.listSweepRules('other'))[0]).not.toHaveProperty('lastRunAt');
    now += 15 * 60_000;
    expect(await sweeps.applySweepRules()).toBe(200);
  });

  it('a keep-latest rule run by the full sync leaves the newest; saving the same sender and mode replaces the rule and keeps its id', async () => {
    const box = await sweepBox(3);
    const first = await box.engine.sweeps.saveSweepRule({ accountId: 'konto1', sender: 'News@Shop.de', mode: 'keepLatest', action: 'delete' });
    const again = await box.engine.sweeps.saveSweepRule({ accountId: 'konto1', sender: 'news@shop.de', mode: 'keepLatest', action: 'archive' });
    expect(again.id).toBe(first.id);
    expect(await box.engine.sweeps.listSweepRules()).toHaveLength(1);
    await box.clock.advance(10_000);
    await box.engine.syncAll();
    const left = await box.db.listMessages('konto1:INBOX');
    expect(left.map((m) => m.from.address).sort()).toEqual(['anna@x.de', 'news@shop.de']);
    expect((await box.db.listMessages('konto1:Archive')).length).toBe(2);
  });

  it.each([
    ['no sender', { accountId: 'konto1', sender: '' }, 'Bitte einen Absender angeben.'],
    ['a move target in another account', { accountId: 'konto1', sender: 'a@b.de', action: 'move', folderId: 'konto2:INBOX' }, 'Zielordner nicht gefunden'],
  ])('refuses %s and stores nothing', async (_name, input, text) => {
    const box = await sweepBox(0);
    await expect(box.engine.sweeps.saveSweepRule(input)).rejects.toMatchObject({ text });
    expect(await box.db.getMeta('sweepRules')).toBeUndefined();
  });
});
