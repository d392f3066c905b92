// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { TransientError } from '../core/errors.ts';
import { MailEngine, type FolderSyncRecord } from './engine.ts';
import { FakeConnector, memoryDatabase, settle, testMailbox } from './testing/index.ts';
import type { FolderRole, MailMessage, SnoozeMap } from './types.ts';
import { DUE_EXACT, DUE_NO_STATE, DUE_UNCHANGED, folderDue } from './folderSchedule.ts';

const MIN = 60_000;

async function localIds(mailbox: { db: { messages: { toArray(): Promise<MailMessage[]> } } }): Promise<string[]> {
  return (await mailbox.db.messages.toArray()).map((row) => row.id).sort();
}

describe('syncAll', () => {
  it('reads every folder in full first, then only changes from the stored token', async () => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1', subject: 'Hallo' });
    fake.addMessage('Sent', { remoteId: 's1' });
    await engine.syncAll();

    expect(await localIds(box)).toEqual(['konto1:1', 'konto1:s1']);
    expect((await db.getFolders()).map((folder) => folder.id).sort()).toEqual(
      ['Archive', 'Drafts', 'INBOX', 'Sent', 'Trash'].map((remote) => 'konto1:' + remote).sort(),
    );
    // Role order: inbox, sent, drafts, archive, …, trash.
    expect(fake.callsOf('delta').map(([folder, token]) => [(folder as { remoteId: string }).remoteId, token])).toEqual([
      ['INBOX', undefined],
      ['Sent', undefined],
      ['Drafts', undefined],
      ['Archive', undefined],
      ['Trash', undefined],
    ]);

    fake.updateMessage('1', { isRead: true });
    fake.addMessage('INBOX', { remoteId: '2' });
    await engine.syncAll();
    const inboxToken = await db.getSyncToken(fake.folderId('INBOX'));
    expect(fake.callsOf('delta')[5]?.[1]).toMatch(/^v\d+$/);
    expect(inboxToken).not.toBe(fake.callsOf('delta')[5]?.[1]);
    expect((await db.getMessage('konto1:1'))?.isRead).toBe(true);
    expect(await localIds(box)).toEqual(['konto1:1', 'konto1:2', 'konto1:s1']);
  });

  it('coalesces calls during a run into one more pass with the same promise', async () => {
    const { fake, engine } = testMailbox();
    const held = fake.hold('listFolders');
    const first = engine.syncAll();
    await held.reached;
    const more = [engine.syncAll(), engine.syncAll(), engine.syncAll()];
    for (const promise of more) expect(promise).toBe(first);
    held.release();
    await first;
    expect(fake.callsOf('listFolders')).toHaveLength(2);
    await engine.syncAll();
    expect(fake.callsOf('listFolders')).toHaveLength(3);
  });

  it('does nothing offline and succeeds', async () => {
    const { fake, engine, online } = testMailbox();
    online.value = false;
    await engine.syncAll();
    expect(fake.calls).toEqual([]);
  });

  it('lets the other accounts sync when one fails, then rejects with that error', async () => {
    const second = new FakeConnector({ account: { id: 'konto2' } });
    const third = new FakeConnector({ account: { id: 'konto3' } });
    third.addMessage('INBOX', { remoteId: '1' });
    const box = testMailbox({ extra: [second, third] });
    const failure = new TransientError('Server ausgelastet', 30_000);
    second.failNext('listFolders', failure);
    await expect(box.engine.syncAll()).rejects.toBe(failure);
    expect(await box.db.getMessage('konto3:1')).toBeDefined();
  });

  it('pulls nothing when the outbox flush at the start fails', async () => {
    const box = testMailbox({ abilities: { executeBatch: true } });
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1' });
    fake.addMessage('INBOX', { remoteId: '2' });
    await engine.syncAll();
    box.online.value = false;
    const [one, two] = await db.listMessages(fake.folderId('INBOX'));
    await engine.setFlag(one!, true);
    await engine.setFlag(two!, true);
    box.online.value = true;
    fake.failNext('executeBatch', new Error('kaputt'));
    fake.addMessage('INBOX', { remoteId: '3' });
    const deltas = fake.callsOf('delta').length;
    await expect(engine.syncAll()).rejects.toThrow('kaputt');
    expect(fake.callsOf('delta')).toHaveLength(deltas);
    expect(await db.getMessage('konto1:3')).toBeUndefined();
  });

  it('names an unknown account', () => {
    const { engine } = testMailbox();
    expect(() => engine.connector('fremd')).toThrow('Kein Connector für Konto fremd');
  });
});

