/**
 * A Webex for tests: the REST API v1 routes the client uses (people, rooms,
 * messages with JSON and multipart bodies, memberships with and without
 * lastSeenDate, "/contents/" files), the service catalog (answering 403
 * while `catalogRefuses`, the state without read-status consent) and the
 * conversation service's read states, acknowledgements and typing, with
 * the encrypted parts: the latest activities carrying reaction summaries
 * (fingerprints over the room key `ROOM_KEY`), reactions added and removed,
 * and the room picture as an encrypted file (see webexSdkFake.ts). Access
 * tokens are handed out by `issue` with a lifetime; an expired or unknown
 * one answers 401 as Webex does. `failNext` scripts 429 (Retry-After) and
 * 502 answers. CORS answers, since the page calls Webex with its own fetch.
 */

import { fakeRoomKey, sealFile, serviceFingerprint } from './webexSdkFake.ts';

const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Authorization, Content-Type', 'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, HEAD' };
const json = (value: unknown, status = 200, headers: Record<string, string> = {}) => Response.json(value, { status, headers: { ...CORS, ...headers } });

/** A Webex REST id for a uuid, as Webex builds them. */
export function webexId(type: string, uuid: string): string {
  return btoa(`ciscospark://us/${type}/${uuid}`).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
}

export const ANNA = webexId('PEOPLE', 'a-uuid');
export const BEN = webexId('PEOPLE', 'b-uuid');
export const ROOM_TEAM = webexId('ROOM', 'r-team');
export const ROOM_DIRECT = webexId('ROOM', 'r-direct');

export const KEY_URL = 'kms://kms.example.org/keys/k-team';
export const ROOM_KEY = fakeRoomKey(KEY_URL, 7);
/** The room picture's plain bytes (a PNG signature and a little more). */
export const AVATAR_BYTES = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

