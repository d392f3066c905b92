// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { NotFoundError, OutcomeUnknownError, TransientError, UnsupportedError, withText } from '../core/errors.ts';
import { categoryColor, categoryPresetColor } from './categories.ts';
import { MailEngine, type SentEvent } from './engine.ts';
import { countsAsNotFound } from './failures.ts';
import { MOVE_DELAY_MS, SEND_SETTLE_MS, TEXT_SEND_UNKNOWN } from './outbox.ts';
import { testMailbox, type TestMailbox, type TestMailboxOptions } from './testing/index.ts';
import type { ComposedMail, MailFolder, MailMessage, OutboxEntry } from './types.ts';

/** A mailbox with messages "1" to "n" in the inbox (unread), synced once. */
async function syncedBox(count = 2, options: TestMailboxOptions = {}): Promise<TestMailbox> {
  const box = testMailbox(options);
  for (let i = 1; i <= count; i++) box.fake.addMessage('INBOX', { remoteId: String(i), internetMessageId: `<m${i}@example.org>` });
  await box.engine.syncAll();
  return box;
}

async function row(box: TestMailbox, remoteId: string): Promise<MailMessage> {
  const found = await box.db.getMessage(box.fake.messageId(remoteId));
  if (!found) throw new Error('no row ' + remoteId);
  return found;
}

async function folder(box: TestMailbox, remoteId: string): Promise<MailFolder> {
  return (await box.db.folders.get(box.fake.folderId(remoteId)))!;
}

const MAIL: ComposedMail = { to: [{ name: 'Kundin', address: 'kundin@example.org' }], cc: [], bcc: [], subject: 'Angebot' };

describe('read state and flags', () => {
  it('marks read locally, lowers the unread count once and replays the change', async () => {
    const box = await syncedBox(1);
    await box.db.putFolders([{ ...(await folder(box, 'INBOX')), unreadCount: 0 }]);
    await box.engine.setRead(await row(box, '1'), true);
    expect((await row(box, '1')).isRead).toBe(true);
    expect((await folder(box, 'INBOX')).unreadCount).toBe(0);
    expect(box.fake.serverMessage('1')?.isRead).toBe(true);
    expect(await box.db.listOutbox()).toEqual([]);

    await box.engine.setRead(await row(box, '1'), true);
    expect(box.fake.callsOf('setRead')).toHaveLength(1);
    await box.engine.setFlag(await row(box, '1'), true);
    await box.engine.setFlag(await row(box, '1'), true);
    expect(box.fake.callsOf('setFlag')).toHaveLength(1);
  });

  it('keeps a change queued while offline and replays it with the next full sync', async () => {
    const box = await syncedBox(1);
    box.online.value = false;
    await box.engine.setRead(await row(box, '1'), true);
    expect((await folder(box, 'INBOX')).unreadCount).toBe(0);
    expect(await box.db.listOutbox()).toHaveLength(1);
    box.online.value = true;
    await box.engine.syncAll();
    expect(box.fake.serverMessage('1')?.isRead).toBe(true);
    expect(await box.db.listOutbox()).toEqual([]);
  });
});