describe('folder list', () => {
  it.each<[string, (fake: FakeConnector) => void, string[]]>([
    ['a folder that vanished goes with its messages', (fake) => fake.removeFolder('Archive'), ['Drafts', 'INBOX', 'Sent', 'Trash']],
    [
      'an empty list removes nothing',
      (fake) => ['INBOX', 'Sent', 'Drafts', 'Archive', 'Trash'].forEach((id) => fake.removeFolder(id)),
      ['Archive', 'Drafts', 'INBOX', 'Sent', 'Trash'],
    ],
    [
      'a list without the inbox removes nothing',
      (fake) => {
        fake.removeFolder('INBOX');
        fake.removeFolder('Archive');
      },
      ['Archive', 'Drafts', 'INBOX', 'Sent', 'Trash'],
    ],
  ])('%s', async (_name, change, remaining) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: 'i1' });
    fake.addMessage('Archive', { remoteId: 'a1' });
    await engine.syncAll();
    const pinned = (await db.getMessage('konto1:i1'))!;
    await db.upsertMessages([{ ...pinned, isPinned: true, privateNote: 'Rückruf' }]);

    change(fake);
    await engine.syncAll();
    expect((await db.getFolders()).map((folder) => folder.remoteId).sort()).toEqual(remaining);
    const archived = await db.getMessage('konto1:a1');
    expect(archived !== undefined).toBe(remaining.includes('Archive'));
    expect(await db.getMessage('konto1:i1')).toMatchObject({ isPinned: true, privateNote: 'Rückruf' });
    expect(warn).toHaveBeenCalledTimes(remaining.length === 5 ? 1 : 0);
  });
});

