import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import { errorMessage } from '../../core/i18n.ts';
import { ANNA, BEN, ROOM_DIRECT, ROOM_TEAM, webexFake, webexId } from '../testing/webexFake.ts';
import { getWebexToken, handleWebexRedirect, webexConnected } from './auth.ts';
import { WEBEX_FILE_MAX, WebexClient, dispositionName, webexUuid } from './client.ts';

vi.mock('../../core/gateway.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/gateway.ts')>()),
  requireServerFeature: () => 'https://gw.example.org',
  serverFeatureAllowed: () => true,
}));

const ROOT = 'https://webex.example.org';
const failure = (promise: Promise<unknown>) => promise.then(() => null, (err: unknown) => err as Error & { name: string; retryAfterMs?: number });

function client(fake = webexFake(), seconds = 3600) {
  const token = fake.issue(seconds);
  const asFetch = (url: string, init?: RequestInit) => fake.handle(new Request(url, init));
  return { fake, webex: new WebexClient(() => Promise.resolve(token), asFetch, ROOT + '/v1', ROOT) };
}

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  sessionStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
  await setSecret('webex-access', '', { sessionOnly: true });
});

afterEach(() => {
  vi.unstubAllGlobals();
  history.replaceState(null, '', '/');
});

describe('the Webex sign-in and its tokens', () => {
  /** The gateway's route "webex", recording each body. */
  function gateway(answer: (body: Record<string, string>) => Response) {
    const bodies: Record<string, string>[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      expect(url).toBe('https://gw.example.org/v1/webex');
      const body = JSON.parse(String(init.body)) as Record<string, string>;
      bodies.push(body);
      return answer(body);
    });
    return bodies;
  }

  it('without a refresh secret fails with „Nicht mit Webex verbunden“ and asks nobody', async () => {
    const bodies = gateway(() => Response.json({}));
    expect(errorMessage(await failure(getWebexToken()))).toBe('Nicht mit Webex verbunden');
    expect(bodies).toEqual([]);
  });

  it.each([
    [59, true],
    [61, false],
  ])('a session token with %i s left is refreshed: %s', async (left, refreshed) => {
    await setSecret('webex-refresh', 'r-1');
    await setSecret('webex-access', JSON.stringify({ token: 'old', expiresAt: Date.now() + left * 1000 }), { sessionOnly: true });
    const bodies = gateway(() => Response.json({ access_token: 'neu', expires_in: 3600, refresh_token: 'r-2' }));
    const [first, second] = await Promise.all([getWebexToken(), getWebexToken()]);
    expect([first, second]).toEqual(refreshed ? ['neu', 'neu'] : ['old', 'old']);
    expect(bodies).toEqual(refreshed ? [{ grant: 'refresh', refreshToken: 'r-1' }] : []);
    expect(getSecret('webex-refresh')).toBe(refreshed ? 'r-2' : 'r-1');
    // The access token stays in the session-only map: never exported, never in web storage.
    expect(exportSecrets()).not.toHaveProperty('webex-access');
    expect(JSON.stringify({ ...sessionStorage }) + JSON.stringify({ ...localStorage })).not.toContain(first);
  });

  it('a return with a state of another window fails with its text, exchanges nothing and leaves no code', async () => {
    sessionStorage.setItem('tarvik-mail.webex-oauth-state', 'mine');
    history.replaceState(null, '', '/?code=abc&state=other&x=1');
    const bodies = gateway(() => Response.json({}));
    expect(errorMessage(await failure(handleWebexRedirect()))).toBe(
      'Die Webex-Anmeldung wurde in einem anderen Fenster begonnen. Bitte hier noch einmal „Mit Webex anmelden“ wählen.',
    );
    expect(bodies).toEqual([]);
    expect(window.location.search).toBe('?x=1');
    expect(webexConnected()).toBe(false);
  });

  it('a return exchanges the code, stores the refresh secret and takes code and state off the address', async () => {
    sessionStorage.setItem('tarvik-mail.webex-oauth-state', 's-1');
    sessionStorage.setItem('quorvel.webex-readstatus-pending', '1');
    history.replaceState(null, '', '/?code=abc&state=s-1');
    const bodies = gateway(() => Response.json({ access_token: 'a-1', expires_in: 1209600, refresh_token: 'r-1' }));
    expect(await handleWebexRedirect()).toBe(true);
    expect(bodies).toEqual([{ grant: 'code', code: 'abc', redirectUri: window.location.origin + '/' }]);
    expect(getSecret('webex-refresh')).toBe('r-1');
    expect(await getWebexToken()).toBe('a-1');
    expect(window.location.search).toBe('');
    expect(localStorage.getItem('quorvel.webex-readstatus')).toBe('1');
    expect(sessionStorage.getItem('tarvik-mail.webex-oauth-state')).toBeNull();
  });

  it('a refused exchange carries the gateway\'s text', async () => {
    sessionStorage.setItem('tarvik-mail.webex-oauth-state', 's-1');
    history.replaceState(null, '', '/?code=abc&state=s-1');
    gateway(() => Response.json({ error: 'Webex ist auf dem Server nicht eingerichtet' }, { status: 500 }));
    expect(errorMessage(await failure(handleWebexRedirect()))).toBe('Webex ist auf dem Server nicht eingerichtet');
    expect(webexConnected()).toBe(false);
    expect(window.location.search).toBe('');
  });
});

