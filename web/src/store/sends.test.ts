// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError, UnsupportedError, errorText } from '../core/errors.ts';
import type { MailConnector } from './connector.ts';
import { TEXT_ALREADY_SENT, TEXT_BAD_FOLDER_NAME, TEXT_DRAFT_OFFLINE } from './sends.ts';
import { settle, testMailbox, type TestMailbox } from './testing/index.ts';
import type { ComposedMail, MailFolder, PendingReplyReminder } from './types.ts';

const mail = (subject = 'Hallo', extra: Partial<ComposedMail> = {}): ComposedMail => ({
  to: [{ name: 'Bob', address: 'Bob@Example.org' }],
  cc: [],
  bcc: [],
  subject,
  body: 'Text',
  ...extra,
});

async function synced(box: TestMailbox): Promise<MailFolder[]> {
  await box.engine.syncAll();
  return box.db.getAccountFolders(box.fake.account.id);
}

/** Gives the fake the draft methods of a back-end that stores drafts, recording the calls. */
function withDrafts(box: TestMailbox) {
  const calls = { saved: [] as { mail: ComposedMail; existing?: string }[], deleted: [] as string[], failDelete: undefined as unknown };
  const connector = box.fake as MailConnector;
  connector.saveDraft = async (draft, existing) => {
    calls.saved.push({ mail: draft, ...(existing !== undefined ? { existing } : {}) });
    return 'd-' + calls.saved.length;
  };
  connector.deleteDraft = async (id) => {
    if (calls.failDelete) {
      const err = calls.failDelete;
      calls.failDelete = undefined;
      throw err;
    }
    calls.deleted.push(id);
  };
  return calls;
}