describe('folderDue', () => {
  const at = 1_000_000_000;
  const record = (fingerprint?: string): FolderSyncRecord => (fingerprint === undefined ? { at } : { at, fingerprint });
  it.each<[string, FolderRole, FolderSyncRecord | undefined, { fingerprint: string; exact?: boolean } | undefined, number, boolean, boolean]>([
    ['never synced', 'trash', undefined, undefined, 0, false, true],
    ['fingerprint changed', 'other', record('a'), { fingerprint: 'b' }, 1, false, true],
    ['record without fingerprint', 'other', record(), { fingerprint: 'b' }, 1, false, true],
    ['exact unchanged before 6 h', 'inbox', record('a'), { fingerprint: 'a', exact: true }, DUE_EXACT - 1, false, false],
    ['exact unchanged at 6 h', 'inbox', record('a'), { fingerprint: 'a', exact: true }, DUE_EXACT, false, true],
    ['inexact inbox before 5 min', 'inbox', record('a'), { fingerprint: 'a' }, 5 * MIN - 1, false, false],
    ['inexact inbox at 5 min', 'inbox', record('a'), { fingerprint: 'a' }, DUE_UNCHANGED.inbox, false, true],
    ['inexact sent at 14 min', 'sent', record('a'), { fingerprint: 'a' }, 14 * MIN, false, false],
    ['inexact drafts at 15 min', 'drafts', record('a'), { fingerprint: 'a' }, 15 * MIN, false, true],
    ['inexact junk at 29 min', 'junk', record('a'), { fingerprint: 'a' }, 29 * MIN, false, false],
    ['inexact archive at 30 min', 'archive', record('a'), { fingerprint: 'a' }, 30 * MIN, false, true],
    ['states missing, inbox at once', 'inbox', record(), undefined, 0, true, true],
    ['states missing, sent at 4 min', 'sent', record(), undefined, 4 * MIN, true, false],
    ['states missing, sent at 5 min', 'sent', record(), undefined, DUE_NO_STATE.active, true, true],
    ['states missing, other at 15 min', 'other', record(), undefined, DUE_NO_STATE.other, true, true],
    ['no states at all: every run', 'trash', record(), undefined, 0, false, true],
  ])('%s', (_name, role, rec, state, age, missing, due) => {
    expect(folderDue(role, rec, state, at + age, missing)).toBe(due);
  });

  it('an unchanged exact fingerprint keeps a folder from being read for 6 h', async () => {
    const { fake, engine, clock } = testMailbox({ abilities: { folderStates: true, exactStates: true } });
    await engine.syncAll();
    const reads = () => fake.callsOf('delta').filter(([folder]) => (folder as { remoteId: string }).remoteId === 'INBOX').length;
    await clock.advance(DUE_EXACT - MIN);
    await engine.syncAll();
    expect(reads()).toBe(1);
    fake.updateMessage(fake.addMessage('Trash').remoteId, { isRead: true });
    await clock.advance(MIN);
    await engine.syncAll();
    expect(reads()).toBe(2);
    expect(fake.callsOf('listFolders')).toEqual([]);
  });

  it('reads the inbox after a push even when its fingerprint looks unchanged', async () => {
    const { fake, engine } = testMailbox({ abilities: { folderStates: true, exactStates: true } });
    await engine.syncAll();
    const reads = () => fake.callsOf('delta').filter(([folder]) => (folder as { remoteId: string }).remoteId === 'INBOX').length;
    await engine.syncAll();
    expect(reads()).toBe(1);
    engine.inboxChanged();
    await engine.syncAll();
    expect(reads()).toBe(2);
    await engine.syncAll();
    expect(reads()).toBe(2);
  });

  it('reads the inbox on every run when the back-end gives no states', async () => {
    const { fake, engine, clock } = testMailbox({ abilities: { folderStates: 'none' } });
    await engine.syncAll();
    await clock.advance(4 * MIN);
    await engine.syncAll();
    const names = fake.callsOf('delta').map(([folder]) => (folder as { remoteId: string }).remoteId);
    expect(names).toEqual(['INBOX', 'Sent', 'Drafts', 'Archive', 'Trash', 'INBOX']);
    await clock.advance(MIN);
    await engine.syncAll();
    expect(fake.callsOf('delta').slice(6).map(([folder]) => (folder as { remoteId: string }).remoteId)).toEqual([
      'INBOX',
      'Sent',
      'Drafts',
    ]);
  });
});