describe('moves', () => {
  it('undone within 5 s leave no trace: no entry, counts as before, nothing sent', async () => {
    const box = await syncedBox(1);
    const [inboxBefore, archiveBefore] = [await folder(box, 'INBOX'), await folder(box, 'Archive')];
    const undo = await box.engine.archive(await row(box, '1'));
    expect((await row(box, '1')).folderId).toBe(archiveBefore.id);
    expect((await folder(box, 'Archive')).totalCount).toBe(archiveBefore.totalCount + 1);
    await box.clock.advance(MOVE_DELAY_MS - 1000);
    await undo!.undo();
    await box.clock.advance(60_000);
    expect(await box.db.listOutbox()).toEqual([]);
    expect((await row(box, '1')).folderId).toBe(inboxBefore.id);
    expect(await folder(box, 'INBOX')).toEqual(inboxBefore);
    expect(await folder(box, 'Archive')).toEqual(archiveBefore);
    expect(box.fake.callsOf('move')).toEqual([]);
  });

  it('replayed with a new remote id re-key the row, and an undo then moves it back as a new move', async () => {
    const box = await syncedBox(1, { moveIds: 'new' });
    await box.db.upsertMessages([{ ...(await row(box, '1')), isPinned: true }]);
    const undo = await box.engine.move(await row(box, '1'), await folder(box, 'Archive'));
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(await box.db.getMessage('konto1:1')).toBeUndefined();
    const moved = (await box.db.listMessages(box.fake.folderId('Archive')))[0]!;
    expect(moved).toMatchObject({ remoteId: expect.stringMatching(/^m/), isPinned: true });

    await undo.undo();
    const entries = await box.db.listOutbox();
    expect(entries.map((entry) => entry.op)).toEqual([
      { kind: 'move', accountId: 'konto1', messageId: moved.id, toFolderId: box.fake.folderId('INBOX'), fromFolderId: box.fake.folderId('Archive') },
    ]);
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(box.fake.serverMessages('INBOX')).toHaveLength(1);
  });

  it('keep their counts through a listing taken in the undo window, and the undo counts once', async () => {
    const box = await syncedBox(3);
    const undo = await box.engine.move(await row(box, '1'), await folder(box, 'Archive'));
    await box.engine.syncAll();
    expect(box.fake.serverMessages('INBOX')).toHaveLength(3);
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 2, unreadCount: 2 });
    expect(await folder(box, 'Archive')).toMatchObject({ totalCount: 1, unreadCount: 1 });
    await undo.undo();
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 3, unreadCount: 3 });
    await box.engine.syncAll();
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 3, unreadCount: 3 });
    expect(await folder(box, 'Archive')).toMatchObject({ totalCount: 0, unreadCount: 0 });
  });

  it.each([
    ['alone', { executeBatch: false }],
    ['in a batch', { executeBatch: true }],
  ])('undone while on their way (%s) are back in the list at once and moved back after', async (_name, abilities) => {
    // A conversation of three archived at once, undone while the server moves them.
    const box = await syncedBox(3, { moveIds: 'new', abilities });
    await box.fake.addMessage('INBOX', { remoteId: 'x', internetMessageId: '<x@example.org>' });
    await box.engine.syncAll();
    const archive = await folder(box, 'Archive');
    const inbox = await folder(box, 'INBOX');
    const ids = ['1', '2', '3'];
    for (const id of ids) await box.db.putBody({ messageId: box.fake.messageId(id), contentType: 'text', content: 'Text ' + id });
    const undos = [];
    for (const id of ids) undos.push(await box.engine.move(await row(box, id), archive));
    const held = box.fake.hold(abilities.executeBatch ? 'executeBatch' : 'move');
    const flushing = box.clock.advance(MOVE_DELAY_MS + 100);
    await held.reached;
    for (const undo of [...undos].reverse()) await undo.undo();
    // Back in the inbox before the server said anything.
    const shown = async () => (await box.db.listMessages(inbox.id)).map((m) => m.internetMessageId).sort();
    expect(await shown()).toEqual(['<m1@example.org>', '<m2@example.org>', '<m3@example.org>', '<x@example.org>']);
    held.release();
    await flushing;
    expect(await shown()).toEqual(['<m1@example.org>', '<m2@example.org>', '<m3@example.org>', '<x@example.org>']);
    await box.clock.advance(MOVE_DELAY_MS + 100);
    await box.engine.syncAll();
    expect(box.fake.serverMessages('Archive')).toHaveLength(0);
    expect(box.fake.serverMessages('INBOX')).toHaveLength(4);
    expect(await shown()).toEqual(['<m1@example.org>', '<m2@example.org>', '<m3@example.org>', '<x@example.org>']);
    expect(await box.db.listMessages(archive.id)).toEqual([]);
    // The bodies went along with the new ids, and the counts are the server's.
    for (const message of await box.db.listMessages(inbox.id)) {
      if (message.internetMessageId !== '<x@example.org>') expect((await box.db.getBody(message.id))?.content).toMatch(/^Text \d$/);
    }
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 4 });
    expect(await folder(box, 'Archive')).toMatchObject({ totalCount: 0 });
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it('undone while the server answers the move land the move back on the row under its new id', async () => {
    const box = await syncedBox(2, { moveIds: 'new' });
    const inbox = await folder(box, 'INBOX');
    const undo = await box.engine.move(await row(box, '1'), await folder(box, 'Archive'));
    const held = box.fake.hold('move');
    const flushing = box.clock.advance(MOVE_DELAY_MS + 100);
    await held.reached;
    // The answer comes while the undo looks the row up.
    const undoing = undo.undo();
    held.release();
    await Promise.all([undoing, flushing]);
    expect((await box.db.listMessages(inbox.id)).map((m) => m.internetMessageId).sort()).toEqual(['<m1@example.org>', '<m2@example.org>']);
    const [back] = (await box.db.listOutbox()).map((entry) => entry.op);
    const moved = (await box.db.listMessages(inbox.id)).find((m) => m.internetMessageId === '<m1@example.org>')!;
    expect(back).toMatchObject({ kind: 'move', messageId: moved.id, toFolderId: inbox.id });
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(box.fake.serverMessages('INBOX')).toHaveLength(2);
    expect(box.fake.serverMessages('Archive')).toHaveLength(0);
  });

  it('whose new remote id is unknown re-read the destination and hand the device-only fields over', async () => {
    const box = await syncedBox(1, { moveIds: 'unknown' });
    await box.db.upsertMessages([{ ...(await row(box, '1')), isPinned: true, privateNote: 'wichtig', reminderAt: '2024-06-01T08:00:00.000Z' }]);
    const archive = await folder(box, 'Archive');
    await box.engine.move(await row(box, '1'), archive);
    // A change made before the move went out follows the message to its new id.
    box.online.value = false;
    await box.engine.setFlag(await row(box, '1'), true);
    box.online.value = true;
    await box.clock.advance(MOVE_DELAY_MS + 100);
    await box.engine.flushOutbox();

    const rows = await box.db.listMessages(archive.id);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ isPinned: true, privateNote: 'wichtig', reminderAt: '2024-06-01T08:00:00.000Z' });
    expect(await box.db.getMessage('konto1:1')).toBeUndefined();
    expect(box.fake.serverMessage(rows[0]!.remoteId)?.isFlagged).toBe(true);
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it('whose destination cannot be read again keep the old row until a later sync brings the new one', async () => {
    const box = await syncedBox(1, { moveIds: 'unknown' });
    await box.db.upsertMessages([{ ...(await row(box, '1')), privateNote: 'bleibt' }]);
    const archive = await folder(box, 'Archive');
    await box.engine.move(await row(box, '1'), archive);
    box.fake.failNext('delta', new TransientError('Verbindung weg'));
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(await box.db.getMessage('konto1:1')).toMatchObject({ folderId: archive.id, privateNote: 'bleibt' });
    expect(await box.db.listOutbox()).toEqual([]);

    await box.engine.syncAccount('konto1', { all: true });
    const rows = await box.db.listMessages(archive.id);
    expect(rows).toEqual([expect.objectContaining({ internetMessageId: '<m1@example.org>', privateNote: 'bleibt' })]);
    expect(rows[0]?.id).not.toBe('konto1:1');
  });

  it('whose back-end kept the id without saying so keep their device-only fields', async () => {
    const box = await syncedBox(1);
    const move = box.fake.move.bind(box.fake);
    box.fake.move = async (message, destination) => {
      await move(message, destination);
      return undefined;
    };
    await box.db.upsertMessages([{ ...(await row(box, '1')), isPinned: true }]);
    await box.engine.move(await row(box, '1'), await folder(box, 'Archive'));
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(await row(box, '1')).toMatchObject({ folderId: box.fake.folderId('Archive'), isPinned: true });
  });

  it('to a folder that is gone fail with their text', async () => {
    const box = await syncedBox(1);
    const archive = await folder(box, 'Archive');
    await box.engine.move(await row(box, '1'), archive);
    await box.db.folders.delete(archive.id);
    await box.clock.advance(MOVE_DELAY_MS + 100);
    expect(await box.db.listOutbox()).toEqual([
      expect.objectContaining({ failed: true, attempts: 1, lastError: 'Zielordner nicht gefunden' }),
    ]);
  });

  it('delete moves to the trash, and does nothing in the trash or without one', async () => {
    const box = await syncedBox(1);
    const undo = await box.engine.delete(await row(box, '1'));
    expect(undo).toBeDefined();
    expect((await row(box, '1')).folderId).toBe(box.fake.folderId('Trash'));
    expect(await box.engine.delete(await row(box, '1'))).toBeUndefined();
    await box.db.folders.delete(box.fake.folderId('Archive'));
    expect(await box.engine.archive(await row(box, '1'))).toBeUndefined();
  });
});

