// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { NotFoundError, OutcomeUnknownError, TransientError, UnsupportedError } from '../../core/errors.ts';
import { MailEngine } from '../../store/engine.ts';
import { FakeClock, memoryDatabase } from '../../store/testing/index.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { ImapConnector, imapMailAccount } from './connector.ts';
import { startFirstListing } from './firstListing.ts';
import { replyHeaders } from './helpers.ts';
import { parseImapRemoteId } from './ids.ts';
import { TEXT_NO_DRAFTS_FOLDER } from './send.ts';
import { FakeRouteServer } from './testing/fakeRoutes.ts';
import { GatewayError, type MailCredentials, type MailTransport } from './transports.ts';

const ADDRESS = 'anna@firma.example';
const CREDENTIALS: MailCredentials = {
  user: ADDRESS,
  email: ADDRESS,
  name: 'Anna',
  pass: 'geheim',
  imap: { host: 'imap.firma.example', port: 993, secure: true },
  smtp: { host: 'smtp.firma.example', port: 587, secure: false },
};

function setup(server = new FakeRouteServer()) {
  const account = imapMailAccount(ADDRESS, 'Anna');
  const fixedRandom = (n: number) => new Uint8Array(n).fill(0xab);
  const connector = new ImapConnector(account, '', async () => CREDENTIALS, undefined, server.transport(), { random: fixedRandom });
  return { server, connector, account };
}

/** A transport whose every call answers from `answer` (or throws what it returns as an Error). */
function scripted(answer: (route: string, body: Record<string, unknown>) => unknown) {
  const calls: [string, Record<string, unknown>][] = [];
  const transport: MailTransport = {
    kind: 'gateway',
    call: async (route, body) => {
      calls.push([route, body]);
      const value = answer(route, body);
      if (value instanceof Error) throw value;
      return value;
    },
  };
  const connector = new ImapConnector(imapMailAccount(ADDRESS), '', () => CREDENTIALS, undefined, transport, {
    random: (n) => new Uint8Array(n).fill(0x0f),
  });
  return { calls, connector };
}

const FOLDERS = [
  { path: 'INBOX', name: 'Posteingang', role: 'inbox', unread: 0, total: 0 },
  { path: 'Drafts', name: 'Entwürfe', role: 'drafts', unread: 0, total: 0 },
];

function msg(remoteId: string, extra: Partial<MailMessage> = {}): MailMessage {
  return { remoteId, id: 'x:' + remoteId, internetMessageId: undefined, ...extra } as MailMessage;
}

describe('the listing a sign-in started next to its check', () => {
  const early = { folders: [{ ...FOLDERS[0], path: 'INBOX', uidnext: 5, uidvalidity: 1 }] };
  it.each([
    ['is taken by the first listing only', () => Promise.resolve(early), 0, 1, 1],
    ['is read again when it failed', () => Promise.reject(new Error('weg')), 0, 2, 2],
    ['is read again when it is stale', () => Promise.resolve(early), 61_000, 2, 2],
  ] as const)('%s', async (_name, list, age, folderCalls, calls) => {
    const { calls: sent, connector } = scripted((route) => (route === 'imapstatus' ? { folders: FOLDERS } : []));
    startFirstListing(CREDENTIALS, list, Date.now() - age);
    const first = await connector.folderStates();
    await connector.folderStates();
    expect(sent.filter(([route]) => route === 'imapstatus')).toHaveLength(calls);
    expect(first?.folders).toHaveLength(folderCalls);
  });

  it('belongs to its login alone', async () => {
    const { calls: sent, connector } = scripted((route) => (route === 'imapstatus' ? { folders: FOLDERS } : []));
    startFirstListing({ ...CREDENTIALS, user: 'bernd@firma.example' }, () => Promise.resolve(early));
    expect((await connector.folderStates())?.folders).toHaveLength(2);
    expect(sent.filter(([route]) => route === 'imapstatus')).toHaveLength(1);
  });
});