describe('folder sync', () => {
  it('keeps device-only fields and merges signals while the server owns its fields', async () => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1', categories: ['Rot'], classSignals: { listId: 'a', unsub: true } });
    await engine.syncAll();
    const stored = (await db.getMessage('konto1:1'))!;
    await db.upsertMessages([
      {
        ...stored,
        isPinned: true,
        privateNote: 'Notiz',
        privateNoteAt: '2024-05-02T08:00:00.000Z',
        reminderAt: '2024-05-03T08:00:00.000Z',
        reminderNote: 'anrufen',
        replyReminderAt: '2024-05-04T08:00:00.000Z',
        snoozedUntil: '2024-05-05T08:00:00.000Z',
        lastVerb: 'reply',
        lastVerbAt: '2024-05-02T09:00:00.000Z',
        classSignals: { listId: 'a', unsub: true, pixel: true },
      },
    ]);
    fake.updateMessage('1', { isRead: true, categories: ['Blau'], classSignals: { listId: 'b' }, lastVerb: 'forward', lastVerbAt: '2024-05-01T09:00:00Z' });
    await engine.syncAll();
    expect(await db.getMessage('konto1:1')).toMatchObject({
      isRead: true,
      categories: ['Blau'],
      isPinned: true,
      privateNote: 'Notiz',
      privateNoteAt: '2024-05-02T08:00:00.000Z',
      reminderAt: '2024-05-03T08:00:00.000Z',
      reminderNote: 'anrufen',
      replyReminderAt: '2024-05-04T08:00:00.000Z',
      snoozedUntil: '2024-05-05T08:00:00.000Z',
      classSignals: { listId: 'b', unsub: true, pixel: true },
      lastVerb: 'reply',
      lastVerbAt: '2024-05-02T09:00:00.000Z',
    });
  });

  it('leaves a message with a pending move alone, listed or removed in its old folder', async () => {
    const box = testMailbox();
    const { fake, engine, db, clock } = box;
    fake.addMessage('INBOX', { remoteId: '1' });
    fake.addMessage('INBOX', { remoteId: '2' });
    await engine.syncAll();
    const archive = (await db.folders.get(fake.folderId('Archive')))!;
    await engine.move((await db.getMessage('konto1:1'))!, archive);
    await engine.move((await db.getMessage('konto1:2'))!, archive);
    await clock.advance(2000);
    fake.updateMessage('1', { subject: 'geändert' });
    fake.removeMessage('2');
    await engine.syncFolder((await db.folders.get(fake.folderId('INBOX')))!);
    expect(await db.getMessage('konto1:1')).toMatchObject({ folderId: archive.id, subject: 'Nachricht 1' });
    expect(await db.getMessage('konto1:2')).toMatchObject({ folderId: archive.id });
  });

  it('reconciles a restarted delta: what the full listing lacks goes, device-only fields and pending moves stay', async () => {
    const box = testMailbox();
    const { fake, engine, db, clock } = box;
    for (const id of ['1', '2', '4', '5']) fake.addMessage('INBOX', { remoteId: id });
    fake.addMessage('Archive', { remoteId: '3' });
    await engine.syncAll();
    const inbox = (await db.folders.get(fake.folderId('INBOX')))!;
    const archive = (await db.folders.get(fake.folderId('Archive')))!;
    await db.upsertMessages([{ ...(await db.getMessage('konto1:2'))!, isPinned: true, privateNote: 'behalten' }]);
    await db.upsertMessages([{ ...(await db.getMessage('konto1:5'))!, privateNote: 'trotzdem weg' }]);
    await engine.move((await db.getMessage('konto1:3'))!, inbox);
    await engine.move((await db.getMessage('konto1:4'))!, archive);
    await clock.advance(2000);
    // Deleted on the server while the tokens were invalid: no tombstone reaches the device.
    fake.removeMessage('1');
    fake.removeMessage('5');
    fake.expireToken('INBOX');
    fake.expireToken('Archive');
    await engine.syncFolder(inbox);
    await engine.syncFolder(archive);
    const cases: [string, string, Partial<MailMessage> | undefined][] = [
      ['deleted on the server', 'konto1:1', undefined],
      ['listed, with device-only fields', 'konto1:2', { folderId: inbox.id, isPinned: true, privateNote: 'behalten' }],
      ['moved here, the move still queued', 'konto1:3', { folderId: inbox.id }],
      ['moved away, the move still queued', 'konto1:4', { folderId: archive.id }],
      ['deleted on the server, with a note', 'konto1:5', undefined],
    ];
    for (const [name, id, expected] of cases) {
      const row = await db.getMessage(id);
      if (expected) expect(row, name).toMatchObject(expected);
      else expect(row, name).toBeUndefined();
    }
    // The next delta goes on from the new token as usual.
    fake.addMessage('INBOX', { remoteId: '6' });
    await engine.syncFolder(inbox);
    expect(await db.getMessage('konto1:6')).toMatchObject({ folderId: inbox.id });
    expect(await db.getMessage('konto1:2')).toMatchObject({ isPinned: true });
  });

  it('re-reads a folder in full once when it holds damaged rows, and drops rows that stay damaged', async () => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1' });
    fake.addMessage('INBOX', { remoteId: '2' });
    await engine.syncAll();
    const damaged = { receivedAt: '1970-01-01T00:00:00.000Z', from: { name: '', address: '' } };
    const [one, two] = await db.getMessages(['konto1:1', 'konto1:2']);
    await db.upsertMessages([
      { ...one!, ...damaged },
      { ...two!, ...damaged, id: 'konto1:gone', remoteId: 'gone' },
    ]);

    const fresh = new MailEngine(db, new Map([[fake.account.id, fake]]), { now: box.clock.now });
    await fresh.syncAll();
    const inboxReads = fake.callsOf('delta').filter(([folder]) => (folder as { remoteId: string }).remoteId === 'INBOX');
    expect(inboxReads.at(-1)?.[1]).toBeUndefined();
    expect(await localIds(box)).toEqual(['konto1:1', 'konto1:2']);
    expect((await db.getMessage('konto1:1'))?.from.address).toBe('absender@example.org');
    await fresh.syncAll();
    expect(fake.callsOf('delta').filter(([folder]) => (folder as { remoteId: string }).remoteId === 'INBOX').at(-1)?.[1]).toMatch(/^v/);
  });

  it('writes a message listed twice once, the later copy winning, and normalises its times', async () => {
    const { fake, engine, db } = testMailbox();
    const later = fake.addMessage('INBOX', { remoteId: '1', subject: 'später', receivedAt: '2024-05-01T12:00:00+02:00' });
    const earlier = { ...later, subject: 'früher' };
    const other = fake.addMessage('INBOX', { remoteId: '2', receivedAt: '2024-05-01T10:30:00Z' });
    fake.delta = async () => ({ upserted: [earlier, other, later], removedRemoteIds: [], nextToken: 'v1' });
    await engine.syncFolder({ id: fake.folderId('INBOX'), accountId: 'konto1', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 });
    expect(await db.messages.count()).toBe(2);
    expect(await db.getMessage('konto1:1')).toMatchObject({ subject: 'später', receivedAt: '2024-05-01T10:00:00.000Z' });
    expect((await db.listNewest(fake.folderId('INBOX'), 5)).map((row) => row.id)).toEqual(['konto1:2', 'konto1:1']);
  });

  it.each([
    ['with Message-IDs', { internetMessageId: '<alt@example.org>' }, { internetMessageId: '<neu@example.org>' }],
    ['without Message-IDs', {}, {}],
  ])('delivers new mail after the folder was renumbered, with no local field of the old mail (%s)', async (_name, oldIds, newIds) => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1', subject: 'alt', ...oldIds });
    await engine.syncAll();
    const old = (await db.getMessage('konto1:1'))!;
    await db.upsertMessages([{ ...old, isPinned: true, privateNote: 'zur alten Mail', snoozedUntil: '2024-06-01T00:00:00.000Z' }]);

    fake.renumberFolder('INBOX', [{ remoteId: '1', subject: 'neu', ...newIds }, { remoteId: '2', subject: 'auch neu' }]);
    await engine.syncAll();
    const fresh = await db.getMessage('konto1:1');
    expect(fresh).toMatchObject({ subject: 'neu' });
    for (const field of ['isPinned', 'privateNote', 'snoozedUntil']) expect(fresh).not.toHaveProperty(field);
    expect(await localIds(box)).toEqual(['konto1:1', 'konto1:2']);
  });

  it('carries nothing over to a row of the same id that is another mail by its Message-ID', async () => {
    const { fake, engine, db } = testMailbox();
    fake.addMessage('INBOX', { remoteId: '1', internetMessageId: '<alt@example.org>' });
    await engine.syncAll();
    await db.upsertMessages([{ ...(await db.getMessage('konto1:1'))!, isPinned: true, reminderAt: '2024-06-01T00:00:00.000Z' }]);
    fake.addMessage('INBOX', { remoteId: '1', internetMessageId: '<neu@example.org>' });
    await engine.syncAll();
    const row = await db.getMessage('konto1:1');
    expect(row?.internetMessageId).toBe('<neu@example.org>');
    expect(row).not.toHaveProperty('isPinned');
    expect(row).not.toHaveProperty('reminderAt');
  });

  it('adds the recipients of sent mail to the known recipients and places pending reply reminders', async () => {
    const { fake, engine, db, clock } = testMailbox();
    await db.setMeta('knownRecipients', ['alt@example.org']);
    await db.setMeta('pendingReplyReminders', [
      { id: 'e1', accountId: 'konto1', subject: 'Angebot  Fenster', recipients: ['kunde@example.org'], queuedAt: clock.iso(), remindAt: '2024-05-10T08:00:00Z' },
      { id: 'e2', accountId: 'konto1', subject: 'Anderes', recipients: [], queuedAt: clock.iso(), remindAt: '2024-05-11T08:00:00Z' },
    ]);
    fake.addMessage('Sent', {
      remoteId: 's1',
      subject: 'angebot fenster',
      receivedAt: clock.iso(-60_000),
      to: [{ name: 'Kunde', address: ' Kunde@Example.org ' }],
      cc: [{ name: '', address: 'chefin@example.org' }],
    });
    await engine.syncAll();
    expect(await db.getMeta('knownRecipients')).toEqual(['alt@example.org', 'kunde@example.org', 'chefin@example.org']);
    expect((await db.getMessage('konto1:s1'))?.replyReminderAt).toBe('2024-05-10T08:00:00.000Z');
    expect(await db.getMeta('pendingReplyReminders')).toEqual([expect.objectContaining({ id: 'e2' })]);
  });

  it('applies the synced snooze map to what it writes', async () => {
    const map: SnoozeMap = {
      'mid:a@example.org': { until: '2024-06-01T08:00:00+02:00', at: '2024-05-01T00:00:00Z' },
      'rid:konto1:2': { until: null, at: '2024-05-01T00:00:00Z' },
    };
    const box = testMailbox({ engine: { snoozes: { load: () => map, save: () => undefined } } });
    box.fake.addMessage('INBOX', { remoteId: '1', internetMessageId: '<A@example.org>' });
    box.fake.addMessage('INBOX', { remoteId: '2' });
    await box.db.upsertMessages([{ ...box.fake.serverMessage('2')!, snoozedUntil: '2024-05-20T00:00:00.000Z' }]);
    await box.engine.syncAll();
    expect((await box.db.getMessage('konto1:1'))?.snoozedUntil).toBe('2024-06-01T06:00:00.000Z');
    expect(await box.db.getMessage('konto1:2')).not.toHaveProperty('snoozedUntil');
  });

  it('reads reply marks of the inbox at most every 5 minutes', async () => {
    const { fake, engine, db, clock } = testMailbox({ abilities: { listVerbs: true } });
    fake.addMessage('INBOX', { remoteId: '1' });
    fake.setVerbs([{ remoteId: '1', verb: 'replyAll', at: '2024-05-02T10:00:00+02:00' }, { remoteId: 'fremd', verb: 'reply', at: '2024-05-02T10:00:00Z' }]);
    await engine.syncAll();
    expect(await db.getMessage('konto1:1')).toMatchObject({ lastVerb: 'replyAll', lastVerbAt: '2024-05-02T08:00:00.000Z' });
    await clock.advance(4 * MIN);
    await engine.syncAll();
    expect(fake.callsOf('listVerbs')).toHaveLength(1);
    fake.failNext('listVerbs', new Error('egal'));
    await clock.advance(MIN);
    await engine.syncAll();
    expect(fake.callsOf('listVerbs')).toHaveLength(2);
  });
});

