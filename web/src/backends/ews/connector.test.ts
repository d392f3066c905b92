// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { AbortedError, NotFoundError, TransientError, UnsupportedError, errorText } from '../../core/errors.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { EwsConnector } from './connector.ts';
import { EWS_FALLBACK_VERSION, EwsError } from './service.ts';
import { FakeMailbox, type FakeItem } from './testing/fakeMailbox.ts';
import { fakeService } from './testing/fakeService.ts';
import { xmlChild, xmlFind, type XmlElement } from './xml.ts';

const ACCOUNT = { id: 'ews-anna@firma.example', kind: 'ews' as const, displayName: 'Anna Muster', address: 'anna@firma.example' };

let fake: FakeMailbox;
let connector: EwsConnector;

beforeEach(() => {
  fake = new FakeMailbox();
  connector = new EwsConnector(ACCOUNT, fakeService(fake));
});

const inbox = (): MailFolder => ({ id: ACCOUNT.id + ':F-inbox', accountId: ACCOUNT.id, remoteId: 'F-inbox', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 });
const folderRow = (remoteId: string, extra: Partial<MailFolder> = {}): MailFolder => ({ ...inbox(), id: ACCOUNT.id + ':' + remoteId, remoteId, role: 'other', name: remoteId, ...extra });
const row = (item: FakeItem): MailMessage =>
  ({ id: ACCOUNT.id + ':' + item.id, accountId: ACCOUNT.id, remoteId: item.id, folderId: ACCOUNT.id + ':' + item.folderId }) as MailMessage;
const changeCount = (request: XmlElement) => xmlChild(request, 'ItemChanges')?.children.length;

describe('folders', () => {
  it('roles from the distinguished folders, archive only at the top, hidden classes and other kinds left out, role order', async () => {
    fake.addFolder({ id: 'F-arch', name: ' Archiv ' });
    fake.addFolder({ id: 'F-sub', name: 'Archiv', parentId: 'F-inbox' });
    fake.addFolder({ id: 'F-home', name: 'Startseite', folderClass: 'IPF.Note.OutlookHomepage' });
    fake.addFolder({ id: 'F-zeta', name: 'Zeta', folderClass: '' });
    fake.addFolder({ id: 'F-aepfel', name: 'Äpfel', folderClass: 'IPF.Note.Custom' });
    fake.addItem({ folderId: 'F-inbox' });
    const { folders, states } = await connector.folderStates();
    expect(folders.map((f) => [f.remoteId, f.role, f.parentId ?? null])).toEqual([
      ['F-inbox', 'inbox', null],
      ['F-sent', 'sent', null],
      ['F-drafts', 'drafts', null],
      ['F-arch', 'archive', null],
      ['F-trash', 'trash', null],
      ['F-junk', 'junk', null],
      ['F-aepfel', 'other', null],
      ['F-sub', 'other', ACCOUNT.id + ':F-inbox'],
      ['F-zeta', 'other', null],
    ]);
    expect(folders[0]).toMatchObject({ name: 'Posteingang', totalCount: 1, unreadCount: 1 });
    expect(states[ACCOUNT.id + ':F-inbox']).toEqual({ fingerprint: '1/1/2024-05-01T10:00:00Z', exact: false });
    expect(connector.rootId).toBe('F-root');
  });

  it('pages FindFolder by 500 from the offset read so far', async () => {
    for (let i = 0; i < 620; i++) fake.addFolder({ name: 'Ordner ' + i });
    const folders = await connector.listFolders();
    expect(folders).toHaveLength(625);
    expect(fake.requestsOf('FindFolder').map((r) => xmlChild(r.element, 'IndexedPageFolderView')?.attrs.Offset)).toEqual(['0', '500']);
  });

  it('a shared mailbox names its address on every distinguished folder', async () => {
    const shared = new EwsConnector({ ...ACCOUNT, id: 'ews-shared-team' }, connector.service, { mailbox: 'team@firma.example' });
    await shared.listFolders();
    const ids = fake.requestsOf('GetFolder')[0]!.element;
    const refs = xmlChild(ids, 'FolderIds')!.children;
    expect(refs.map((r) => xmlFind(r, 'EmailAddress')?.text)).toEqual(Array(6).fill('team@firma.example'));
  });
});