export function webexFake() {
  const at = Date.UTC(2026, 11, 17, 9);
  const iso = (ms: number) => new Date(ms).toISOString();
  const fake = {
    requests: [] as string[],
    /** The Authorization header of every request. */
    authorizations: [] as string[],
    tokens: new Map<string, number>(),
    catalogRefuses: false,
    /** Answers of the next REST calls: a status, with Retry-After for 429. */
    failNext: [] as number[],
    /** Whether the memberships carry lastSeenDate. */
    lastSeen: true,
    acks: [] as unknown[],
    typing: [] as unknown[],
    posted: [] as { contentType: string; body: Uint8Array }[],
    /** Bodies posted to a room's activities (reactions added and removed). */
    reactionPosts: [] as Record<string, unknown>[],
    /** The own reactions below message m3, as the service reports them to their author. */
    ownReactions: [] as { name: string; id: string }[],
    avatar: undefined as Promise<{ scr: string; sealed: Uint8Array<ArrayBuffer> }> | undefined,
    messages: [
      { id: 'm1', roomId: ROOM_TEAM, personId: BEN, personEmail: 'ben@example.org', text: 'Hallo', created: iso(at) },
      { id: 'm2', roomId: ROOM_TEAM, personId: ANNA, personEmail: 'anna@example.org', html: '<p>Erste Zeile</p><ul><li>Punkt</li></ul>', markdown: 'x', created: iso(at + 60_000), updated: iso(at + 90_000) },
      { id: 'm3', roomId: ROOM_TEAM, personId: ANNA, personEmail: 'anna@example.org', text: 'Später', created: iso(at + 600_000), files: ['/contents/f1'] },
    ] as Record<string, unknown>[],
    /** A token valid for `seconds`. */
    issue(seconds = 3600): string {
      const token = 'wx-' + (fake.tokens.size + 1);
      fake.tokens.set(token, Date.now() + seconds * 1000);
      return token;
    },
    async handle(request: Request): Promise<Response> {
      if (request.method === 'OPTIONS') return new Response(null, { status: 204, headers: CORS });
      const url = new URL(request.url);
      fake.requests.push(request.method + ' ' + url.pathname + url.search);
      if (url.pathname === '/files/avatar' && fake.avatar) return new Response((await fake.avatar).sealed, { headers: { ...CORS, 'Content-Type': 'application/octet-stream' } });
      const auth = request.headers.get('authorization') ?? '';
      fake.authorizations.push(auth);
      const expiry = fake.tokens.get(auth.replace(/^Bearer /, ''));
      if (expiry === undefined || expiry < Date.now()) return json({ message: 'The request requires a valid access token set in the Authorization request header.', trackingId: 'T1' }, 401);
      const failure = fake.failNext.shift();
      if (failure) return json({ message: 'Fehler ' + failure, trackingId: 'T2' }, failure, failure === 429 ? { 'Retry-After': '12' } : {});
      const path = url.pathname;
      if (path === '/u2c/api/v1/catalog') {
        if (fake.catalogRefuses) return json({ message: 'Forbidden' }, 403);
        return json({ serviceLinks: { conversation: url.origin + '/conv/api/v1' } });
      }
      if (path.startsWith('/conv/api/v1')) return fake.conversation(request, path.slice('/conv/api/v1'.length), url);
      const rest = path.replace(/^\/v1/, '');
      if (rest === '/people/me') return json({ id: ANNA, displayName: 'Anna Berg', emails: ['anna@example.org'], orgId: 'ORG', status: 'active' });
      if (rest === '/people') {
        const email = url.searchParams.get('email');
        if (email) return json({ items: email === 'ben@example.org' ? [{ id: BEN, displayName: 'Ben Kraus', emails: [email], status: 'inactive' }] : [] });
        const name = url.searchParams.get('displayName');
        if (name !== null) {
          const directory = [{ id: BEN, displayName: 'Ben Kraus', emails: ['ben@example.org'], status: 'active' }, { id: webexId('PEOPLE', 'c-uuid'), displayName: 'Benedikt Ott', emails: ['benedikt@example.org'] }];
          const max = Number(url.searchParams.get('max') ?? 100);
          return json({ items: directory.filter((p) => p.displayName.toLowerCase().startsWith(name.toLowerCase())).slice(0, max) });
        }
        return json({ items: (url.searchParams.get('id') ?? '').split(',').map((id) => ({ id, displayName: id === BEN ? 'Ben Kraus' : 'Anna Berg', emails: [] })) });
      }
      if (rest === '/rooms') {
        return json({
          items: [
            { id: ROOM_TEAM, title: 'Projektteam', type: 'group', isLocked: true, teamId: 'T-1', lastActivity: iso(at + 600_000), created: iso(at - 86_400_000) },
            { id: ROOM_DIRECT, title: '', type: 'direct', lastActivity: iso(at) },
          ],
        });
      }
      if (rest === '/memberships') {
        const items = [
          { personId: ANNA, personEmail: 'anna@example.org', personDisplayName: 'Anna Berg', personOrgId: 'ORG', isModerator: true },
          { personId: BEN, personEmail: 'ben@example.org', personDisplayName: 'Ben Kraus', personOrgId: 'OTHER', ...(fake.lastSeen ? { lastSeenDate: iso(at + 120_000), lastSeenId: 'm2' } : {}) },
          { personId: 'bot', personDisplayName: 'Bot', ...(fake.lastSeen ? { lastSeenDate: iso(at + 900_000) } : {}) },
        ];
        return json({ items });
      }
      if (rest === '/messages' && request.method === 'GET') return json({ items: fake.messages.filter((m) => m.roomId === url.searchParams.get('roomId')).reverse() });
      if (rest === '/messages' && request.method === 'POST') {
        const contentType = request.headers.get('content-type') ?? '';
        const body = new Uint8Array(await request.arrayBuffer());
        fake.posted.push({ contentType, body });
        const fields = contentType.includes('json') ? (JSON.parse(new TextDecoder().decode(body)) as Record<string, string>) : {};
        const message = { id: 'm' + (fake.messages.length + 1), roomId: fields.roomId ?? ROOM_DIRECT, personId: ANNA, text: fields.text, markdown: fields.markdown, created: new Date().toISOString() };
        fake.messages.push(message);
        return json(message);
      }
      if (rest.startsWith('/contents/')) {
        return new Response(request.method === 'HEAD' ? null : new Uint8Array([1, 2, 3]), {
          headers: { ...CORS, 'Content-Type': 'application/pdf', 'Content-Length': '3', 'Content-Disposition': "attachment; filename*=UTF-8''Angebot%20%C3%9C.pdf" },
        });
      }
      return json({ message: 'The requested resource could not be found.' }, 404);
    },
    /** The latest activities of r-team: m3 with its key, an older and a newer reaction summary. */
    async activities(): Promise<unknown[]> {
      const print = (name: string) => serviceFingerprint(ROOM_KEY, 'm3', name);
      return [
        { id: 'm3', verb: 'post', encryptionKeyUrl: KEY_URL, published: iso(at + 600_000) },
        { id: 's1', verb: 'update', published: iso(at + 610_000), parent: { id: 'm3', type: 'reactionSummary' }, object: { reactions: [{ hmac: await print('sad'), count: 4 }] } },
        {
          id: 's2',
          verb: 'update',
          published: iso(at + 620_000),
          parent: { id: 'm3', type: 'reactionSummary' },
          object: {
            reactions: [
              { hmac: await print('thumbsup'), count: 2, users: ['a-uuid', { id: 'b-uuid' }] },
              { hmac: await print('heart'), count: 1, users: ['b-uuid'] },
              { hmac: 'f'.repeat(64), count: 9, users: ['a-uuid'] },
              { hmac: await print('haha'), count: 0 },
            ],
          },
        },
      ];
    },
    async conversation(request: Request, path: string, url: URL): Promise<Response> {
      if (path === '/conversations') return json({ items: [{ id: 'r-team', lastSeenActivityDate: iso(at + 300_000) }, { id: 'r-direct', lastSeenActivityDate: 'kaputt' }] });
      if (path === '/conversations/r-team' && url.searchParams.get('includeParticipants') === 'false') {
        fake.avatar ??= sealFile(ROOM_KEY, AVATAR_BYTES, url.origin + '/files/avatar');
        return json({ id: 'r-team', avatarEncryptionKeyUrl: KEY_URL, avatar: { files: { items: [{ url: url.origin + '/files/avatar', scr: (await fake.avatar).scr, mimeType: 'image/png' }] } } });
      }
      if (path === '/conversations/r-direct') return json({ id: 'r-direct' });
      if (path === '/conversations/r-team') {
        const limit = Number(url.searchParams.get('activitiesLimit') ?? 0);
        return json({
          id: 'r-team',
          encryptionKeyUrl: KEY_URL,
          participants: { items: [{ id: 'a-uuid', roomProperties: { lastSeenActivityDate: iso(at + 600_000) } }, { id: 'b-uuid', roomProperties: { lastSeenActivityDate: iso(at + 60_000) } }] },
          ...(limit > 0 ? { activities: { items: await fake.activities() } } : {}),
        });
      }
      if (path === '/activities/m3') {
        const children = url.searchParams.get('includeChildren') === 'true' ? { children: { items: [{ type: 'reactionSelfSummary', object: { reactions: await Promise.all(fake.ownReactions.map(async (r) => ({ hmac: await serviceFingerprint(ROOM_KEY, 'm3', r.name), reactionId: r.id }))) } }] } } : {};
        return json({ id: 'm3', encryptionKeyUrl: KEY_URL, ...children });
      }
      if (path === '/conversations/r-team/activities' && request.method === 'POST') {
        const body = (await request.json()) as Record<string, unknown>;
        fake.reactionPosts.push(body);
        return json({ id: 'reaction-' + fake.reactionPosts.length });
      }
      if (path === '/activities' && request.method === 'POST') {
        fake.acks.push(await request.json());
        return json({ id: 'ack-1' });
      }
      if (/^\/conversations\/[^/]+\/status\/typing$/.test(path)) {
        fake.typing.push(await request.json());
        return new Response(null, { status: 204, headers: CORS });
      }
      return json({ message: 'not found' }, 404);
    },
  };
  return fake;
}
