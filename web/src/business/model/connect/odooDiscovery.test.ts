import { describe, expect, it } from 'vitest';
import { createFakeOdoo } from '../../testing/fakeOdoo.ts';
import { discoverOdoo, odooAddress, odooKeyPageUrl, TEXT_NO_ODOO } from './odooDiscovery.ts';
import type { ConnectorFetch } from '../types.ts';

describe('odooAddress', () => {
  it.each([
    ['https://firma.example/web?db=x#action=1', { baseUrl: 'https://firma.example', db: 'x', online: false }],
    ['Firma.Odoo.com/odoo/contacts', { baseUrl: 'https://firma.odoo.com', online: true }],
    ['http://erp.firma.de:8069/sub/jsonrpc', { baseUrl: 'https://erp.firma.de:8069/sub', online: false }],
    ['http://localhost:8069/web/login?db= test ', { baseUrl: 'http://localhost:8069', db: 'test', online: false }],
    ['https://erp.firma.de///', { baseUrl: 'https://erp.firma.de', online: false }],
  ])('%s', (input, expected) => {
    expect(odooAddress(input)).toEqual(expected);
  });

  it.each(['', '   ', 'ftp://erp.firma.de', 'https://intranet/', 'https://erp_firma.de'])('refuses %j with the address text', (input) => {
    expect(() => odooAddress(input)).toThrow(/Adresse Ihres Odoo/);
  });

  it('names the key page of the address', () => {
    expect(odooKeyPageUrl('https://firma.example/')).toBe('https://firma.example/web#action=base.action_res_users_my');
  });
});

const fakeFetch = (handle: (request: Request) => Promise<Response>): ConnectorFetch => async (url, init = {}) =>
  handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body as string } : {}) }));

const listing = (databases: string[] | null) => async (request: Request) => {
  const { params } = (await request.json()) as { params: { service: string; method: string } };
  if (params.method === 'version') return Response.json({ jsonrpc: '2.0', result: { server_version: 'saas~17.2' } });
  if (databases === null) return Response.json({ jsonrpc: '2.0', error: { code: 200, message: 'Access Denied' } });
  return Response.json({ jsonrpc: '2.0', result: databases });
};

describe('discoverOdoo', () => {
  it.each([
    { name: 'the address names the database', input: 'https://firma.example/web?db=x#action=1', databases: ['a', 'b'], suggested: 'x' },
    { name: 'the only listed database', input: 'https://firma.example', databases: ['firma-prod'], suggested: 'firma-prod' },
    { name: 'several databases suggest none', input: 'https://firma.example', databases: ['a', 'b'], suggested: undefined },
    { name: 'Odoo Online listing none gives the first label', input: 'https://acme.odoo.com', databases: null, suggested: 'acme' },
    { name: 'Odoo Online listing its label among others', input: 'https://acme.odoo.com', databases: ['other', 'acme'], suggested: 'acme' },
    { name: 'Odoo Online listing only others gives none', input: 'https://acme.odoo.com', databases: ['other', 'more'], suggested: undefined },
  ])('$name', async ({ input, databases, suggested }) => {
    const found = await discoverOdoo(input, () => fakeFetch(listing(databases)));
    expect(found.suggestedDb).toBe(suggested);
    expect(found.version).toBe('saas~17.2');
    expect(found.major).toBe(17);
    expect(found.databases).toEqual(databases ?? []);
  });

  it('reads the fake Odoo of the other tests', async () => {
    const odoo = createFakeOdoo();
    const found = await discoverOdoo('https://odoo.example/web', () => fakeFetch((request) => odoo.handle(request)));
    expect(found).toMatchObject({ baseUrl: 'https://odoo.example', version: '17.0', major: 17, databases: [] });
  });

  it.each([
    { name: '404', answer: () => new Response('<html>404</html>', { status: 404 }), text: TEXT_NO_ODOO, status: 404 },
    { name: 'a page that is not JSON', answer: () => new Response('<html>Login</html>', { status: 200 }), text: TEXT_NO_ODOO, status: 404 },
    { name: 'another status', answer: () => new Response('', { status: 502 }), text: 'Odoo antwortet mit 502', status: 502 },
  ])('a server answering $name fails with its text', async ({ answer, text, status }) => {
    await expect(discoverOdoo('https://firma.example', () => fakeFetch(async () => answer()))).rejects.toMatchObject({ message: text, status });
  });

  it('a network failure is transient', async () => {
    const failing: ConnectorFetch = async () => {
      throw new Error('ECONNREFUSED');
    };
    await expect(discoverOdoo('https://firma.example', () => failing)).rejects.toMatchObject({ name: 'TransientError', message: 'Odoo nicht erreichbar – Adresse und Netzwerk prüfen (ECONNREFUSED)' });
  });
});
