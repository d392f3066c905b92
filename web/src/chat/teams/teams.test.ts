// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import { ConsentRequiredError } from '../../backends/graph/msSignIn.ts';
import { ChatHub } from '../hub.ts';
import { channelRoomId, listJoinedTeams, listTeamChannels, parseChannelRoomId, TeamsChatAuthError, type TeamsAccess } from './channels.ts';
import { TeamsChatClient } from './client.ts';
import { chatMarkdownToHtml, presenceWord } from './markup.ts';

const GRAPH = 'https://graph.microsoft.com/v1.0';
const ME = '00000000-0000-0000-66f3-3332eca7ea81';
const ANNA = '11111111-2222-3333-4444-555555555555';
const TENANT = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';
const b64url = (value: unknown) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
const TOKEN = 'eyJ0eXAiOiJKV1QifQ.' + b64url({ tid: TENANT, oid: ME }) + '.sig';

function setup(options: { presence?: boolean; photo?: boolean; token?: () => Promise<string> } = {}) {
  const graph = new FakeGraph();
  const requests: { url: string; auth: string | null }[] = [];
  const fetcher = (url: string, init?: RequestInit) => {
    requests.push({ url, auth: new Headers(init?.headers).get('Authorization') });
    return graph.fetch(url, init);
  };
  const token = options.token ?? (() => Promise.resolve(TOKEN));
  const access: TeamsAccess = { fetch: fetcher, token: () => token() };
  const client = new TeamsChatClient(token, fetcher, options.presence === false ? undefined : token, options.photo === false ? undefined : token, access);
  const chat = graph.chat.addChat({
    id: '19:anna@unq.gbl.spaces',
    chatType: 'oneOnOne',
    members: [
      { userId: ME, displayName: 'Jana Kühn', email: 'Jana.Kuehn@example.com', tenantId: TENANT },
      { userId: ANNA, displayName: 'Anna Berg', email: 'anna@partner.example', tenantId: 'other-tenant' },
    ],
  });
  return { graph, client, chat, requests, access };
}

const failure = async (work: Promise<unknown>) => work.then(() => null, (err: Error) => err);

