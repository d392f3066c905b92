// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { GmailConnector, GmailError } from './connector.ts';
import { FAKE_GMAIL_ROOT, FakeGmail, b64url, decodeRaw, gmailError } from './testing/fakeGmail.ts';

const account = { id: 'g1', kind: 'gmail', displayName: 'Jana Kühn', address: 'me@example.com' };

function folder(labelId: string, name = labelId): MailFolder {
  return { id: 'g1:' + labelId, accountId: 'g1', remoteId: labelId, name, role: 'other', unreadCount: 0, totalCount: 0 };
}

function setup(): { gmail: FakeGmail; connector: GmailConnector; tokens: string[] } {
  const gmail = new FakeGmail();
  const tokens: string[] = [];
  const connector = new GmailConnector(
    account,
    async (options) => {
      const token = options?.fresh ? 'good-token' : tokens.shift() ?? 'good-token';
      return token;
    },
    gmail.fetch,
  );
  return { gmail, connector, tokens };
}


beforeEach(() => {
  resetEndpoints();
  setEndpointForTest('gmailApi', FAKE_GMAIL_ROOT);
});

describe('GmailConnector folders', () => {
  it('shows system labels by their German names first and nests user labels under an existing parent', async () => {
    const { gmail, connector } = setup();
    const kunden = gmail.addLabel('Kunden');
    const alpha = gmail.addLabel('Kunden/Alpha');
    gmail.addLabel('Kunden/Beta/Eins');
    gmail.addLabel('Ärger');
    gmail.addLabel('Zoo');
    gmail.addMessage({ labelIds: ['INBOX', 'UNREAD'] });
    gmail.addMessage({ labelIds: ['INBOX'] });
    const folders = await connector.listFolders();
    expect(folders.map((f) => [f.name, f.role, f.parentId ?? null])).toEqual([
      ['Posteingang', 'inbox', null],
      ['Gesendete Elemente', 'sent', null],
      ['Entwürfe', 'drafts', null],
      ['Spam', 'junk', null],
      ['Papierkorb', 'trash', null],
      ['Alpha', 'other', 'g1:' + kunden],
      ['Ärger', 'other', null],
      ['Kunden', 'other', null],
      ['Kunden/Beta/Eins', 'other', null],
      ['Zoo', 'other', null],
    ]);
    expect(folders[0]).toMatchObject({ unreadCount: 1, totalCount: 2 });
    expect(folders.find((f) => f.remoteId === alpha)!.id).toBe('g1:' + alpha);
  });

  it('renames, moves and deletes a label together with the labels below it', async () => {
    const { gmail, connector } = setup();
    const kunden = gmail.addLabel('Kunden');
    gmail.addLabel('Kunden/Alpha');
    gmail.addLabel('Kunden/Alpha/2026');
    gmail.addLabel('Kundendienst');
    const archiv = gmail.addLabel('Archiv');
    await connector.listFolders();
    const names = (): string[] => gmail.labels.filter((l) => l.type === 'user').map((l) => l.name);

    expect(await connector.renameFolder(folder(kunden, 'Kunden'), 'Clients')).toMatchObject({ name: 'Clients' });
    expect(names()).toEqual(['Clients', 'Clients/Alpha', 'Clients/Alpha/2026', 'Kundendienst', 'Archiv']);

    const moved = await connector.moveFolder(folder(kunden, 'Clients'), folder(archiv, 'Archiv'));
    expect(moved).toMatchObject({ name: 'Clients', parentId: 'g1:' + archiv });
    expect(names()).toEqual(['Archiv/Clients', 'Archiv/Clients/Alpha', 'Archiv/Clients/Alpha/2026', 'Kundendienst', 'Archiv']);
    const top = await connector.moveFolder(folder(kunden, 'Clients'), folder('INBOX'));
    expect(top.parentId).toBeUndefined();
    expect(names()).toContain('Clients/Alpha');

    const created = await connector.createFolder('Neu', folder(kunden, 'Clients'));
    expect(created).toMatchObject({ name: 'Neu', parentId: 'g1:' + kunden, role: 'other' });
    expect(names()).toContain('Clients/Neu');
    expect((await connector.createFolder('Oben', folder('INBOX'))).parentId).toBeUndefined();

    await connector.deleteFolder(folder(kunden, 'Clients'));
    expect(names()).toEqual(['Kundendienst', 'Archiv', 'Oben']);
  });
});

