// @vitest-environment node
// The PST import on a PST file in memory (testing/fakePst.ts): size bound,
// folder names, skipped and failed items, batches and progress, duplicates;
// and the conversion of one stored message into an .eml.
import 'fake-indexeddb/auto';
import { describe, expect, it, vi } from 'vitest';
import { memoryDatabase } from '../../store/testing/index.ts';
import { ARCHIVE_ACCOUNT_ID } from '../../backends/archive/archive.ts';
import { parseEml, bytesToBinary } from '../../mailtext/eml.ts';
import { importPst, isPstFile, PST_MAX_BYTES, pstFolders, TEXT_PST_UNREADABLE } from './importPst.ts';
import { pstMessageToEml } from './eml.ts';
import { PST_BCC, PST_CC, PST_SEARCH_FOLDER, PST_TO } from './reader.ts';
import { fakePst, message, sizedFile, type FakeFolder, type FakeMessage } from './testing/fakePst.ts';

const SUBMITTED = new Date(Date.UTC(2026, 2, 4, 9, 30, 0));

function mail(i: number, extra: FakeMessage = {}): FakeMessage {
  return {
    subject: `Mail ${i}`,
    senderName: 'Anna Beispiel',
    senderEmailAddress: 'anna@firma.example',
    submitted: SUBMITTED,
    messageId: `<m${i}@firma.example>`,
    body: `Text ${i}`,
    recipients: [{ displayName: 'Ich', smtpAddress: 'ich@firma.example', emailAddress: '', type: PST_TO }],
    ...extra,
  };
}

const mails = (n: number, from = 0): FakeMessage[] => Array.from({ length: n }, (_, i) => mail(from + i));

async function archiveFolders(db: ReturnType<typeof memoryDatabase>): Promise<Record<string, number>> {
  const out: Record<string, number> = {};
  for (const folder of await db.getAccountFolders(ARCHIVE_ACCOUNT_ID)) {
    out[folder.name] = await db.messages.where('folderId').equals(folder.id).count();
  }
  return out;
}

const text = (bytes: Uint8Array): string => new TextDecoder().decode(bytes);
const head = (eml: string): string[] => eml.slice(0, eml.indexOf('\r\n\r\n')).split('\r\n');

describe('isPstFile', () => {
  it.each([
    ['outlook.pst', undefined, true],
    ['OFFLINE.OST', undefined, true],
    ['archiv.Pst', undefined, true],
    ['ohne-endung', new Uint8Array([0x21, 0x42, 0x44, 0x4e, 0]), true],
    ['mails.mbox', new TextEncoder().encode('From a@b'), false],
    ['kurz', new Uint8Array([0x21, 0x42]), false],
    ['post.pst.eml', undefined, false],
  ])('%s', (name, first, expected) => {
    expect(isPstFile(name, first)).toBe(expected);
  });
});

