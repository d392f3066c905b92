import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import {
  GOOGLE_TOKENS_KEY,
  addGoogleSharedAccount,
  cacheToken,
  gmailToken,
  gmailTokenFor,
  removeGoogleSharedAccount,
  googleChatToken,
  setGoogleSignInDeps,
  signInGoogle,
  signOutGoogle,
  type GoogleOauth2,
  type TokenResponse,
} from './googleSignIn.ts';
import { FakeGoogleOauth } from './testing/fakeGoogleOauth.ts';
import { GOOGLE_ACCOUNT_KEY, googleSharedAccounts, loadGoogleAccount, setGmailClientId } from './googleAccounts.ts';

let now = 1_800_000_000_000;

/** The desktop: loopback commands and the system browser, played against the fake. */
function desktop(oauth: FakeGoogleOauth, options: { tamperState?: boolean } = {}) {
  const opened: string[] = [];
  let redirected: (target: string) => void = () => undefined;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (command === 'oauth_loopback_listen') return 41234;
    if (command === 'oauth_loopback_wait') {
      expect(args).toEqual({ port: 41234 });
      return new Promise<string>((resolve) => (redirected = resolve));
    }
    if (command === 'plugin:opener|open_url') {
      const url = String(args?.url);
      opened.push(url);
      // The browser: the authorization endpoint redirects to the loopback address.
      const answer = await oauth.fetch(url);
      const location = new URL(answer.headers.get('Location')!);
      if (options.tamperState) location.searchParams.set('state', 'forged');
      redirected(location.pathname + location.search);
      return null;
    }
    throw new Error('unexpected ' + command);
  });
  const reload = vi.fn();
  const client = { id: oauth.clientId, secret: oauth.clientSecret };
  setGoogleSignInDeps({
    desktop: () => true,
    desktopClient: () => client,
    invoke: invoke as never,
    fetch: oauth.fetch,
    now: () => now,
    reload,
    loadIdentity: () => Promise.reject(new Error('no token client on the desktop')),
    loadedIdentity: () => undefined,
  });
  return { opened, invoke, reload };
}

/** The web: a fake token client standing in for Google Identity Services. */
function web(answer: (overrides: { prompt?: string; login_hint?: string }) => TokenResponse | { errorType: string }, oauth = new FakeGoogleOauth()) {
  const requests: { client_id: string; scope: string; prompt?: string; login_hint?: string }[] = [];
  const loads = vi.fn();
  const gis: GoogleOauth2 = {
    initTokenClient: (config) => ({
      requestAccessToken: (overrides = {}) => {
        requests.push({ client_id: config.client_id, scope: config.scope, ...overrides });
        const result = answer(overrides);
        queueMicrotask(() => ('errorType' in result ? config.error_callback?.({ type: result.errorType }) : config.callback(result)));
      },
    }),
    revoke: vi.fn((_token: string, done?: () => void) => done?.()),
  };
  setGoogleSignInDeps({
    desktop: () => false,
    fetch: oauth.fetch,
    now: () => now,
    reload: vi.fn(),
    loadIdentity: () => {
      loads();
      return Promise.resolve(gis);
    },
    loadedIdentity: () => gis,
  });
  return { requests, loads, gis, oauth };
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetEndpoints();
  for (const name of ['googleAccounts', 'googleOauth', 'googleUserinfo'] as const) setEndpointForTest(name, 'https://oauth.test');
  setGmailClientId('web-123.apps.googleusercontent.com');
});

afterEach(async () => {
  setGoogleSignInDeps();
  setGmailClientId('');
  await setSecret('google-gmail-refresh:jana@example.com', '');
});