describe('GmailConnector sync', () => {
  it('delivers the newest 500 of a large label and continues from the history id taken first', async () => {
    const { gmail, connector } = setup();
    for (let i = 0; i < 1200; i++) gmail.addMessage({ labelIds: ['INBOX'], internalDate: 1_700_000_000_000 + i * 1000 });
    const profileHistory = String(gmail.historyId);
    const full = await connector.delta(folder('INBOX'));
    expect(full.upserted).toHaveLength(500);
    expect(full.nextToken).toBe(profileHistory);
    expect(full.upserted[0]!.receivedAt).toBe(new Date(1_700_000_000_000 + 1199 * 1000).toISOString());
    expect(gmail.log.filter((r) => r.path.startsWith('/messages?')).length).toBe(5);

    const fresh = gmail.addMessage({ labelIds: ['INBOX', 'UNREAD'] });
    const next = await connector.delta(folder('INBOX'), full.nextToken);
    expect(next.upserted.map((m) => m.remoteId)).toEqual([fresh.id]);
    expect(next.upserted[0]!.isRead).toBe(false);
    expect(next.nextToken).toBe(String(gmail.historyId));
  });

  it('maps history records onto the folder being synced', async () => {
    const { gmail, connector } = setup();
    const kept = gmail.addMessage({ labelIds: ['INBOX'] });
    const archived = gmail.addMessage({ labelIds: ['INBOX'] });
    const gone = gmail.addMessage({ labelIds: ['INBOX'] });
    const other = gmail.addMessage({ labelIds: ['SENT'] });
    const token = String(gmail.historyId);
    gmail.relabel(archived.id, [], ['INBOX']);
    gmail.relabel(kept.id, ['STARRED'], []);
    gmail.relabel(other.id, ['IMPORTANT'], []);
    gmail.deleteMessage(gone.id);
    const inbox = await connector.delta(folder('INBOX'), token);
    expect(inbox.upserted.map((m) => [m.remoteId, m.isFlagged])).toEqual([[kept.id, true]]);
    expect(inbox.removedRemoteIds.sort()).toEqual([archived.id, gone.id].sort());
    const sent = await connector.delta(folder('SENT'), token);
    expect(sent.upserted.map((m) => m.remoteId)).toEqual([other.id]);
    expect(sent.removedRemoteIds).toEqual([]);
  });

  it('falls back to a full sync when the history id is too old, marked restarted only when the listing is complete', async () => {
    const { gmail, connector } = setup();
    const m = gmail.addMessage({ labelIds: ['INBOX'] });
    gmail.oldestHistory = gmail.historyId;
    const delta = await connector.delta(folder('INBOX'), '5');
    expect(delta.upserted.map((x) => x.remoteId)).toEqual([m.id]);
    expect(delta.nextToken).toBe(String(gmail.historyId));
    expect(delta.restarted).toBe(true);
    // The first listing of a folder starts from nothing: nothing to reconcile.
    expect((await connector.delta(folder('INBOX'))).restarted).toBeUndefined();
    // Cut at 500, older mail that still exists is missing from the listing.
    for (let i = 0; i < 520; i++) gmail.addMessage({ labelIds: ['SENT'] });
    gmail.oldestHistory = gmail.historyId;
    const large = await connector.delta(folder('SENT'), '5');
    expect(large.upserted).toHaveLength(500);
    expect(large.restarted).toBeUndefined();
  });

  it('maps metadata: subject, addresses, entities, signals and attachments', async () => {
    const { gmail, connector } = setup();
    gmail.addMessage({
      id: 'm1',
      labelIds: ['INBOX', 'CATEGORY_PROMOTIONS', 'STARRED'],
      snippet: 'Tom &amp; Jerry &#39;n&#39; &quot;mehr&quot;',
      headers: { Subject: '  ', From: '"Muster, Max" <max@b.de>', To: 'a@b.de, Bea <bea@b.de>', 'List-Id': '<news.b.de>', 'Message-ID': '<m1@b.de>' },
      payload: { mimeType: 'multipart/mixed', body: { size: 0 } },
    });
    const [row] = (await connector.delta(folder('INBOX'))).upserted;
    expect(row).toMatchObject({
      id: 'g1:m1',
      folderId: 'g1:INBOX',
      subject: '(kein Betreff)',
      from: { name: 'Muster, Max', address: 'max@b.de' },
      to: [{ name: 'a@b.de', address: 'a@b.de' }, { name: 'Bea', address: 'bea@b.de' }],
      preview: 'Tom & Jerry \'n\' "mehr"',
      isFlagged: true,
      isRead: true,
      hasAttachments: true,
      internetMessageId: '<m1@b.de>',
      classSignals: { gmail: 'promotions', listId: '<news.b.de>' },
    });
    const asked = gmail.log.find((r) => r.path.startsWith('/messages/m1?'))!.path;
    expect(asked).toContain('format=metadata&metadataHeaders=From&metadataHeaders=To');
    expect(asked).toContain('metadataHeaders=X-CSA-Complaints&metadataHeaders=X-Mailer');
  });
});

