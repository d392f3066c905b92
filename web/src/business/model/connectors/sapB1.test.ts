import { describe, expect, it } from 'vitest';
import { createFakeSapB1, type FakeSapB1 } from '../../testing/fakeSapB1.ts';
import type { ConnectorFetch } from '../types.ts';
import { SapB1Connector, TEXT_SAPB1_CERTIFICATE, TEXT_SAPB1_HTTPS, TEXT_SAPB1_LOGIN, TEXT_SAPB1_NO_SESSION, sapB1Address } from './sapB1.ts';

const LOGIN = { companyDb: 'SBODEMODE', user: 'manager', password: 'geheim' };
const config = { serverUrl: 'https://sap.firma.example:50000', ...LOGIN };
const through = (fake: FakeSapB1): ConnectorFetch => async (url, init = {}) =>
  fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body as string } : {}) }));

describe('sapB1Address', () => {
  it.each([
    ['sap.firma.example:50000', 'https://sap.firma.example:50000', 'https://sap.firma.example:50000/b1s/v2'],
    [' https://SAP.Firma.example:50000/b1s/v1/Login ', 'https://sap.firma.example:50000', 'https://sap.firma.example:50000/b1s/v1'],
    ['https://sap.firma.example', 'https://sap.firma.example', 'https://sap.firma.example/b1s/v2'],
  ])('%s', (input, origin, base) => {
    expect(sapB1Address(input)).toEqual({ origin, base });
  });

  it.each([
    ['http://sap.firma.example:50000', TEXT_SAPB1_HTTPS],
    ['https://sap_firma:50000', /Adresse des Service Layer/],
    ['', /Adresse des Service Layer/],
  ])('refuses %j', (input, text) => {
    expect(() => sapB1Address(input)).toThrow(text);
  });
});

describe('SapB1Connector', () => {
  it('signs in once for concurrent calls, sends the session and route, and names user and company', async () => {
    const fake = createFakeSapB1(LOGIN);
    const connector = new SapB1Connector(config, through(fake));
    const [who] = await Promise.all([connector.whoAmI(), connector.searchContacts('firma')]);
    expect(who).toBe('manager · Firma AG');
    expect(fake.logins).toBe(1);
    expect(fake.received.filter((call) => call.path !== '/Login').every((call) => call.cookie === 'B1SESSION=sess-1; ROUTEID=.node1')).toBe(true);
  });

  it('a session older than its timeout minus one minute logs in anew before the call', async () => {
    const fake = createFakeSapB1(LOGIN, 10);
    let now = 0;
    const connector = new SapB1Connector(config, through(fake), () => now);
    await connector.whoAmI();
    now = 9 * 60_000 - 1;
    await connector.searchContacts('xy');
    expect(fake.logins).toBe(1);
    now = 9 * 60_000;
    await connector.searchContacts('xy');
    expect(fake.logins).toBe(2);
  });

  it('a 401 on a held session logs in again and repeats the call once', async () => {
    const fake = createFakeSapB1(LOGIN);
    fake.partners.push({ CardCode: 'C1', CardName: 'Brandt GmbH', CardType: 'cCustomer', EmailAddress: 'info@brandt.example; hb@brandt.example' });
    const connector = new SapB1Connector(config, through(fake));
    await connector.whoAmI();
    fake.expireSessions();
    // A partner whose address field lists two addresses is found by the second.
    expect(await connector.findContact('HB@brandt.example')).toMatchObject({ partnerId: 'C1', name: 'Brandt GmbH' });
    expect(fake.logins).toBe(2);
  });

  it.each([
    { name: 'a wrong password', change: { password: 'falsch' }, noSession: false, text: TEXT_SAPB1_LOGIN, status: 401 },
    { name: 'a login without a session', change: {}, noSession: true, text: TEXT_SAPB1_NO_SESSION, status: undefined },
  ])('$name fails with its text', async ({ change, noSession, text, status }) => {
    const fake = createFakeSapB1(LOGIN);
    fake.noSession = noSession;
    const failure = new SapB1Connector({ ...config, ...change }, through(fake)).whoAmI();
    await expect(failure).rejects.toThrow(text);
    await expect(failure).rejects.toMatchObject(status === undefined ? {} : { status });
  });

  it.each([
    ['self signed certificate in certificate chain', TEXT_SAPB1_CERTIFICATE, undefined],
    ['invalid peer certificate: UnknownIssuer', TEXT_SAPB1_CERTIFICATE, undefined],
    ['connection refused', /SAP Business One ist nicht erreichbar – Adresse, VPN bzw. Firmennetz prüfen \(connection refused\)/, 'TransientError'],
  ])('a transport failure "%s" gives its text', async (message, text, name) => {
    const failing: ConnectorFetch = async () => {
      throw new Error(message);
    };
    const failure = new SapB1Connector(config, failing).whoAmI();
    await expect(failure).rejects.toThrow(text);
    if (name) await expect(failure).rejects.toMatchObject({ name });
  });
});