describe('delta', () => {
  it('450 items: three SyncFolderItems pages and five GetItem chunks; the state comes back', async () => {
    for (let i = 0; i < 450; i++) fake.addItem({ folderId: 'F-inbox' });
    const delta = await connector.delta(inbox());
    expect(delta.upserted).toHaveLength(450);
    expect(delta.removedRemoteIds).toEqual([]);
    expect(delta.restarted).toBeUndefined();
    const syncs = fake.requestsOf('SyncFolderItems');
    expect(syncs).toHaveLength(3);
    expect(syncs.map((s) => xmlChild(s.element, 'MaxChangesReturned')?.text)).toEqual(['200', '200', '200']);
    expect(xmlChild(syncs[0]!.element, 'SyncState')).toBeUndefined();
    expect(fake.requestsOf('GetItem').map((r) => xmlChild(r.element, 'ItemIds')?.children.length)).toEqual([100, 100, 100, 100, 50]);

    fake.requests.length = 0;
    const again = await connector.delta(inbox(), delta.nextToken);
    expect(again.upserted).toEqual([]);
    expect(xmlChild(fake.requestsOf('SyncFolderItems')[0]!.element, 'SyncState')?.text).toBe(delta.nextToken);
  });

  it.each([
    ['create then delete', (f: FakeMailbox, id: string) => (f.relocate(id, 'F-inbox'), f.relocate(id, 'F-trash')), { upserted: 0, removed: 1 }],
    ['delete then create', (f: FakeMailbox, id: string) => (f.removeItem(id), f.addItem({ id, folderId: 'F-inbox' })), { upserted: 1, removed: 0 }],
  ])('%s within one delta reports only the last', async (_name, act, expected) => {
    const item = fake.addItem({ folderId: 'F-inbox' });
    if (expected.removed === 1) fake.relocate(item.id, 'F-trash');
    const { nextToken } = await connector.delta(inbox());
    act(fake, item.id);
    const delta = await connector.delta(inbox(), nextToken);
    expect(delta.upserted.map((m) => m.remoteId)).toEqual(expected.upserted ? [item.id] : []);
    expect(delta.removedRemoteIds).toEqual(expected.removed ? [item.id] : []);
  });

  it('a refused state starts the folder over: every item, a new state, no removals', async () => {
    const kept = fake.addItem({ folderId: 'F-inbox' });
    const gone = fake.addItem({ folderId: 'F-inbox' });
    const { nextToken } = await connector.delta(inbox());
    fake.removeItem(gone.id);
    fake.addItem({ folderId: 'F-inbox' });
    fake.expireSyncStates();
    const delta = await connector.delta(inbox(), nextToken);
    expect(delta.restarted).toBe(true);
    expect(delta.upserted.map((m) => m.remoteId)).toEqual([kept.id, expect.any(String)]);
    expect(delta.removedRemoteIds).toEqual([]);
    expect(delta.nextToken).not.toBe(nextToken);
  });

  it('maps the full shape; after a refusal reads lean for good', async () => {
    fake.addItem({
      folderId: 'F-inbox',
      fields: { Subject: 'Rechnung', DateTimeReceived: '2024-05-02T09:00:00Z', IsRead: 'true', HasAttachments: 'true', Importance: 'High', Preview: ' Hallo ', InternetMessageId: ' <a@b> ' },
      from: { name: 'Bert', address: 'bert@x.example' },
      to: [{ name: 'Anna', address: 'anna@firma.example' }],
      categories: ['Rot', ''],
      props: { 0x1090: '2', 0x1081: '103', 0x1082: '2024-05-02T10:00:00Z' },
      headers: { 'list-id': '<news.x.example>' },
    });
    const [message] = (await connector.delta(inbox())).upserted;
    expect(message).toMatchObject({
      subject: 'Rechnung',
      folderId: ACCOUNT.id + ':F-inbox',
      conversationId: '<a@b>',
      internetMessageId: '<a@b>',
      from: { name: 'Bert', address: 'bert@x.example' },
      isRead: true,
      isFlagged: true,
      hasAttachments: true,
      importance: 'high',
      preview: 'Hallo',
      categories: ['Rot'],
      lastVerb: 'replyAll',
      lastVerbAt: '2024-05-02T10:00:00Z',
    });
    expect(message!.classSignals).toBeDefined();

    fake.refuseFullShape = true;
    fake.addItem({ folderId: 'F-inbox' });
    const lean = await connector.delta(inbox());
    expect(lean.upserted).toHaveLength(2);
    expect(connector.lean).toBe(true);
    fake.refuseFullShape = false;
    fake.requests.length = 0;
    await connector.delta(inbox());
    const shape = xmlFind(fake.requestsOf('GetItem')[0]!.element, 'AdditionalProperties')!;
    expect(shape.children.some((c) => c.attrs.FieldURI === 'item:Preview')).toBe(false);
  });

  it('a busy server is a TransientError with its back-off', async () => {
    fake.busy = 1;
    const error = await connector.delta(inbox()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransientError);
    expect((error as TransientError).retryAfterMs).toBe(1200);
  });
});