describe('GmailConnector messages', () => {
  it('reads the HTML body, the attachments and their bytes from the payload tree', async () => {
    const { gmail, connector } = setup();
    gmail.attachments.set('att-pdf', b64url('PDFDATA'));
    gmail.addMessage({
      id: 'm2',
      labelIds: ['INBOX'],
      headers: { Subject: 's', References: '<a@x> <b@x>', 'Authentication-Results': 'mx; spf=pass; dkim=fail' },
      payload: {
        mimeType: 'multipart/mixed',
        body: { size: 0 },
        parts: [
          {
            mimeType: 'multipart/related',
            body: { size: 0 },
            parts: [
              { mimeType: 'multipart/alternative', body: { size: 0 }, parts: [
                { mimeType: 'text/plain', body: { size: 4, data: b64url('Text') } },
                { mimeType: 'text/html', body: { size: 9, data: b64url('<p>Grüß</p>') } },
              ] },
              { mimeType: 'image/png', filename: '', headers: [{ name: 'Content-ID', value: '<logo@x>' }], body: { size: 3, attachmentId: 'att-img' } },
            ],
          },
          { mimeType: 'text/html', filename: 'seite.html', body: { size: 5, data: b64url('<b>x</b>'), attachmentId: 'att-html' } },
          { mimeType: 'application/pdf', filename: 'a.pdf', headers: [{ name: 'Content-Disposition', value: 'attachment' }], body: { size: 7, attachmentId: 'att-pdf' } },
        ],
      },
    });
    const message = { id: 'g1:m2', remoteId: 'm2' } as MailMessage;
    expect(await connector.getBody(message)).toMatchObject({
      messageId: 'g1:m2',
      contentType: 'html',
      content: '<p>Grüß</p>',
      references: '<a@x> <b@x>',
      auth: { spf: 'pass', dkim: 'fail' },
    });
    const list = await connector.listAttachments(message);
    expect(list).toEqual([
      { id: 'att-img', name: 'logo', contentType: 'image/png', size: 3, isInline: true, contentId: 'logo@x' },
      { id: 'att-html', name: 'seite.html', contentType: 'text/html', size: 5, isInline: false },
      { id: 'att-pdf', name: 'a.pdf', contentType: 'application/pdf', size: 7, isInline: false },
    ]);
    expect(new TextDecoder().decode(await connector.getAttachment(message, list[2]!))).toBe('PDFDATA');
  });

  it.each([
    ['UTF-8 without charset', [], b64url('Grüße'), 'Grüße'],
    ['ISO-8859-1', [{ name: 'Content-Type', value: 'text/plain; charset="ISO-8859-1"' }], b64url(Uint8Array.of(0x47, 0x72, 0xfc, 0xdf, 0x65)), 'Grüße'],
    ['an unknown charset', [{ name: 'Content-Type', value: 'text/plain; charset=x-unknown' }], b64url('Grüße'), 'Grüße'],
  ])('decodes a text body in %s', async (_name, headers, data, expected) => {
    const { gmail, connector } = setup();
    gmail.addMessage({ id: 'c1', labelIds: ['INBOX'], headers: { Subject: 's' }, payload: { mimeType: 'text/plain', headers, body: { size: 5, data } } });
    expect(await connector.getBody({ id: 'g1:c1', remoteId: 'c1' } as MailMessage)).toMatchObject({ contentType: 'text', content: expected });
  });

  it.each([
    ['read', (c: GmailConnector, m: MailMessage) => c.setRead(m, true), [], ['UNREAD']],
    ['unread', (c: GmailConnector, m: MailMessage) => c.setRead(m, false), ['UNREAD'], []],
    ['flag', (c: GmailConnector, m: MailMessage) => c.setFlag(m, true), ['STARRED'], []],
    ['unflag', (c: GmailConnector, m: MailMessage) => c.setFlag(m, false), [], ['STARRED']],
  ])('%s changes the labels through modify', async (_name, act, add, remove) => {
    const { gmail, connector } = setup();
    gmail.addMessage({ id: 'm3', labelIds: ['INBOX'] });
    await act(connector, { remoteId: 'm3', folderId: 'g1:INBOX' } as MailMessage);
    expect(gmail.log.at(-1)).toEqual({ method: 'POST', path: '/messages/m3/modify', body: { addLabelIds: add, removeLabelIds: remove } });
  });

  it.each([
    ['INBOX', 'TRASH', ['TRASH'], ['/messages/m4/trash']],
    ['TRASH', 'INBOX', ['INBOX'], ['/messages/m4/untrash', '/messages/m4/modify']],
    ['INBOX', 'Label_9', ['Label_9'], ['/messages/m4/modify']],
  ])('move %s -> %s', async (from, to, labels, paths) => {
    const { gmail, connector } = setup();
    gmail.addMessage({ id: 'm4', labelIds: [from] });
    const start = gmail.log.length;
    const id = await connector.move({ remoteId: 'm4', folderId: 'g1:' + from } as MailMessage, folder(to));
    expect(id).toBe('m4');
    expect(gmail.messages.get('m4')!.labelIds).toEqual(labels);
    expect(gmail.log.slice(start).map((r) => r.path)).toEqual(paths);
  });
});

