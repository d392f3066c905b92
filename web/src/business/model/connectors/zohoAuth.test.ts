import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../../core/endpoints.ts';
import { createFakeZohoAccounts, type FakeZohoAccounts } from '../../testing/fakeZoho.ts';
import type { ConnectorFetch } from '../types.ts';
import {
  TEXT_ZOHO_CLIENT,
  TEXT_ZOHO_CODE,
  TEXT_ZOHO_REVOKED_BOOKS,
  TEXT_ZOHO_REVOKED_CRM,
  parseZohoConfig,
  resetZohoTokens,
  zohoAccessToken,
  zohoExchangeAnyRegion,
  zohoExchangeCode,
  zohoFetch,
  zohoRegion,
  zohoRegions,
  type ZohoConfig,
} from './zohoAuth.ts';

const CLIENT = { dc: 'com', clientId: '1000.CLIENT', clientSecret: 'geheim' };
let accounts: FakeZohoAccounts;
let api: (request: Request) => Promise<Response>;
const toRequest = (url: string, init: Parameters<ConnectorFetch>[1] = {}) =>
  new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body as string } : {}) });
const fetcher: ConnectorFetch = async (url, init) => {
  const request = toRequest(url, init);
  return new URL(url).hostname === 'accounts.test' ? accounts.handle(request) : api(request);
};

beforeEach(() => {
  resetZohoTokens();
  setEndpointForTest('zohoAccounts', 'https://accounts.test/{dc}');
  setEndpointForTest('zohoApi', 'https://api.test/{dc}');
  accounts = createFakeZohoAccounts(CLIENT);
  api = async (request) => (accounts.tokenValid(request.headers.get('authorization')) ? Response.json({ ok: true }) : Response.json({ code: 'INVALID_TOKEN' }, { status: 401 }));
});
afterEach(() => resetEndpoints());

describe('zoho data centres and stored connections', () => {
  it('lists the nine data centres in order, Canada under its own domain', () => {
    expect(zohoRegions.map((region) => region.id)).toEqual(['eu', 'com', 'in', 'com.au', 'jp', 'uk', 'ca', 'sa', 'com.cn']);
    expect(zohoRegion('ca').label).toBe('Kanada (zohocloud.ca)');
    expect(zohoRegion('eu').label).toBe('Europa (zoho.eu)');
    expect(() => zohoRegion('de')).toThrow('Unbekanntes Zoho-Rechenzentrum');
  });

  it.each([
    ['complete', { dc: 'eu', clientId: ' a ', clientSecret: 'b', refreshToken: 'c', organizationId: '7' }, { dc: 'eu', clientId: 'a', clientSecret: 'b', refreshToken: 'c', organizationId: '7' }],
    ['unknown data centre', { dc: 'de', clientId: 'a', clientSecret: 'b', refreshToken: 'c' }, null],
    ['no refresh token', { dc: 'eu', clientId: 'a', clientSecret: 'b', refreshToken: ' ' }, null],
  ])('parses a %s connection', (_name, value, expected) => {
    expect(parseZohoConfig(JSON.stringify(value))).toEqual(expected);
  });
});

describe('zoho code exchange', () => {
  it('a US code typed with "eu" chosen is found on the second data centre', async () => {
    accounts.issueCode('1000.code');
    const found = await zohoExchangeAnyRegion({ ...CLIENT, dc: 'eu', code: ' 1000.code ' }, fetcher);
    expect(found.dc).toBe('com');
    expect(found.refreshToken).toMatch(/^1000\.refresh\./);
    expect(accounts.tokenRequests.map((entry) => entry.dc)).toEqual(['eu', 'com']);
    expect(accounts.tokenRequests[1]!.form).toMatchObject({ grant_type: 'authorization_code', code: '1000.code', client_id: '1000.CLIENT' });
  });

  it.each([
    { name: 'a wrong secret in every data centre', secret: 'falsch', code: '1000.code', text: TEXT_ZOHO_CLIENT },
    { name: 'a used or expired code', secret: 'geheim', code: '1000.alt', text: TEXT_ZOHO_CODE },
  ])('$name gives the first failure after all data centres', async ({ secret, code, text }) => {
    accounts.issueCode('1000.code');
    await expect(zohoExchangeAnyRegion({ ...CLIENT, clientSecret: secret, dc: 'com', code }, fetcher)).rejects.toThrow(text);
    expect(accounts.tokenRequests).toHaveLength(zohoRegions.length);
  });

  it('throttling ends the search at once and waits a minute', async () => {
    accounts.throttle(1);
    await expect(zohoExchangeAnyRegion({ ...CLIENT, dc: 'eu', code: 'x' }, fetcher)).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 60_000 });
    expect(accounts.tokenRequests).toHaveLength(1);
  });

  it('a network failure is transient', async () => {
    const failing: ConnectorFetch = async () => {
      throw new Error('ECONNREFUSED');
    };
    await expect(zohoExchangeCode({ ...CLIENT, code: 'x' }, failing)).rejects.toMatchObject({ name: 'TransientError', message: 'Zoho ist nicht erreichbar – Netzwerk prüfen (ECONNREFUSED)' });
  });
});

describe('zoho access tokens', () => {
  async function connected(): Promise<ZohoConfig> {
    accounts.issueCode('c');
    const { refreshToken } = await zohoExchangeCode({ ...CLIENT, code: 'c' }, fetcher);
    resetZohoTokens();
    accounts.tokenRequests.length = 0;
    return { dc: 'com', clientId: CLIENT.clientId, clientSecret: CLIENT.clientSecret, refreshToken };
  }

  it('two concurrent refreshes make one token request, and the token is cached after it', async () => {
    const config = await connected();
    const [a, b] = await Promise.all([zohoAccessToken(fetcher, config, 'Zoho CRM'), zohoAccessToken(fetcher, { ...config }, 'Zoho Books')]);
    expect(a.token).toBe(b.token);
    expect(accounts.tokenRequests).toHaveLength(1);
    expect(await zohoAccessToken(fetcher, config, 'Zoho CRM')).toEqual({ token: a.token, cached: true });
  });

  it('a 401 on a cached token forces one refresh and repeats the request once', async () => {
    const config = await connected();
    await zohoAccessToken(fetcher, config, 'Zoho CRM');
    accounts.expireTokens();
    expect(await zohoFetch(fetcher, config, 'Zoho CRM', 'https://api.test/com/crm/v8/org')).toEqual({ ok: true });
    expect(accounts.tokenRequests).toHaveLength(2);
  });

  it('a 401 on a fresh token is final', async () => {
    const config = await connected();
    api = async () => Response.json({ code: 'INVALID_TOKEN' }, { status: 401 });
    await expect(zohoFetch(fetcher, config, 'Zoho CRM', 'https://api.test/com/crm/v8/org')).rejects.toMatchObject({ status: 401 });
    expect(accounts.tokenRequests).toHaveLength(1);
  });

  it.each([
    ['Zoho Books', TEXT_ZOHO_REVOKED_BOOKS],
    ['Zoho CRM', TEXT_ZOHO_REVOKED_CRM],
  ] as const)('a revoked refresh token tells the user to reconnect %s', async (product, text) => {
    const config = await connected();
    accounts.revokeRefreshTokens();
    await expect(zohoAccessToken(fetcher, config, product)).rejects.toMatchObject({ message: text, status: 401 });
  });
});
