// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hasLaterReply } from './marks.ts';
import { setSnoozeEntry, snoozeMapHash } from './snoozes.ts';
import { memoryDatabase, testMailbox, FakeClock } from './testing/index.ts';
import type { MailMessage, SnoozeMap, SnoozeStore } from './types.ts';

const DAY = 86_400_000;

/** A snooze store over one shared map, as two windows of one device see local storage. */
function sharedMapStore(shared: { map: SnoozeMap; saves: number }): SnoozeStore {
  return {
    load: () => ({ ...shared.map }),
    save: (map) => {
      shared.map = { ...map };
      shared.saves += 1;
    },
  };
}

async function syncedBox(options: { shared?: { map: SnoozeMap; saves: number }; clock?: FakeClock } = {}) {
  const shared = options.shared ?? { map: {}, saves: 0 };
  const box = testMailbox({ engine: { snoozes: sharedMapStore(shared) }, ...(options.clock ? { clock: options.clock } : {}) });
  box.fake.addMessage('INBOX', { remoteId: '1', internetMessageId: '<Eins@Example.org>', isRead: true });
  box.fake.addMessage('Archive', { remoteId: '9', internetMessageId: '<eins@example.org>', isRead: true });
  box.fake.addMessage('INBOX', { remoteId: '2', isRead: true });
  await box.engine.syncAll();
  const row = async (id: string) => (await box.db.getMessage('konto1:' + id))!;
  return { ...box, shared, row };
}

describe('snooze', () => {
  it('hides the row, keeps it read, records the Message-ID key, and undo writes a newer entry', async () => {
    const { engine, clock, shared, row, fake } = await syncedBox();
    const until = clock.iso(DAY);
    const handle = await engine.snooze(await row('1'), until);
    expect((await row('1')).snoozedUntil).toBe(until);
    // While the mail is away its read state stays, here and on the server.
    expect((await row('1')).isRead).toBe(true);
    expect(fake.callsOf('setRead')).toEqual([]);
    expect(shared.map).toEqual({ 'mid:eins@example.org': { until, at: clock.iso() } });

    await clock.advance(60_000);
    await handle.undo();
    expect(await row('1')).not.toHaveProperty('snoozedUntil');
    // The undo is a change of its own: it wins over the snooze on every device.
    expect(shared.map['mid:eins@example.org']).toEqual({ until: null, at: clock.iso() });
    expect((await row('1')).isRead).toBe(true);
  });

  it('brings a mail back unread when its snooze ends, once', async () => {
    const { engine, clock, row, fake } = await syncedBox();
    await engine.applySyncedSnoozes();
    await engine.snooze(await row('1'), clock.iso(DAY));
    expect(await engine.applySyncedSnoozes()).toBe(clock.iso(DAY));
    expect((await row('1')).isRead).toBe(true);
    await clock.advance(DAY + 1000);
    await engine.applySyncedSnoozes();
    expect((await row('1')).isRead).toBe(false);
    expect(fake.callsOf('setRead')).toHaveLength(1);
    // Read again after it came back, it stays read.
    await engine.setRead(await row('1'), true);
    await clock.advance(60_000);
    await engine.applySyncedSnoozes();
    expect((await row('1')).isRead).toBe(true);
  });

  it('ending a snooze does not touch the read state; a row without Message-ID uses its remote id', async () => {
    const { engine, clock, shared, row } = await syncedBox();
    await engine.snooze(await row('2'), null);
    expect((await row('2')).isRead).toBe(true);
    expect(shared.map).toEqual({ 'rid:konto1:2': { until: null, at: clock.iso() } });
  });

  it('snoozes rows only without a snooze store, and then applies nothing', async () => {
    const box = testMailbox();
    box.fake.addMessage('INBOX', { remoteId: '1' });
    await box.engine.syncAll();
    await box.engine.snooze((await box.db.getMessage('konto1:1'))!, box.clock.iso(DAY));
    expect((await box.db.getMessage('konto1:1'))?.snoozedUntil).toBe(box.clock.iso(DAY));
    expect(await box.engine.applySyncedSnoozes()).toBeNull();
  });
});