describe('desktop sign-in by the loopback flow', () => {
  it('signs in with PKCE, keeps the refresh token in the secrets store and serves later tokens from it', async () => {
    const oauth = new FakeGoogleOauth();
    const { opened, invoke } = desktop(oauth);
    const profile = await signInGoogle();
    expect(profile).toEqual({ id: '1075', email: 'Jana@Example.com', name: 'Jana Kühn' });
    expect(loadGoogleAccount()).toEqual(profile);
    // The wait was begun before the browser opened.
    expect(invoke.mock.calls.map(([c]) => c)).toEqual(['oauth_loopback_listen', 'oauth_loopback_wait', 'plugin:opener|open_url']);
    const query = new URL(opened[0]!).searchParams;
    expect(Object.fromEntries(query)).toMatchObject({
      client_id: oauth.clientId,
      redirect_uri: 'http://127.0.0.1:41234',
      response_type: 'code',
      code_challenge_method: 'S256',
      access_type: 'offline',
      prompt: 'select_account consent',
    });
    expect(query.get('scope')).toContain('/auth/gmail.modify');
    expect(query.get('state')).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(query.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);
    const refresh = getSecret('google-gmail-refresh:jana@example.com');
    expect(refresh).toMatch(/^1\/\/refresh-/);
    expect(sessionStorage.getItem(GOOGLE_TOKENS_KEY)).not.toContain(refresh);
    expect(localStorage.getItem(GOOGLE_ACCOUNT_KEY)).not.toContain('ya29');

    // A new window: no cached token, the refresh grant serves without the browser.
    sessionStorage.clear();
    const token = await gmailToken();
    expect(oauth.accessTokens.has(token)).toBe(true);
    expect(opened).toHaveLength(1);
    expect(oauth.tokenRequests.at(-1)!.get('grant_type')).toBe('refresh_token');
    expect(await gmailToken()).toBe(token);
    expect(oauth.tokenRequests).toHaveLength(2);
  });

  it('uses a cached token only while more than 60 s are left', async () => {
    const oauth = new FakeGoogleOauth();
    desktop(oauth);
    await setSecret('google-chat-refresh:bob@example.com', 'unknown-refresh');
    for (const [left, fromCache] of [[50, false], [70, true]] as const) {
      cacheToken('chat|bob@example.com', 'cached-token', left);
      oauth.tokenRequests.length = 0;
      oauth.refusedRefresh = false;
      const token = await googleChatToken('Bob@example.com').catch(() => 'asked');
      expect([left, token === 'cached-token']).toEqual([left, fromCache]);
      expect(oauth.tokenRequests.length > 0).toBe(!fromCache);
    }
    await setSecret('google-chat-refresh:bob@example.com', '');
  });

  it('signs in again in the browser, naming the address, when the refresh grant gives no token', async () => {
    const oauth = new FakeGoogleOauth();
    const { opened } = desktop(oauth);
    await signInGoogle();
    sessionStorage.clear();
    oauth.refusedRefresh = true;
    const token = await gmailToken();
    expect(oauth.accessTokens.has(token)).toBe(true);
    const query = new URL(opened[1]!).searchParams;
    expect(query.get('login_hint')).toBe('Jana@Example.com');
    expect(query.get('prompt')).toBe('consent');
  });

  it.each([
    ['a forged state', { tamperState: true }, () => undefined, 'Google-Anmeldung abgebrochen'],
    ['a refusing user', {}, (o: FakeGoogleOauth) => void (o.deny = true), 'access_denied'],
    ['a wrong client secret', {}, (o: FakeGoogleOauth) => void (o.clientSecret = 'other'), 'Unauthorized'],
    ['a failing userinfo', {}, (o: FakeGoogleOauth) => void (o.userinfoStatus = 503), 'Google-Profil konnte nicht gelesen werden (503)'],
  ])('fails on %s and stores nothing', async (_name, options, prepare, message) => {
    const oauth = new FakeGoogleOauth();
    desktop(oauth, options);
    prepare(oauth);
    await expect(signInGoogle()).rejects.toThrow(message);
    expect(loadGoogleAccount()).toBeNull();
    expect(getSecret('google-gmail-refresh:jana@example.com')).toBe('');
  });

  it('adds an extra mailbox beside the main one and forgets its refresh token when removed', async () => {
    const oauth = new FakeGoogleOauth();
    desktop(oauth);
    await addGoogleSharedAccount();
    oauth.user = { sub: '2', email: 'team@example.com', name: '' };
    await addGoogleSharedAccount();
    await addGoogleSharedAccount();
    expect(googleSharedAccounts().map((p) => [p.id, p.name])).toEqual([['1075', 'Jana Kühn'], ['2', 'team@example.com']]);
    expect(loadGoogleAccount()).toBeNull();
    expect(getSecret('google-gmail-refresh:team@example.com')).not.toBe('');
    await removeGoogleSharedAccount('2');
    expect(googleSharedAccounts().map((p) => p.id)).toEqual(['1075']);
    expect(getSecret('google-gmail-refresh:team@example.com')).toBe('');
  });

  it('signs out: forgets the account, the tokens and the refresh token, and revokes it', async () => {
    const oauth = new FakeGoogleOauth();
    const { reload } = desktop(oauth);
    await signInGoogle();
    const refresh = getSecret('google-gmail-refresh:jana@example.com');
    await signOutGoogle();
    expect(loadGoogleAccount()).toBeNull();
    expect(sessionStorage.getItem(GOOGLE_TOKENS_KEY)).toBeNull();
    expect(getSecret('google-gmail-refresh:jana@example.com')).toBe('');
    expect(oauth.revoked).toEqual([refresh]);
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe('web sign-in by the token client', () => {
  it('signs in with select_account, then serves the cached token without loading the client again', async () => {
    const oauth = new FakeGoogleOauth();
    const { requests, loads } = web(() => ({ access_token: 'ya29.web', expires_in: 3600 }), oauth);
    oauth.accessTokens.add('ya29.web');
    const profile = await signInGoogle();
    expect(profile.email).toBe('Jana@Example.com');
    expect(requests).toEqual([{ client_id: 'web-123.apps.googleusercontent.com', scope: expect.stringContaining('gmail.modify'), prompt: 'select_account' }]);
    loads.mockClear();
    expect(await gmailToken()).toBe('ya29.web');
    expect(loads).not.toHaveBeenCalled();
    now += 3600_000;
    expect(await gmailToken()).toBe('ya29.web');
    expect(requests.at(-1)).toMatchObject({ prompt: '', login_hint: 'Jana@Example.com' });
  });

  it.each([
    ['a closed pop-up', { errorType: 'popup_closed' }, 'Google-Anmeldung abgebrochen'],
    ['another pop-up failure', { errorType: 'popup_failed_to_open' }, 'Google-Anmeldung: popup_failed_to_open'],
    ['an answer without token', { error: 'access_denied', error_description: 'Zugriff verweigert' }, 'Zugriff verweigert'],
    ['an empty answer', {}, 'Google-Anmeldung abgebrochen'],
  ])('fails on %s', async (_name, answer, message) => {
    web(() => answer as TokenResponse);
    await expect(signInGoogle()).rejects.toThrow(message);
    expect(loadGoogleAccount()).toBeNull();
  });

  it('loads the client script once for concurrent calls and tries again after a failed load', async () => {
    setGoogleSignInDeps({ desktop: () => false, now: () => now });
    setEndpointForTest('googleScript', 'https://gsi.test');
    const scripts = (): HTMLScriptElement[] => [...document.head.querySelectorAll('script')].filter((el) => el.src === 'https://gsi.test/gsi/client');
    const first = signInGoogle();
    const second = gmailTokenFor('a@b.de');
    expect(scripts()).toHaveLength(1);
    scripts()[0]!.dispatchEvent(new Event('error'));
    for (const call of [first, second]) await expect(call).rejects.toThrow('Google-Anmeldung konnte nicht geladen werden – Internetverbindung prüfen');
    expect(scripts()).toHaveLength(0);
    const third = signInGoogle();
    expect(scripts()).toHaveLength(1);
    scripts()[0]!.dispatchEvent(new Event('error'));
    await expect(third).rejects.toThrow('Google-Anmeldung konnte nicht geladen werden');
  });

  it('says so when no client id is set up', async () => {
    web(() => ({ access_token: 'x' }));
    setGmailClientId('');
    await expect(signInGoogle()).rejects.toThrow('Google-Anmeldung ist nicht eingerichtet.');
  });

  it('revokes the cached token on sign-out through the loaded client', async () => {
    const { gis } = web(() => ({ access_token: 'x' }));
    localStorage.setItem(GOOGLE_ACCOUNT_KEY, JSON.stringify({ id: '1', email: 'a@b.de', name: 'A' }));
    cacheToken('a@b.de', 'ya29.cached', 3600);
    await signOutGoogle();
    expect(gis.revoke).toHaveBeenCalledWith('ya29.cached', expect.any(Function));
    expect(loadGoogleAccount()).toBeNull();
  });
});
