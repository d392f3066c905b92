// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { graphPeopleSource, remoteSearch, remoteSources } from './remoteSuggestions.ts';

const consent = Object.assign(new Error('Freigabe nötig'), { name: 'ConsentRequiredError' });

describe('remote recipient search', () => {
  it('offers no search where the account has no source, and the sources in their order where it has', async () => {
    const calendar = { kind: 'local' } as never;
    expect(remoteSearch(remoteSources({ calendar }))).toBeUndefined();
    const search = remoteSearch(
      remoteSources({
        directory: async () => [
          { name: 'Bea', address: 'Bea@Firma.de', source: 'Verzeichnis' },
          { name: 'Ohne Adresse', address: 'bea', source: 'Verzeichnis' },
        ],
        calendar: { kind: 'x', searchDirectory: async () => [{ name: 'Bea B.', address: 'bea@firma.de' }, { name: 'Raum 1', address: 'raum1@firma.de' }] } as never,
      }),
    )!;
    expect(await search('be')).toEqual([
      { name: 'Bea', address: 'Bea@Firma.de', source: 'Verzeichnis' },
      { name: 'Raum 1', address: 'raum1@firma.de', source: 'Firma' },
    ]);
  });

  it.each([
    { name: 'a failing source counts as empty', sources: [async () => Promise.reject(new Error('weg')), async () => [{ name: 'A', address: 'a@x.de' }]], out: ['a@x.de'] },
    { name: 'a consent wish is passed on when nothing was found', sources: [async () => Promise.reject(consent), async () => []], out: consent },
    { name: 'a consent wish stays quiet when another source found people', sources: [async () => Promise.reject(consent), async () => [{ name: 'A', address: 'a@x.de' }]], out: ['a@x.de'] },
  ])('$name', async ({ sources, out }) => {
    const search = remoteSearch(sources)!;
    if (out instanceof Error) await expect(search('ab')).rejects.toBe(out);
    else expect((await search('ab')).map((hit) => hit.address)).toEqual(out);
  });

  it('asks the CRM first, for 8 contacts with an address, each named with its company and from its system', async () => {
    const limits: number[] = [];
    const crm = {
      label: 'Odoo',
      searchContacts: async (_query: string, limit: number) => {
        limits.push(limit);
        return [
          { name: 'Jonas Brandt', email: 'j.brandt@brandt.example', companyName: 'Brandt GmbH' },
          { name: 'Brandt GmbH', email: 'info@brandt.example', companyName: 'Brandt GmbH' },
          { name: 'Ohne Firma', email: 'ohne@brandt.example', companyName: null, source: 'Pipedrive' },
          { name: 'Ohne Adresse', email: '', companyName: 'Brandt GmbH' },
        ];
      },
    };
    const search = remoteSearch(
      remoteSources({ crm: crm as never, calendar: { kind: 'x', searchDirectory: async () => [{ name: 'Jonas B.', address: 'J.Brandt@brandt.example' }] } as never }),
    )!;
    expect(await search('brandt')).toEqual([
      { name: 'Jonas Brandt (Brandt GmbH)', address: 'j.brandt@brandt.example', source: 'Odoo' },
      { name: 'Brandt GmbH', address: 'info@brandt.example', source: 'Odoo' },
      { name: 'Ohne Firma', address: 'ohne@brandt.example', source: 'Pipedrive' },
    ]);
    expect(limits).toEqual([8]);
  });
});

describe('the Microsoft 365 people search', () => {
  it('asks "/me/people" at the Graph root with the quoted query and keeps hits with an address', async () => {
    const calls: { url: string; auth: string | null }[] = [];
    const fetcher = async (input: string | URL | Request, init?: RequestInit) => {
      calls.push({ url: String(input), auth: new Headers(init?.headers).get('Authorization') });
      return new Response(
        JSON.stringify({
          value: [
            { displayName: 'Anna Berg', scoredEmailAddresses: [{ address: 'anna@firma.de' }, { address: 'a.berg@firma.de' }] },
            { displayName: 'Ohne Mail', scoredEmailAddresses: [{ address: 'Anna Raum' }] },
            { displayName: 'Leer' },
          ],
        }),
        { status: 200 },
      );
    };
    const source = graphPeopleSource(async () => 'tok', fetcher as typeof fetch);
    expect(await source('an"na')).toEqual([{ name: 'Anna Berg', address: 'anna@firma.de', source: 'Microsoft 365' }]);
    const url = new URL(calls[0]!.url);
    expect(url.origin + url.pathname).toBe('https://graph.microsoft.com/v1.0/me/people');
    expect(Object.fromEntries(url.searchParams)).toEqual({ $search: '"anna"', $top: '10', $select: 'displayName,scoredEmailAddresses,companyName' });
    expect(calls[0]!.auth).toBe('Bearer tok');
  });

  it('yields nothing for an answer that is not OK, and passes a missing consent on before asking', async () => {
    let asked = 0;
    const failing = async () => {
      asked += 1;
      return new Response('{}', { status: 403 });
    };
    expect(await graphPeopleSource(async () => 'tok', failing as typeof fetch)('an')).toEqual([]);
    await expect(graphPeopleSource(async () => Promise.reject(consent), failing as typeof fetch)('an')).rejects.toBe(consent);
    expect(asked).toBe(1);
  });
});