describe('applySyncedSnoozes', () => {
  it('applies another device\'s entry to both folders of a Message-ID and answers the next wake-up', async () => {
    const { engine, clock, shared, row, db } = await syncedBox();
    const until = clock.iso(2 * DAY);
    shared.map = setSnoozeEntry({}, 'mid:eins@example.org', until, clock.now());
    expect(await engine.applySyncedSnoozes()).toBe(until);
    expect((await row('1')).snoozedUntil).toBe(until);
    expect((await row('9')).snoozedUntil).toBe(until);
    expect(await db.getMeta('snoozeMapApplied')).toBe(snoozeMapHash(shared.map));
  });

  it('rewrites no row while the map hash is unchanged', async () => {
    const { engine, clock, shared, row, db } = await syncedBox();
    shared.map = setSnoozeEntry({}, 'mid:eins@example.org', clock.iso(DAY), clock.now());
    await engine.applySyncedSnoozes();
    // A row changed behind the map's back stays as it is until the map changes.
    await db.messages.update('konto1:1', { snoozedUntil: undefined });
    await engine.applySyncedSnoozes();
    expect(await row('1')).not.toHaveProperty('snoozedUntil');
    // A fresh engine over the same database reads the applied hash from meta.
    const again = testMailbox({ db, clock, engine: { snoozes: sharedMapStore(shared) } });
    await again.engine.applySyncedSnoozes();
    expect(await row('1')).not.toHaveProperty('snoozedUntil');
  });

  it('keeps a map that another device changed meanwhile unapplied, so it is applied in full later', async () => {
    const { engine, clock, shared, row } = await syncedBox();
    // Another device snoozed mail 2; this device then snoozes mail 1 before applying.
    shared.map = setSnoozeEntry({}, 'rid:konto1:2', clock.iso(DAY), clock.now());
    await engine.snooze(await row('1'), clock.iso(3 * DAY));
    await engine.applySyncedSnoozes();
    expect((await row('2')).snoozedUntil).toBe(clock.iso(DAY));
  });

  it('prunes entries 30 days past and saves the pruned map', async () => {
    const clock = new FakeClock('2024-07-01T00:00:00.000Z');
    const iso = (days: number) => new Date(clock.now() + days * DAY).toISOString();
    const shared = {
      map: {
        'mid:alt': { until: iso(-31), at: iso(-40) },
        'mid:jung': { until: null, at: iso(-29) },
      } as SnoozeMap,
      saves: 0,
    };
    const { engine } = await syncedBox({ shared, clock });
    expect(await engine.applySyncedSnoozes()).toBeNull();
    expect(Object.keys(shared.map)).toEqual(['mid:jung']);
    const saves = shared.saves;
    await engine.applySyncedSnoozes();
    expect(shared.saves).toBe(saves);
  });

  it('survives a store that throws: rows still change', async () => {
    const box = testMailbox({
      engine: {
        snoozes: {
          load: () => {
            throw new Error('blocked');
          },
          save: () => {
            throw new Error('blocked');
          },
        },
      },
    });
    box.fake.addMessage('INBOX', { remoteId: '1' });
    await box.engine.syncAll();
    await box.engine.snooze((await box.db.getMessage('konto1:1'))!, box.clock.iso(DAY));
    expect((await box.db.getMessage('konto1:1'))?.snoozedUntil).toBe(box.clock.iso(DAY));
    expect(await box.engine.applySyncedSnoozes()).toBeNull();
  });
});

describe('reminders, notes and pins', () => {
  it('sets and undoes reminders with their notes', async () => {
    const { engine, clock, row } = await syncedBox();
    const at = clock.iso(DAY);
    const first = await engine.setReminder(await row('1'), at, '  Angebot nachfassen ');
    expect(await row('1')).toMatchObject({ reminderAt: at, reminderNote: 'Angebot nachfassen' });
    await engine.setReminder(await row('1'), clock.iso(2 * DAY), '   ');
    expect(await row('1')).not.toHaveProperty('reminderNote');
    await engine.setReminder(await row('1'), null, 'ohne Zeit');
    expect(await row('1')).not.toHaveProperty('reminderAt');
    expect(await row('1')).not.toHaveProperty('reminderNote');
    await first.undo();
    expect(await row('1')).not.toHaveProperty('reminderAt');

    const reply = await engine.setReplyReminder(await row('2'), '2024-05-09T10:00:00+02:00');
    expect((await row('2')).replyReminderAt).toBe('2024-05-09T08:00:00.000Z');
    await reply.undo();
    expect(await row('2')).not.toHaveProperty('replyReminderAt');
  });

  it('keeps a trimmed private note with its time; only spaces remove both; undo restores', async () => {
    const { engine, clock, row } = await syncedBox();
    await engine.setPrivateNote(await row('1'), '  Rückruf zugesagt ');
    expect(await row('1')).toMatchObject({ privateNote: 'Rückruf zugesagt', privateNoteAt: clock.iso() });
    const handle = await engine.setPrivateNote(await row('1'), '   ', '2024-05-07T00:00:00Z');
    expect(await row('1')).not.toHaveProperty('privateNote');
    expect(await row('1')).not.toHaveProperty('privateNoteAt');
    await handle.undo();
    expect(await row('1')).toMatchObject({ privateNote: 'Rückruf zugesagt', privateNoteAt: clock.iso() });
  });

  it('leaves a row alone that vanished before the undo, and pins without undo', async () => {
    const { engine, row, db } = await syncedBox();
    const handle = await engine.setPrivateNote(await row('2'), 'Notiz');
    await db.removeMessages(['konto1:2']);
    await handle.undo();
    expect(await db.getMessage('konto1:2')).toBeUndefined();

    await engine.setPinned(await row('1'), true);
    expect((await row('1')).isPinned).toBe(true);
    await engine.setPinned(await row('1'), false);
    expect(await row('1')).not.toHaveProperty('isPinned');
  });

  it('answers the pending reply reminders, empty when none', async () => {
    const { engine, db } = await syncedBox();
    expect(await engine.pendingReplyReminders()).toEqual([]);
    await db.setMeta('pendingReplyReminders', [{ id: 'e1' }]);
    expect(await engine.pendingReplyReminders()).toEqual([{ id: 'e1' }]);
  });
});