describe('an interrupted sync', () => {
  it.each([
    ['writing the rows', 'upsertMessages'],
    ['writing the token', 'setSyncToken'],
  ] as const)('fails %s, keeps the old rows and token and converges at the next run', async (_name, step) => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    for (const remoteId of ['1', '2', '3']) fake.addMessage('INBOX', { remoteId });
    await engine.syncAll();
    const inbox = fake.folderId('INBOX');
    const oldToken = await db.getSyncToken(inbox);
    await db.upsertMessages([{ ...(await db.getMessage('konto1:2'))!, isPinned: true }]);
    const before = await localIds(box);

    fake.updateMessage('2', { isRead: true });
    fake.removeMessage('1');
    fake.addMessage('INBOX', { remoteId: '4' });
    fake.addMessage('INBOX', { remoteId: '5' });
    const original = db[step].bind(db) as (...args: unknown[]) => Promise<void>;
    let armed = true;
    vi.spyOn(db, step).mockImplementation(async (...args: unknown[]) => {
      if (armed && (step !== 'setSyncToken' || args[0] === inbox)) {
        armed = false;
        throw new Error('Speicher voll');
      }
      return original(...args);
    });
    await expect(engine.syncAll()).rejects.toThrow('Speicher voll');
    expect(await db.getSyncToken(inbox)).toBe(oldToken);
    // Rows and token commit together: a failed token write leaves the rows too.
    expect(await localIds(box)).toEqual(before);

    await engine.syncAll();
    const server = fake.serverMessages('INBOX');
    const local = await db.listMessages(inbox);
    expect(local.map((row) => row.id).sort()).toEqual(server.map((row) => row.id).sort());
    expect(local.map((row) => [row.id, row.isRead]).sort()).toEqual(server.map((row) => [row.id, row.isRead]).sort());
    expect((await db.getMessage('konto1:2'))?.isPinned).toBe(true);
    expect(await db.getSyncToken(inbox)).not.toBe(oldToken);
  });
});

