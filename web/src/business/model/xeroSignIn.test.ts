import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { fakeTransport } from '../testing/fakeVendor.ts';
import { createFakeXero, type FakeXero } from '../testing/fakeXero.ts';
import {
  TEXT_XERO_CANCELLED, TEXT_XERO_NOT_SET_UP, TEXT_XERO_NO_TENANT, TEXT_XERO_OTHER_WINDOW, XERO_RESULT_KEY, consumeXeroResult, disconnectXero, handleXeroRedirect,
  peekXeroResult, saveXeroRefreshToken, signInXero,
} from './xeroSignIn.ts';

const build = vi.hoisted(() => ({ xeroClientId: 'XERO-CLIENT' }));
const server = vi.hoisted(() => ({ xero: null as unknown as { handle(request: Request): Promise<Response> } }));
vi.mock('../../core/prefs.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../core/prefs.ts')>();
  return {
    ...actual,
    get AppConfig() {
      return { ...actual.AppConfig, xeroClientId: build.xeroClientId };
    },
  };
});
// The page's transport to the vendors (the gateway in the web build) is the fake here.
vi.mock('./crmFetch.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./crmFetch.ts')>();
  return { ...actual, createCrmFetch: () => fakeTransport({ handle: (request: Request) => server.xero.handle(request) }) };
});

const PENDING = 'tarvik-mail.xero-oauth';
let xero: FakeXero;
let assigned: URL | null;
const navigate = (url: string) => void (assigned = new URL(url));

/** Signs in as far as Xero's page and comes back with the code Xero gives for it. */
async function signInAndReturn(extra: Record<string, string> = {}): Promise<void> {
  await signInXero(navigate);
  const query = assigned!.searchParams;
  xero.issueCode('code-1', query.get('code_challenge')!, query.get('redirect_uri')!);
  history.replaceState(null, '', '/?' + new URLSearchParams({ code: 'code-1', state: query.get('state')!, scope: 'openid', session_state: 'x', ...extra }).toString());
}

beforeEach(async () => {
  build.xeroClientId = 'XERO-CLIENT';
  setEndpointForTest('xeroIdentity', 'https://xero.test');
  setEndpointForTest('xeroApi', 'https://xero.test');
  setEndpointForTest('xeroLogin', 'https://login.xero.test');
  xero = createFakeXero('XERO-CLIENT');
  server.xero = xero;
  xero.tenants.push({ tenantId: 't-1', tenantName: 'Brandt Ltd' }, { tenantId: 't-2', tenantName: 'Brandt Inc' });
  assigned = null;
  sessionStorage.clear();
  consumeXeroResult();
  await setSecret('crm-xero', '');
  history.replaceState(null, '', '/');
});
afterEach(() => resetEndpoints());

describe('Xero sign-in', () => {
  it('without a client id in the build starts nothing', async () => {
    build.xeroClientId = '';
    await expect(signInXero(navigate)).rejects.toThrow(TEXT_XERO_NOT_SET_UP);
    expect(assigned).toBeNull();
    expect(sessionStorage.getItem(PENDING)).toBeNull();
  });

  it('goes to Xero with PKCE and keeps state and verifier only in the session', async () => {
    await signInXero(navigate);
    const pending = JSON.parse(sessionStorage.getItem(PENDING)!) as { state: string; verifier: string };
    expect(pending.state).toMatch(/^xero-/);
    expect(`${assigned!.origin}${assigned!.pathname}`).toBe('https://login.xero.test/identity/connect/authorize');
    expect(Object.fromEntries(assigned!.searchParams)).toMatchObject({
      response_type: 'code', client_id: 'XERO-CLIENT', redirect_uri: window.location.origin + '/', state: pending.state, code_challenge_method: 'S256',
      scope: 'openid profile email offline_access accounting.contacts accounting.invoices accounting.attachments',
    });
    expect(assigned!.searchParams.get('code_challenge')).not.toBe(pending.verifier);
    expect(JSON.stringify({ ...localStorage })).not.toContain(pending.verifier);
  });

  it('a return stores the connection with the first organisation, once, and opens the CRM settings', async () => {
    await signInAndReturn();
    expect(await handleXeroRedirect()).toBe(true);
    expect(JSON.parse(getSecret('crm-xero'))).toEqual({ clientId: 'XERO-CLIENT', refreshToken: xero.currentRefreshToken(), tenantId: 't-1', tenantName: 'Brandt Ltd' });
    expect(sessionStorage.getItem(PENDING)).toBeNull();
    expect(window.location.search).toBe('?einstellung=crm');
    const result = peekXeroResult();
    expect(result).toEqual({ ok: true, tenants: [{ tenantId: 't-1', tenantName: 'Brandt Ltd', tenantType: 'ORGANISATION' }, { tenantId: 't-2', tenantName: 'Brandt Inc', tenantType: 'ORGANISATION' }] });
    expect(sessionStorage.getItem(XERO_RESULT_KEY)).toBeNull();
    expect(peekXeroResult()).toBe(result);
    consumeXeroResult();
    expect(peekXeroResult()).toBeNull();
    // The address no longer carries the return: a second run does nothing.
    expect(await handleXeroRedirect()).toBe(false);
  });

  it.each([
    { name: 'a refusal at Xero', prepare: async () => history.replaceState(null, '', '/?state=xero-1&error=access_denied'), error: 'access_denied' },
    { name: 'a return without any word', prepare: async () => history.replaceState(null, '', '/?state=xero-1'), error: TEXT_XERO_CANCELLED },
    {
      name: 'a return begun in another window',
      prepare: async () => {
        await signInAndReturn();
        sessionStorage.setItem(PENDING, JSON.stringify({ state: 'xero-anders', verifier: 'v' }));
      },
      error: TEXT_XERO_OTHER_WINDOW,
    },
    {
      name: 'a grant without organisations',
      prepare: async () => {
        xero.tenants.length = 0;
        await signInAndReturn();
      },
      error: TEXT_XERO_NO_TENANT,
    },
  ])('$name stores nothing and keeps the error for the form', async ({ prepare, error }) => {
    await prepare();
    expect(await handleXeroRedirect()).toBe(true);
    expect(getSecret('crm-xero')).toBe('');
    expect(peekXeroResult()).toEqual({ ok: false, error });
    expect(sessionStorage.getItem(PENDING)).toBeNull();
    expect(window.location.search).toBe('?einstellung=crm');
  });

  it('an address whose state is not a Xero one is left alone', async () => {
    history.replaceState(null, '', '/?code=c&state=slack-1');
    sessionStorage.setItem(PENDING, JSON.stringify({ state: 'xero-1', verifier: 'v' }));
    expect(await handleXeroRedirect()).toBe(false);
    expect(window.location.search).toBe('?code=c&state=slack-1');
    expect(sessionStorage.getItem(PENDING)).not.toBeNull();
    expect(peekXeroResult()).toBeNull();
  });

  it('a rotated refresh token is written into the stored connection only when one is stored; disconnecting removes it', async () => {
    await saveXeroRefreshToken('neu');
    expect(getSecret('crm-xero')).toBe('');
    await setSecret('crm-xero', JSON.stringify({ clientId: 'XERO-CLIENT', refreshToken: 'alt', tenantId: 't-1' }));
    await saveXeroRefreshToken('neu');
    expect(JSON.parse(getSecret('crm-xero'))).toMatchObject({ refreshToken: 'neu', tenantId: 't-1' });
    await disconnectXero();
    expect(getSecret('crm-xero')).toBe('');
  });
});
