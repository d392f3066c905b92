// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { ServerFeatureError } from '../../core/gateway.ts';
import { bytesToBase64 } from '../../core/base64.ts';
import {
  checkEwsUrl,
  EwsAuthError,
  EwsCertificateError,
  EwsDirectTransport,
  EwsGatewayTransport,
  nativeEwsHttp,
  normalizeEwsUrl,
  RejectingEwsTransport,
  retryAfterSeconds,
  TEXT_KERBEROS_ONLY,
  TEXT_NO_SCHEME,
  TEXT_REFUSED,
  type EwsCarrier,
  type EwsHttpAnswer,
  type EwsHttpRequest,
} from './transport.ts';

const URL_OK = 'https://mail.firma.de/EWS/Exchange.asmx';
const post: EwsHttpRequest = { url: URL_OK, method: 'POST', headers: { 'Content-Type': 'text/xml' }, body: '<x/>' };
const ntlmUser = { auth: 'auto' as const, user: 'FIRMA\\anna', password: 'geheim' };

type Leg = Parameters<EwsCarrier>[0];

function answer(status: number, headers: Record<string, string> = {}, body = ''): EwsHttpAnswer {
  return { status, headers, body };
}

/** A challenge token with UNICODE and a NetBIOS domain "FIRMA". */
function challengeToken(): string {
  const domain = [...'FIRMA'].flatMap((c) => [c.charCodeAt(0), 0]);
  const info = [2, 0, domain.length, 0, ...domain, 0, 0, 0, 0];
  const bytes = new Uint8Array(48 + info.length);
  const view = new DataView(bytes.buffer);
  bytes.set(new TextEncoder().encode('NTLMSSP\0'));
  view.setUint32(8, 2, true);
  view.setUint32(20, 0xe2898215, true);
  view.setUint16(40, info.length, true);
  view.setUint32(44, 48, true);
  bytes.set(info, 48);
  return 'NTLM ' + bytesToBase64(bytes);
}

/** A scripted server: each leg gets the next answer of the script. */
function scripted(...script: ((leg: Leg) => EwsHttpAnswer)[]) {
  const legs: Leg[] = [];
  const carrier: EwsCarrier = async (leg) => {
    legs.push(leg);
    const next = script.shift();
    if (!next) throw new Error('no more answers');
    return next(leg);
  };
  return { legs, carrier };
}

const authOf = (leg: Leg) => leg.headers.Authorization ?? '';

describe('server addresses', () => {
  it.each([
    ['mail.firma.de', 'https://mail.firma.de/EWS/Exchange.asmx'],
    ['  https://mail.firma.de/ews/ ', 'https://mail.firma.de/EWS/Exchange.asmx'],
    ['https://mail.firma.de:8443', 'https://mail.firma.de:8443/EWS/Exchange.asmx'],
    ['https://mail.firma.de/owa/ews.asmx#x', 'https://mail.firma.de/owa/ews.asmx'],
  ])('normalizeEwsUrl(%j)', (typed, expected) => {
    expect(normalizeEwsUrl(typed)).toBe(expected);
  });

  it.each([
    ['http://mail.firma.de/EWS/Exchange.asmx', 'Die Server-Adresse muss mit https:// beginnen.'],
    ['https://anna:pw@mail.firma.de/', 'Ungültige Server-Adresse'],
    ['https://', 'Ungültige Server-Adresse'],
  ])('refuses %j', (typed, text) => {
    expect(() => normalizeEwsUrl(typed)).toThrow(text);
    expect(() => checkEwsUrl(typed)).toThrow(text);
  });
});

describe('throttling', () => {
  it.each([
    ['120', 120],
    ['900', 600],
    [undefined, 15],
    ['0', 15],
    ['Wed, 21 Oct 2026 07:28:00 GMT', 15],
  ])('Retry-After %j waits %i s', (value, seconds) => {
    expect(retryAfterSeconds(value)).toBe(seconds);
  });

  it.each([429, 502, 503, 504])('status %i becomes a TransientError with the text', async (status) => {
    const { carrier } = scripted(() => answer(status, { 'retry-after': '120' }));
    const error = await new EwsDirectTransport(carrier, 'k').send(post).catch((err: unknown) => err);
    expect(error).toBeInstanceOf(TransientError);
    expect(error).toMatchObject({ message: `Exchange antwortet mit ${status}`, retryAfterMs: 120_000 });
  });
});

