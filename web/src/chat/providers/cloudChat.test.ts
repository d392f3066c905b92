// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorMessage } from '../../core/i18n.ts';
import { ChatHub } from '../hub.ts';
import { createProvider } from '../connect.ts';
import { discordFake, googleChatFake, matrixFake, slackFake } from '../testing/cloudChatFakes.ts';
import { GoogleChatProvider } from './googleChat.ts';
import type { ChatLiveHandlers, ChatProvider } from '../types.ts';
import { bareDiscordToken, discordInviteUrl, snowflakeTime } from './discord.ts';
import { ChatProviderAuthError } from './http.ts';
import { matrixLogin, matrixTxnId } from './matrix.ts';
import { slackMarkupToText } from './slack.ts';

const asFetch = (fake: { handle(request: Request): Promise<Response> }) => (url: string, init?: RequestInit) => fake.handle(new Request(url, init));
const failure = (promise: Promise<unknown>) => promise.then(() => null, (err: unknown) => err as Error & { status?: number; retryAfterMs?: number });

function slack(options: Parameters<typeof slackFake>[0] = {}) {
  const fake = slackFake(options);
  const provider = createProvider({ service: 'slack', baseUrl: 'https://slack.example.org', token: 'xoxp-anna' }, asFetch(fake)) as Required<ChatProvider>;
  return { fake, provider };
}

