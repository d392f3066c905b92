// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { testMailbox } from './testing/index.ts';
import type { MailFolder } from './types.ts';

const AT = '2030-01-07T09:00:00.000Z';

/** A mailbox with one archived mail carrying device-only fields, synced once. */
async function archivedMail(idsSurviveMoves: boolean) {
  const box = testMailbox({ moveIds: 'same', abilities: { idsSurviveMoves } });
  const { fake, engine, db } = box;
  fake.addMessage('Archive', { remoteId: 'g1', internetMessageId: '<g1@example.org>' });
  await engine.syncAll();
  const row = (await db.getMessage('konto1:g1'))!;
  await engine.setPinned(row, true);
  await engine.setReminder(row, AT, 'Anrufen');
  const folder = async (remoteId: string) => (await db.getFolders()).find((f) => f.remoteId === remoteId) as MailFolder;
  const syncIn = async (order: string[]) => {
    for (const remoteId of order) await engine.syncFolder(await folder(remoteId));
  };
  return { ...box, row, folder, syncIn };
}

describe('removals of a back-end whose message ids survive a move', () => {
  it.each([
    ['the inbox first', ['INBOX', 'Archive']],
    ['the archive first', ['Archive', 'INBOX']],
  ])('a mail moved back into the inbox by another client stays there with its own fields, syncing %s', async (_name, order) => {
    const { fake, db, row, folder, syncIn } = await archivedMail(true);
    await fake.move(row, await folder('INBOX'));
    await syncIn(order);
    expect(await db.getMessage('konto1:g1')).toMatchObject({ folderId: 'konto1:INBOX', isPinned: true, reminderAt: AT, reminderNote: 'Anrufen' });
    // Once more in both folders: nothing changes back.
    await syncIn(order);
    expect((await db.getMessage('konto1:g1'))?.folderId).toBe('konto1:INBOX');
  });

  it('a mail moved here that then leaves the archive stays; one deleted from its folder goes', async () => {
    const { fake, engine, db, row, folder, syncIn } = await archivedMail(true);
    // Moved here, and carried out on the server (the queued move done); the archive's delta reports it gone afterwards.
    await engine.move(row, await folder('INBOX'));
    await fake.move(row, await folder('INBOX'));
    await db.outbox.clear();
    await syncIn(['Archive']);
    expect((await db.getMessage('konto1:g1'))?.folderId).toBe('konto1:INBOX');

    fake.addMessage('Archive', { remoteId: 'g2' });
    await syncIn(['Archive']);
    fake.removeMessage('g2');
    await syncIn(['Archive']);
    expect(await db.getMessage('konto1:g2')).toBeUndefined();
  });

  it('a back-end that gives moved mail new ids still deletes the old id wherever its row lies', async () => {
    const { fake, db, row, folder, syncIn } = await archivedMail(false);
    // A row left in the inbox by a local move whose hand-over never came.
    await db.messages.update(row.id, { folderId: 'konto1:INBOX' });
    fake.moveIds = 'new';
    await fake.move(row, await folder('INBOX'));
    await syncIn(['Archive', 'INBOX']);
    const rows = (await db.messages.toArray()).map((m) => [m.remoteId, m.folderId]);
    expect(rows).toEqual([[expect.stringMatching(/^m/), 'konto1:INBOX']]);
  });
});
