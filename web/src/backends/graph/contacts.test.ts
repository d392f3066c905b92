import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { GraphContacts, mapGraphContact } from './contacts.ts';
import { expirationDuration, publishMyStatus } from './presence.ts';
import { ConsentRequiredError, initMsal, setMsSignInDeps } from './msSignIn.ts';
import type { MsalAdapter } from './msalAdapter.ts';

const ROOT = 'https://graph.test';
const json = (status: number, value: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...headers } });

beforeEach(() => setEndpointForTest('graphApi', ROOT));
afterEach(() => resetEndpoints());

describe('GraphContacts', () => {
  it('a 429 without Retry-After waits 5 s and retries, at most three times', async () => {
    const fetchFn = vi.fn(async () => json(429, { error: { code: 'TooManyRequests', message: 'slow down' } }));
    const sleeps: number[] = [];
    const contacts = new GraphContacts(async () => 't', fetchFn, async (ms) => void sleeps.push(ms));
    await expect(contacts.listContacts('default')).rejects.toBeInstanceOf(TransientError);
    expect(sleeps).toEqual([5000, 5000, 5000]);
    expect(fetchFn).toHaveBeenCalledTimes(4);
  });

  it('lists the default folder, every folder page and, breadth first, their child folders', async () => {
    const pages: Record<string, unknown> = {
      '/v1.0/me/contactFolders?$top=100': { value: [{ id: 'a', displayName: 'Kunden' }], '@odata.nextLink': ROOT + '/v1.0/me/contactFolders?$top=100&$skip=1' },
      '/v1.0/me/contactFolders?$top=100&$skip=1': { value: [{ id: 'b', displayName: 'Lieferanten' }] },
      '/v1.0/me/contactFolders/a/childFolders?$top=100': { value: [{ id: 'a1', displayName: 'Nord' }] },
    };
    const fetchFn = async (url: string) => {
      const path = url.slice(ROOT.length);
      return path in pages ? json(200, pages[path]) : json(200, { value: [] });
    };
    expect(await new GraphContacts(async () => 't', fetchFn).listFolders()).toEqual([
      { id: 'default', name: 'Kontakte' },
      { id: 'a', name: 'Kunden' },
      { id: 'b', name: 'Lieferanten' },
      { id: 'a1', name: 'Nord', parentId: 'a' },
    ]);
  });

  it('maps a contact, taking the home address when the business one has no street or city', () => {
    const contact = mapGraphContact(
      {
        id: 'c1',
        displayName: 'Ole Hansen',
        emailAddresses: [{ address: ' Ole@Example.com ' }, { address: '' }],
        businessAddress: { postalCode: '20095' },
        homeAddress: { street: 'Hafenstraße 1', city: 'Hamburg', postalCode: '20459', countryOrRegion: 'Deutschland' },
        homePhones: ['040 123'],
        birthday: '1980-04-02T11:59:00Z',
      },
      'default',
      '2026-12-16T00:00:00.000Z',
    );
    expect(contact).toMatchObject({
      id: 'ms:c1',
      firstName: '',
      lastName: 'Ole Hansen',
      emails: ['ole@example.com'],
      street: 'Hafenstraße 1',
      city: 'Hamburg',
      postalCode: '20459',
      phone: '040 123',
      birthday: '1980-04-02',
      source: { provider: 'microsoft', folderId: 'default', remoteId: 'c1' },
    });
  });
});

describe('presence', () => {
  const now = Date.parse('2026-12-16T10:00:00Z');
  it.each([
    { ahead: 3, expected: 'PT5M' },
    { ahead: 90, expected: 'PT1H30M' },
    { ahead: 60, expected: 'PT1H' },
    { ahead: 10 * 24 * 60, expected: 'PT168H' },
  ])('a status until $ahead minutes ahead lasts $expected', ({ ahead, expected }) => {
    expect(expirationDuration(new Date(now + ahead * 60_000).toISOString(), now)).toBe(expected);
  });

  it('publishes availability, activity and duration with the presence token; 403 asks for consent', async () => {
    const account = { homeAccountId: 'a.t', username: 'jana@firma.example' };
    const adapter = {
      initialize: async () => undefined,
      handleRedirectPromise: async () => ({ accessToken: 'x', account }),
      getAllAccounts: () => [account],
      setActiveAccount: () => undefined,
      getActiveAccount: () => account,
      acquireTokenSilent: async (r: { scopes: readonly string[] }) => ({ accessToken: r.scopes.includes('Presence.ReadWrite') ? 'presence' : 'graph', account }),
    } as unknown as MsalAdapter;
    setMsSignInDeps({ create: () => adapter });
    await initMsal('client', 'common');
    const calls: { url: string; auth: string; body?: unknown }[] = [];
    let presenceStatus = 200;
    const fetchFn = async (url: string, init?: RequestInit) => {
      calls.push({ url: url.slice(ROOT.length), auth: new Headers(init?.headers).get('Authorization') ?? '', body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (url.endsWith('/me?$select=id')) return json(200, { id: 'u1' });
      if (url.endsWith('/setStatusMessage')) throw new Error('offline');
      return new Response(null, { status: presenceStatus });
    };
    await publishMyStatus({ availability: 'offline', until: new Date(now + 90 * 60_000).toISOString(), message: 'Feierabend' }, fetchFn, now);
    expect(calls[0]).toMatchObject({ url: '/v1.0/me?$select=id', auth: 'Bearer graph' });
    expect(calls[1]).toEqual({
      url: '/v1.0/users/u1/presence/setUserPreferredPresence',
      auth: 'Bearer presence',
      body: { availability: 'Offline', activity: 'OffWork', expirationDuration: 'PT1H30M' },
    });
    presenceStatus = 403;
    await expect(publishMyStatus({ availability: 'busy' }, fetchFn, now)).rejects.toBeInstanceOf(ConsentRequiredError);
    setMsSignInDeps();
  });
});