describe('Teams chats and their mapping', () => {
  it('lists chats: hidden ones dropped, titles from the other members, "0001" read marks ignored', async () => {
    const { graph, client, chat } = setup();
    chat.viewpoint = { lastMessageReadDateTime: '0001-01-01T00:00:00Z' };
    chat.messages.push({ id: 'm1', createdDateTime: '2026-12-01T09:00:00Z', body: { contentType: 'text', content: 'Hallo' } });
    graph.chat.addChat({ id: '19:topic', topic: 'Projekt Nord', members: [], viewpoint: { lastMessageReadDateTime: '2026-12-01T07:00:00Z' } });
    graph.chat.addChat({ id: '19:hidden', viewpoint: { isHidden: true } });
    graph.chat.addChat({ id: '19:empty', members: [{ userId: ME, displayName: 'Jana Kühn', email: 'j@example.com' }] });
    const rooms = await client.listRooms();
    expect(rooms.map((r) => [r.id, r.title, r.type, r.lastActivity, r.readUntil])).toEqual([
      ['19:anna@unq.gbl.spaces', 'Anna Berg', 'direct', '2026-12-01T09:00:00Z', undefined],
      ['19:topic', 'Projekt Nord', 'group', '2026-12-01T08:00:00Z', '2026-12-01T07:00:00Z'],
      ['19:empty', '—', 'group', '2026-12-01T08:00:00Z', undefined],
    ]);
  });

  it('falls back to the listing without $orderby when the tenant refuses it, but not on a consent failure', async () => {
    const { graph, client } = setup();
    graph.chat.refuseOrderBy = true;
    expect((await client.listRooms()).map((r) => r.id)).toEqual(['19:anna@unq.gbl.spaces']);
    expect(graph.log.filter((l) => l.startsWith('GET /v1.0/me/chats')).at(-1)).toBe('GET /v1.0/me/chats?$expand=members&$top=50');
    graph.chat.failures.set('/me/chats', [{ status: 403 }]);
    expect(await failure(client.listRooms())).toBeInstanceOf(TeamsChatAuthError);
  });

  it.each([
    ['401 (token expired)', 401, undefined, 'TeamsChatAuthError', 'Microsoft Teams: Zustimmung erforderlich', undefined],
    ['403', 403, undefined, 'TeamsChatAuthError', 'Microsoft Teams: Zustimmung erforderlich', undefined],
    ['429 with Retry-After', 429, '7', 'TransientError', 'Microsoft Teams antwortet mit 429', 7000],
    ['503', 503, undefined, 'TransientError', 'Microsoft Teams antwortet mit 503', undefined],
    ['404', 404, undefined, 'Error', 'Microsoft Teams-Fehler 404: {"error":{"code":"ServiceUnavailable","message":"injected"}}', undefined],
  ])('maps %s of a chat request', async (_name, status, retryAfter, name, message, wait) => {
    const { graph, client, chat } = setup();
    graph.chat.failures.set('/chats/', [{ status, ...(retryAfter ? { retryAfter } : {}) }]);
    const err = (await failure(client.listMessages(chat.id))) as Error & { retryAfterMs?: number };
    expect([err.name, err.message, err.retryAfterMs]).toEqual([name, message, wait]);
  });

  it('a refused token source and a token Graph no longer takes both raise TeamsChatAuthError; the hub then hides Teams', async () => {
    const refused = setup({ token: () => Promise.reject(new ConsentRequiredError(['Chat.ReadWrite'])) });
    expect(await failure(refused.client.me())).toBeInstanceOf(TeamsChatAuthError);
    const expired = setup();
    expired.graph.tokens.add('a-newer-token');
    const hub = new ChatHub({ teams: expired.client });
    expect(await hub.listRooms()).toEqual([]);
    expect(hub.teamsNeedsConsent).toBe(true);
    expect(hub.services).toEqual([]);
  });

  it('maps messages: hosted and foreign images, emoji, references, quotes, reactions, cards, deleted and system messages', async () => {
    const { client, chat } = setup();
    const hosted = `${GRAPH}/chats/${chat.id}/messages/m1/hostedContents/aWQ9/$value?x=1&amp;y=2`;
    chat.messages.push(
      {
        id: 'm1',
        createdDateTime: '2026-12-01T09:00:00Z',
        lastEditedDateTime: '2026-12-01T09:05:00Z',
        from: { user: { id: ANNA, displayName: 'Anna Berg' } },
        body: {
          contentType: 'html',
          content: `<attachment id="q1"></attachment><p><b>Schau</b> <img src="${hosted}" alt="bild"> <img src="https://elsewhere.example/x.png"> <emoji alt="😀"></emoji><img itemtype="http://schema.skype.com/Emoji" alt="👍" src="https://statics.teams.cdn.office.net/x.png"></p>`,
        },
        attachments: [
          { id: 'q1', contentType: 'messageReference', content: JSON.stringify({ messageId: 'm0', messagePreview: ' Vorher ', messageSender: { user: { displayName: 'Jana Kühn' } } }) },
          { id: 'f1', contentType: 'reference', contentUrl: 'https://contoso-my.example.com/a.pdf', name: 'a.pdf' },
          { id: 'c1', contentType: 'application/vnd.microsoft.card.adaptive', content: '{}' },
        ],
        reactions: [
          { reactionType: 'pray', displayName: '🙏', user: { user: { id: ANNA } } },
          { reactionType: 'angry', displayName: 'Angry', user: { user: { id: ME } } },
          { reactionType: 'angry', user: { user: { id: ANNA } } },
          { reactionType: '', user: { user: { id: ANNA } } },
        ],
      },
      { id: 'm2', createdDateTime: '2026-12-01T09:10:00Z', deletedDateTime: '2026-12-01T09:11:00Z', body: { contentType: 'text', content: 'weg' } },
      { id: 'm3', messageType: 'systemEventMessage', createdDateTime: '2026-12-01T09:12:00Z', body: { contentType: 'html', content: '<systemEventMessage/>' } },
    );
    const [message, ...rest] = await client.listMessages(chat.id);
    expect(rest).toEqual([]);
    expect(message).toMatchObject({
      id: 'm1',
      text: 'Schau   😀👍\n📎 a.pdf: https://contoso-my.example.com/a.pdf',
      personId: ANNA,
      personName: 'Anna Berg',
      files: [`${GRAPH}/chats/${chat.id}/messages/m1/hostedContents/aWQ9/$value?x=1&y=2`],
      foreignImages: 1,
      quote: { messageId: 'm0', name: 'Jana Kühn', preview: 'Vorher' },
      hasCard: true,
      edited: true,
      reactions: [
        { emoji: '🙏', count: 1, mine: false },
        { emoji: '😡', count: 2, mine: true },
      ],
    });
    expect(message!.html).toBe('<p><b>Schau</b>   😀👍</p>');
    expect(message!.webUrl).toBe(`https://teams.microsoft.com/l/message/${encodeURIComponent(chat.id)}/m1?context=${encodeURIComponent('{"contextType":"chat"}')}`);
  });

  it('pages older messages with $filter and $orderby, at most 50 a call', async () => {
    const { graph, client, chat } = setup();
    for (let i = 0; i < 3; i += 1) chat.messages.push({ id: 'o' + i, createdDateTime: `2026-12-01T0${i}:00:00Z`, body: { contentType: 'text', content: 'm' + i } });
    expect((await client.listMessages(chat.id, 80, '2026-12-01T02:00:00Z')).map((m) => m.id)).toEqual(['o1', 'o0']);
    expect(graph.log.filter((l) => l.includes('/messages')).at(-1)).toBe(`GET /v1.0/chats/${chat.id}/messages?$top=50&$orderby=createdDateTime desc&$filter=createdDateTime lt 2026-12-01T02:00:00Z`);
  });
});