describe('importPst', () => {
  it('accepts exactly the bound rounded down and refuses one byte more with the size', async () => {
    const { open } = fakePst([{ name: 'Posteingang', messages: mails(1) }]);
    await expect(importPst(memoryDatabase(), sizedFile('gross.pst', Math.floor(PST_MAX_BYTES)), undefined, open)).resolves.toMatchObject({ imported: 1 });
    const refused = importPst(memoryDatabase(), sizedFile('gross.pst', Math.floor(PST_MAX_BYTES) + 1), undefined, open);
    await expect(refused).rejects.toThrow(
      'Die PST-Datei ist zu groß (1,9 GB). Bitte in Microsofts Mail-Client in mehrere kleinere Dateien exportieren (je Jahr oder Ordner).',
    );
    await expect(importPst(memoryDatabase(), sizedFile('riesig.pst', 3 * 1024 ** 3), undefined, open)).rejects.toThrow('(3,0 GB)');
  });

  it('refuses bytes that are no PST file, with the reader the program loads', async () => {
    const file = new File([new TextEncoder().encode('!BDN das ist keine Datendatei, nur Text.'.repeat(40))], 'kaputt.pst');
    await expect(importPst(memoryDatabase(), file)).rejects.toThrow(TEXT_PST_UNREADABLE);
  });

  it.each<[string, FakeFolder[], Record<string, number>]>([
    [
      'one top folder is left out of the names',
      [{ name: 'Oberste Ebene der Persönlichen Ordner', folders: [{ name: 'Posteingang', messages: mails(2), folders: [{ name: 'Projekt "A"\r\nneu', messages: mails(1, 10) }] }, { name: 'Gelöscht' }] }],
      { 'export › Posteingang': 2, 'export › Posteingang › Projekt "A" neu': 1 },
    ],
    [
      'two top folders with mail keep their names',
      [
        { name: 'Konto A', folders: [{ name: 'Posteingang', messages: mails(1) }] },
        { name: 'Konto B', folders: [{ name: 'Posteingang', messages: mails(1, 5) }] },
      ],
      { 'export › Konto A › Posteingang': 1, 'export › Konto B › Posteingang': 1 },
    ],
    [
      'a search folder and an unnamed folder',
      [{ name: 'Suche', type: PST_SEARCH_FOLDER, messages: mails(3) }, { name: '', messages: mails(1) }],
      { 'export › —': 1 },
    ],
  ])('%s', async (_, folders, expected) => {
    const db = memoryDatabase();
    await importPst(db, new File(['x'], 'export.pst'), undefined, fakePst(folders).open);
    expect(await archiveFolders(db)).toEqual(expected);
  });

  it('walks folders depth-first, each right before its subfolders', () => {
    const { file } = fakePst([{ name: 'A', folders: [{ name: 'A1', folders: [{ name: 'A1a' }] }, { name: 'A2' }] }, { name: 'B' }]);
    expect(pstFolders(file).map((entry) => entry.path.join('/'))).toEqual(['A', 'A/A1', 'A/A1/A1a', 'A/A2', 'B']);
  });

  it('counts calendar items, contacts and tasks as skipped, reads on past bad messages and skips a folder without cursor', async () => {
    const db = memoryDatabase();
    const { open } = fakePst([
      {
        name: 'Posteingang',
        messages: [
          mail(1),
          mail(2, { messageClass: 'IPM.Appointment' }),
          mail(3, { messageClass: 'IPM.Contact' }),
          mail(4, { messageClass: 'ipm.note.SMIME' }),
          mail(5, { messageClass: '' }),
          mail(6, { messageClass: 'IPM.Task' }),
          mail(7, { unreadable: true }),
          mail(8),
        ],
      },
      { name: 'Kaputt', noCursor: true, messages: mails(2, 20) },
      { name: 'Gesendet', messages: mails(1, 30) },
    ]);
    const counts = await importPst(db, new File(['x'], 'alt.ost'), undefined, open);
    // Mail 8 lies behind the unreadable message, which ends its folder.
    expect(counts).toEqual({ folders: 2, imported: 4, duplicates: 0, failed: 1, skipped: 3 });
    expect(await archiveFolders(db)).toEqual({ 'alt › Posteingang': 3, 'alt › Gesendet': 1 });
  });

  it('writes batches of 100, reports every 25 and ends with the total', async () => {
    const db = memoryDatabase();
    const writes = vi.spyOn(db, 'upsertMessages');
    const progress = vi.fn();
    const { open } = fakePst([{ name: 'Posteingang', messages: mails(230) }, { name: 'Archiv', messages: mails(10, 500) }]);
    const counts = await importPst(db, new File(['x'], 'gross.pst'), progress, open);
    expect(counts).toMatchObject({ folders: 2, imported: 240 });
    expect(writes.mock.calls.map(([rows]) => rows.length)).toEqual([100, 100, 30, 10]);
    expect(progress.mock.calls.map((call) => call.join(' / '))).toEqual([
      ...[25, 50, 75, 100, 125, 150, 175, 200, 225].map((n) => `${n} / 240 / Posteingang`),
      '240 / 240 / ',
    ]);
  });

  it('imports nothing the second time, also mails without a Message-ID', async () => {
    const db = memoryDatabase();
    const folders = [{ name: 'Posteingang', messages: [...mails(3), mail(9, { messageId: '' }), mail(10, { messageId: '', subject: 'Andere' })] }];
    const first = await importPst(db, new File(['x'], 'a.pst'), undefined, fakePst(folders).open);
    const second = await importPst(db, new File(['x'], 'a.pst'), undefined, fakePst(folders).open);
    expect(first).toMatchObject({ imported: 5, duplicates: 0 });
    expect(second).toEqual({ folders: 0, imported: 0, duplicates: 5, failed: 0, skipped: 0 });
    expect(await archiveFolders(db)).toEqual({ 'a › Posteingang': 5 });
  });
});