describe('GmailConnector sending and drafts', () => {
  it('sends a reply as raw MIME in the thread, completing the reference from the server', async () => {
    const { gmail, connector } = setup();
    gmail.addMessage({ id: 'orig', threadId: 't1', labelIds: ['INBOX'], headers: { Subject: 'Frage', 'Message-ID': '<o@x.de>', References: '<r1@x.de>' } });
    await connector.send({
      to: [{ name: 'Anna', address: 'anna@example.org' }],
      cc: [],
      bcc: [],
      subject: 'AW: Frage',
      body: 'Antwort',
      requestReadReceipt: true,
      replyTo: { kind: 'reply', accountId: 'g1', messageId: 'orig' },
    });
    const send = gmail.log.find((r) => r.path === '/messages/send')!.body as { raw: string; threadId: string };
    expect(send.threadId).toBe('t1');
    const text = decodeRaw(send.raw);
    expect(text).toContain('From: =?UTF-8?B?SmFuYSBLw7xobg==?= <me@example.com>\r\n');
    expect(text).toContain('\r\nIn-Reply-To: <o@x.de>\r\nReferences: <r1@x.de>\r\n <o@x.de>\r\n');
    expect(text).toContain('\r\nDisposition-Notification-To: me@example.com\r\n');
  });

  it('replaces a draft, creates a new one when the old is gone and sends through the draft', async () => {
    const { gmail, connector } = setup();
    const mail = { to: [], cc: [], bcc: [], subject: 'Entwurf', body: 'eins' };
    const first = await connector.saveDraft(mail);
    expect(await connector.saveDraft({ ...mail, body: 'zwei' }, first)).toBe(first);
    expect(gmail.drafts.size).toBe(1);
    const replaced = await connector.saveDraft(mail, 'r-missing');
    expect(replaced).not.toBe('r-missing');
    expect(gmail.drafts.size).toBe(2);

    // A draft row seen by sync is named by its message id until the listing resolves it.
    const draftMessage = { remoteId: gmail.drafts.get(first)! } as MailMessage;
    const fresh = setup();
    fresh.gmail.drafts.set('r7', 'dm');
    fresh.gmail.addMessage({ id: 'dm', labelIds: ['DRAFT'] });
    expect(fresh.connector.draftIdFor({ remoteId: 'dm' } as MailMessage)).toBe('msg:dm');
    await fresh.connector.send({ ...mail, draftId: 'msg:dm' });
    expect(fresh.gmail.log.filter((r) => r.method !== 'GET').map((r) => r.method + ' ' + r.path)).toEqual(['PUT /drafts/r7', 'POST /drafts/send']);
    expect(connector.draftIdFor(draftMessage)).toBe(first);
    await connector.deleteDraft(first);
    await connector.deleteDraft(first); // already gone: done
    expect(gmail.drafts.has(first)).toBe(false);
  });
});