describe('the first INBOX delta a sign-in started next to its check', () => {
  const INBOX = { id: 'x:INBOX', accountId: 'x', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 } as MailFolder;
  const early = { upserted: [{ uid: 7, subject: 'Früh', seen: false }], removed: [], token: 'früh' };
  it.each([
    ['is taken by the first delta of INBOX without a token', () => Promise.resolve(early), INBOX, undefined, 0, 0, 1],
    ['is dropped by a first delta with a token', () => Promise.resolve(early), INBOX, 'alt', 0, 1, 2],
    ['waits while another folder syncs', () => Promise.resolve(early), { ...INBOX, remoteId: 'Archiv' }, undefined, 0, 1, 1],
    ['is read again when it failed', () => Promise.reject(new Error('weg')), INBOX, undefined, 0, 1, 2],
    ['is read again when it is no delta', () => Promise.resolve({ folders: [] }), INBOX, undefined, 0, 1, 2],
    ['is read again when it is stale', () => Promise.resolve(early), INBOX, undefined, 61_000, 1, 2],
  ] as const)('%s', async (_name, inbox, folder, token, age, deltaCalls, afterNext) => {
    const { calls: sent, connector } = scripted((route) => (route === 'delta' ? { upserted: [], removed: [], token: 'neu' } : []));
    startFirstListing(CREDENTIALS, () => Promise.resolve({ folders: FOLDERS }), Date.now() - age, inbox);
    const delta = await connector.delta(folder, token);
    expect(sent.filter(([route]) => route === 'delta')).toHaveLength(deltaCalls);
    expect(delta.nextToken).toBe(deltaCalls === 0 ? 'früh' : 'neu');
    if (deltaCalls === 0) expect(delta.upserted.map((m) => m.subject)).toEqual(['Früh']);
    // Once only: a later tokenless delta of INBOX asks the server unless the early one still waits.
    await connector.delta(INBOX);
    expect(sent.filter(([route]) => route === 'delta')).toHaveLength(afterNext);
  });
});