describe('sending into Teams chats', () => {
  const png = (size: number) => ({ name: 'a<b>.png', contentType: 'image/png', bytes: new Uint8Array(size).fill(7) });

  it('sends a PNG of exactly 4 MiB inline as hosted content and refuses one byte more and other types', async () => {
    const { graph, client, chat } = setup();
    const sent = await client.sendMessage(chat.id, 'Foto **neu**', png(4_194_304), undefined, true);
    const stored = chat.messages.at(-1)!;
    expect(stored.body.content).toMatch(/^Foto <b>neu<\/b><br><img src="https:\/\/graph\.microsoft\.com\/v1\.0\/chats\/.+\/hostedContents\/.+\/\$value" alt="a&lt;b&gt;\.png">$/);
    expect(Object.values(stored.hosted!)[0]!.bytes.length).toBe(4_194_304);
    expect(sent.files).toHaveLength(1);
    expect(sent.personId).toBe(ME);
    const downloaded = await client.downloadHosted(sent.files![0]!);
    expect([downloaded.name, downloaded.contentType, downloaded.bytes.length]).toEqual(['Bild.png', 'image/png', 4_194_304]);
    const posts = graph.log.filter((l) => l.startsWith('POST')).length;
    expect((await failure(client.sendMessage(chat.id, '', png(4_194_305))))?.message).toBe('Das Bild ist zu groß für Teams (höchstens 4 MB).');
    expect((await failure(client.sendMessage(chat.id, '', { name: 'a.pdf', contentType: 'application/pdf', bytes: new Uint8Array(3) })))?.message).toBe(
      'In Teams-Chats lassen sich hier nur Bilder senden – andere Dateien bitte direkt in Microsoft Teams teilen.',
    );
    expect(graph.log.filter((l) => l.startsWith('POST')).length).toBe(posts);
  });

  it('a reply carries the parent as messageReference and shows the quote; plain text goes as text', async () => {
    const { client, chat } = setup();
    chat.messages.push({ id: 'p1', createdDateTime: '2026-12-01T09:00:00Z', from: { user: { id: ANNA, displayName: 'Anna Berg' } }, body: { contentType: 'html', content: '<p>Sieh <img src="x">' + 'a'.repeat(200) + '</p>' } });
    const sent = await client.sendMessage(chat.id, 'Ja & gut', undefined, 'p1');
    const stored = chat.messages.at(-1)!;
    expect(stored.body).toEqual({ contentType: 'html', content: '<attachment id="p1"></attachment>Ja &amp; gut' });
    const quote = JSON.parse(String(stored.attachments![0]!.content)) as { messagePreview: string; messageSender: unknown };
    expect(stored.attachments![0]).toMatchObject({ id: 'p1', contentType: 'messageReference' });
    expect(quote.messagePreview).toBe(('Sieh 📷 ' + 'a'.repeat(200)).slice(0, 120));
    expect(quote.messageSender).toEqual({ user: { id: ANNA, displayName: 'Anna Berg', userIdentityType: 'aadUser' } });
    expect(sent.quote).toEqual({ messageId: 'p1', name: 'Anna Berg', preview: quote.messagePreview });
    await client.sendMessage(chat.id, 'a <b>', undefined, 'missing');
    expect(chat.messages.at(-1)!.body).toEqual({ contentType: 'text', content: 'a <b>' });
  });

  it.each([
    ['a 3 MiB PDF in one PUT', 3 * 1_048_576, 'application/pdf', []],
    ['a 7 MiB file in two pieces', 7 * 1_048_576, 'application/zip', ['bytes 0-6553599/7340032', 'bytes 6553600-7340031/7340032']],
  ])('the hub puts %s into OneDrive, shares it with the others and sends a reference', async (_name, size, contentType, ranges) => {
    const { graph, client, chat, requests } = setup();
    const hub = new ChatHub({ teams: client });
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    const sent = await hub.sendMessage('teams:' + chat.id, 'Bitte ansehen', { name: 'Bericht Q4.bin', contentType, bytes });
    const item = graph.chat.files.get('Bericht Q4.bin')!;
    expect(Buffer.from(item.bytes).equals(Buffer.from(bytes))).toBe(true);
    expect(item.invited).toEqual(['anna@partner.example']);
    expect(graph.chat.uploadPieces.map((p) => p.range)).toEqual(ranges);
    expect(graph.chat.uploadPieces.some((p) => p.withAuth)).toBe(false);
    expect(requests.filter((r) => r.url.includes('/upload/')).every((r) => r.auth === null)).toBe(true);
    const stored = chat.messages.at(-1)!;
    const id = item.id.replace(/[^A-Za-z0-9]/g, '');
    expect(stored.body.content).toBe(`Bitte ansehen<br><attachment id="${id}"></attachment>`);
    expect(stored.attachments).toEqual([{ id, contentType: 'reference', contentUrl: item.webUrl, name: 'Bericht Q4.bin' }]);
    expect(sent.text).toBe(`Bitte ansehen\n📎 Bericht Q4.bin: ${item.webUrl}`);
  });

  it('a failing upload step fails with the OneDrive status and sends no message', async () => {
    const { graph, client, chat } = setup();
    graph.chat.failures.set('/me/drive/root:', [{ status: 507 }]);
    const hub = new ChatHub({ teams: client });
    const err = await failure(hub.sendMessage('teams:' + chat.id, '', { name: 'a.pdf', contentType: 'application/pdf', bytes: new Uint8Array(10) }));
    expect(err?.message).toBe('OneDrive: 507');
    expect(chat.messages).toEqual([]);
  });
});