describe('Slack', () => {
  it.each([
    ['<@UBEN> und <@UX|gast>', '@Ben Kraus und @gast'],
    ['in <#C1|planung>', 'in #planung'],
    ['<!here> <!channel> <!everyone>', '@here @channel @everyone'],
    ['<https://example.org/a?b=1|der Plan>', 'der Plan (https://example.org/a?b=1)'],
    ['<https://example.org>', 'https://example.org'],
    ['<mailto:ben@example.org|Ben>', 'ben@example.org'],
    ['a &lt;b&gt; &amp;amp;', 'a <b> &amp;'],
  ])('turns the markup %j into %j', (markup, text) => {
    expect(slackMarkupToText(markup, (id) => (id === 'UBEN' ? 'Ben Kraus' : ''))).toBe(text);
  });

  it('lists the conversations: archived dropped, the direct one by its partner, the group by its purpose', async () => {
    const { provider } = slack();
    expect(await provider.listRooms()).toEqual([
      { id: 'CGEN', title: '# allgemein', type: 'group', isPublic: true, lastActivity: new Date(1_766_000_000_000).toISOString(), service: 'slack' },
      { id: 'DBEN', title: 'Ben Kraus', type: 'direct', lastActivity: new Date(1_765_990_000_000).toISOString(), service: 'slack' },
      { id: 'GMP', title: '@anna @ben @cem', type: 'group', service: 'slack' },
    ]);
  });

  it('stops after five pages of conversations', async () => {
    const { fake, provider } = slack({ channels: 1100 });
    const rooms = await provider.listRooms();
    expect(fake.calls.filter((call) => call.method === 'users.conversations')).toHaveLength(5);
    expect(rooms).toHaveLength(1000 - 1);
  });

  it('maps the history: joins dropped, names, files, threads and own reactions', async () => {
    const { provider } = slack();
    const messages = await provider.listMessages('CGEN');
    expect(messages.map((m) => [m.id, m.personName, m.text, m.parentId ?? null, m.reactions ?? null])).toEqual([
      ['1766000000.000100', 'Anna', 'Guten Morgen @here\n📎 Angebot', null, null],
      ['1766000100.000200', 'Ben Kraus', 'Hallo @Anna, siehe den Plan (https://example.org/plan) & #allgemein', null, [{ emoji: '👍', count: 2, mine: true }]],
      ['1766000200.000300', 'Ben Kraus', 'Antwort', '1766000000.000100', null],
    ]);
    expect(messages[0]!.created).toBe('2025-12-17T19:33:20.000Z');
  });

  it.each([
    ['invalid_auth', 'ChatProviderAuthError', 'Slack: Anmeldung abgelaufen oder ungültig'],
    ['token_revoked', 'ChatProviderAuthError', 'Slack: Anmeldung abgelaufen oder ungültig'],
    ['account_inactive', 'ChatProviderAuthError', 'Slack: Anmeldung abgelaufen oder ungültig'],
    ['channel_not_found', 'ChatRequestError', 'Slack-Fehler 200: channel_not_found'],
    ['ratelimited', 'TransientError', 'Slack-Fehler 429: ratelimited'],
  ])('answers the error %s as %s', async (code, name, text) => {
    const { fake, provider } = slack();
    fake.failNext.push(code);
    const err = await failure(provider.sendMessage('CGEN', 'x'));
    expect([err?.name, errorMessage(err)]).toEqual([name, text]);
    if (code === 'ratelimited') expect(err?.retryAfterMs).toBe(7000);
  });

  it('sends a file through the external upload and the caption as its comment', async () => {
    const { fake, provider } = slack();
    const sent = await provider.sendFile('CGEN', { name: 'plan.pdf', contentType: 'application/pdf', bytes: new Uint8Array([0, 255, 7]) }, 'Der Plan');
    expect(sent.id).toBe('file-F1');
    expect([...fake.uploads[0]!.bytes]).toEqual([0, 255, 7]);
    expect(fake.calls.find((call) => call.method === 'files.getUploadURLExternal')?.fields).toMatchObject({ filename: 'plan.pdf', length: '3' });
    expect(fake.calls.find((call) => call.method === 'files.completeUploadExternal')?.fields).toMatchObject({
      files: JSON.stringify([{ id: 'F1', title: 'plan.pdf' }]),
      channel_id: 'CGEN',
      initial_comment: 'Der Plan',
    });
  });

  it('reacts by the Slack name, refuses an emoji outside the table, marks read at the newest message', async () => {
    const { fake, provider } = slack();
    await provider.react('CGEN', '1.0', '🎉', true);
    await provider.react('CGEN', '1.0', '👍', false);
    expect(fake.calls.slice(-2).map((call) => [call.method, call.fields.name])).toEqual([['reactions.add', 'tada'], ['reactions.remove', '+1']]);
    const before = fake.calls.length;
    expect(errorMessage(await failure(provider.react('CGEN', '1.0', '🦄', true)))).toBe('Diese Reaktion gibt es in Slack nicht.');
    expect(fake.calls.length).toBe(before);
    await provider.markRead('CGEN');
    expect(fake.calls.slice(-2).map((call) => [call.method, call.fields.limit ?? call.fields.ts])).toEqual([['conversations.history', '1'], ['conversations.mark', '1766000200.000300']]);
  });

  it('finds messages only with a channel, and names members', async () => {
    const { provider } = slack();
    expect((await provider.searchMessages('Plan')).map((m) => [m.roomId, m.text])).toEqual([['CGEN', 'Plan']]);
    expect(await provider.members('CGEN')).toEqual([
      { id: 'UANNA', name: 'Anna', email: 'anna@example.org' },
      { id: 'UBEN', name: 'Ben Kraus', email: '' },
    ]);
  });
});