describe('ImapConnector driven by the sync engine', () => {
  it('syncs folders and mail, replays a flag and a move, and files a sent mail', async () => {
    const { server, connector, account } = setup();
    server.add('INBOX', { subject: 'Willkommen', messageId: '<w@firma.example>', bulk: { 'list-id': 'news <n.example>' } });
    server.add('INBOX', { subject: 'Zweite' });
    const clock = new FakeClock();
    const db = memoryDatabase();
    const engine = new MailEngine(db, new Map([[account.id, connector]]), { now: clock.now, schedule: clock.schedule });

    await engine.syncAll();
    const folders = await db.getFolders();
    expect(folders.map((f) => f.remoteId).sort()).toEqual(['Archive', 'Drafts', 'INBOX', 'Sent', 'Trash']);
    const first = await db.getMessage(`${account.id}:1:INBOX`);
    expect(first).toMatchObject({ subject: 'Willkommen', internetMessageId: '<w@firma.example>', conversationId: '<w@firma.example>' });
    expect(first?.classSignals).toEqual({ listId: 'news <n.example>' });

    await engine.setFlag(first!, true);
    await engine.flushOutbox();
    expect(server.message('INBOX', 1)?.flagged).toBe(true);
    expect(server.callsOf('flag')).toEqual([{ path: 'INBOX', uid: 1, flag: 'flagged', on: true }]);

    const archive = folders.find((f) => f.role === 'archive')!;
    await engine.move((await db.getMessage(`${account.id}:2:INBOX`))!, archive);
    await clock.advance(10_000);
    await engine.flushOutbox();
    expect(server.message('Archive', 1)?.subject).toBe('Zweite');

    server.add('INBOX', { subject: 'Neu angekommen' });
    await engine.syncAll();
    expect((await db.getMessage(`${account.id}:3:INBOX`))?.subject).toBe('Neu angekommen');
    expect(await db.getMessage(`${account.id}:2:INBOX`)).toBeUndefined();

    await engine.enqueue({
      kind: 'send',
      accountId: account.id,
      draft: { to: [{ name: 'Bob', address: 'bob@example.org' }], cc: [], bcc: [], subject: 'Gesendet', body: 'Hallo' },
    });
    await engine.flushOutbox();
    expect(server.sent).toMatchObject([{ subject: 'Gesendet', to: [{ address: 'bob@example.org' }] }]);
    expect(server.callsOf('send')[0]).toMatchObject({ sentPath: 'Sent' });
    expect(server.folders.get('Sent')!.messages.map((m) => m.subject)).toEqual(['Gesendet']);
  });

  it('gives the engine transient, not-found and unsupported errors', async () => {
    const { server, connector } = setup();
    server.fail('delta', { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ECONNREFUSED)', retryAfterMs: 4000 });
    const inbox = { remoteId: 'INBOX' } as MailFolder;
    await expect(connector.delta(inbox)).rejects.toEqual(expect.any(TransientError));
    await expect(connector.getBody(msg('99:INBOX'))).rejects.toEqual(expect.any(NotFoundError));
    const mail = { to: [{ name: '', address: 'bob@example.org' }], cc: [], bcc: [], subject: 'Ungewiss', messageId: '<u@example.org>' };
    server.fail('send', { status: 502, kind: 'unknown', message: 'Versand ungewiss' });
    await expect(connector.send(mail)).rejects.toEqual(expect.any(OutcomeUnknownError));
    expect(await connector.wasSent(mail)).toBe(false);
    await connector.send(mail);
    expect(await connector.wasSent(mail)).toBe(true);
    expect(server.callsOf('send').at(-1)).toMatchObject({ lookup: true, sentPath: 'Sent', mail: { messageId: '<u@example.org>' } });
    expect(server.sent).toHaveLength(1);
    server.unknown.add('markallread');
    await expect(connector.markFolderRead(inbox, {})).rejects.toEqual(expect.any(UnsupportedError));
    server.unknown.add('imapstatus');
    expect(await connector.folderStates()).toBeUndefined();
    expect(await connector.folderStates()).toBeUndefined();
    expect(server.callsOf('imapstatus')).toHaveLength(1);
  });
});

describe('ImapConnector sends whose outcome is unclear and deletes whose answer was lost', () => {
  it('tells an unclear record apart, and sends such a mail again only as a resend', async () => {
    const { server, connector } = setup();
    const mail = { to: [{ name: '', address: 'bob@example.org' }], cc: [], bcc: [], subject: 'Vielleicht', messageId: '<v@example.org>' };
    server.unclear.add('<v@example.org>');
    expect(await connector.wasSent(mail)).toBe('unclear');
    await expect(connector.send(mail)).rejects.toEqual(expect.any(OutcomeUnknownError));
    expect(server.sent).toEqual([]);
    await connector.send(mail, { resend: true });
    expect(server.callsOf('send').at(-1)).toMatchObject({ resend: true, sentPath: 'Sent' });
    expect(server.sent).toHaveLength(1);
    expect(await connector.wasSent(mail)).toBe(true);
    // A plain send carries no resend.
    await connector.send({ ...mail, messageId: '<w@example.org>' });
    expect(server.callsOf('send').at(-1)).not.toHaveProperty('resend');
  });

  it('counts a permanent delete repeated after a lost answer as done, folder by folder', async () => {
    const { server, connector } = setup();
    server.addFolder('Spam');
    const kept = server.add('INBOX', { subject: 'Bleibt' });
    const spam = server.add('Spam', { subject: 'Weg damit' });
    // The INBOX message went with the lost answer; the one in Spam is still there.
    await connector.deletePermanently([msg('4711:INBOX'), msg(`${spam.uid}:Spam`)]);
    expect(server.folders.get('Spam')!.messages).toEqual([]);
    expect(server.folders.get('INBOX')!.messages.map((m) => m.subject)).toEqual([kept.subject]);
    // Other failures still count.
    server.fail('expunge', { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ECONNRESET)' });
    await expect(connector.deletePermanently([msg(`${kept.uid}:INBOX`)])).rejects.toEqual(expect.any(TransientError));
  });
});

describe('ImapConnector routes', () => {
  it.each([
    [{ uid: 77 }, 'Archiv/2024', '77:Archiv/2024'],
    [{ uid: 0 }, 'Archiv', ''],
    [{ uid: null }, 'Archiv', ''],
  ])('maps the move answer %j into %s', async (answer, destination, expected) => {
    const { connector, calls } = scripted(() => answer);
    const moved = await connector.move(msg('5:INBOX', { internetMessageId: ' <m@x.example> ' }), { remoteId: destination } as MailFolder);
    expect(moved).toBe(expected);
    expect(calls[0]).toEqual(['move', { path: 'INBOX', uid: 5, destination, messageId: '<m@x.example>' }]);
  });

  it('parses remote ids at the first colon', () => {
    expect(parseImapRemoteId('12:Projekte:Alt')).toEqual({ uid: 12, path: 'Projekte:Alt' });
    expect(parseImapRemoteId('mid:<a@b>').uid).toBeNaN();
  });

  it('saves drafts under one Message-ID and replaces an old server draft by uid', async () => {
    const { connector, calls } = scripted((route) => (route === 'folders' ? FOLDERS : { uid: 3 }));
    const mail = { to: [], cc: [], bcc: [], subject: 'Entwurf', body: 'x' };
    const id = await connector.saveDraft(mail);
    expect(id).toBe('mid:<draft.' + '0f'.repeat(12) + '@firma.example>');
    await connector.saveDraft({ ...mail, subject: 'Zweiter' }, id);
    await connector.saveDraft(mail, '15:Drafts');
    const saves = calls.filter(([route]) => route === 'savedraft').map(([, body]) => body);
    expect(saves[0]).toMatchObject({ path: 'Drafts', mail: { messageId: id.slice(4) } });
    expect(saves[1]).toMatchObject({ mail: { messageId: id.slice(4), subject: 'Zweiter' } });
    expect(saves[1]).not.toHaveProperty('replaceUid');
    expect(saves[2]).toMatchObject({ replaceUid: 15, replacePath: 'Drafts' });
  });

  it('needs a drafts folder for drafts', async () => {
    const { connector, calls } = scripted((route) => (route === 'folders' ? [FOLDERS[0]] : { ok: true }));
    await expect(connector.saveDraft({ to: [], cc: [], bcc: [], subject: '' })).rejects.toMatchObject({ text: TEXT_NO_DRAFTS_FOLDER });
    await connector.deleteDraft('mid:<draft.ab@firma.example>');
    expect(calls.map(([route]) => route)).toEqual(['folders']);
  });

  it('expunges per folder in order of first appearance', async () => {
    const { connector, calls } = scripted(() => ({ ok: true, count: 1 }));
    await connector.deletePermanently([msg('3:INBOX'), msg('4:Spam'), msg('9:INBOX')]);
    expect(calls).toEqual([
      ['expunge', { path: 'INBOX', uids: [3, 9] }],
      ['expunge', { path: 'Spam', uids: [4] }],
    ]);
  });

  it('keeps the first 4000 characters of references and reads the auth results', async () => {
    const { connector } = scripted(() => ({
      contentType: 'html',
      content: '<p>x</p>',
      references: 'r'.repeat(5000),
      authResults: 'mx.example; SPF = Pass smtp.mailfrom=a; dkim=fail; dmarc=none',
      replyTo: 'Team <Team@Firma.example>, b@c.example',
      listUnsubscribe: '<mailto:ab@n.example>, <https://n.example/ab>',
      listUnsubscribePost: 'List-Unsubscribe=One-Click',
    }));
    const body = await connector.getBody(msg('1:INBOX'));
    expect(body.references).toHaveLength(4000);
    expect(body).toMatchObject({
      messageId: 'x:1:INBOX',
      contentType: 'html',
      auth: { spf: 'pass', dkim: 'fail', dmarc: 'none' },
      replyTo: ['team@firma.example', 'b@c.example'],
      unsubscribe: { url: 'https://n.example/ab', mailto: 'mailto:ab@n.example', oneClick: true },
    });
    expect(body).not.toHaveProperty('authResults');
  });

  it('answers no quota for a zero limit or a gateway without the route', async () => {
    expect(await scripted(() => ({ usedBytes: 10, limitBytes: 0 })).connector.quota()).toBeUndefined();
    expect(await scripted(() => new GatewayError(501, 'nein')).connector.quota()).toBeUndefined();
    expect(await scripted(() => ({ usedBytes: 10, limitBytes: 20 })).connector.quota()).toEqual({ usedBytes: 10, limitBytes: 20 });
  });

  it('searches inbox, sent and archive with the dates widened by a day', async () => {
    const { connector, calls } = scripted((route) =>
      route === 'folders'
        ? [...FOLDERS, { path: 'Archiv', name: 'Archiv', role: 'archive' }]
        : [{ path: 'Archiv', messages: [{ uid: 4, subject: 'Treffer', date: '2024-01-01T00:00:00.000Z' }] }],
    );
    const found = await connector.search('treffer', { after: '2024-03-01', before: '2024-03-31T12:00:00Z' });
    expect(calls[1]).toEqual(['search', { paths: ['INBOX', 'Archiv'], query: 'treffer', since: '2024-02-29', before: '2024-04-01' }]);
    expect(found.map((m) => m.remoteId)).toEqual(['4:Archiv']);
  });

  it('stops listing Message-IDs when next does not grow', async () => {
    const pages = [{ ids: ['<a@x>', 5], next: 10 }, { ids: ['<b@x>'], next: 10 }];
    const { connector, calls } = scripted(() => pages.shift());
    expect(await connector.listMessageIds({ remoteId: 'INBOX' } as MailFolder)).toEqual(['<a@x>', '<b@x>']);
    expect(calls.map(([, body]) => body.after)).toEqual([0, 10]);
  });
});

describe('replyHeaders', () => {
  const refs = Array.from({ length: 25 }, (_, i) => `<r${i}@x.example>`).join(' ');
  it('keeps the first and the last 19 of many references and appends the replied id', () => {
    const result = replyHeaders({ kind: 'reply', internetMessageId: '<r24@x.example>', references: refs + ' <bad id> <r3@x.example>' });
    const list = result.references!.split(' ');
    expect(list).toHaveLength(20);
    expect(list[0]).toBe('<r0@x.example>');
    expect(list[1]).toBe('<r6@x.example>');
    expect(list.at(-1)).toBe('<r24@x.example>');
    expect(result.inReplyTo).toBe('<r24@x.example>');
  });

  it('gives a forward references but no In-Reply-To, and nothing without a reply', () => {
    expect(replyHeaders({ kind: 'forward', internetMessageId: '<f@x.example>' })).toEqual({ references: '<f@x.example>' });
    expect(replyHeaders({ kind: 'reply', internetMessageId: 'no id' })).toEqual({});
    expect(replyHeaders(undefined)).toEqual({});
  });
});