describe('reading', () => {
  it('attachments: an attached mail becomes .eml of message/rfc822, a name ending in .EML stays; bytes decode', async () => {
    const item = fake.addItem({
      folderId: 'F-inbox',
      attachments: [
        { id: 'A1', name: 'Rechnung', kind: 'ItemAttachment', content: btoa('Subject: x\r\n\r\ny') },
        { id: 'A2', name: 'Alt.EML', kind: 'ItemAttachment', content: '' },
        { id: 'A3', name: ' ', kind: 'FileAttachment', content: 'aGFs\nbG8=' },
      ],
    });
    const list = await connector.listAttachments(row(item));
    expect(list.map((a) => [a.name, a.contentType])).toEqual([
      ['Rechnung.eml', 'message/rfc822'],
      ['Alt.EML', 'message/rfc822'],
      ['Anhang', 'application/octet-stream'],
    ]);
    expect(new TextDecoder().decode(await connector.getAttachment(row(item), list[2]!))).toBe('hallo');
    expect(new TextDecoder().decode(await connector.getAttachment(row(item), list[0]!))).toContain('Subject: x');
    fake.opGetAttachment = () =>
      '<m:ResponseMessages><m:GetAttachmentResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode><m:Attachments><t:FileAttachment><t:Name>x</t:Name></t:FileAttachment></m:Attachments></m:GetAttachmentResponseMessage></m:ResponseMessages>';
    const empty = await connector.getAttachment(row(item), list[2]!).catch((e: unknown) => e);
    expect(empty).toBeInstanceOf(NotFoundError);
    expect(errorText(empty).text).toBe('Anhang ohne Inhalt');
  });

  it('body with its headers; a vanished item and missing MIME content have their errors', async () => {
    const item = fake.addItem({
      folderId: 'F-inbox',
      body: { type: 'HTML', text: '<p>Hi</p>' },
      headers: { 'List-Unsubscribe': '<https://x.example/u>', References: '<r@x>' },
    });
    const body = await connector.getBody(row(item));
    expect(body).toMatchObject({ messageId: ACCOUNT.id + ':' + item.id, contentType: 'html', content: '<p>Hi</p>', references: '<r@x>', unsubscribe: { url: 'https://x.example/u' } });
    const raw = await connector.getRawMessage(row(item)).catch((e: unknown) => e);
    expect(raw).toBeInstanceOf(NotFoundError);
    expect(errorText(raw).text).toBe('Mail ohne MIME-Inhalt');
    fake.removeItem(item.id);
    await expect(connector.getBody(row(item))).rejects.toBeInstanceOf(NotFoundError);
  });
});