describe('reading state, people and files', () => {
  it('marks read with the own id and the token tenant, and sends nothing without a tenant', async () => {
    const { client, chat } = setup();
    await client.markRead(chat.id);
    expect(chat.readBy).toEqual([{ id: ME, tenantId: TENANT }]);
    const plain = setup({ token: () => Promise.resolve('not-a-jwt') });
    await plain.client.markRead(plain.chat.id);
    expect(plain.chat.readBy).toEqual([]);
    expect(plain.graph.log.some((l) => l.includes('markChatReadForUser'))).toBe(false);
  });

  it('reads members with sameOrg from the tenant claim', async () => {
    const { client, chat } = setup();
    expect(await client.members(chat.id)).toEqual([
      { id: ME, name: 'Jana Kühn', email: 'Jana.Kuehn@example.com', sameOrg: true },
      { id: ANNA, name: 'Anna Berg', email: 'anna@partner.example', sameOrg: false },
    ]);
  });

  it('asks presences in batches of 650 and maps them to status words', async () => {
    const { graph, client } = setup();
    const ids = Array.from({ length: 1301 }, (_, i) => 'u' + i);
    graph.chat.presences.set('u0', { activity: 'InACall', availability: 'Busy', statusMessage: { message: { content: '<p>Bis 12 Uhr</p>' } } });
    graph.chat.presences.set('u1300', { activity: 'Available', availability: 'Available' });
    const people = await client.presences(ids);
    expect(graph.chat.presenceCalls.map((c) => c.length)).toEqual([650, 650, 1]);
    expect(people).toEqual([
      { id: 'u0', displayName: '', emails: [], status: 'call', statusMessage: 'Bis 12 Uhr' },
      { id: 'u1300', displayName: '', emails: [], status: 'active' },
    ]);
    graph.chat.failures.set('/communications', [{ status: 429, retryAfter: '1' }]);
    expect(await client.presences(ids)).toEqual([]);
    expect(await setup({ presence: false }).client.presences(ids)).toEqual([]);
  });

  it.each<[{ activity?: string; availability?: string }, string | undefined]>([
    [{ activity: 'OutOfOffice', availability: 'Available' }, 'OutOfOffice'],
    [{ activity: 'Presenting', availability: 'DoNotDisturb' }, 'presenting'],
    [{ activity: 'InAConferenceCall' }, 'call'],
    [{ activity: 'InAMeeting', availability: 'Busy' }, 'meeting'],
    [{ availability: 'AvailableIdle' }, 'active'],
    [{ availability: 'BusyIdle' }, 'busy'],
    [{ availability: 'DoNotDisturb' }, 'DoNotDisturb'],
    [{ availability: 'BeRightBack' }, 'inactive'],
    [{ availability: 'Away' }, 'inactive'],
    [{ availability: 'Offline', activity: 'OffWork' }, undefined],
  ])('presence %j is %s', (presence, word) => {
    expect(presenceWord(presence.activity, presence.availability)).toBe(word);
  });

  it('gives photos, and null for a user without one or without a photo token', async () => {
    const { graph, client } = setup();
    graph.chat.photos.set(ANNA, new Uint8Array([0xff, 0xd8, 1]));
    expect(await client.photo(ANNA)).toEqual({ bytes: new Uint8Array([0xff, 0xd8, 1]), contentType: 'image/jpeg' });
    expect(await client.photo(ME)).toBeNull();
    expect(await setup({ photo: false }).client.photo(ANNA)).toBeNull();
  });

  it.each([
    ['another host', 'https://evil.example/v1.0/chats/x/messages/y/hostedContents/z/$value'],
    ['a look-alike host', 'https://graph.microsoft.com.evil.example/v1.0/x/hostedContents/z'],
    ['a Graph path without hosted contents', `${GRAPH}/me/drive/root/content`],
  ])('refuses a file link to %s with „Unbekannter Dateilink“ and sends no token', async (_name, url) => {
    const { client, requests } = setup();
    expect((await failure(client.downloadHosted(url)))?.message).toBe('Unbekannter Dateilink');
    expect(requests).toEqual([]);
  });
});

