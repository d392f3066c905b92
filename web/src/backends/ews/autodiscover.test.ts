import { describe, expect, it } from 'vitest';
import { discoverEwsUrl, exchangeSrvHosts, poxBody, probeExchange } from './autodiscover.ts';
import { EwsAuthError, EwsCertificateError, TEXT_REFUSED, type EwsHttpAnswer, type EwsHttpRequest, type EwsTransport } from './transport.ts';

type Handler = (request: EwsHttpRequest) => EwsHttpAnswer | Promise<EwsHttpAnswer>;

/** A transport that answers by URL and records every request. */
function fake(handler: Handler) {
  const sent: { url: string; method: string; withCredentials: boolean; body?: string }[] = [];
  const transport: EwsTransport = {
    kind: 'direct',
    async send(request, credentials) {
      sent.push({ url: request.url, method: request.method, withCredentials: !!credentials, body: request.body });
      return handler(request);
    },
  };
  return { sent, transport };
}

const ok = (body: string): EwsHttpAnswer => ({ status: 200, headers: {}, body });
const missing: EwsHttpAnswer = { status: 404, headers: {}, body: '' };
const pox = (account: string) =>
  `<?xml version="1.0"?><Autodiscover xmlns="x"><Response xmlns="y"><User><DisplayName>Anna Muster</DisplayName></User><Account>${account}</Account></Response></Autodiscover>`;
const settings = (url: string) =>
  pox(`<Protocol><Type>WEB</Type></Protocol><Protocol><Type>EXCH</Type><EwsUrl>https://intern/EWS/Exchange.asmx</EwsUrl></Protocol><Protocol><Type>EXPR</Type><EwsUrl>${url}</EwsUrl></Protocol>`);
const redirectAddr = (to: string) => pox(`<Action>redirectAddr</Action><RedirectAddr>${to}</RedirectAddr>`);
const credentials = { auth: 'auto' as const, user: 'anna', password: 'pw' };
const yes = async () => true;

describe('discoverEwsUrl', () => {
  it('JSON on autodiscover.<domain> first, without credentials, and a Microsoft 365 Url is marked', async () => {
    const { sent, transport } = fake((r) =>
      r.url.startsWith('https://autodiscover.firma.de/') ? ok('{"Protocol":"EWS","Url":"https://outlook.office365.com/EWS/Exchange.asmx"}') : missing,
    );
    expect(await discoverEwsUrl('anna@firma.de', transport)).toEqual({
      ewsUrl: 'https://outlook.office365.com/EWS/Exchange.asmx',
      source: 'json',
      microsoft365: true,
    });
    expect(sent).toEqual([
      {
        url: 'https://autodiscover.firma.de/autodiscover/autodiscover.json/v1.0/anna%40firma.de?Protocol=EWS',
        method: 'GET',
        withCredentials: false,
        body: undefined,
      },
    ]);
  });

  it('without credentials nothing more than the two JSON URLs is tried', async () => {
    const { sent, transport } = fake(() => missing);
    expect(await discoverEwsUrl('anna@firma.de', transport)).toBeNull();
    expect(sent.map((s) => new URL(s.url).host)).toEqual(['autodiscover.firma.de', 'firma.de']);
  });

  it('a certificate error ends the search at once', async () => {
    const { sent, transport } = fake(() => Promise.reject(new EwsCertificateError('autodiscover.firma.de', 'AA')));
    await expect(discoverEwsUrl('anna@firma.de', transport, { credentials })).rejects.toBeInstanceOf(EwsCertificateError);
    expect(sent).toHaveLength(1);
  });

  it('POX: EXPR wins, the display name is kept, an SRV host gives source srv', async () => {
    const { sent, transport } = fake((r) => (r.url.startsWith('https://exch.hoster.example/') ? ok(settings('https://exch.hoster.example/ews')) : missing));
    const result = await discoverEwsUrl('anna@firma.de', transport, { credentials, srvHosts: ['exch.hoster.example'], confirmHost: yes });
    expect(result).toEqual({ ewsUrl: 'https://exch.hoster.example/EWS/Exchange.asmx', source: 'srv', displayName: 'Anna Muster' });
    expect(sent.filter((s) => s.method === 'POST').map((s) => [new URL(s.url).host, s.withCredentials])).toEqual([
      ['firma.de', true],
      ['autodiscover.firma.de', true],
      ['exch.hoster.example', true],
    ]);
    expect(sent.at(-1)!.body).toBe(poxBody('anna@firma.de'));
  });

  it('asks before credentials go outside the domain; a refused host is skipped', async () => {
    const asked: string[] = [];
    const { sent, transport } = fake(() => missing);
    const result = await discoverEwsUrl('anna@firma.de', transport, {
      credentials,
      srvHosts: ['exch.hoster.example', 'mail.firma.de'],
      confirmHost: async (host, domain) => (asked.push(`${host} ${domain}`), false),
    });
    expect(result).toBeNull();
    expect(asked).toEqual(['exch.hoster.example firma.de']);
    expect(sent.filter((s) => s.method === 'POST').map((s) => new URL(s.url).host)).toEqual(['firma.de', 'autodiscover.firma.de', 'mail.firma.de']);
  });

  it('follows redirectAddr to another domain next, but not a third redirect', async () => {
    const hops: Record<string, string> = {
      'firma.de': redirectAddr('anna@zwei.example'),
      'zwei.example': redirectAddr('anna@drei.example'),
      'autodiscover.zwei.example': missing.body,
      'drei.example': redirectAddr('anna@vier.example'),
    };
    const { sent, transport } = fake((r) => {
      const body = hops[new URL(r.url).host];
      return body ? ok(body) : missing;
    });
    expect(await discoverEwsUrl('anna@firma.de', transport, { credentials, confirmHost: yes })).toBeNull();
    expect(sent.filter((s) => s.method === 'POST').map((s) => new URL(s.url).host)).toEqual([
      'firma.de',
      'zwei.example',
      'drei.example',
      'autodiscover.drei.example',
      'autodiscover.zwei.example',
      'autodiscover.firma.de',
    ]);
    expect(sent.find((s) => s.url.includes('//drei.example'))!.body).toContain('anna@drei.example');
  });

  it('tries at most eight addresses, inserted redirect targets included', async () => {
    let n = 0;
    const { sent, transport } = fake((r) =>
      r.method === 'POST' ? ok(pox(`<Action>redirectUrl</Action><RedirectUrl>https://r${++n}.firma.de/a.xml</RedirectUrl>`)) : missing,
    );
    const srvHosts = ['s1.firma.de', 's2.firma.de', 's3.firma.de', 's4.firma.de', 's5.firma.de'];
    await discoverEwsUrl('anna@firma.de', transport, { credentials, srvHosts, confirmHost: yes });
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(8);
  });

  it('a refused sign-in stops POX', async () => {
    const { sent, transport } = fake((r) => (r.method === 'POST' ? Promise.reject(new EwsAuthError(TEXT_REFUSED)) : missing));
    await expect(discoverEwsUrl('anna@firma.de', transport, { credentials })).rejects.toBeInstanceOf(EwsAuthError);
    expect(sent.filter((s) => s.method === 'POST')).toHaveLength(1);
  });
});