describe('the flush', () => {
  it('never puts two changes of one message into one batch and keeps their order', async () => {
    const box = await syncedBox(2, { abilities: { executeBatch: true } });
    box.online.value = false;
    const x = await row(box, '1');
    await box.engine.setFlag(x, true);
    await box.engine.setRead(x, true);
    await box.engine.setFlag(await row(box, '1'), false);
    await box.engine.setRead(await row(box, '2'), true);
    box.online.value = true;
    await box.engine.flushOutbox();

    const batches = box.fake.callsOf('executeBatch').map(([ops]) =>
      (ops as { kind: string; message: MailMessage }[]).map((op) => `${op.kind}:${op.message.remoteId}`),
    );
    expect(batches).toEqual([['setFlag:1', 'setRead:2']]);
    expect(box.fake.calls.filter((call) => call.method === 'setRead' || call.method === 'setFlag').map((call) => call.method)).toEqual([
      'setRead',
      'setFlag',
    ]);
    expect(box.fake.serverMessage('1')).toMatchObject({ isRead: true, isFlagged: false });
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it.each([
    ['a not-found result drops only its entry', new NotFoundError('weg'), 0, false],
    ['a transient result keeps its entry unchanged', new TransientError('später'), 1, false],
    ['a lasting result fails its entry', new Error('abgelehnt'), 1, true],
  ])('%s; the rest of the batch proceeds', async (_name, error, left, failed) => {
    const box = await syncedBox(3, { abilities: { executeBatch: true } });
    box.online.value = false;
    for (const id of ['1', '2', '3']) await box.engine.setFlag(await row(box, id), true);
    box.online.value = true;
    box.fake.failOp('2', error);
    await box.engine.flushOutbox();
    expect(box.fake.serverMessage('1')?.isFlagged).toBe(true);
    expect(box.fake.serverMessage('3')?.isFlagged).toBe(true);
    const entries = await box.db.listOutbox();
    expect(entries).toHaveLength(left);
    if (left) expect(entries[0]).toMatchObject({ attempts: failed ? 1 : 0, ...(failed ? { failed: true } : {}) });
  });

  it('backs off after a transient error by its Retry-After and ends the pass', async () => {
    const box = await syncedBox(2);
    box.online.value = false;
    await box.engine.setFlag(await row(box, '1'), true);
    await box.engine.setFlag(await row(box, '2'), true);
    box.online.value = true;
    box.fake.failNext('setFlag', new TransientError('Server ausgelastet', 30_000));
    await box.engine.flushOutbox();
    const [first, second] = await box.db.listOutbox();
    expect(first).toMatchObject({ attempts: 1, notBefore: box.clock.iso(30_000), lastError: 'Server ausgelastet' });
    expect(first?.failed).toBeUndefined();
    expect(second).toMatchObject({ attempts: 0 });
    expect(box.fake.callsOf('setFlag')).toHaveLength(1);
    await box.clock.advance(29_000);
    await box.engine.flushOutbox();
    expect((await box.db.listOutbox()).map((entry) => entry.id)).toEqual([first!.id]);
    await box.clock.advance(1_000);
    await box.engine.flushOutbox();
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it.each<[string, unknown, 'dropped' | 'failed']>([
    ['NotFoundError', new NotFoundError('gibt es nicht mehr'), 'dropped'],
    ['"ErrorItemNotFound" in the text', new Error('ErrorItemNotFound: The specified object was not found'), 'failed'],
    ['a 404 of an HTTP back-end', withText(new Error(), 'Nicht gefunden ({status})', { status: 404 }), 'failed'],
    ['an unsupported route of the native side', { status: 404, kind: 'unsupported', message: 'Unbekannter Aufruf' }, 'failed'],
    ['UnsupportedError', new UnsupportedError('flags'), 'failed'],
  ])('a change refused with %s', async (_name, error, outcome) => {
    const box = await syncedBox(1);
    box.fake.failNext('setFlag', error);
    await box.engine.setFlag(await row(box, '1'), true);
    const entries = await box.db.listOutbox();
    if (outcome === 'dropped') {
      expect(entries).toEqual([]);
      return;
    }
    expect(entries).toEqual([expect.objectContaining({ failed: true, attempts: 1 })]);
    // At the next pass a failed change whose item is gone is dropped; one the
    // server cannot do waits for the user.
    await box.engine.flushOutbox();
    const unsupported = _name.includes('nsupported');
    expect(await box.db.listOutbox()).toHaveLength(unsupported ? 1 : 0);
    if (unsupported) expect(entries[0]?.lastErrorName).toBe('UnsupportedError');
  });

  it('tells not-found failures apart', () => {
    const entry = (fields: Partial<OutboxEntry>): OutboxEntry => ({
      id: 'e',
      op: { kind: 'setFlag', accountId: 'k', messageId: 'k:1', isFlagged: true },
      createdAt: '2024-05-01T00:00:00.000Z',
      attempts: 1,
      failed: true,
      ...fields,
    });
    expect(countsAsNotFound(entry({ lastError: 'HTTP 404' }))).toBe(true);
    expect(countsAsNotFound(entry({ lastError: 'Fehler 4040' }))).toBe(false);
    expect(countsAsNotFound(entry({ lastError: 'Item NOT FOUND IN THE STORE' }))).toBe(true);
    expect(countsAsNotFound(entry({ lastError: 'unsupported: 404', lastErrorName: 'UnsupportedError' }))).toBe(false);
  });

  it('makes failed entries queued again on retryFailed', async () => {
    const box = await syncedBox(1);
    box.fake.failNext('setFlag', new Error('abgelehnt'));
    await box.engine.setFlag(await row(box, '1'), true);
    expect(await box.engine.retryFailed()).toBe(1);
    expect(box.fake.serverMessage('1')?.isFlagged).toBe(true);
    expect(await box.engine.retryFailed()).toBe(0);
  });
});

describe('categories', () => {
  it('are cleaned and queued only where the server keeps them', async () => {
    const box = await syncedBox(1, { abilities: { setCategories: true } });
    await box.engine.setCategories(await row(box, '1'), [' Rot ', '', 'Blau', 'Rot']);
    expect((await row(box, '1')).categories).toEqual(['Rot', 'Blau']);
    expect(box.fake.serverMessage('1')?.categories).toEqual(['Rot', 'Blau']);
    await box.engine.setCategories(await row(box, '1'), []);
    expect(await row(box, '1')).not.toHaveProperty('categories');

    const local = await syncedBox(1);
    await local.engine.setCategories(await row(local, '1'), ['Grün']);
    expect((await row(local, '1')).categories).toEqual(['Grün']);
    expect(await local.db.listOutbox()).toEqual([]);
    expect(local.engine.supportsServerCategories('konto1')).toBe(false);
  });

  it('update from the server list; a refused confirm only stores that list', async () => {
    const box = await syncedBox(1, { abilities: { setCategories: true, getCategories: true } });
    box.fake.updateMessage('1', { categories: ['Server'] });
    const refused = await box.engine.updateCategories(await row(box, '1'), (list) => [...list, 'Neu'], async () => false);
    expect(refused).toBeUndefined();
    expect((await row(box, '1')).categories).toEqual(['Server']);
    const next = await box.engine.updateCategories(await row(box, '1'), (list) => [...list, 'Neu']);
    expect(next).toEqual(['Server', 'Neu']);
    expect(box.fake.serverMessage('1')?.categories).toEqual(['Server', 'Neu']);
  });

  it.each([
    ['a', [], '#16c60c'],
    ['', [], '#0063b1'],
    ['a', [{ name: 'A', color: '#123456' }], '#123456'],
  ])('colour of %j', (name, definitions, colour) => {
    expect(categoryColor(name, definitions)).toBe(colour);
  });

  it.each([
    ['preset0', '#e74856'],
    ['preset24', '#881798'],
    ['preset25', '#7a7574'],
    ['rot', '#7a7574'],
  ])('preset colour %s', (preset, colour) => {
    expect(categoryPresetColor(preset)).toBe(colour);
  });
});

describe('permanent delete and reply marks', () => {
  it('deletes permanently only online and only where the back-end can', async () => {
    const box = await syncedBox(2, { abilities: { deletePermanently: true } });
    box.online.value = false;
    await expect(box.engine.deletePermanently([await row(box, '1')])).rejects.toThrow(
      'Endgültig löschen geht nur mit Internetverbindung.',
    );
    expect(box.fake.serverMessages('INBOX')).toHaveLength(2);
    box.online.value = true;
    await box.engine.deletePermanently([await row(box, '1')]);
    expect(await box.db.getMessage('konto1:1')).toBeUndefined();
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 1, unreadCount: 1 });

    const plain = await syncedBox(1);
    await expect(plain.engine.deletePermanently([await row(plain, '1')])).rejects.toThrow(
      'Dieses Postfach kann Mails nicht endgültig löschen.',
    );
  });

  it('counts a permanent delete whose messages are gone on the server as done, and no other failure', async () => {
    const box = await syncedBox(2, { abilities: { deletePermanently: true } });
    box.fake.failNext('deletePermanently', withText(new NotFoundError(''), 'Nachricht nicht gefunden'));
    await box.engine.deletePermanently([await row(box, '1')]);
    expect(await box.db.getMessage('konto1:1')).toBeUndefined();
    expect(await folder(box, 'INBOX')).toMatchObject({ totalCount: 1, unreadCount: 1 });
    box.fake.failNext('deletePermanently', new TransientError('Mailserver nicht erreichbar (ECONNRESET)'));
    await expect(box.engine.deletePermanently([await row(box, '2')])).rejects.toThrow('Mailserver nicht erreichbar');
    expect(await box.db.getMessage('konto1:2')).toBeDefined();
  });

  it('marks a verb, tells the server, and an undo restores the former mark locally', async () => {
    const box = await syncedBox(1, { abilities: { setVerb: true } });
    const undo = await box.engine.markVerb(await row(box, '1'), 'reply', '2024-05-06T10:00:00+02:00');
    expect(await row(box, '1')).toMatchObject({ lastVerb: 'reply', lastVerbAt: '2024-05-06T08:00:00.000Z' });
    expect(box.fake.callsOf('setVerb')).toHaveLength(1);
    await undo.undo();
    expect(await row(box, '1')).not.toHaveProperty('lastVerb');
  });

  it('sends the mark through the outbox: held back for the send undo time, later when offline, never after an undo', async () => {
    const box = await syncedBox(2, { abilities: { setVerb: true } });
    const undo = await box.engine.markVerb(await row(box, '1'), 'reply', undefined, 10_000);
    expect(box.fake.callsOf('setVerb')).toEqual([]);
    await undo.undo();
    await box.clock.advance(10_100);
    expect(box.fake.callsOf('setVerb')).toEqual([]);
    expect(await box.db.listOutbox()).toEqual([]);

    box.online.value = false;
    await box.engine.markVerb(await row(box, '2'), 'forward');
    expect(box.fake.callsOf('setVerb')).toEqual([]);
    box.online.value = true;
    await box.engine.syncAll();
    expect(box.fake.callsOf('setVerb')).toEqual([[expect.objectContaining({ id: 'konto1:2' }), 'forward', expect.any(String)]]);
    // The next full sync keeps the local mark.
    await box.engine.syncAll();
    expect(await row(box, '2')).toMatchObject({ lastVerb: 'forward' });
  });
});

describe('sending', () => {
  it('marks a send as sending, with its Message-ID, before the back-end sends it', async () => {
    const box = await syncedBox(0);
    const sentEvents: SentEvent[] = [];
    box.engine.onSent((event) => sentEvents.push(event));
    const held = box.fake.hold('send');
    const queued = box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: { ...MAIL, draftId: 'd1' } });
    await held.reached;
    const [entry] = await box.db.listOutbox();
    expect(entry?.sendingSince).toBe(box.clock.iso());
    const messageId = entry?.op.kind === 'send' ? entry.op.draft.messageId : undefined;
    expect(messageId).toMatch(/^<[A-Za-z0-9]{36}@example\.org>$/);
    held.release();
    await queued;
    expect(box.fake.sent).toEqual([{ ...MAIL, messageId }]);
    expect(await box.db.listOutbox()).toEqual([]);
    expect(sentEvents).toEqual([expect.objectContaining({ entryId: 'id-1', accountId: 'konto1', crmAutoLog: false })]);
  });

  it('a send that fails is not marked any more and waits for the user', async () => {
    const box = await syncedBox(0);
    box.fake.failNext('send', new Error('Empfänger abgelehnt'));
    await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: MAIL });
    const [entry] = await box.db.listOutbox();
    expect(entry).toMatchObject({ failed: true, attempts: 1, lastError: 'Empfänger abgelehnt' });
    expect(entry).not.toHaveProperty('sendingSince');
    // A not-found error never drops a send.
    box.fake.failNext('send', new NotFoundError('Entwurf weg'));
    await box.engine.retryFailed();
    await box.engine.flushOutbox();
    expect(await box.db.listOutbox()).toHaveLength(1);
  });

  describe('interrupted by a crash', () => {
    /** A send that an earlier engine marked and never finished; `delivered` says whether it went out. */
    async function interrupted(delivered: boolean, abilities = {}) {
      const box = await syncedBox(0, { abilities });
      const messageId = '<abgebrochen@example.org>';
      await box.db.addOutbox({
        id: 'alt',
        op: { kind: 'send', accountId: 'konto1', draft: { ...MAIL, messageId } },
        createdAt: box.clock.iso(-60_000),
        attempts: 0,
        sendingSince: box.clock.iso(-30_000),
      });
      if (delivered) box.fake.addMessage('Sent', { internetMessageId: messageId.toUpperCase(), subject: MAIL.subject });
      const engine = new MailEngine(box.db, [[box.fake.account.id, box.fake]], { now: box.clock.now, schedule: box.clock.schedule });
      const events: SentEvent[] = [];
      engine.onSent((event) => events.push(event));
      return { ...box, engine, events };
    }

    it('is left alone while another window may still be sending it', async () => {
      const box = await interrupted(false);
      await box.engine.flushOutbox();
      expect(box.fake.sent).toEqual([]);
      expect(await box.db.listOutbox()).toEqual([expect.objectContaining({ id: 'alt', sendingSince: expect.any(String) })]);
    });

    it.each([
      ['listed by Message-ID', { listMessageIds: true }, SEND_SETTLE_MS],
      ['read from the sent folder', {}, SEND_SETTLE_MS],
      // Found: done whoever sent it, without waiting for the settle time.
      ['listed by Message-ID, before the settle time', { listMessageIds: true }, 0],
      ['read from the sent folder, before the settle time', {}, 0],
    ])('counts as sent when the sent folder holds it (%s)', async (_name, abilities, wait) => {
      const box = await interrupted(true, abilities);
      await box.clock.advance(wait);
      await box.engine.flushOutbox();
      expect(box.fake.sent).toEqual([]);
      expect(await box.db.listOutbox()).toEqual([]);
      expect(box.events.map((event) => event.entryId)).toEqual(['alt']);
    });

    it('is offered to the user again, never sent by itself, when the sent folder lacks it', async () => {
      const box = await interrupted(false);
      await box.clock.advance(SEND_SETTLE_MS);
      await box.engine.flushOutbox();
      expect(box.fake.sent).toEqual([]);
      const [entry] = await box.db.listOutbox();
      expect(entry).toMatchObject({ failed: true, lastErrorText: { text: expect.stringContaining('Der Versand wurde unterbrochen') } });
      expect(entry).not.toHaveProperty('sendingSince');
      await box.engine.retryFailed();
      expect(box.fake.sent.map((mail) => mail.messageId)).toEqual(['<abgebrochen@example.org>']);
    });

    it('asks at once, never sends, when the back-end\'s record says the outcome is unclear', async () => {
      const box = await interrupted(false, { sendRecords: true });
      box.fake.records.set('<abgebrochen@example.org>', 'pending');
      await box.engine.flushOutbox();
      const [entry] = await box.db.listOutbox();
      expect(entry).toMatchObject({ failed: true, unclearAsked: true, lastErrorText: { text: TEXT_SEND_UNKNOWN } });
      expect(entry).not.toHaveProperty('sendingSince');
      // Another restart, past the settle time: the same question, nothing sent.
      const again = new MailEngine(box.db, [[box.fake.account.id, box.fake]], { now: box.clock.now, schedule: box.clock.schedule });
      await box.clock.advance(SEND_SETTLE_MS);
      await again.flushOutbox();
      expect(await box.db.listOutbox()).toEqual([entry]);
      expect(box.fake.callsOf('send')).toEqual([]);
    });
  });

  describe('that may have gone out', () => {
    const messageId = '<ungewiss@example.org>';
    const unknownOutcome = () => withText(new OutcomeUnknownError(''), 'Versand ungewiss');
    const unreachable = () => Object.assign(new Error('Der Befehl mail_call hat die Desktop-App nicht erreicht.'), { name: 'NativeUnavailableError' });
    const sendCalls = (box: TestMailbox) => box.fake.calls.filter((call) => call.method === 'send').length;

    it.each([
      ['the answer after the whole message never came', unknownOutcome, true],
      ['the answer after the whole message never came', unknownOutcome, false],
      ['the native side could not be reached', unreachable, true],
      ['the native side could not be reached', unreachable, false],
    ])('is never sent again by itself: %s (in the sent folder: %s)', async (_name, error, delivered) => {
      const box = await syncedBox(0, { abilities: { listMessageIds: true } });
      const events: SentEvent[] = [];
      box.engine.onSent((event) => events.push(event));
      if (delivered) box.fake.addMessage('Sent', { internetMessageId: messageId, subject: MAIL.subject });
      box.fake.failNext('send', error());
      await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: { ...MAIL, messageId } });
      await box.engine.flushOutbox();
      expect(sendCalls(box)).toBe(1);
      if (delivered) {
        expect(await box.db.listOutbox()).toEqual([]);
        expect(events.map((event) => event.entryId)).toEqual(['id-1']);
      } else {
        const [entry] = await box.db.listOutbox();
        expect(entry).toMatchObject({ failed: true, lastErrorText: { text: TEXT_SEND_UNKNOWN } });
        expect(events).toEqual([]);
      }
    });

    it.each([
      ['sent again as a resend when the look still says unclear', false],
      ['not sent again when the look now finds it sent', true],
    ])('whose record says unclear asks once, never goes again by itself, and on the user\'s answer is %s', async (_name, foundLater) => {
      const box = await syncedBox(0, { abilities: { sendRecords: true } });
      box.fake.records.set(messageId, 'pending');
      box.fake.failNext('send', unknownOutcome());
      await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: { ...MAIL, messageId } });
      const [asked] = await box.db.listOutbox();
      expect(asked).toMatchObject({ failed: true, unclearAsked: true, lastErrorText: { text: TEXT_SEND_UNKNOWN } });
      // Neither a later pass, nor a new engine, nor the retry after an expired sign-in sends it.
      await box.engine.flushOutbox();
      const later = new MailEngine(box.db, [[box.fake.account.id, box.fake]], { now: box.clock.now, schedule: box.clock.schedule });
      await box.clock.advance(SEND_SETTLE_MS);
      await later.flushOutbox();
      expect(await later.retryFailed()).toBe(0);
      expect(await box.db.listOutbox()).toEqual([asked]);
      expect(sendCalls(box)).toBe(1);
      // The user's "try again": looked up first, then sent again only as a resend.
      if (foundLater) box.fake.records.set(messageId, 'accepted');
      expect(await later.retryFailed({ answered: true })).toBe(1);
      expect(await box.db.listOutbox()).toEqual([]);
      expect(box.fake.callsOf('send').map((args) => args[1])).toEqual(foundLater ? [undefined] : [undefined, { resend: true }]);
    });

    it('is looked up in the sent folder before a transient failure is retried', async () => {
      for (const delivered of [true, false]) {
        const box = await syncedBox(0, { abilities: { listMessageIds: true } });
        box.fake.failNext('send', new TransientError('Mailserver nicht erreichbar (ECONNRESET)'));
        await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: { ...MAIL, messageId } });
        expect(await box.db.listOutbox()).toEqual([expect.objectContaining({ attempts: 1, sendTried: true })]);
        if (delivered) box.fake.addMessage('Sent', { internetMessageId: messageId, subject: MAIL.subject });
        await box.engine.flushOutbox();
        expect(await box.db.listOutbox()).toEqual([]);
        expect(box.fake.sent.map((mail) => mail.messageId)).toEqual(delivered ? [] : [messageId]);
        expect(sendCalls(box)).toBe(delivered ? 1 : 2);
      }
    });
  });

  it('cancel answers whether the entry was still queued', async () => {
    const box = await syncedBox(0);
    const id = await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: MAIL }, 10_000);
    expect(await box.engine.cancel(id)).toBe(true);
    expect(await box.engine.cancel(id)).toBe(false);
    await box.clock.advance(20_000);
    expect(box.fake.sent).toEqual([]);
  });

  it('cancel refuses a send already handed to the back-end', async () => {
    const box = await syncedBox(0);
    await box.db.addOutbox({
      id: 'unterwegs',
      op: { kind: 'send', accountId: 'konto1', draft: MAIL },
      createdAt: box.clock.iso(-1000),
      attempts: 0,
      sendingSince: box.clock.iso(-500),
    });
    expect(await box.engine.cancel('unterwegs')).toBe(false);
    expect(await box.db.getOutbox('unterwegs')).toBeDefined();
  });
});

describe('the flush promise', () => {
  it('is shared by calls during a flush, which add one more pass', async () => {
    const box = await syncedBox(2);
    box.online.value = false;
    await box.engine.setFlag(await row(box, '1'), true);
    box.online.value = true;
    const held = box.fake.hold('setFlag');
    const first = box.engine.flushOutbox();
    await held.reached;
    box.online.value = false;
    await box.engine.setFlag(await row(box, '2'), true);
    box.online.value = true;
    expect(box.engine.flushOutbox()).toBe(first);
    held.release();
    await first;
    expect(box.fake.callsOf('setFlag')).toHaveLength(2);
    vi.restoreAllMocks();
  });
});