describe('EwsDirectTransport', () => {
  it('auto on "Negotiate, NTLM": probe, NEGOTIATE without body, AUTHENTICATE with body, all on one slot; later requests reuse it', async () => {
    const { legs, carrier } = scripted(
      () => answer(401, { 'www-authenticate': 'Negotiate, NTLM' }),
      () => answer(401, { 'www-authenticate': challengeToken() }),
      () => answer(200, {}, 'ok'),
      () => answer(200, {}, 'again'),
    );
    const transport = new EwsDirectTransport(carrier, 'ews:anna@firma.de@mail.firma.de', 2, {
      random: (b) => void b.fill(1),
      fileTime: () => 1n,
    });
    expect((await transport.send(post, ntlmUser)).body).toBe('ok');
    expect(transport.chosen).toBe('ntlm');
    expect(legs.map((leg) => [leg.connection, authOf(leg).split(' ')[0], leg.body])).toEqual([
      ['ews:anna@firma.de@mail.firma.de', '', '<x/>'],
      ['ews:anna@firma.de@mail.firma.de', 'NTLM', ''],
      ['ews:anna@firma.de@mail.firma.de', 'NTLM', '<x/>'],
    ]);
    const message = Uint8Array.from(atob(authOf(legs[2]!).slice(5)), (c) => c.charCodeAt(0));
    const view = new DataView(message.buffer);
    const text = (at: number) =>
      String.fromCharCode(...new Uint16Array(message.slice(view.getUint32(at + 4, true), view.getUint32(at + 4, true) + view.getUint16(at, true)).buffer));
    expect([text(28), text(36), text(44)]).toEqual(['FIRMA', 'anna', 'QUORVEL']);
    expect((await transport.send(post, ntlmUser)).body).toBe('again');
    expect(authOf(legs[3]!)).toBe('');
    expect(JSON.stringify(legs)).not.toContain('geheim');
  });

  it('a 2xx to the NEGOTIATE leg re-sends the request with its body', async () => {
    const { legs, carrier } = scripted(
      () => answer(200, {}, 'negotiated'),
      () => answer(200, {}, 'real'),
    );
    const result = await new EwsDirectTransport(carrier, 'k').send(post, { ...ntlmUser, auth: 'ntlm' });
    expect(result.body).toBe('real');
    expect(legs.map((leg) => [authOf(leg).slice(0, 4), leg.body])).toEqual([
      ['NTLM', ''],
      ['', '<x/>'],
    ]);
  });

  it.each([
    ['Negotiate', TEXT_KERBEROS_ONLY],
    ['Digest realm="x"', TEXT_NO_SCHEME],
  ])('auto against %j fails and chooses nothing', async (header, text) => {
    const { carrier } = scripted(() => answer(401, { 'www-authenticate': header }));
    const transport = new EwsDirectTransport(carrier, 'k');
    await expect(transport.send(post, ntlmUser)).rejects.toEqual(new EwsAuthError(text));
    expect(transport.chosen).toBeNull();
  });

  it('auto against Basic alone: Basic with user:password; a 401 then is the refusal', async () => {
    const { legs, carrier } = scripted(
      () => answer(401, { 'www-authenticate': 'Basic realm="Firma"' }),
      () => answer(200),
      () => answer(401),
    );
    const transport = new EwsDirectTransport(carrier, 'k');
    await transport.send(post, { auth: 'auto', user: 'anna', password: 'pä' });
    expect(authOf(legs[1]!)).toBe('Basic ' + bytesToBase64(new TextEncoder().encode('anna:pä')));
    const refusal = await transport.send(post, { auth: 'auto', user: 'anna', password: 'falsch' }).catch((err: unknown) => err);
    expect(refusal).toEqual(new EwsAuthError(TEXT_REFUSED));
    expect(String((refusal as Error).message)).not.toContain('falsch');
  });

  it.each([
    ['a refused AUTHENTICATE', [() => answer(401, { 'www-authenticate': challengeToken() }), () => answer(401)]],
    ['a 401 to NEGOTIATE without a challenge', [() => answer(401, { 'www-authenticate': 'NTLM' })]],
  ])('%s is the refusal', async (_name, script) => {
    const { carrier } = scripted(...script);
    await expect(new EwsDirectTransport(carrier, 'k').send(post, { ...ntlmUser, auth: 'ntlm' })).rejects.toEqual(
      new EwsAuthError(TEXT_REFUSED),
    );
  });

  it('a third request waits for the first released slot, ahead of later ones', async () => {
    const release: (() => void)[] = [];
    const order: string[] = [];
    const carrier: EwsCarrier = (leg) =>
      new Promise((resolve) => {
        order.push(`${leg.body}@${leg.connection}`);
        release.push(() => resolve(answer(200, {}, leg.body)));
      });
    const transport = new EwsDirectTransport(carrier, 'k');
    const sends = ['1', '2', '3', '4'].map((body) => transport.send({ ...post, body }));
    await Promise.resolve();
    expect(order).toEqual(['1@k', '2@k#1']);
    release[0]!();
    await sends[0];
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(['1@k', '2@k#1', '3@k']);
    release[1]!();
    await sends[1];
    await new Promise((r) => setTimeout(r, 0));
    expect(order.at(-1)).toBe('4@k#1');
    release[2]!();
    release[3]!();
    expect((await Promise.all(sends)).map((a) => a.body)).toEqual(['1', '2', '3', '4']);
  });
});