describe('the Webex client', () => {
  it.each([
    ['ciscospark id', webexId('ROOM', 'r-team'), 'r-team'],
    ['no base64', 'kein base64!', 'kein base64!'],
    ['other base64', btoa('hallo'), btoa('hallo')],
  ])('webexUuid of a %s', (_name, id, uuid) => {
    expect(webexUuid(id)).toBe(uuid);
  });

  it.each([
    [401, 'Error', 'Webex-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden', undefined],
    [429, 'TransientError', 'Webex antwortet mit 429', 12_000],
    [502, 'TransientError', 'Webex antwortet mit 502', undefined],
    [404, 'Error', 'Webex-Fehler 404: {"message":"Fehler 404","trackingId":"T2"}', undefined],
  ])('answers %i as %s with its text', async (status, name, text, retry) => {
    const { fake, webex } = client();
    if (status === 401) fake.tokens.clear();
    else fake.failNext.push(status);
    const err = await failure(webex.listRooms());
    expect([err?.name, errorMessage(err), err?.retryAfterMs]).toEqual([name, text, retry]);
  });

  it('an expired access token is refused like a revoked one', async () => {
    const { webex } = client(webexFake(), -1);
    expect(errorMessage(await failure(webex.me()))).toBe('Webex-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden');
  });

  it('maps rooms and messages; others have read up to the conversation service\'s earliest position', async () => {
    const { webex } = client();
    expect(await webex.listRooms()).toEqual([
      { id: ROOM_TEAM, title: 'Projektteam', type: 'group', isLocked: true, teamId: 'T-1', lastActivity: '2026-12-17T09:10:00.000Z', created: '2026-12-16T09:00:00.000Z', service: 'webex' },
      { id: ROOM_DIRECT, title: '—', type: 'direct', lastActivity: '2026-12-17T09:00:00.000Z', service: 'webex' },
    ]);
    await webex.me();
    const messages = await webex.listMessages(ROOM_TEAM);
    expect(messages.map((m) => [m.id, m.text, m.edited ?? false, m.html !== undefined, m.readByOthers ?? null])).toEqual([
      ['m3', 'Später', false, false, false],
      ['m2', 'Erste Zeile\n\nPunkt', true, true, true],
      ['m1', 'Hallo', false, false, null],
    ]);
    const states = await webex.ownReadStates();
    expect([...(states ?? [])]).toEqual([['r-team', '2026-12-17T09:05:00.000Z']]);
  });

  it('a catalog refused with 403 asks for consent: no typing, no acknowledgement, read data from the memberships', async () => {
    const fake = webexFake();
    fake.catalogRefuses = true;
    const { webex } = client(fake);
    await webex.me();
    const messages = await webex.listMessages(ROOM_TEAM);
    expect(webex.needsReadConsent).toBe(true);
    expect(messages.find((m) => m.id === 'm2')?.readByOthers).toBe(true);
    expect(messages.find((m) => m.id === 'm3')?.readByOthers).toBe(false);
    await webex.setTyping(ROOM_TEAM, true);
    await webex.acknowledge(ROOM_TEAM, 'm1');
    expect(await webex.ownReadStates()).toBeNull();
    expect([fake.typing, fake.acks]).toEqual([[], []]);
    expect(fake.requests.filter((r) => r.startsWith('GET /u2c'))).toHaveLength(1);
  });

  it('memberships without lastSeenDate switch the read status off for later listings', async () => {
    const fake = webexFake();
    fake.catalogRefuses = true;
    fake.lastSeen = false;
    const { webex } = client(fake);
    await webex.me();
    expect((await webex.listMessages(ROOM_TEAM)).some((m) => m.readByOthers !== undefined)).toBe(false);
    await webex.listMessages(ROOM_TEAM);
    expect(fake.requests.filter((r) => r.startsWith('GET /v1/memberships'))).toHaveLength(1);
  });

  it('acknowledges and types through the conversation service by uuid', async () => {
    const { fake, webex } = client();
    await webex.acknowledge(ROOM_TEAM, webexId('MESSAGE', 'm-uuid'));
    await webex.setTyping(ROOM_TEAM, false);
    expect(fake.acks[0]).toMatchObject({ verb: 'acknowledge', actor: { id: 'a-uuid' }, object: { id: 'm-uuid' }, target: { id: 'r-team', url: ROOT + '/conv/api/v1/conversations/r-team' } });
    expect(fake.typing).toEqual([{ conversationId: 'r-team', eventType: 'status.stop_typing' }]);
  });

  it('sends a file of exactly 100 MiB, refuses one byte more, and writes to a mailto room by address', async () => {
    // The big bodies only have their size taken: copying 100 MiB through the fake would take the test's time.
    const sizes: number[] = [];
    const sizing = async (_url: string, init?: RequestInit) => {
      sizes.push((init?.body as Uint8Array).length);
      return Response.json({ id: 'm9', roomId: ROOM_TEAM, created: '2026-12-17T10:00:00.000Z' });
    };
    const webex = new WebexClient(() => Promise.resolve('t'), sizing, ROOT + '/v1', ROOT);
    const big = (size: number) => ({ name: 'gross.bin', contentType: '', bytes: new Uint8Array(size) });
    expect(errorMessage(await failure(webex.sendMessage(ROOM_TEAM, '', big(WEBEX_FILE_MAX + 1))))).toBe('Die Datei ist zu groß für Webex (höchstens 100 MB).');
    expect(sizes).toEqual([]);
    await webex.sendMessage(ROOM_TEAM, 'Anbei', big(WEBEX_FILE_MAX));
    expect(sizes[0]).toBeGreaterThan(WEBEX_FILE_MAX);
    const { fake, webex: wired } = client();
    const sent = await wired.sendMessage('mailto:ben@example.org', '**Hallo**', undefined, undefined, true);
    expect(JSON.parse(new TextDecoder().decode(fake.posted[0]!.body))).toEqual({ toPersonEmail: 'ben@example.org', markdown: '**Hallo**' });
    expect(sent.text).toBe('**Hallo**');
  }, 90_000);

  it('reads files only below the REST "/contents/" and sends no token elsewhere', async () => {
    const { fake, webex } = client();
    const before = fake.requests.length;
    for (const url of ['https://evil.example.org/v1/contents/f1', ROOT + '/v1/people/me', ROOT + '/v1/contentsX']) {
      expect(errorMessage(await failure(webex.downloadFile(url)))).toBe('Unbekannter Dateilink');
    }
    expect(fake.requests.length).toBe(before);
    expect(await webex.fileInfo(ROOT + '/v1/contents/f1')).toEqual({ name: 'Angebot Ü.pdf', contentType: 'application/pdf', size: 3 });
    expect([...(await webex.downloadFile(ROOT + '/v1/contents/f1')).bytes]).toEqual([1, 2, 3]);
  });

  it.each([
    [null, 'Datei'],
    ['attachment; filename="plan.pdf"', 'plan.pdf'],
    ["attachment; filename=\"x.pdf\"; filename*=UTF-8''%C3%84.pdf", 'Ä.pdf'],
    ["attachment; filename*=UTF-8''%E0%A4%A.pdf", 'Datei'],
  ])('names the file of the header %j %j', (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });

  it('names members with their organisation, finds people by address, refuses unknown reactions', async () => {
    const { webex } = client();
    expect(await webex.members(ROOM_TEAM)).toEqual([
      { id: ANNA, name: 'Anna Berg', email: 'anna@example.org', isModerator: true, sameOrg: true },
      { id: BEN, name: 'Ben Kraus', email: 'ben@example.org', isModerator: false, sameOrg: false },
    ]);
    expect((await webex.findPersonByEmail('ben@example.org'))?.displayName).toBe('Ben Kraus');
    expect(await webex.findPersonByEmail('niemand@example.org')).toBeNull();
    expect(errorMessage(await failure(webex.react(ROOM_TEAM, 'm1', '🦄', true)))).toBe('Diese Reaktion gibt es in Webex nicht.');
  });

  it('searches the directory by name from 3 characters, asking nothing before', async () => {
    const { fake, webex } = client();
    const before = fake.requests.length;
    expect(await webex.searchPeople(' be ')).toEqual([]);
    expect(fake.requests.length).toBe(before);
    expect((await webex.searchPeople('Ben')).map((p) => [p.displayName, p.emails])).toEqual([
      ['Ben Kraus', ['ben@example.org']],
      ['Benedikt Ott', ['benedikt@example.org']],
    ]);
    expect((await webex.searchPeople('bene', 1)).map((p) => p.displayName)).toEqual(['Benedikt Ott']);
  });
});