describe('send with undo', () => {
  it('waits the undo time; undo inside it takes the mail and its reply reminder back', async () => {
    const box = testMailbox();
    const handle = await box.engine.send(box.fake.account.id, mail(), { remindIfNoReplyAt: box.clock.iso(86_400_000) });
    const [entry] = await box.db.listOutbox();
    expect(entry?.notBefore).toBe(box.clock.iso(10_000));
    const reminders = await box.db.getMeta<PendingReplyReminder[]>('pendingReplyReminders');
    expect(reminders).toEqual([
      expect.objectContaining({ id: entry!.id, recipients: ['bob@example.org'], queuedAt: box.clock.iso(10_000) }),
    ]);

    await box.clock.advance(9_000);
    await handle.undo();
    await box.clock.advance(5_000);
    expect(box.fake.sent).toEqual([]);
    expect(await box.db.listOutbox()).toEqual([]);
    expect(await box.db.getMeta('pendingReplyReminders')).toEqual([]);
  });

  it('refuses undo once the mail went out', async () => {
    const box = testMailbox();
    const handle = await box.engine.send(box.fake.account.id, mail());
    await box.clock.advance(10_100);
    expect(box.fake.sent).toHaveLength(1);
    await expect(handle.undo()).rejects.toSatisfy((err) => errorText(err).text === TEXT_ALREADY_SENT);
  });

  it('never reports a mail as taken back while the back-end is sending it (undo at the end of the countdown)', async () => {
    const box = testMailbox();
    const sent: string[] = [];
    box.engine.onSent((event) => sent.push(event.draft.subject));
    const handle = await box.engine.send(box.fake.account.id, mail('Knapp'));
    const held = box.fake.hold('send');
    const timers = box.clock.advance(10_100);
    await held.reached;
    await expect(handle.undo()).rejects.toSatisfy((err) => errorText(err).text === TEXT_ALREADY_SENT);
    held.release();
    await timers;
    await settle();
    expect(box.fake.sent.map((m) => m.subject)).toEqual(['Knapp']);
    expect(sent).toEqual(['Knapp']);
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it('sends at once with undo time 0 and at the first flush for a send time in the past', async () => {
    const box = testMailbox();
    await box.engine.send(box.fake.account.id, mail('Sofort'), { undoSeconds: 0 });
    expect(box.fake.sent.map((m) => m.subject)).toEqual(['Sofort']);
    await box.engine.send(box.fake.account.id, mail('Verpasst'), { sendAt: box.clock.iso(-60_000) });
    expect(box.fake.sent.map((m) => m.subject)).toEqual(['Sofort', 'Verpasst']);
  });

  it('keeps a scheduled send until its time and sends it at once when rescheduled to now', async () => {
    const box = testMailbox();
    await box.engine.send(box.fake.account.id, mail('Später'), { sendAt: box.clock.iso(3_600_000) });
    const [entry] = await box.db.listOutbox();
    await box.clock.advance(60_000);
    expect(box.fake.sent).toEqual([]);
    await box.engine.rescheduleSend(entry!.id);
    expect(box.fake.sent.map((m) => m.subject)).toEqual(['Später']);
  });

  it('removes the draft the mail was written in and learns its recipients after sending', async () => {
    const box = testMailbox();
    const drafts = withDrafts(box);
    box.fake.addMessage('Drafts', { remoteId: 'd-7', subject: 'Entwurf' });
    const folders = await synced(box);
    const draftFolder = folders.find((f) => f.role === 'drafts')!;
    expect(await box.db.listMessages(draftFolder.id)).toHaveLength(1);

    await box.engine.send(box.fake.account.id, mail('Fertig', { draftId: 'd-7', bcc: [{ name: '', address: 'Geheim@x.de' }] }), {
      undoSeconds: 0,
    });
    expect(box.fake.sent[0]).not.toHaveProperty('draftId');
    expect(drafts.deleted).toEqual(['d-7']);
    expect(await box.db.listMessages(draftFolder.id)).toEqual([]);
    // The folder's count follows its rows ("Entwürfe [n]").
    expect((await box.db.folders.get(draftFolder.id))?.totalCount).toBe(0);
    expect(await box.db.getMeta('knownRecipients')).toEqual(expect.arrayContaining(['bob@example.org', 'geheim@x.de']));
  });
});

describe('server drafts', () => {
  it('saves without the draft id of the mail and refuses offline with a transient error', async () => {
    const box = testMailbox();
    const drafts = withDrafts(box);
    expect(box.engine.canSaveDrafts(box.fake.account.id)).toBe(true);
    expect(await box.engine.saveDraft(box.fake.account.id, mail('E', { draftId: 'alt' }), 'alt')).toBe('d-1');
    expect(drafts.saved[0]).toEqual({ mail: expect.not.objectContaining({ draftId: 'alt' }), existing: 'alt' });

    box.online.value = false;
    const offline = box.engine.saveDraft(box.fake.account.id, mail());
    await expect(offline).rejects.toBeInstanceOf(TransientError);
    await expect(offline).rejects.toSatisfy((err) => errorText(err).text === TEXT_DRAFT_OFFLINE);
    expect(drafts.saved).toHaveLength(1);
  });

  it('discards offline locally at once and deletes on the server at the next sync, queued once', async () => {
    const box = testMailbox();
    const drafts = withDrafts(box);
    box.fake.addMessage('Drafts', { remoteId: 'd-9', subject: 'Alt' });
    const draftFolder = (await synced(box)).find((f) => f.role === 'drafts')!;

    box.online.value = false;
    await box.engine.discardDraft(box.fake.account.id, 'd-9');
    await box.engine.discardDraft(box.fake.account.id, 'd-9');
    expect(await box.db.listMessages(draftFolder.id)).toEqual([]);
    expect((await box.db.folders.get(draftFolder.id))?.totalCount).toBe(0);
    expect(await box.db.getMeta('pendingDraftDeletes')).toEqual([{ accountId: box.fake.account.id, draftId: 'd-9' }]);

    box.online.value = true;
    drafts.failDelete = new TransientError('busy');
    await box.engine.syncAll();
    expect(await box.db.getMeta('pendingDraftDeletes')).toHaveLength(1);
    await box.engine.syncAll();
    expect(drafts.deleted).toEqual(['d-9']);
    expect(await box.db.getMeta('pendingDraftDeletes')).toEqual([]);
  });
});

describe('folder jobs', () => {
  it.each([['a/b'], ['   '], ['']])('refuses the folder name %j with the name as given', async (name) => {
    const box = testMailbox();
    const create = box.engine.createFolder(box.fake.account.id, name);
    await expect(create).rejects.toSatisfy((err) => {
      const { text, vars } = errorText(err);
      return text === TEXT_BAD_FOLDER_NAME && vars?.name === name;
    });
  });

  it('marks a folder read one by one when the back-end cannot do it in one step', async () => {
    const box = testMailbox();
    const connector = box.fake as MailConnector;
    connector.markFolderRead = async () => {
      throw new UnsupportedError('markread');
    };
    box.fake.addMessage('INBOX', { isRead: false });
    box.fake.addMessage('INBOX', { isRead: false });
    box.fake.addMessage('INBOX', { isRead: true });
    const inbox = (await synced(box)).find((f) => f.role === 'inbox')!;
    expect(await box.engine.markFolderRead(inbox)).toBe(2);
    expect((await box.db.listMessages(inbox.id)).every((m) => m.isRead)).toBe(true);
    expect((await box.db.folders.get(inbox.id))?.unreadCount).toBe(0);
  });

  it('stops moving to the trash when aborted and reports how many were done', async () => {
    const box = testMailbox();
    box.fake.addMessages('INBOX', 10);
    const inbox = (await synced(box)).find((f) => f.role === 'inbox')!;
    const abort = new AbortController();
    const job = box.engine.moveFolderContentsToTrash(inbox, {
      signal: abort.signal,
      onProgress: (done) => done === 7 && abort.abort(),
    });
    await expect(job).rejects.toMatchObject({ done: 7 });
    expect((await box.db.listOutbox()).filter((e) => e.op.kind === 'move')).toHaveLength(7);
  });

  it('deletes a folder with its sub-folders at any depth', async () => {
    const box = testMailbox({
      folders: [
        { remoteId: 'INBOX', role: 'inbox' },
        { remoteId: 'A', role: 'other' },
        { remoteId: 'A/B', role: 'other', parentRemoteId: 'A' },
        { remoteId: 'A/B/C', role: 'other', parentRemoteId: 'A/B' },
        { remoteId: 'D', role: 'other' },
      ],
    });
    (box.fake as MailConnector).deleteFolder = async () => undefined;
    box.fake.addMessage('A/B/C', { subject: 'tief' });
    const folders = await synced(box);
    await box.engine.deleteFolder(folders.find((f) => f.remoteId === 'A')!);
    const left = (await box.db.getAccountFolders(box.fake.account.id)).map((f) => f.remoteId).sort();
    expect(left).toEqual(['D', 'INBOX']);
    expect((await box.db.messages.toArray()).map((m) => m.subject)).not.toContain('tief');
  });
});