describe('changes', () => {
  it('a batch of 2 moves to A, 1 to B and 3 flags is MoveItem, MoveItem, UpdateItem with 3 changes', async () => {
    const a = fake.addFolder({ name: 'A' });
    const b = fake.addFolder({ name: 'B' });
    const items = Array.from({ length: 6 }, () => fake.addItem({ folderId: 'F-inbox' }));
    fake.requests.length = 0;
    const results = await connector.executeBatch([
      { kind: 'move', message: row(items[0]!), destination: folderRow(a.id) },
      { kind: 'setFlag', message: row(items[3]!), isFlagged: true },
      { kind: 'move', message: row(items[1]!), destination: folderRow(b.id) },
      { kind: 'setFlag', message: row(items[4]!), isFlagged: true },
      { kind: 'move', message: row(items[2]!), destination: folderRow(a.id) },
      { kind: 'setFlag', message: row(items[5]!), isFlagged: false },
    ]);
    expect(fake.requests.map((r) => r.operation)).toEqual(['MoveItem', 'MoveItem', 'UpdateItem']);
    expect(xmlFind(fake.requests[0]!.element, 'FolderId')?.attrs.Id).toBe(a.id);
    expect(xmlChild(fake.requests[0]!.element, 'ItemIds')?.children.map((c) => c.attrs.Id)).toEqual([items[0]!.id, items[2]!.id]);
    expect(changeCount(fake.requests[2]!.element)).toBe(3);
    expect(results.every((r) => r.ok)).toBe(true);
    expect(results[0]).toEqual({ ok: true, newRemoteId: items[0]!.id });
    expect(fake.items.get(items[3]!.id)!.props?.[0x1090]).toBe('2');
  });

  it('SuppressReadReceipts only while the version is Exchange2013', async () => {
    const item = fake.addItem({ folderId: 'F-inbox' });
    await connector.setRead(row(item), true);
    expect(fake.requestsOf('UpdateItem')[0]!.element.attrs.SuppressReadReceipts).toBe('true');
    fake.refuseVersion = 'Exchange2013_SP1';
    await connector.setRead(row(item), false);
    expect(connector.service.version).toBe(EWS_FALLBACK_VERSION);
    expect(fake.requestsOf('UpdateItem').map((r) => r.element.attrs.SuppressReadReceipts)).toEqual(['true', 'true', undefined]);
    expect(fake.items.get(item.id)!.fields.IsRead).toBe('false');
  });

  it('markFolderRead works in passes and stops with the first error when nothing succeeds', async () => {
    for (let i = 0; i < 130; i++) fake.addItem({ folderId: 'F-inbox' });
    const progress: [number, number | undefined][] = [];
    expect(await connector.markFolderRead(inbox(), { onProgress: (done, total) => progress.push([done, total]) })).toBe(130);
    expect(progress).toEqual([[0, undefined], [100, 100], [130, 130]]);

    fake.addItem({ folderId: 'F-inbox' });
    const failing = new EwsConnector(ACCOUNT, connector.service);
    const original = fake.opUpdateItem.bind(fake);
    fake.opUpdateItem = () => '<m:ResponseMessages><m:UpdateItemResponseMessage ResponseClass="Error"><m:MessageText>nein</m:MessageText><m:ResponseCode>ErrorQuotaExceeded</m:ResponseCode></m:UpdateItemResponseMessage></m:ResponseMessages>';
    const error = await failing.markFolderRead(inbox(), {}).catch((e: unknown) => e);
    fake.opUpdateItem = original;
    expect(error).toBeInstanceOf(EwsError);
    expect(errorText(error).text).toBe('Das Postfach ist voll.');
    expect(fake.requestsOf('FindItem').length).toBe(4);
  });

  it('a folder job stops on an aborted signal with the count done', async () => {
    fake.addItem({ folderId: 'F-inbox' });
    const controller = new AbortController();
    controller.abort();
    await expect(connector.moveFolderContents(inbox(), folderRow('F-trash'), { signal: controller.signal })).rejects.toBeInstanceOf(AbortedError);
  });

  it('emptyFolder: HardDelete without sub-folders; a schema problem is UnsupportedError', async () => {
    fake.addItem({ folderId: 'F-inbox' });
    expect(await connector.emptyFolder(inbox(), {})).toBe(0);
    expect(fake.inFolder('F-inbox')).toEqual([]);
    expect(fake.requestsOf('EmptyFolder')[0]!.element.attrs).toEqual({ DeleteType: 'HardDelete', DeleteSubFolders: 'false' });
    fake.opEmptyFolder = () => '<m:ResponseMessages><m:EmptyFolderResponseMessage ResponseClass="Error"><m:MessageText>x</m:MessageText><m:ResponseCode>ErrorInvalidOperation</m:ResponseCode></m:EmptyFolderResponseMessage></m:ResponseMessages>';
    await expect(connector.emptyFolder(inbox(), {})).rejects.toEqual(new UnsupportedError('emptyFolder'));
  });
});

