import { describe, expect, it } from 'vitest';
import { NotFoundError } from '../../core/errors.ts';
import type { FolderDelta, MailConnector } from '../../store/connector.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { connectorTransferSource, connectorTransferTarget, type ImapTargetConnector } from './adapters.ts';

const folder = (remoteId: string, name: string, role: MailFolder['role'] = 'other', parent?: string, extra: Partial<MailFolder> = {}): MailFolder => ({
  id: 'a:' + remoteId,
  accountId: 'a',
  remoteId,
  name,
  role,
  unreadCount: 0,
  totalCount: 2,
  ...(parent ? { parentId: 'a:' + parent } : {}),
  ...extra,
});

const row = (id: string, fields: Partial<MailMessage> = {}): MailMessage => ({
  id,
  accountId: 'a',
  remoteId: id,
  folderId: 'a:INBOX',
  conversationId: id,
  subject: id,
  from: { name: '', address: '' },
  to: [],
  cc: [],
  receivedAt: '2026-01-01T00:00:00.000Z',
  preview: '',
  isRead: false,
  isFlagged: false,
  hasAttachments: false,
  ...fields,
});

describe('a mail connector as the source', () => {
  it('builds paths from the parent chain, leaves shared folders out and maps the rows', async () => {
    const folders = [folder('INBOX', 'INBOX', 'inbox'), folder('P', 'Projekte'), folder('P/K', 'Kunde A', 'other', 'P'), folder('shared/bob/X', 'X', 'other', undefined, { shared: { owner: 'bob' } as never })];
    const rows = [
      row('1', { internetMessageId: '<1@x>', isRead: true, lastVerb: 'reply', keywords: ['Kunde'], sizeBytes: 1234, internalDate: '2020-01-01T00:00:00.000Z' }),
      row('2', { lastVerb: 'forward', categories: ['Privat'] }),
    ];
    const connector = {
      listFolders: async () => folders,
      delta: async (): Promise<FolderDelta> => ({ upserted: rows, removedRemoteIds: [], nextToken: 't' }),
      getRawMessage: async (m: MailMessage) => (m.id === '1' ? new Uint8Array([1, 2]) : undefined),
    } as unknown as MailConnector;
    const source = connectorTransferSource(connector, 'A');
    const listed = await source.listFolders();
    expect(listed.map((f) => [f.path.join('/'), f.role, f.total])).toEqual([
      ['INBOX', 'inbox', 2],
      ['Projekte', 'other', 2],
      ['Projekte/Kunde A', 'other', 2],
    ]);
    const { items, cursor } = await source.listItems(listed[0]!);
    expect(cursor).toBeUndefined();
    expect(items).toEqual([
      { id: '1', messageId: '<1@x>', isRead: true, isFlagged: false, isAnswered: true, categories: ['Kunde'], sizeBytes: 1234, receivedAt: '2020-01-01T00:00:00.000Z' },
      { id: '2', isRead: false, isFlagged: false, categories: ['Privat'], receivedAt: '2026-01-01T00:00:00.000Z' },
    ]);
    expect(await source.getRaw(listed[0]!, items[0]!)).toEqual(new Uint8Array([1, 2]));
    await expect(source.getRaw(listed[0]!, items[1]!)).rejects.toBeInstanceOf(NotFoundError);
  });
});

describe('an IMAP mailbox as the target', () => {
  it('maps folders by path, creates below a parent, appends by path and names a folder it does not know', async () => {
    const folders = [folder('INBOX', 'INBOX', 'inbox'), folder('INBOX.Alt', 'Alt', 'other', 'INBOX')];
    const appended: string[] = [];
    const imap: ImapTargetConnector = {
      maxAppendBytes: 1000,
      listFolders: async () => folders,
      createFolder: async (name, parent) => folder((parent ? parent.remoteId + '.' : '') + name, name, 'other', parent?.remoteId),
      listMessageIds: async (f) => (f.remoteId === 'INBOX' ? ['<a@x>'] : []),
      appendRaw: async (f, bytes) => void appended.push(f.remoteId + ':' + bytes.length),
    };
    const target = connectorTransferTarget(imap, 'B');
    expect(target.maxMessageBytes).toBe(1000);
    expect(target.quota).toBeUndefined();
    const listed = await target.listFolders();
    expect(listed).toEqual([
      { path: 'INBOX', name: 'INBOX', role: 'inbox' },
      { path: 'INBOX.Alt', name: 'Alt', role: 'other', parentPath: 'INBOX' },
    ]);
    const made = await target.createFolder('Neu', listed[0]);
    expect(made).toEqual({ path: 'INBOX.Neu', name: 'Neu', role: 'other', parentPath: 'INBOX' });
    await target.append(made, new Uint8Array(5), { seen: true, flagged: false, date: '' });
    expect(appended).toEqual(['INBOX.Neu:5']);
    expect(await target.messageIds(listed[0]!)).toEqual(new Set(['<a@x>']));
    await expect(target.append({ path: 'Weg', name: 'Weg', role: 'other' }, new Uint8Array(1), { seen: false, flagged: false, date: '' })).rejects.toThrow('Zielordner fehlt: Weg');
    expect(connectorTransferTarget({ ...imap, maxAppendBytes: undefined }, 'B').maxMessageBytes).toBe(20_971_520);
  });
});