describe('exchangeSrvHosts', () => {
  it('desktop: sorted by priority, then weight descending; names cleaned; at most three', async () => {
    const records = [
      { name: 'a.firma.de.', priority: 10, weight: 5, port: 443 },
      { name: 'B.firma.de', priority: 10, weight: 50, port: 443 },
      { name: 'c.firma.de', priority: 0, weight: 0, port: 8443 },
      { name: '.', priority: 0, weight: 0, port: 443 },
      { name: 'd.firma.de', priority: 20, weight: 0, port: 443 },
    ];
    const asked: unknown[] = [];
    const call = async <T,>(command: string, args?: Record<string, unknown>) => (asked.push([command, args]), records as T);
    expect(await exchangeSrvHosts('firma.de', { desktop: true, call })).toEqual(['c.firma.de', 'b.firma.de', 'a.firma.de']);
    expect(asked).toEqual([['dns_query', { name: '_autodiscover._tcp.firma.de', kind: 'SRV' }]]);
    expect(await exchangeSrvHosts('firma', { desktop: true, call })).toEqual([]);
    expect(await exchangeSrvHosts('firma.de', { desktop: true, call: () => Promise.reject('Ungültiger Name') })).toEqual([]);
  });

  it('web: the gateway route, only host names', async () => {
    const fetchFn = async () => new Response(JSON.stringify({ hosts: ['x.firma.de', 'bad host', 3] }));
    expect(await exchangeSrvHosts('firma.de', { desktop: false, gatewayUrl: 'https://gw/', fetchFn })).toEqual(['x.firma.de']);
    expect(await exchangeSrvHosts('firma.de', { desktop: false, gatewayUrl: '' })).toEqual([]);
  });
});

describe('probeExchange', () => {
  it.each([
    ['a 401 offering Negotiate', { status: 401, headers: { 'www-authenticate': 'Negotiate' }, body: '' }, { exchange: true }],
    ['a 401 without a scheme', { status: 401, headers: {}, body: '' }, { exchange: false }],
  ])('%s on POX', async (_name, poxAnswer, expected) => {
    const { transport } = fake((r) => (r.method === 'POST' ? poxAnswer : missing));
    expect(await probeExchange('anna@firma.de', transport)).toEqual(expected);
  });

  it('JSON finds an own server or Microsoft 365; failures count as nothing', async () => {
    const own = fake(() => ok('{"Url":"https://mail.firma.de/EWS/Exchange.asmx"}'));
    expect(await probeExchange('anna@firma.de', own.transport)).toEqual({ exchange: true, ewsUrl: 'https://mail.firma.de/EWS/Exchange.asmx' });
    const cloud = fake(() => ok('{"Url":"https://outlook.office365.com/EWS/Exchange.asmx"}'));
    expect(await probeExchange('anna@firma.de', cloud.transport)).toEqual({ exchange: false, microsoft365: true });
    const broken = fake(() => Promise.reject(new EwsCertificateError('firma.de')));
    expect(await probeExchange('anna@firma.de', broken.transport)).toEqual({ exchange: false });
  });
});
