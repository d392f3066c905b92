// @vitest-environment node
import 'fake-indexeddb/auto';
import { describe, expect, it, vi } from 'vitest';
import { memoryDatabase } from '../../store/testing/index.ts';
import type { MailFolder } from '../../store/types.ts';
import { ArchiveConnector, UNKNOWN_SENDER_ADDRESS } from './archive.ts';
import { archiveMessageIds, importArchiveFile, importArchiveMessages } from './import.ts';

function mail(i: number, withId: boolean): string {
  return [
    `From: Absender ${i} <a${i}@firma.example>`,
    'To: ich@firma.example',
    `Subject: Mail ${i}`,
    'Date: Tue, 1 Dec 2026 10:00:00 +0000',
    ...(withId ? [`Message-ID: <m${i}@firma.example>`] : []),
    '',
    `Text ${i}`,
    'From the start of a line',
  ].join('\n');
}

/** An mbox of n mails; every k-th has no Message-ID. */
function mbox(n: number, withoutIdEvery: number): string {
  const parts: string[] = [];
  for (let i = 0; i < n; i++) parts.push(`From a${i}@firma.example Tue Dec  1 10:00:00 2026\n` + mail(i, i % withoutIdEvery !== 0).replace(/^From the/m, '>From the'));
  return parts.join('\n') + '\n';
}

const withAttachment = [
  'From: Anna <anna@firma.example>',
  'Subject: Anhang',
  'Message-ID: <att@firma.example>',
  'Content-Type: multipart/mixed; boundary=b',
  '',
  '--b',
  'Content-Type: text/html; charset=utf-8',
  '',
  '<p>Hallo <b>Welt</b></p>',
  '--b',
  'Content-Type: application/pdf; name=rechnung.pdf',
  'Content-Transfer-Encoding: base64',
  '',
  'JVBERi0xLjQ=',
  '--b--',
].join('\r\n');

describe('archive import', () => {
  it('imports an mbox read in slices, and again only the mails without Message-ID', async () => {
    const db = memoryDatabase();
    const n = 230;
    const file = new File([mbox(n, 10)], 'Alte Mails.mbox', { lastModified: Date.UTC(2020, 0, 1) });
    const progress: [number, number | undefined][] = [];
    const first = await importArchiveFile(db, file, (done, total) => progress.push([done, total]), undefined, 997);
    expect([first.imported, first.duplicates, first.failed, first.folder.name, first.folder.totalCount]).toEqual([n, 0, 0, 'Alte Mails', n]);
    expect(progress.slice(0, 3).map(([done]) => done)).toEqual([1, 51, 101]);
    const second = await importArchiveFile(db, file, undefined, undefined, 4096);
    const k = Math.ceil(n / 10);
    expect([second.imported, second.duplicates, second.failed, second.folder.id]).toEqual([k, n - k, 0, first.folder.id]);
    expect(second.folder.totalCount).toBe(n + k);
    expect((await archiveMessageIds(db)).size).toBe(n - k);
    const row = (await db.messages.where('folderId').equals(first.folder.id).toArray()).find((m) => m.subject === 'Mail 3')!;
    expect((await db.bodies.get(row.id))!.content).toBe('Text 3\nFrom the start of a line');
  });

  it.each([
    ['export.mbx', 'From x Tue\nSubject: a\n\nb\n', 'export'],
    ['export.mbx', 'Subject: a\n\nb\n', 'Importierte Mails'],
    ['brief.eml', 'Subject: a\n\nb\n', 'Importierte Mails'],
  ])('%s with %j lands in %s', async (name, content, folder) => {
    const db = memoryDatabase();
    const result = await importArchiveFile(db, new File([content], name));
    expect([result.folder.name, result.imported]).toEqual([folder, 1]);
  });

  it('fills gaps: no date, no sender, no subject; text above U+00FF as UTF-8', async () => {
    const db = memoryDatabase();
    const result = await importArchiveMessages(db, 'Test', ['Subject: \n\nGrüße aus Łódź €'], '2021-05-01T00:00:00.000Z');
    expect(result.imported).toBe(1);
    const [row] = await db.messages.toArray();
    expect(row).toMatchObject({
      subject: '(ohne Betreff)',
      from: { name: 'Unbekannt', address: UNKNOWN_SENDER_ADDRESS },
      receivedAt: '2021-05-01T00:00:00.000Z',
      preview: 'Grüße aus Łódź €',
      isRead: true,
    });
  });

  it('counts exactly the rows that cannot be written as failed and goes on', async () => {
    const db = memoryDatabase();
    const original = db.upsertMessages.bind(db);
    vi.spyOn(db, 'upsertMessages').mockImplementation((rows) =>
      rows.some((row) => row.subject === 'Mail 7') ? Promise.reject(new Error('kaputt')) : original(rows),
    );
    const messages = Array.from({ length: 450 }, (_, i) => mail(i, true));
    const result = await importArchiveMessages(db, 'Test', messages, '2021-05-01T00:00:00.000Z');
    expect([result.imported, result.failed, result.folder.totalCount]).toEqual([449, 1, 449]);
    expect(await db.archiveRaw.count()).toBe(449);
  });
});

describe('ArchiveConnector', () => {
  async function imported() {
    const db = memoryDatabase();
    const connector = new ArchiveConnector(db);
    const { folder } = await importArchiveMessages(db, 'Eingang', [withAttachment], '2021-05-01T00:00:00.000Z');
    const [message] = await db.messages.toArray();
    return { db, connector, folder, message: message! };
  }

  it('serves body, attachments and the original from the stored mail', async () => {
    const { connector, message } = await imported();
    expect(message).toMatchObject({ hasAttachments: true, preview: 'Hallo Welt', internetMessageId: '<att@firma.example>' });
    expect(await connector.getBody(message)).toMatchObject({ contentType: 'html', content: '<p>Hallo <b>Welt</b></p>' });
    const [info] = await connector.listAttachments(message);
    expect(info).toMatchObject({ id: '0', name: 'rechnung.pdf', contentType: 'application/pdf', size: 8, isInline: false });
    expect(new TextDecoder().decode(await connector.getAttachment(message, info!))).toBe('%PDF-1.4');
    await expect(connector.getAttachment(message, { ...info!, id: '5' })).rejects.toThrow();
    expect(new TextDecoder().decode(await connector.getRawMessage(message))).toContain('Subject: Anhang');
    await connector.deletePermanently([message]);
    await expect(connector.getRawMessage(message)).rejects.toMatchObject({ text: 'Original nicht gefunden' });
    expect(await connector.listAttachments(message)).toEqual([]);
  });

  it('moves only inside the archive, never sends, and a sync changes nothing', async () => {
    const { connector, folder, message } = await imported();
    const other = await connector.createFolder('Zweiter');
    expect(await connector.move(message, other)).toBe(message.remoteId);
    const foreign: MailFolder = { ...folder, id: 'imap:x', accountId: 'imap' };
    await expect(connector.move(message, foreign)).rejects.toMatchObject({
      text: 'Archiv-Mails lassen sich nur innerhalb des Archivs verschieben.',
    });
    await expect(connector.send({} as never)).rejects.toMatchObject({ text: 'Aus dem Archiv kann nicht gesendet werden.' });
    expect((await connector.listFolders()).map((f) => f.name).sort()).toEqual(['Eingang', 'Zweiter']);
    expect(await connector.delta(folder)).toEqual({ upserted: [], removedRemoteIds: [], nextToken: 'archiv' });
  });
});
