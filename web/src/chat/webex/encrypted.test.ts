import { createHmac } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorMessage } from '../../core/i18n.ts';
import { AVATAR_BYTES, KEY_URL, ROOM_DIRECT, ROOM_KEY, ROOM_TEAM, webexFake } from '../testing/webexFake.ts';
import { installWebexSdkFake, serviceFingerprint, type FakeJwk } from '../testing/webexSdkFake.ts';
import { WebexClient } from './client.ts';
import { reactionFingerprint } from './reactions.ts';

const ROOT = 'https://webex.example.org';
const failure = (promise: Promise<unknown>) => promise.then(() => null, (err: unknown) => errorMessage(err));

/** A client on the Webex fake with the SDK's keys and file decryption attached, as the hub builds it (a fresh SDK session each). */
async function client({ sdk = true, keys = { [KEY_URL]: ROOM_KEY } as Record<string, FakeJwk> } = {}) {
  const fake = webexFake();
  const token = fake.issue();
  const asFetch = (url: string, init?: RequestInit) => fake.handle(new Request(url, init));
  vi.stubGlobal('fetch', asFetch);
  installWebexSdkFake(keys);
  const getToken = () => Promise.resolve(token);
  const webex = new WebexClient(getToken, asFetch, ROOT + '/v1', ROOT);
  if (sdk) {
    vi.resetModules();
    const { webexFileDecryptor, webexKeyProvider } = await import('./sdk.ts');
    webex.keyProvider = webexKeyProvider(getToken);
    webex.fileDecryptor = webexFileDecryptor(getToken);
  }
  return { fake, webex };
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => undefined));
afterEach(() => delete (globalThis as { Webex?: unknown }).Webex);

describe('Webex reactions with the room keys', () => {
  it('the fingerprint is HMAC-SHA-256 keyed with the message uuid over the key JSON, the uuid and the name', async () => {
    const data = JSON.stringify({ k: ROOM_KEY.k, kid: ROOM_KEY.kid, kty: ROOM_KEY.kty }) + 'm3' + 'thumbsup';
    expect(await reactionFingerprint({ k: ROOM_KEY.k!, kid: ROOM_KEY.kid, kty: ROOM_KEY.kty }, 'm3', 'thumbsup')).toBe(createHmac('sha256', 'm3').update(data).digest('hex'));
  });

  it('the newest page carries the latest summary\'s known reactions with counts; older pages and a client without SDK carry none', async () => {
    const { fake, webex } = await client();
    const reactions = async (before?: string) => (await webex.listMessages(ROOM_TEAM, 50, before)).map((m) => [m.id, m.reactions]);
    expect(await reactions()).toEqual([
      ['m3', [{ emoji: '👍', count: 2, mine: true }, { emoji: '❤️', count: 1, mine: false }]],
      ['m2', undefined],
      ['m1', undefined],
    ]);
    expect(fake.requests).toContain('GET /conv/api/v1/conversations/r-team?participantAckFilter=all&activitiesLimit=120');
    expect((await reactions('2026-12-17T10:00:00.000Z')).map(([, r]) => r)).toEqual([undefined, undefined, undefined]);

    const plain = await client({ sdk: false });
    expect((await plain.webex.listMessages(ROOM_TEAM)).map((m) => m.reactions)).toEqual([undefined, undefined, undefined]);
    expect(plain.fake.requests).toContain('GET /conv/api/v1/conversations/r-team?participantAckFilter=all&activitiesLimit=0');
  });

  it('a key the SDK cannot give leaves the reactions out and the messages whole', async () => {
    const { webex } = await client({ keys: {} });
    const list = await webex.listMessages(ROOM_TEAM);
    expect(list.map((m) => [m.id, m.text, m.reactions])).toEqual([
      ['m3', 'Später', undefined],
      ['m2', 'Erste Zeile\n\nPunkt', undefined],
      ['m1', 'Hallo', undefined],
    ]);
  });

  it('adding posts the fingerprint under the message key; removing it again uses the remembered id without searching', async () => {
    const { fake, webex } = await client();
    await webex.react(ROOM_TEAM, 'm3', '👍', true);
    await webex.react(ROOM_TEAM, 'm3', '👍', false);
    const [added, removed] = fake.reactionPosts;
    expect(added).toMatchObject({
      objectType: 'activity',
      verb: 'add',
      actor: { objectType: 'person', id: 'a-uuid' },
      target: { objectType: 'conversation', id: 'r-team', url: ROOT + '/conv/api/v1/conversations/r-team' },
      encryptionKeyUrl: KEY_URL,
      parent: { type: 'reaction', id: 'm3' },
      object: { objectType: 'reaction2', displayName: 'thumbsup', hmac: await serviceFingerprint(ROOM_KEY, 'm3', 'thumbsup') },
    });
    expect(removed).toMatchObject({ verb: 'delete', object: { objectType: 'activity', id: 'reaction-1' } });
    expect(fake.requests.filter((r) => r.includes('includeChildren'))).toEqual([]);
  });

  it('removing a reaction of an earlier session finds it below the own summary; none found is a 404', async () => {
    const { fake, webex } = await client();
    fake.ownReactions.push({ name: 'sad', id: 'old-sad' }, { name: 'heart', id: 'old-heart' });
    await webex.react(ROOM_TEAM, 'm3', '❤️', false);
    expect(fake.reactionPosts.map((p) => (p.object as { id?: string }).id)).toEqual(['old-heart']);
    expect(await failure(webex.react(ROOM_TEAM, 'm3', '🎉', false))).toBe('Webex-Fehler 404: ');
    expect(fake.reactionPosts).toHaveLength(1);
  });

  it.each([
    ['an unknown emoji', {}, '🦄', 'Diese Reaktion gibt es in Webex nicht.'],
    ['no SDK', { sdk: false }, '👍', 'Reaktionen gehen in diesem Dienst nur dort selbst.'],
    ['a refused service catalog', { refuses: true }, '👍', 'Reaktionen gehen in diesem Dienst nur dort selbst.'],
  ])('%s refuses the reaction and posts nothing', async (_, setup: { sdk?: boolean; refuses?: boolean }, emoji, text) => {
    const { fake, webex } = await client(setup);
    fake.catalogRefuses = setup.refuses === true;
    expect(await failure(webex.react(ROOM_TEAM, 'm3', emoji, true))).toBe(text);
    expect(fake.reactionPosts).toEqual([]);
  });
});

describe('the Webex room picture', () => {
  it('is the conversation\'s encrypted file, decrypted through the SDK', async () => {
    const { webex } = await client();
    const avatar = await webex.roomAvatar(ROOM_TEAM);
    expect([Array.from(avatar!.bytes), avatar!.contentType]).toEqual([Array.from(AVATAR_BYTES), 'image/png']);
  });

  it.each([
    ['without file decryptor', { sdk: false }, ROOM_TEAM],
    ['after the catalog refused', { refuses: true }, ROOM_TEAM],
    ['for a room without picture', {}, ROOM_DIRECT],
  ])('is none %s', async (_, setup: { sdk?: boolean; refuses?: boolean }, room) => {
    const { fake, webex } = await client(setup);
    fake.catalogRefuses = setup.refuses === true;
    expect(await webex.roomAvatar(room)).toBeNull();
  });
});
