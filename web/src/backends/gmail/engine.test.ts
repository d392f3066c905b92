// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { MailEngine } from '../../store/engine.ts';
import { memoryDatabase } from '../../store/testing/index.ts';
import { GmailConnector } from './connector.ts';
import { FAKE_GMAIL_ROOT, FakeGmail, decodeRaw } from './testing/fakeGmail.ts';

const account = { id: 'google-1', kind: 'gmail', displayName: 'Jana', address: 'me@example.com' };


beforeEach(() => {
  resetEndpoints();
  setEndpointForTest('gmailApi', FAKE_GMAIL_ROOT);
});

describe('the sync engine over a Gmail mailbox', () => {
  it('syncs labels and mail, marks read and replies through the API, and follows changes made elsewhere', async () => {
    const gmail = new FakeGmail();
    const projekte = gmail.addLabel('Projekte');
    gmail.addMessage({ id: 'a1', threadId: 't1', labelIds: ['INBOX', 'UNREAD'], headers: { Subject: 'Angebot', From: 'Anna <anna@example.org>', 'Message-ID': '<a1@example.org>', References: '<r0@example.org>' } });
    gmail.addMessage({ id: 'a2', labelIds: ['INBOX'] });
    gmail.addMessage({ id: 'p1', labelIds: [projekte] });
    const db = memoryDatabase();
    const engine = new MailEngine(db, new Map([[account.id, new GmailConnector(account, async () => 'good-token', gmail.fetch)]]));

    await engine.syncAll();
    const folders = await db.getFolders();
    expect(folders.map((f) => f.name).sort()).toEqual(['Entwürfe', 'Gesendete Elemente', 'Papierkorb', 'Posteingang', 'Projekte', 'Spam']);
    const inbox = folders.find((f) => f.role === 'inbox')!;
    const rows = (await db.messages.toArray()).filter((m) => m.folderId === inbox.id);
    expect(rows.map((m) => m.remoteId).sort()).toEqual(['a1', 'a2']);
    const mail = rows.find((m) => m.remoteId === 'a1')!;
    expect(mail.isRead).toBe(false);

    await engine.setRead(mail, true);
    await engine.flushOutbox();
    expect(gmail.messages.get('a1')!.labelIds).not.toContain('UNREAD');

    await engine.send(
      account.id,
      { to: [mail.from], cc: [], bcc: [], subject: 'AW: Angebot', body: 'Danke', replyTo: { kind: 'reply', accountId: account.id, messageId: 'a1' } },
      { undoSeconds: 0 },
    );
    await engine.flushOutbox();
    const sent = [...gmail.messages.values()].find((m) => m.labelIds.includes('SENT'))!;
    expect(sent.threadId).toBe('t1');
    const text = decodeRaw(sent.raw!);
    expect(text).toContain('\r\nIn-Reply-To: <a1@example.org>\r\n');
    expect(text).toContain('\r\nReferences: <r0@example.org>\r\n <a1@example.org>\r\n');

    // Archived elsewhere: the next sync takes it out of the inbox.
    gmail.relabel('a2', [], ['INBOX']);
    await engine.syncAll();
    const after = (await db.messages.toArray()).map((m) => [m.remoteId, folders.find((f) => f.id === m.folderId)!.name]).sort();
    expect(after).toEqual([['a1', 'Posteingang'], ['p1', 'Projekte'], [sent.id, 'Gesendete Elemente']].sort());
  });

  it('after a history id that is too old, mail deleted meanwhile leaves the store and local marks stay', async () => {
    const gmail = new FakeGmail();
    gmail.addMessage({ id: 'k1', labelIds: ['INBOX'] });
    gmail.addMessage({ id: 'g1', labelIds: ['INBOX'] });
    const db = memoryDatabase();
    const engine = new MailEngine(db, new Map([[account.id, new GmailConnector(account, async () => 'good-token', gmail.fetch)]]));
    await engine.syncAll();
    const inbox = (await db.getFolders()).find((f) => f.role === 'inbox')!;
    const row = async (remoteId: string) => (await db.messages.toArray()).find((m) => m.remoteId === remoteId);
    await db.upsertMessages([{ ...(await row('k1'))!, isPinned: true }]);

    // Deleted on the server, and the history that said so is gone.
    gmail.deleteMessage('g1');
    gmail.oldestHistory = gmail.historyId + 1;
    await engine.syncFolder(inbox);
    expect((await db.listMessages(inbox.id)).map((m) => [m.remoteId, m.isPinned ?? false])).toEqual([['k1', true]]);
  });

  it.each([
    ['the inbox first', ['INBOX', 'Projekte']],
    ['the label first', ['Projekte', 'INBOX']],
  ])('a mail moved from a label back into the inbox elsewhere stays in the inbox with its pin, syncing %s', async (_name, order) => {
    const gmail = new FakeGmail();
    const projekte = gmail.addLabel('Projekte');
    gmail.addMessage({ id: 'm1', labelIds: [projekte], headers: { 'Message-ID': '<m1@example.org>' } });
    const db = memoryDatabase();
    const engine = new MailEngine(db, new Map([[account.id, new GmailConnector(account, async () => 'good-token', gmail.fetch)]]));
    await engine.syncAll();
    const folders = await db.getFolders();
    const byName = (name: string) => folders.find((f) => f.remoteId === name || f.name === name)!;
    const row = (await db.messages.toArray()).find((m) => m.remoteId === 'm1')!;
    await engine.setPinned(row, true);

    gmail.relabel('m1', ['INBOX'], [projekte]);
    for (const name of order) await engine.syncFolder(byName(name));
    const stored = (await db.messages.toArray()).map((m) => [m.remoteId, m.folderId, m.isPinned]);
    expect(stored).toEqual([['m1', byName('INBOX').id, true]]);
  });
});