describe('Discord', () => {
  const TOKEN = 'MTIzNDU2Nzg5MDEyMzQ1Njc4.Gx.secret';
  function discord() {
    const fake = discordFake(TOKEN);
    return { fake, provider: createProvider({ service: 'discord', baseUrl: 'https://discord.example.org', token: TOKEN }, asFetch(fake)) as Required<ChatProvider> };
  }

  it.each([
    ['Bot ' + TOKEN, TOKEN, 'https://discord.com/oauth2/authorize?client_id=123456789012345678&scope=bot&permissions=101440'],
    ['  bOT  ' + TOKEN + ' ', TOKEN, 'https://discord.com/oauth2/authorize?client_id=123456789012345678&scope=bot&permissions=101440'],
    ['bm9kaWdpdHM.x.y', 'bm9kaWdpdHM.x.y', null],
    ['MTIz.x.y', 'MTIz.x.y', null],
    ['%%%.x', '%%%.x', null],
  ])('takes the pasted token %j as %j with the invitation %s', (pasted, bare, invite) => {
    expect(bareDiscordToken(pasted)).toBe(bare);
    expect(discordInviteUrl(pasted)).toBe(invite);
  });

  it('dates a message by its id', () => {
    expect(snowflakeTime('175928847299117063')).toBe('2016-04-30T11:18:25.796Z');
  });

  it('lists text and announcement channels by position; a guild that refuses gives none', async () => {
    const { provider } = discord();
    const rooms = await provider.listRooms();
    expect(rooms.map((r) => [r.id, r.title, r.isAnnouncementOnly ?? false])).toEqual([
      ['c-text', '# allgemein · Firma', false],
      ['c-news', '# neuigkeiten · Firma', true],
    ]);
    expect(rooms[0]!.lastActivity).toBe('2026-12-17T09:00:02.000Z');
  });

  it('maps messages: only default and reply types, oldest first, embeds and custom reactions', async () => {
    const { provider } = discord();
    const messages = await provider.listMessages('c-text');
    expect(messages.map((m) => [m.text, m.personName, m.edited ?? false, m.parentId ?? null, m.reactions ?? null])).toEqual([
      ['Antwort\n📎 plan.pdf', 'ben', true, 'm0', [{ emoji: '👍', count: 2, mine: true }, { emoji: ':party:', count: 1, mine: false }]],
      ['🔗', 'Ben', false, null, null],
    ]);
  });

  it('cuts a text to 2000 characters and sends a file as payload_json with files[0]', async () => {
    const { fake, provider } = discord();
    await provider.sendMessage('c-text', 'x'.repeat(2500));
    expect(JSON.parse(new TextDecoder().decode(fake.posted[0]!.body))).toEqual({ content: 'x'.repeat(2000) });
    await provider.sendFile('c-text', { name: 'a.bin', contentType: 'application/octet-stream', bytes: new Uint8Array([1, 2, 3]) }, 'Datei');
    const body = new TextDecoder().decode(fake.posted[1]!.body);
    expect(fake.posted[1]!.contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect(body).toContain('name="payload_json"\r\n\r\n{"content":"Datei"}');
    expect(body).toContain('name="files[0]"; filename="a.bin"');
  });

  it('refuses a wrong token as an authentication failure', async () => {
    const fake = discordFake(TOKEN);
    const provider = createProvider({ service: 'discord', baseUrl: 'https://discord.example.org', token: 'falsch' }, asFetch(fake))!;
    expect(await failure(provider.me())).toBeInstanceOf(ChatProviderAuthError);
  });
});

describe('Matrix', () => {
  function matrix() {
    const fake = matrixFake();
    return { fake, provider: createProvider({ service: 'matrix', baseUrl: 'https://matrix.example.org', token: 'mx-token' }, asFetch(fake)) as Required<ChatProvider> };
  }

  it('logs in with the password; a wrong one gets its own text', async () => {
    const fake = matrixFake();
    expect(await matrixLogin('https://matrix.example.org', 'anna', 'richtig', asFetch(fake))).toBe('mx-token');
    expect(errorMessage(await failure(matrixLogin('https://matrix.example.org', 'anna', 'falsch', asFetch(fake))))).toBe('Matrix: Benutzername oder Passwort falsch');
  });

  it('lists the joined rooms from one filtered sync: names, heroes, m.direct and encrypted rooms read-only', async () => {
    const { fake, provider } = matrix();
    const rooms = await provider.listRooms();
    expect(rooms.map((r) => [r.id, r.title, r.type, r.isReadOnly ?? false])).toEqual([
      ['!team:example.org', 'Team', 'group', false],
      ['!secret:example.org', 'Ben Kraus', 'group', true],
      ['!cem:example.org', 'cem', 'direct', false],
    ]);
    const filter = JSON.parse(fake.syncs[0]!.get('filter')!) as { room: { timeline: unknown; state: { types: string[] } }; account_data: unknown };
    expect(fake.syncs[0]!.get('timeout')).toBe('0');
    expect(filter.room.timeline).toEqual({ limit: 1 });
    expect(filter.room.state.types).toContain('m.room.encryption');
    expect(filter.account_data).toEqual({ types: ['m.direct'] });
  });

  it('maps the messages with reactions, files, the encrypted hint and the others\' read position', async () => {
    const { provider } = matrix();
    const team = await provider.listMessages('!team:example.org');
    expect(team.map((m) => [m.id, m.personName, m.text, m.readByOthers ?? null, m.reactions ?? null])).toEqual([
      ['$e1', 'Ben Kraus', 'Hallo Anna', null, null],
      ['$e2', 'anna', 'Hallo Ben', true, [{ emoji: '👍', count: 1, mine: false }]],
      ['$e3', 'anna', '📎 plan.pdf', false, null],
    ]);
    const secret = await provider.listMessages('!secret:example.org');
    expect(secret.map((m) => m.text)).toEqual(['🔒 Verschlüsselte Nachricht – nur in Element lesbar']);
  });

  it('refuses to send into an encrypted room, also one not listed yet, before anything is sent', async () => {
    const { fake, provider } = matrix();
    const text = 'Dieser Raum ist Ende-zu-Ende verschlüsselt – bitte in Element antworten.';
    expect(errorMessage(await failure(provider.sendMessage('!secret:example.org', 'geheim')))).toBe(text);
    await provider.listRooms();
    expect(errorMessage(await failure(provider.sendFile('!secret:example.org', { name: 'a.png', contentType: 'image/png', bytes: new Uint8Array([1]) }, '')))).toBe(text);
    expect(fake.requests.filter((r) => r.startsWith('PUT') || r.includes('upload'))).toEqual([]);
    const sent = await provider.sendMessage('!team:example.org', 'Offen');
    expect(sent.id).toMatch(/^\$tqvl\d{13}[0-9a-z]{5}$/);
    expect(fake.events.at(-1)).toMatchObject({ room_id: '!team:example.org', content: { msgtype: 'm.text', body: 'Offen' } });
  });

  it('uploads a file, then sends the caption as its own message', async () => {
    const { fake, provider } = matrix();
    await provider.sendFile('!team:example.org', { name: 'bild.png', contentType: 'image/png', bytes: new Uint8Array([137, 80]) }, 'Das Bild');
    expect(fake.uploads).toEqual([{ name: 'bild.png', type: 'image/png', bytes: new Uint8Array([137, 80]) }]);
    expect(fake.events.slice(-2).map((e) => e.content)).toEqual([
      { msgtype: 'm.image', body: 'bild.png', url: 'mxc://example.org/up1', info: { mimetype: 'image/png', size: 2 } },
      { msgtype: 'm.text', body: 'Das Bild' },
    ]);
  });

  it.each([
    ['M_LIMIT_EXCEEDED', 'TransientError', 2000],
    ['M_UNKNOWN_TOKEN', 'ChatProviderAuthError', undefined],
  ])('answers %s as %s', async (code, name, retry) => {
    const { fake, provider } = matrix();
    if (code === 'M_LIMIT_EXCEEDED') fake.limitNext = 1;
    else fake.revoked = true;
    const err = await failure(provider.listRooms());
    expect(err?.name).toBe(name);
    expect(err?.retryAfterMs).toBe(retry);
  });

  it('gives a transaction id of "qvl", the time and five base-36 characters', () => {
    expect(matrixTxnId()).toMatch(/^qvl\d{13}[0-9a-z]{5}$/);
  });

  it('live: the first sync only takes the batch; long polls report typing on and off', async () => {
    const { fake, provider } = matrix();
    const seen: string[] = [];
    const handlers: ChatLiveHandlers = {
      typing: (room, person, on, name) => seen.push(`${room} ${person} ${on} ${name ?? ''}`.trim()),
      activity: () => undefined,
      status: (connected) => seen.push('status ' + connected),
    };
    const stop = provider.live(handlers);
    await expect.poll(() => fake.syncs.some((s) => s.get('since') === 's1')).toBe(true);
    fake.typing = { '!team:example.org': ['@ben:example.org', '@anna:example.org'] };
    await expect.poll(() => seen).toContain('!team:example.org @ben:example.org true ben');
    fake.typing = { '!team:example.org': [] };
    await expect.poll(() => seen).toContain('!team:example.org @ben:example.org false');
    stop();
    expect(seen.filter((line) => line.includes('@anna'))).toEqual([]);
    expect(fake.syncs[0]!.get('timeout')).toBe('0');
    expect(fake.syncs.filter((s) => s.get('since')).every((s) => s.get('timeout') === '30000')).toBe(true);
  });
});

describe('Google Chat', () => {
  function google(token = 'g-chat') {
    const fake = googleChatFake();
    const provider = new GoogleChatProvider({ service: 'googlechat', baseUrl: 'https://chat.example.org', token: '', user: 'anna@example.org' }, async () => token, asFetch(fake));
    return { fake, provider };
  }

  it('lists the spaces over the pages; a direct one is named by its other member', async () => {
    const { provider } = google();
    expect((await provider.me()).displayName).toBe('Anna Berg');
    expect(await provider.listRooms()).toEqual([
      { id: 'spaces/S1', title: 'Projekt', type: 'group', lastActivity: '2026-12-17T09:00:00Z', service: 'googlechat' },
      { id: 'spaces/DM', title: 'Ben Kraus', type: 'direct', lastActivity: '2026-12-17T08:00:00Z', service: 'googlechat' },
    ]);
  });

  it('maps messages oldest first with files, threads and edits; earlier reactions are not "mine"', async () => {
    const { provider } = google();
    const messages = await provider.listMessages('spaces/S1');
    expect(messages.map((m) => [m.text, m.personName, m.parentId ?? null, m.edited ?? false, m.reactions ?? null])).toEqual([
      ['Hallo\n📎 plan.pdf', 'Ben Kraus', null, false, [{ emoji: '🎉', count: 2, mine: false }]],
      ['Antwort', 'Ben Kraus', 'spaces/S1/threads/T1', true, null],
    ]);
  });

  it('removes a reaction of this session by its name, an older one through the filtered list', async () => {
    const { fake, provider } = google();
    await provider.react('spaces/S1', 'spaces/S1/messages/M1', '👍', true);
    expect((await provider.listMessages('spaces/S1'))[0]!.reactions).toEqual([{ emoji: '🎉', count: 2, mine: false }]);
    await provider.react('spaces/S1', 'spaces/S1/messages/M1', '👍', false);
    expect(fake.requests.filter((r) => r.includes('filter='))).toEqual([]);
    await provider.react('spaces/S1', 'spaces/S1/messages/M1', '🎉', false);
    expect(fake.requests.filter((r) => r.includes('filter='))).toHaveLength(1);
    expect(fake.reactions).toEqual([]);
  });

  it('lists only users as members (no groups) and refuses a wrong token as an authentication failure', async () => {
    expect(await google().provider.members('spaces/S1')).toEqual([
      { id: 'users/2', name: '2', email: '' },
      { id: 'users/app', name: 'app', email: '' },
    ]);
    expect(await failure(google('alt').provider.listRooms())).toBeInstanceOf(ChatProviderAuthError);
  });
});

describe('a hub over Slack, Discord and Matrix', () => {
  it('lists the rooms of all three under their prefixes; own messages are "me"', async () => {
    const list = [
      createProvider({ service: 'slack', baseUrl: 'https://slack.example.org', token: 'xoxp-anna' }, asFetch(slackFake()))!,
      createProvider({ service: 'discord', baseUrl: 'https://discord.example.org', token: 'MTIzNDU2Nzg5MDEyMzQ1Njc4.Gx.secret' }, asFetch(discordFake()))!,
      createProvider({ service: 'matrix', baseUrl: 'https://matrix.example.org', token: 'mx-token' }, asFetch(matrixFake()))!,
    ];
    const hub = new ChatHub({ extras: list });
    const ids = (await hub.listRooms()).map((room) => room.id).sort();
    expect(ids).toEqual(['discord:c-news', 'discord:c-text', 'matrix:!cem:example.org', 'matrix:!secret:example.org', 'matrix:!team:example.org', 'slack:CGEN', 'slack:DBEN', 'slack:GMP']);
    expect(hub.extraErrors.size).toBe(0);
    const messages = await hub.listMessages('matrix:!team:example.org');
    expect(messages.filter((m) => m.personId === 'me').map((m) => m.id)).toEqual(['matrix:$e2', 'matrix:$e3']);
  });
});