describe('resolveReplyReminders', () => {
  const me = { name: 'Ich', address: 'ich@example.org' };
  const kunde = { name: 'Kunde', address: 'kunde@example.org' };
  const base = (id: string, patch: Partial<MailMessage>): MailMessage =>
    ({ id, conversationId: 'c1', from: me, receivedAt: '2024-05-06T08:00:00.000Z', ...patch }) as MailMessage;

  it.each([
    ['a later reply from another address', [base('b', { from: kunde, receivedAt: '2024-05-06T09:00:00.000Z' })], true],
    ['a copy from one\'s own address in other case', [base('b', { from: { name: '', address: 'ICH@example.org' }, receivedAt: '2024-05-06T09:00:00.000Z' })], false],
    ['an earlier mail from another address', [base('b', { from: kunde, receivedAt: '2024-05-06T07:00:00.000Z' })], false],
    ['only the message itself', [], false],
  ] as const)('%s', (_name, others, expected) => {
    const message = base('a', { replyReminderAt: '2024-05-08T00:00:00.000Z' });
    expect(hasLaterReply(message, [message, ...others])).toBe(expected);
  });

  it('runs after every full sync and clears only the reminders that got a reply', async () => {
    const box = testMailbox({ account: { address: 'ich@example.org' } });
    const { fake, engine, db } = box;
    fake.addMessage('Sent', { remoteId: 's1', conversationId: 'c1', from: me, receivedAt: '2024-05-06T08:00:00.000Z' });
    fake.addMessage('Sent', { remoteId: 's2', conversationId: 'c2', from: me, receivedAt: '2024-05-06T08:00:00.000Z' });
    await engine.syncAll();
    for (const id of ['konto1:s1', 'konto1:s2']) await engine.setReplyReminder((await db.getMessage(id))!, '2024-05-08T00:00:00Z');
    fake.addMessage('INBOX', { remoteId: 'r1', conversationId: 'c1', from: kunde, receivedAt: '2024-05-06T10:00:00.000Z' });
    fake.addMessage('INBOX', { remoteId: 'r2', conversationId: 'c2', from: me, receivedAt: '2024-05-06T10:00:00.000Z' });
    await engine.syncAll();
    expect(await db.getMessage('konto1:s1')).not.toHaveProperty('replyReminderAt');
    expect((await db.getMessage('konto1:s2'))?.replyReminderAt).toBe('2024-05-08T00:00:00.000Z');
    expect(await engine.resolveReplyReminders()).toBe(0);
  });
});

// A database shared by two engines stands in for a second window.
it('two engines over one map: a snooze in one reaches the rows of the other', async () => {
  const shared = { map: {} as SnoozeMap, saves: 0 };
  const clock = new FakeClock();
  const first = await syncedBox({ shared, clock });
  const db2 = memoryDatabase();
  const second = testMailbox({ db: db2, clock, engine: { snoozes: sharedMapStore(shared) } });
  second.fake.addMessage('INBOX', { remoteId: '7', internetMessageId: '<EINS@example.org>' });
  await second.engine.syncAll();
  await first.engine.snooze(await first.row('1'), clock.iso(DAY));
  await second.engine.applySyncedSnoozes();
  expect((await db2.getMessage('konto1:7'))?.snoozedUntil).toBe(clock.iso(DAY));
});
