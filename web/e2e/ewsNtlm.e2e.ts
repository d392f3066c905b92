/**
 * The Exchange sign-in code against a real NTLM acceptor (gss-ntlmssp behind
 * the fake Exchange server), carried by a Node keep-alive connection per
 * slot as the native proxy keeps one per connection key.
 */
import { readFileSync } from 'node:fs';
import { Agent, request } from 'node:https';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { EwsAuthError, EwsDirectTransport, TEXT_KERBEROS_ONLY, TEXT_REFUSED, type EwsCarrier } from '../src/backends/ews/transport.ts';
import { EwsService } from '../src/backends/ews/service.ts';
import { verifyEws } from '../src/backends/ews/autodiscover.ts';
import { EWS_PASSWORD, startFakeEws, type FakeEws } from './fakeEws.ts';

let fake: FakeEws;

beforeAll(async () => {
  fake = await startFakeEws();
});
afterAll(async () => {
  await fake?.close();
});
beforeEach(() => {
  fake.signIns.length = 0;
  fake.requests.length = 0;
  fake.auth = 'NTLM';
});

/** A carrier with one kept-alive TLS connection per connection key, to the fake's port. */
function nodeCarrier(newConnectionEachTime = false): EwsCarrier {
  const ca = readFileSync(fake.caFile);
  const agents = new Map<string, Agent>();
  return (leg) =>
    new Promise((resolve, reject) => {
      let agent = newConnectionEachTime ? new Agent({ keepAlive: false, ca }) : agents.get(leg.connection);
      if (!agent) agents.set(leg.connection, (agent = new Agent({ keepAlive: true, maxSockets: 1, ca })));
      const url = new URL(leg.url);
      const body = Buffer.from(leg.body ?? '');
      const req = request(
        { host: '127.0.0.1', port: fake.port, path: url.pathname, method: leg.method, agent, servername: url.hostname,
          headers: { ...leg.headers, Host: url.hostname, 'Content-Length': String(body.length) } },
        (res) => {
          const chunks: Buffer[] = [];
          res.on('data', (c: Buffer) => chunks.push(c));
          res.on('end', () => {
            const headers: Record<string, string> = {};
            for (const [name, value] of Object.entries(res.headers)) if (typeof value === 'string') headers[name] = value;
            resolve({ status: res.statusCode ?? 0, headers, body: Buffer.concat(chunks).toString('utf8') });
          });
        },
      );
      req.on('error', reject);
      req.end(body);
    });
}

const URL_EWS = 'https://mail.ews.quorvel.test/EWS/Exchange.asmx';

function service(user: string, password = EWS_PASSWORD) {
  const transport = new EwsDirectTransport(nodeCarrier(), 'ews-ad:anna@ews.quorvel.test');
  return new EwsService(URL_EWS, transport, () => ({ auth: 'auto', user, password }));
}

describe('NTLM against gss-ntlmssp', () => {
  it.each([
    ['FIRMA\\anna', 'Negotiate, NTLM'],
    ['anna', 'NTLM'],
  ] as const)('%s signs in (%s offered); both legs on one connection, later calls reuse it', async (user, offer) => {
    fake.auth = offer;
    const svc = service(user);
    expect(await verifyEws(svc)).toEqual({ serverLabel: 'Exchange Server 2019' });
    const done = fake.signIns.filter((s) => s.scheme === 'NTLM');
    expect(done).toEqual([{ connection: done[0]!.connection, scheme: 'NTLM', user: 'FIRMA\\anna' }]);
    const legs = fake.signIns.map((s) => s.connection);
    expect(new Set(legs).size).toBe(1);
    await verifyEws(svc);
    expect(fake.signIns.filter((s) => s.scheme === 'NTLM')).toHaveLength(1);
    expect(fake.requests.at(-1)!.authorization).toBe('');
  });

  it('a wrong password is refused by the acceptor', async () => {
    await expect(verifyEws(service('FIRMA\\anna', 'falsch'))).rejects.toEqual(new EwsAuthError(TEXT_REFUSED));
    expect(fake.signIns.at(-1)).toMatchObject({ scheme: 'NTLM', error: expect.any(String) });
  });

  it('an AUTHENTICATE on another connection than its NEGOTIATE fails', async () => {
    const transport = new EwsDirectTransport(nodeCarrier(true), 'k');
    const svc = new EwsService(URL_EWS, transport, () => ({ auth: 'ntlm', user: 'FIRMA\\anna', password: EWS_PASSWORD }));
    await expect(verifyEws(svc)).rejects.toEqual(new EwsAuthError(TEXT_REFUSED));
    expect(fake.signIns.at(-1)).toMatchObject({ scheme: 'NTLM', error: 'AUTHENTICATE ohne NEGOTIATE auf dieser Verbindung' });
  });

  it('Negotiate alone gives the Kerberos text', async () => {
    fake.auth = 'Negotiate';
    await expect(verifyEws(service('anna'))).rejects.toEqual(new EwsAuthError(TEXT_KERBEROS_ONLY));
  });

  it('Basic alone signs in with Basic', async () => {
    fake.auth = 'Basic';
    await verifyEws(service('anna'));
    expect(fake.signIns).toEqual([{ connection: expect.any(Number), scheme: 'Basic', user: 'anna' }]);
  });
});