describe('the first sync of an account', () => {
  it('writes its rows without reading stored ones, later syncs merge with them', async () => {
    // Every look-up of message rows by key, also those Dexie makes on its own before a put
    // (level 1 lies below Dexie's hooks).
    const db = memoryDatabase();
    let keyReads = 0;
    db.use({
      stack: 'dbcore',
      name: 'CountKeyReads',
      level: 1,
      create: (down) => ({
        ...down,
        table: (name) => {
          const table = down.table(name);
          if (name !== 'messages') return table;
          return {
            ...table,
            get: (req) => ((keyReads += 1), table.get(req)),
            getMany: (req) => ((keyReads += req.keys.length), table.getMany(req)),
          };
        },
      }),
    });
    const box = testMailbox({ db });
    const { fake, engine } = box;
    for (const remoteId of ['1', '2']) fake.addMessage('INBOX', { remoteId });
    fake.addMessage('Archive', { remoteId: '7' });
    const reads = vi.spyOn(db, 'getMessages');
    const inbox = (await fake.listFolders()).find((folder) => folder.role === 'inbox')!;
    await db.putFolders([inbox]);
    await engine.syncFolder(inbox);
    expect(reads).not.toHaveBeenCalled();
    expect(keyReads).toBe(0);
    expect((await db.listMessages(fake.folderId('INBOX'))).length).toBe(2);

    // Another folder's first sync reads: the account has rows now.
    await db.upsertMessages([{ ...(await db.getMessage('konto1:1'))!, isPinned: true }]);
    await engine.syncAll();
    expect(reads).toHaveBeenCalled();
    fake.updateMessage('1', { isRead: true });
    await engine.syncAll();
    expect(await db.getMessage('konto1:1')).toMatchObject({ isPinned: true, isRead: true });
  });
});

