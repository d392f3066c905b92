// @vitest-environment jsdom
/**
 * The desktop's Google sign-in over real https on loopback: the browser step
 * is played against the fake authorization endpoint, the token requests and
 * the profile go over TLS with the test CA, and the Gmail back-end then
 * works with the issued token, the refresh token serving a new window
 * without another browser step.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setEndpointForTest } from '../src/core/endpoints.ts';
import { getSecret } from '../src/core/secrets.ts';
import { GmailConnector } from '../src/backends/gmail/connector.ts';
import { gmailToken, setGoogleSignInDeps, signInGoogle } from '../src/backends/gmail/googleSignIn.ts';
import { FakeGmail } from '../src/backends/gmail/testing/fakeGmail.ts';
import { FakeGoogleOauth } from '../src/backends/gmail/testing/fakeGoogleOauth.ts';
import { caFetch, makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';

let pki: TestPki;
let oauthServer: ServedFake;
let gmailServer: ServedFake;
const oauth = new FakeGoogleOauth();
const gmail = new FakeGmail();
const opened: string[] = [];

beforeAll(async () => {
  pki = await makePki();
  oauthServer = await serveFake(pki, (request) => oauth.handle(request));
  gmailServer = await serveFake(pki, (request) => gmail.handle(request));
  for (const name of ['googleAccounts', 'googleOauth', 'googleUserinfo'] as const) setEndpointForTest(name, oauthServer.root);
  setEndpointForTest('gmailApi', gmailServer.root);
  // The Gmail API accepts exactly the access tokens the OAuth fake issued.
  (gmail as unknown as { tokens: Set<string> }).tokens = oauth.accessTokens;
  const fetchWithCa = caFetch(pki);
  let redirected: (target: string) => void = () => undefined;
  setGoogleSignInDeps({
    desktop: () => true,
    desktopClient: () => ({ id: oauth.clientId, secret: oauth.clientSecret }),
    fetch: fetchWithCa,
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      if (command === 'oauth_loopback_listen') return 40999;
      if (command === 'oauth_loopback_wait') return new Promise<string>((resolve) => (redirected = resolve));
      if (command === 'plugin:opener|open_url') {
        opened.push(String(args?.url));
        const answer = await fetchWithCa(String(args?.url));
        const location = new URL(answer.headers.get('location')!);
        redirected(location.pathname + location.search);
        return null;
      }
      throw new Error('unexpected ' + command);
    }) as never,
    reload: () => undefined,
  });
});

afterAll(async () => {
  setGoogleSignInDeps();
  await oauthServer?.close();
  await gmailServer?.close();
  await pki?.remove();
});

describe('desktop Google sign-in over https on loopback', () => {
  it('signs in, serves Gmail with the token and a new window from the refresh token', async () => {
    const profile = await signInGoogle();
    expect(profile.email).toBe('Jana@Example.com');
    expect(opened).toHaveLength(1);
    expect(getSecret('google-gmail-refresh:jana@example.com')).toMatch(/^1\/\//);
    const account = { id: 'google-' + profile.id, kind: 'gmail', displayName: profile.name, address: profile.email };
    const connector = new GmailConnector(account, gmailToken, caFetch(pki));
    expect((await connector.listFolders()).map((f) => f.name)).toContain('Posteingang');

    sessionStorage.clear();
    expect((await connector.listFolders()).length).toBe(5);
    expect(opened).toHaveLength(1);
    expect(oauth.tokenRequests.map((form) => form.get('grant_type'))).toEqual(['authorization_code', 'refresh_token']);
  });
});