describe('search', () => {
  it('QueryString in schema order over inbox, sent and archive; falls back to the restriction', async () => {
    fake.addFolder({ id: 'F-arch', name: 'Archive' });
    fake.addItem({ folderId: 'F-inbox', fields: { Subject: 'Angebot Müller' } });
    fake.addItem({ folderId: 'F-junk', fields: { Subject: 'Angebot Spam' } });
    const hits = await connector.search('  angebot ', {});
    expect(hits.map((m) => m.subject)).toEqual(['Angebot Müller']);
    const find = fake.requestsOf('FindItem')[0]!.element;
    expect(find.children.map((c) => c.name)).toEqual(['ItemShape', 'IndexedPageItemView', 'SortOrder', 'ParentFolderIds', 'QueryString']);
    expect(xmlChild(find, 'ParentFolderIds')!.children.map((c) => c.attrs.Id)).toEqual(['F-inbox', 'F-sent', 'F-arch']);

    fake.requests.length = 0;
    fake.opFindItem = ((original) =>
      function (this: FakeMailbox, element: XmlElement) {
        if (xmlChild(element, 'QueryString')) return '<m:ResponseMessages><m:FindItemResponseMessage ResponseClass="Error"><m:MessageText>x</m:MessageText><m:ResponseCode>ErrorInvalidRequest</m:ResponseCode></m:FindItemResponseMessage></m:ResponseMessages>';
        return original.call(this, element);
      })(fake.opFindItem);
    expect((await connector.search('müller', {})).map((m) => m.subject)).toEqual(['Angebot Müller']);
    expect(fake.requestsOf('FindItem')[1]!.element.children.map((c) => c.name)).toEqual(['ItemShape', 'IndexedPageItemView', 'Restriction', 'SortOrder', 'ParentFolderIds']);
    expect(await connector.search('   ', {})).toEqual([]);
  });
});