describe('GmailConnector folder jobs and search', () => {
  it('marks a folder read page by page and stops with the count when a change does not stick', async () => {
    const { gmail, connector } = setup();
    for (let i = 0; i < 3; i++) gmail.addMessage({ labelIds: ['INBOX', 'UNREAD'] });
    const progress: [number, number | undefined][] = [];
    expect(await connector.markFolderRead(folder('INBOX'), { onProgress: (d, t) => progress.push([d, t]) })).toBe(3);
    expect(progress).toEqual([[0, 3], [3, 3]]);

    for (let i = 0; i < 2; i++) gmail.addMessage({ labelIds: ['Label_x', 'UNREAD'] });
    gmail.stuck.add('Label_x');
    await expect(connector.markFolderRead(folder('Label_x'), {})).rejects.toThrow(
      '2 Mails konnten nicht bearbeitet werden (2 erledigt).',
    );
    const controller = new AbortController();
    controller.abort();
    await expect(connector.moveFolderContents(folder('INBOX'), folder('SPAM'), { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortedError', done: 0 });
    expect(await connector.moveFolderContents(folder('INBOX'), folder('INBOX'), {})).toBe(0);
    expect(await connector.moveFolderContents(folder('INBOX'), folder('Label_y'), {})).toBe(3);
    expect(gmail.log.at(-1)!.path).toBe('/messages?labelIds=INBOX&maxResults=500');
    expect(gmail.log.at(-2)!.body).toMatchObject({ addLabelIds: ['Label_y'], removeLabelIds: ['INBOX'] });
  });

  it('searches with day bounds and files each hit under its label', async () => {
    const { gmail, connector } = setup();
    gmail.addMessage({ id: 's1', labelIds: ['Label_3', 'SENT'], headers: { Subject: 'Rechnung März' } });
    gmail.addMessage({ id: 's2', labelIds: ['Label_3'], headers: { Subject: 'Rechnung April' } });
    gmail.addMessage({ id: 's3', labelIds: ['IMPORTANT'], headers: { Subject: 'Rechnung Mai' } });
    const hits = await connector.search('Rechnung', { after: '2026-03-01' });
    expect(Object.fromEntries(hits.map((m) => [m.remoteId, m.folderId]))).toEqual({ s1: 'g1:SENT', s2: 'g1:Label_3', s3: 'g1:INBOX' });
    const seconds = Math.floor(new Date(2026, 2, 1).getTime() / 1000);
    expect(gmail.log.find((r) => r.path.startsWith('/messages?q='))!.path).toBe(
      '/messages?q=' + encodeURIComponent('Rechnung after:' + seconds) + '&maxResults=50',
    );
  });
});

describe('GmailConnector errors', () => {
  it.each([
    ['429 with Retry-After', () => gmailError(429, 'Rate Limit Exceeded', { 'Retry-After': '7' }), TransientError, 'Gmail antwortet mit 429', 7000],
    ['500', () => gmailError(500, 'Backend Error'), TransientError, 'Gmail antwortet mit 500', undefined],
    ['400', () => gmailError(400, 'Invalid label'), GmailError, 'Gmail-Fehler 400: {"error":{"code":400', undefined],
  ])('%s', async (_name, answer, kind, text, retryAfterMs) => {
    const { gmail, connector } = setup();
    gmail.failures.push(answer());
    const err = await connector.listFolders().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(kind);
    expect((err as Error).message.startsWith(text)).toBe(true);
    expect((err as TransientError).retryAfterMs).toBe(retryAfterMs);
  });

  it('refuses further requests while throttled, for the whole account', async () => {
    const { gmail, connector } = setup();
    gmail.failures.push(gmailError(429, 'Rate Limit Exceeded', { 'Retry-After': '60' }));
    await expect(connector.listFolders()).rejects.toBeInstanceOf(TransientError);
    const before = gmail.log.length;
    const err = (await connector.delta(folder('INBOX')).catch((e: unknown) => e)) as TransientError;
    expect(err).toBeInstanceOf(TransientError);
    expect(err.message).toBe('Gmail antwortet mit 429');
    expect(err.retryAfterMs).toBeGreaterThan(50_000);
    expect(gmail.log.length).toBe(before);
  });

  it('turns a failing token request into a TransientError and replaces a refused token once', async () => {
    const gmail = new FakeGmail();
    const failing = new GmailConnector(account, () => Promise.reject(new Error('offline')), gmail.fetch);
    await expect(failing.listFolders()).rejects.toMatchObject({ name: 'TransientError', message: 'Netzwerkfehler: offline' });
    expect(gmail.log).toHaveLength(0);

    const { gmail: g2, connector, tokens } = setup();
    tokens.push('revoked-token');
    expect(await connector.listFolders()).toHaveLength(5);
    expect(g2.log[0]!.path).toBe('/labels');
    expect(g2.log[1]!.path).toBe('/labels');
    g2.tokens.clear();
    await expect(connector.listFolders()).rejects.toMatchObject({ name: 'GmailError', status: 401 });
  });
});
