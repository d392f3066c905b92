import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { ACCOUNTS_SECRET, RETURN_KEY, createDesktopMsal } from './desktopMsal.ts';
import { AuthRenewalRequiredError, GRAPH_SCOPES, getAccessToken, getExtraToken, initMsal, setMsSignInDeps, signIn } from './msSignIn.ts';
import { FakeMsIdentity, MS_FAILURES } from './testing/fakeMsIdentity.ts';

const ROOT = 'https://login.test';

/** The loopback commands and the system browser, played against the fake. */
function desktop(identity: FakeMsIdentity, browser: (location: URL) => void = () => undefined) {
  let redirected: (target: string) => void = () => undefined;
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (command === 'oauth_loopback_listen') return 41500;
    if (command === 'oauth_loopback_wait') return new Promise<string>((resolve) => (redirected = resolve));
    if (command === 'plugin:opener|open_url') {
      const answer = await identity.fetch(String(args?.url));
      const location = new URL(answer.headers.get('Location')!);
      browser(location);
      redirected(location.pathname + location.search);
      return null;
    }
    throw new Error('unexpected ' + command);
  });
  const reload = vi.fn();
  const deps = {
    invoke: invoke as never,
    randomBytes: (n: number) => crypto.getRandomValues(new Uint8Array(n)),
    fetch: identity.fetch,
    now: () => 1_800_000_000_000,
    reload,
  };
  setMsSignInDeps({ create: (id, tenant) => createDesktopMsal(id, tenant, deps), sleep: () => new Promise(() => undefined) });
  return { invoke, reload };
}

let identity: FakeMsIdentity;

beforeEach(async () => {
  identity = new FakeMsIdentity();
  setEndpointForTest('msLogin', ROOT);
  sessionStorage.clear();
  await setSecret(ACCOUNTS_SECRET, '');
});

afterEach(() => {
  setMsSignInDeps();
  resetEndpoints();
});

/** Every value of the page's storage, to look for tokens in the clear. */
function storedText(): string {
  const all: string[] = [];
  for (const store of [localStorage, sessionStorage]) for (let i = 0; i < store.length; i++) all.push(store.getItem(store.key(i)!) ?? '');
  return all.join('\n');
}

describe('desktop Microsoft sign-in through the loopback flow', () => {
  it('signs in, reloads, finds the account and gets later tokens silently by the refresh grant', async () => {
    const { reload } = desktop(identity);
    expect(await initMsal(identity.clientId, 'organizations')).toBeNull();
    await signIn();
    expect(reload).toHaveBeenCalledTimes(1);
    const authorize = identity.authorizeRequests[0]!;
    expect(authorize.get('prompt')).toBe('select_account');
    expect(authorize.get('scope')).toContain('Files.ReadWrite.AppFolder');
    expect(authorize.get('scope')).toContain('offline_access');
    expect(identity.tokenRequests[0]!.get('grant_type')).toBe('authorization_code');
    const homeAccountId = identity.user.oid + '.' + identity.user.tid;
    expect(sessionStorage.getItem(RETURN_KEY)).toBe(homeAccountId);
    expect(getSecret('ms-refresh:' + homeAccountId)).toMatch(/^0\.AAAA-refresh-/);

    // The reload: a new page with a fresh application.
    desktop(identity);
    const account = await initMsal(identity.clientId, 'organizations');
    expect(account).toEqual({ homeAccountId, username: identity.user.username, name: identity.user.name });
    const token = await getAccessToken();
    expect(identity.accessTokens.has(token)).toBe(true);
    expect(identity.tokenRequests.map((form) => form.get('grant_type'))).toEqual(['authorization_code', 'refresh_token']);
    expect(identity.tokenRequests[1]!.get('scope')!.split(' ')).toEqual(expect.arrayContaining([...GRAPH_SCOPES]));
    // The refresh token was rotated; neither it nor the access token lies in storage in the clear.
    expect(getSecret('ms-refresh:' + homeAccountId)).not.toBe(identity.tokenRequests[1]!.get('refresh_token'));
    expect(storedText()).not.toContain(token);
    expect(storedText()).not.toContain('refresh-');
  });

  it.each([
    { name: 'a forged state', browser: (location: URL) => location.searchParams.set('state', 'forged'), text: 'Microsoft-Anmeldung abgebrochen' },
    { name: 'a return without code', browser: (location: URL) => location.searchParams.delete('code'), text: 'Microsoft-Anmeldung abgebrochen' },
    { name: 'a refusing user', deny: true, browser: () => undefined, text: 'AADSTS65004' },
  ])('$name fails the sign-in and stores nothing', async ({ browser, deny, text }) => {
    identity.deny = deny ?? false;
    const { reload } = desktop(identity, browser);
    await initMsal(identity.clientId, 'common');
    await expect(signIn()).rejects.toThrow(text);
    expect(reload).not.toHaveBeenCalled();
    expect(getSecret(ACCOUNTS_SECRET)).toBe('');
    expect(identity.tokenRequests).toHaveLength(0);
  });

  it('callers asking at once share one refresh grant per scope set, and the grants follow each other through the rotation', async () => {
    desktop(identity);
    await initMsal(identity.clientId, 'common');
    await signIn();
    desktop(identity);
    await initMsal(identity.clientId, 'common');
    const [mail, again, chat] = await Promise.all([getAccessToken(), getAccessToken(), getExtraToken(['Chat.ReadWrite'])]);
    expect(again).toBe(mail);
    expect(identity.accessTokens.has(mail) && identity.accessTokens.has(chat)).toBe(true);
    const grants = identity.tokenRequests.filter((form) => form.get('grant_type') === 'refresh_token');
    expect(grants).toHaveLength(2);
    // The second grant presented the token the first one got back, not the retired one.
    expect(grants[1]!.get('refresh_token')).not.toBe(grants[0]!.get('refresh_token'));
  });

  it('an expired refresh token (AADSTS700082) asks to sign in again', async () => {
    desktop(identity);
    await initMsal(identity.clientId, 'common');
    await signIn();
    identity.refreshFailure = MS_FAILURES.expired;
    desktop(identity);
    await initMsal(identity.clientId, 'common');
    await expect(getAccessToken()).rejects.toBeInstanceOf(AuthRenewalRequiredError);
  });
});