describe('sending', () => {
  const mail = (extra: Record<string, unknown> = {}) => ({
    to: [{ name: 'Bert', address: 'bert@x.example' }],
    cc: [],
    bcc: [{ name: 'Geheim', address: 'geheim@x.example' }],
    subject: 'Grüße',
    body: 'Hallo',
    ...extra,
  });

  it('MIME content without Bcc, the Bcc only in BccRecipients, saved to the sent items', async () => {
    await connector.send({ ...mail(), requestReadReceipt: true, inReplyTo: '<orig@x.example>' });
    const [request] = fake.requestsOf('CreateItem');
    expect(request!.element.attrs.MessageDisposition).toBe('SendAndSaveCopy');
    const message = xmlFind(request!.element, 'Message')!;
    expect(message.children.map((c) => c.name)).toEqual(['MimeContent', 'BccRecipients', 'IsReadReceiptRequested']);
    const mime = new TextDecoder().decode(Uint8Array.from(atob(xmlChild(message, 'MimeContent')!.text), (c) => c.charCodeAt(0)));
    expect(mime).toContain('From: "Anna Muster" <anna@firma.example>');
    expect(mime).toContain('In-Reply-To: <orig@x.example>');
    expect(mime).not.toMatch(/geheim/i);
    expect(xmlFind(xmlChild(message, 'BccRecipients'), 'EmailAddress')?.text).toBe('geheim@x.example');
    expect(fake.inFolder('F-sent')).toHaveLength(1);
  });

  it('a recipient with a control character is refused before any request', async () => {
    for (const field of ['to', 'bcc']) {
      const error = await connector.send(mail({ [field]: [{ name: '', address: 'a@x.example\r\nBcc: b@y' }] })).catch((e: unknown) => e);
      expect(errorText(error).text).toBe('Ungültige Adresse: {address}');
    }
    expect(fake.requests).toEqual([]);
  });

  it('saveDraft returns the new id and removes the previous draft', async () => {
    const first = await connector.saveDraft(mail());
    const second = await connector.saveDraft(mail({ subject: 'Zweiter' }), first);
    expect(fake.inFolder('F-drafts').map((i) => i.id)).toEqual([second]);
    fake.opCreateItem = () => '<m:ResponseMessages><m:CreateItemResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode><m:Items/></m:CreateItemResponseMessage></m:ResponseMessages>';
    await expect(connector.saveDraft(mail())).rejects.toMatchObject({ code: 'ErrorEmptyResponse' });
  });

  it.each([
    ['ErrorAccessDenied', 'Kein Zugriff – das Postfach oder der Ordner ist für Sie nicht freigegeben ({code}).'],
    ['ErrorNonExistentMailbox', 'Postfach nicht gefunden ({code}).'],
    ['ErrorSendAsDenied', 'Senden mit dieser Absenderadresse ist nicht erlaubt (Recht „Senden als“ bzw. „Senden im Auftrag“ fehlt).'],
    ['ErrorMessageSizeExceeded', 'Die Mail ist für den Server zu groß.'],
  ])('a send refused with %s has its German text', async (code, text) => {
    fake.opCreateItem = () => `<m:ResponseMessages><m:CreateItemResponseMessage ResponseClass="Error"><m:MessageText>x</m:MessageText><m:ResponseCode>${code}</m:ResponseCode></m:CreateItemResponseMessage></m:ResponseMessages>`;
    expect(errorText(await connector.send(mail()).catch((e: unknown) => e)).text).toBe(text);
  });
});

describe('automatic replies', () => {
  it('"alwaysEnabled" without dates sends now to now + 7 days; the text round-trips as HTML', async () => {
    const before = Date.now();
    await connector.setAutomaticReplies({ status: 'alwaysEnabled', message: 'Bin weg <bis> Montag\nGruß' });
    const sent = xmlChild(fake.requestsOf('SetUserOofSettings')[0]!.element, 'UserOofSettings')!;
    expect(xmlChild(sent, 'OofState')?.text).toBe('Enabled');
    const start = Date.parse(xmlFind(sent, 'StartTime')!.text);
    const end = Date.parse(xmlFind(sent, 'EndTime')!.text);
    expect(start).toBeGreaterThanOrEqual(before - 1000);
    expect(end - start).toBe(7 * 24 * 3600 * 1000);
    expect(fake.oof.internal).toBe('Bin weg &lt;bis&gt; Montag<br>Gruß');
    expect(await connector.getAutomaticReplies()).toEqual({ status: 'alwaysEnabled', message: 'Bin weg <bis> Montag\nGruß' });
  });

  it('scheduled with its dates; managedElsewhere sends nothing', async () => {
    fake.oof = { state: 'Scheduled', internal: '', external: 'Extern', start: '2024-06-01T00:00:00Z', end: '2024-06-08T00:00:00Z' };
    expect(await connector.getAutomaticReplies()).toEqual({ status: 'scheduled', message: 'Extern', start: '2024-06-01T00:00:00Z', end: '2024-06-08T00:00:00Z' });
    fake.requests.length = 0;
    await connector.setAutomaticReplies({ status: 'managedElsewhere', message: '' });
    expect(fake.requests).toEqual([]);
  });
});