describe('pstMessageToEml', () => {
  it('keeps stored headers that name a sender, without their MIME lines, and dates them from the submit time', () => {
    const headers = [
      'Received: from mx.firma.example',
      '\tby mail.firma.example; Tue, 3 Mar 2026 10:00:00 +0100',
      'From: Anna <anna@firma.example>',
      'Subject: Angebot',
      'MIME-Version: 1.0',
      'Content-Type: multipart/alternative;',
      ' boundary="alt"',
      '',
      'Microsoft Mail Internet Headers Version 2.0',
      'X-Kaputt',
    ].join('\r\n');
    const eml = text(pstMessageToEml(message({ headers, submitted: SUBMITTED, messageId: '<a1@firma.example>', html: '<p>Hallo</p>' })));
    expect(head(eml)).toEqual([
      'Received: from mx.firma.example by mail.firma.example; Tue, 3 Mar 2026 10:00:00 +0100',
      'From: Anna <anna@firma.example>',
      'Subject: Angebot',
      'Date: Wed, 04 Mar 2026 09:30:00 +0000',
      'Message-ID: <a1@firma.example>',
      'MIME-Version: 1.0',
      'Content-Type: text/html; charset=utf-8',
      'Content-Transfer-Encoding: base64',
    ]);
    expect(parseEml(eml).html).toBe('<p>Hallo</p>');
  });

  it('writes the headers from the fields when the stored ones name no sender', () => {
    const eml = text(
      pstMessageToEml(
        message({
          headers: 'Received: from x\r\nDate: Mon, 2 Mar 2026 08:00:00 +0000',
          subject: 'Grüße\r\nBcc: alle@evil.example',
          senderName: 'Müller, Hans',
          senderEmailAddress: '/O=FIRMA/OU=EXCHANGE/CN=HANS',
          senderAddrType: 'EX',
          senderSmtpAddress: 'hans@firma.example',
          recipients: [
            { displayName: 'Eva "Chefin" Roth', smtpAddress: 'eva@firma.example', emailAddress: '', type: PST_TO },
            { displayName: 'Bob', smtpAddress: '', emailAddress: 'bob@firma.example', type: PST_TO },
            { displayName: 'Nur Name\nCc: x@y', smtpAddress: '', emailAddress: '/O=EX/CN=NN', type: PST_CC },
            { displayName: '', smtpAddress: 'geheim@firma.example', emailAddress: '', type: PST_BCC },
          ],
          delivered: SUBMITTED,
          body: 'Hallo',
        }),
      ),
    );
    expect(head(eml)).toEqual([
      'From: =?UTF-8?B?TcO8bGxlciwgSGFucw==?= <hans@firma.example>',
      "To: \"Eva 'Chefin' Roth\" <eva@firma.example>, Bob <bob@firma.example>",
      'Cc: "Nur Name Cc: x@y"',
      'Bcc: <geheim@firma.example>',
      'Subject: =?UTF-8?B?R3LDvMOfZSBCY2M6IGFsbGVAZXZpbC5leGFtcGxl?=',
      'Date: Wed, 04 Mar 2026 09:30:00 +0000',
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset=utf-8',
      'Content-Transfer-Encoding: base64',
    ]);
    const parsed = parseEml(eml);
    expect(parsed.subject).toBe('Grüße Bcc: alle@evil.example');
    expect(parsed.from).toEqual({ name: 'Müller, Hans', address: 'hans@firma.example' });
  });

  it.each<[string, FakeMessage, string]>([
    ['no sender at all', { senderName: '', senderEmailAddress: '' }, 'From: Unbekannt'],
    ['an Exchange sender without SMTP address', { senderName: 'Hans', senderEmailAddress: '/O=FIRMA/CN=HANS', senderAddrType: 'EX' }, 'From: Hans'],
    ['display-to only', { senderName: 'A', senderEmailAddress: 'a@b.example', displayTo: 'Team Vertrieb; Eva' }, 'To: Team Vertrieb; Eva'],
    ['a date from 1970 and the creation time', { senderEmailAddress: 'a@b.example', submitted: new Date(1000), created: SUBMITTED }, 'Date: Wed, 04 Mar 2026 09:30:00 +0000'],
  ])('%s', (_, fields, line) => {
    expect(head(text(pstMessageToEml(message(fields))))).toContain(line);
  });

  it('puts an attached message in as a nested .eml and files by name, type and content id', () => {
    const inner = { subject: 'Re: Vertrag: "final"?', senderEmailAddress: 'x@firma.example', messageId: '<inner@firma.example>', body: 'Innen' };
    const picture = new Uint8Array(300).map((_, i) => i % 256);
    const eml = pstMessageToEml(
      message({
        senderEmailAddress: 'a@firma.example',
        html: '<img src="cid:bild1">',
        attachments: [
          { message: inner },
          { name: 'Bild "1"\r\n.png', mimeTag: 'image/png', contentId: '<bild1>', data: picture },
          { shortName: 'KURZ.TXT', mimeTag: 'text/plain\r\nX-Evil: 1', data: 'kurz' },
          { data: 'ohne Namen' },
          { name: 'kaputt.bin', broken: true },
        ],
      }),
    );
    const raw = bytesToBinary(eml);
    expect(raw).toMatch(/^Content-Type: multipart\/mixed; boundary="----=_qvl_[0-9a-z]{16}"\r$/m);
    expect(raw.split('\r\n').every((line) => line.length <= 998)).toBe(true);
    expect(raw.split('\r\n').filter((line) => /^[A-Za-z0-9+/=]{60,}$/.test(line)).every((line) => line.length <= 76)).toBe(true);
    expect(raw).not.toMatch(/^X-Evil/m);
    const parsed = parseEml(eml);
    expect(parsed.attachments.map((a) => [a.name, a.contentType, a.contentId ?? ''])).toEqual([
      ["Re_ Vertrag_ _final__.eml", 'application/octet-stream', ''],
      ["Bild '1' .png", 'image/png', 'bild1'],
      ['KURZ.TXT', 'application/octet-stream', ''],
      ['Anhang-4', 'application/octet-stream', ''],
    ]);
    expect(parsed.attachments[1]!.bytes).toEqual(picture);
    const nested = parseEml(parsed.attachments[0]!.bytes);
    expect([nested.messageId, nested.text]).toEqual(['<inner@firma.example>', 'Innen']);
  });
});