describe('on-demand reads', () => {
  it('loads a body once, stores it and serves it offline afterwards', async () => {
    const box = testMailbox();
    const { fake, engine, db, online } = box;
    fake.addMessage('INBOX', { remoteId: '1', body: 'Zum Abbestellen hier klicken' });
    await engine.syncAll();
    const message = (await db.getMessage('konto1:1'))!;
    online.value = false;
    expect(await engine.loadBody(message)).toBeUndefined();
    online.value = true;
    expect((await engine.loadBody(message))?.content).toBe('Zum Abbestellen hier klicken');
    online.value = false;
    expect((await engine.loadBody(message))?.content).toBe('Zum Abbestellen hier klicken');
    expect(fake.callsOf('getBody')).toHaveLength(1);
    expect((await db.getMessage('konto1:1'))?.classSignals).toEqual({ footer: true });
  });

  it('keeps a server-only search hit so that opening it marks it read on the server, and never overwrites a stored row', async () => {
    const box = testMailbox();
    const { fake, engine, db } = box;
    fake.addMessage('INBOX', { remoteId: '1', subject: 'Vertrag neu', isRead: true });
    await engine.syncAll();
    // The server holds an old mail the device never synced.
    fake.addMessage('INBOX', { remoteId: '2', subject: 'Vertrag alt', isRead: false });
    const hits = await engine.search('vertrag');
    const old = hits.find((hit) => hit.remoteId === '2')!;
    await engine.keepSearchHit(old);
    await engine.setRead(old, true);
    await engine.flushOutbox();
    expect(fake.callsOf('setRead').map(([message, isRead]) => [(message as MailMessage).id, isRead])).toEqual([['konto1:2', true]]);
    // The stored row of the other hit wins over the hit's older state.
    await engine.keepSearchHit({ ...hits.find((hit) => hit.remoteId === '1')!, isRead: false, subject: 'veraltet' });
    expect((await db.getMessage('konto1:1'))?.subject).toBe('Vertrag neu');
    expect((await db.getMessage('konto1:1'))?.isRead).toBe(true);
  });

  it('checks a connection with one listing, naming the inbox only when there is one', async () => {
    const plain = new FakeConnector({ account: { id: 'ohne' }, folders: [{ remoteId: 'Ablage' }, { remoteId: 'Alt' }] });
    const box = testMailbox({ extra: [plain] });
    box.fake.addMessage('INBOX', { isRead: false });
    box.fake.addMessage('INBOX', { isRead: true });
    expect(await box.engine.checkConnection('konto1')).toEqual({ folders: 5, inbox: { total: 2, unread: 1 } });
    expect(await box.engine.checkConnection('ohne')).toEqual({ folders: 2 });
    expect(await box.db.getFolders()).toEqual([]);
  });

  it('offers automatic replies only where the back-end has them', async () => {
    const plain = new FakeConnector({ account: { id: 'ohne' } });
    const box = testMailbox({ abilities: { automaticReplies: true }, extra: [plain] });
    expect(box.engine.supportsAutomaticReplies('konto1')).toBe(true);
    expect(box.engine.supportsAutomaticReplies('ohne')).toBe(false);
    await box.engine.setAutomaticReplies('konto1', { status: 'alwaysEnabled', message: 'Im Urlaub' });
    expect(await box.engine.getAutomaticReplies('konto1')).toEqual({ status: 'alwaysEnabled', message: 'Im Urlaub' });
    await expect(box.engine.getAutomaticReplies('ohne')).rejects.toThrow(
      'Abwesenheitsnotiz wird von diesem Konto nicht unterstützt',
    );
  });
});

describe('several engines over one database', () => {
  it('a new engine counts every folder as never synced', async () => {
    const db = memoryDatabase();
    const fake = new FakeConnector({ abilities: { folderStates: true, exactStates: true } });
    await new MailEngine(db, [[fake.account.id, fake]]).syncAll();
    await new MailEngine(db, [[fake.account.id, fake]]).syncAll();
    await settle();
    expect(fake.callsOf('delta')).toHaveLength(10);
  });
});