describe('channels and teams', () => {
  it('lists teams by name and channels with „Allgemein“ first; posts replies into the thread', async () => {
    const { graph, access } = setup();
    graph.chat.teams.push(
      { id: 't2', displayName: 'Vertrieb', webUrl: 'https://teams.example/t2', channels: [] },
      {
        id: 't1',
        displayName: 'Einkauf',
        isArchived: true,
        channels: [
          { id: 'c-z', displayName: 'Zahlungen', messages: [] },
          { id: 'c-a', displayName: 'Allgemein', messages: [{ id: 'root', createdDateTime: '2026-12-01T08:00:00Z', body: { contentType: 'html', content: '<p>Start</p>' }, replies: [] }] },
          { id: 'c-b', displayName: 'Bestellungen', messages: [] },
        ],
      },
    );
    expect(await listJoinedTeams(access)).toEqual([
      { id: 't1', name: 'Einkauf', archived: true },
      { id: 't2', name: 'Vertrieb', archived: false, webUrl: 'https://teams.example/t2' },
    ]);
    expect((await listTeamChannels('t1', access)).map((c) => c.name)).toEqual(['Allgemein', 'Bestellungen', 'Zahlungen']);
    const client = new TeamsChatClient(access.token.bind(null, []), access.fetch, undefined, undefined, access);
    const hub = new ChatHub({ teams: client });
    const room = channelRoomId('t1', 'c-a');
    expect(parseChannelRoomId('teamsch:t1|c|a')).toEqual({ team: 't1', channel: 'c|a' });
    const reply = await hub.sendMessage(room, '**Ja** <sofort>', undefined, 'root', true);
    expect(reply).toMatchObject({ roomId: room, parentId: 'root', text: 'Ja <sofort>' });
    expect((await hub.listMessages(room)).map((m) => [m.text, m.parentId])).toEqual([
      ['Start', undefined],
      ['Ja <sofort>', 'root'],
    ]);
    expect(graph.chat.teams[1]!.channels[1]!.messages[0]!.replies![0]!.body).toEqual({ contentType: 'html', content: '<b>Ja</b> &lt;sofort&gt;' });
  });

  it('a channel error names status and body; a consent need of the channel scopes passes through with the scopes', async () => {
    const { graph, access } = setup();
    graph.chat.teams.push({ id: 't1', displayName: 'Einkauf', channels: [] });
    graph.chat.failures.set('/teams/t1/channels', [{ status: 403 }]);
    expect((await failure(listTeamChannels('t1', access)))?.message).toBe('Microsoft Teams: 403 {"error":{"code":"Forbidden","message":"injected"}}');
    const consent = { ...access, token: (scopes: readonly string[]) => Promise.reject(new ConsentRequiredError(scopes)) };
    const err = (await failure(listTeamChannels('t1', consent))) as ConsentRequiredError;
    expect(err.scopes).toEqual(['Channel.ReadBasic.All', 'ChannelMessage.Read.All', 'ChannelMessage.Send']);
  });
});

describe('chatMarkdownToHtml', () => {
  it.each([
    ['**fett** und _schräg_ und `code`', '<b>fett</b> und <i>schräg</i> und <code>code</code>'],
    ['a_b_c bleibt', 'a_b_c bleibt'],
    ['<script>alert(1)</script> & mehr', '&lt;script&gt;alert(1)&lt;/script&gt; &amp; mehr'],
    ['[Seite](https://example.com/?a=1&b=2)\nzweite', '<a href="https://example.com/?a=1&amp;b=2">Seite</a><br>zweite'],
    ['[kein Link](javascript:alert(1))', '[kein Link](javascript:alert(1))'],
  ])('%s', (markdown, html) => {
    expect(chatMarkdownToHtml(markdown)).toBe(html);
  });
});