describe('nativeEwsHttp', () => {
  const leg: Leg = { ...post, connection: 'k' };

  it('sends the request with connection and pin, lower-cases answer headers', async () => {
    const calls: unknown[] = [];
    const carrier = nativeEwsHttp('AB:CD', async <T,>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return { status: 201, headers: { 'X-A': 'b' }, body: 'x' } as T;
    });
    expect(await carrier(leg)).toEqual({ status: 201, headers: { 'x-a': 'b' }, body: 'x' });
    expect(calls).toEqual([['ews_http', { request: { ...post, connection: 'k', pin: 'AB:CD' } }]]);
  });

  it.each([
    [{ status: 502, kind: 'tls', message: 'Das Zertifikat von mail.firma.de ist nicht vertrauenswürdig (x)', fingerprint: 'AA:BB' }, EwsCertificateError],
    [{ status: 502, kind: 'tls', message: 'TLS-Verbindung fehlgeschlagen (x)' }, TransientError],
    [{ status: 502, kind: 'connect', message: 'Exchange-Server nicht erreichbar (connection refused)' }, TransientError],
    [{ status: 400, kind: 'bad', message: 'Port nicht erlaubt' }, Error],
  ])('maps the rejection %j', async (rejection, kind) => {
    const carrier = nativeEwsHttp(undefined, async () => Promise.reject(rejection));
    const error = await carrier(leg).catch((err: unknown) => err);
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message).toBe(rejection.message);
    if (error instanceof EwsCertificateError) expect([error.host, error.fingerprint]).toEqual(['mail.firma.de', 'AA:BB']);
  });

  it('a rejection without a kind switches to the fetch bridge for good', async () => {
    let invoked = 0;
    const bridged: Leg[] = [];
    const carrier = nativeEwsHttp(
      undefined,
      async () => {
        invoked++;
        return Promise.reject('Unbekannter Befehl');
      },
      async (request) => (bridged.push(request), answer(200, {}, 'bridge')),
    );
    expect((await carrier(leg)).body).toBe('bridge');
    expect((await carrier(leg)).body).toBe('bridge');
    expect([invoked, bridged.length]).toEqual([1, 2]);
  });
});

describe('EwsGatewayTransport', () => {
  function gateway(status: number, json: unknown, headers: Record<string, string> = {}) {
    const sent: { url: string; body: unknown }[] = [];
    const transport = new EwsGatewayTransport('https://gw.example/', async (url, init) => {
      sent.push({ url, body: JSON.parse(String(init?.body)) });
      return new Response(JSON.stringify(json), { status, headers });
    });
    return { sent, transport };
  }

  it('posts the exchange with the credentials to /v1/ews and reads the answer', async () => {
    const { sent, transport } = gateway(200, { status: 200, headers: { 'Content-Type': 'text/xml' }, body: '<a/>' });
    expect(await transport.send(post, ntlmUser)).toEqual({ status: 200, headers: { 'content-type': 'text/xml' }, body: '<a/>' });
    expect(sent).toEqual([
      {
        url: 'https://gw.example/v1/ews',
        body: { url: URL_OK, method: 'POST', body: '<x/>', contentType: 'text/xml', auth: { kind: 'auto', user: 'FIRMA\\anna', pass: 'geheim' } },
      },
    ]);
  });

  it.each([
    ['certificate', 200, { certificate: true, error: 'selbst signiert' }, {}, EwsCertificateError, 'selbst signiert'],
    ['throttled gateway', 429, { error: 'Zu viele Anfragen' }, { 'Retry-After': '30' }, TransientError, 'Zu viele Anfragen'],
    ['throttled server', 200, { status: 503, headers: {} }, {}, TransientError, 'Exchange antwortet mit 503'],
    ['gateway failure', 500, {}, {}, Error, 'Mail-Gateway 500'],
    ['refused', 200, { status: 401 }, {}, EwsAuthError, TEXT_REFUSED],
  ])('%s', async (_name, status, json, headers, kind, text) => {
    const { transport } = gateway(status, json, headers);
    const error = await transport.send(post, ntlmUser).catch((err: unknown) => err);
    expect(error).toBeInstanceOf(kind);
    expect((error as Error).message).toBe(text);
    if (error instanceof EwsCertificateError) expect(error.fingerprint).toBeUndefined();
  });

  it('the rejecting stub fails with the gateway feature error', async () => {
    await expect(new RejectingEwsTransport().send()).rejects.toBeInstanceOf(ServerFeatureError);
  });
});
