import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeTelmora, type FakeTelmora } from '../testing/fakeTelmora.ts';
import type { ConnectorFetch } from '../../business/model/types.ts';

const fake = vi.hoisted(() => ({ secrets: new Map<string, string>(), opened: [] as string[], fetch: undefined as undefined | ConnectorFetch }));

vi.mock('../../core/secrets.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/secrets.ts')>()),
  getSecret: (name: string) => fake.secrets.get(name) ?? '',
  setSecret: async (name: string, value: string) => {
    if (value === '') fake.secrets.delete(name);
    else fake.secrets.set(name, value);
    return true;
  },
}));
vi.mock('../../core/outsideLinks.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/outsideLinks.ts')>()),
  openOutside: async (url: string) => (fake.opened.push(url), true),
}));
vi.mock('../../business/model/crmFetch.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../business/model/crmFetch.ts')>()),
  createCrmFetch: () => (url: string, init?: Parameters<ConnectorFetch>[1]) => fake.fetch!(url, init),
}));

const { CallerIdClient, normalizeDialNumber } = await import('./callerId.ts');
const { callNumber, connectPhone, phoneAccount, PHONE_NOTICE, setPhoneOwner } = await import('./phone.ts');

let service: FakeTelmora;
const notices: string[] = [];
const onNotice = (event: Event) => notices.push(String((event as CustomEvent).detail));

beforeEach(() => {
  service = createFakeTelmora();
  fake.fetch = (url, init = {}) => service.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, body: (init.body as BodyInit | undefined) ?? null }));
  fake.secrets.clear();
  fake.opened.length = 0;
  notices.length = 0;
  window.addEventListener(PHONE_NOTICE, onNotice);
  setPhoneOwner('');
});
afterEach(() => window.removeEventListener(PHONE_NOTICE, onNotice));

describe('normalizeDialNumber', () => {
  it.each([
    ['tel: +49 (170) 12-34 +5', '+4917012345'],
    ['TEL:030 / 123 45', '03012345'],
    ['  ', ''],
  ])('%s gives %s', (text, number) => expect(normalizeDialNumber(text)).toBe(number));
});

describe('pairing', () => {
  it('without a signed-in mailbox nothing is sent', async () => {
    await expect(connectPhone('K7Q2M9')).rejects.toThrow('Bitte zuerst mit Ihrem Postfach anmelden.');
    expect(service.received).toEqual([]);
  });

  it('sends the code upper-cased, stores the pairing per mailbox, and an unknown code gets its text', async () => {
    setPhoneOwner(' Anna@Firma.example ');
    expect(await connectPhone(' k7q2m9 ')).toEqual({ token: 'tok-1', name: 'Anna Admin', company: 'Firma GmbH' });
    expect(service.received[0]!.body).toEqual({ code: 'K7Q2M9', geraet: 'Quorvel.app (Browser)' });
    expect(JSON.parse(fake.secrets.get('telmora-callerid:anna@firma.example')!)).toMatchObject({ token: 'tok-1' });
    setPhoneOwner('bea@firma.example');
    expect(phoneAccount()).toBeNull();
    await expect(connectPhone('ZZZZZZ')).rejects.toThrow('Der Code ist unbekannt oder abgelaufen. Bitte im Portal einen neuen erzeugen.');
  });
});

describe('client', () => {
  const client = () => new CallerIdClient('tok-1', fake.fetch!, 'https://telmora.example/');

  beforeEach(async () => {
    await CallerIdClient.pair('K7Q2M9', 'Test', fake.fetch!, 'https://telmora.example');
  });

  it('a lookup hit needs a name; search needs 3 characters', async () => {
    service.contacts.set('+4930123', { name: 'Helena Brandt', firma: 'Brandt GmbH', kundennummer: '10042' });
    service.contacts.set('+4930999', { name: '', firma: 'Nur Firma' });
    expect(await client().lookup('tel:+49 30 123')).toEqual({ name: 'Helena Brandt', company: 'Brandt GmbH', customerNumber: '10042', source: 'Odoo' });
    expect(await client().lookup('+4930999')).toBeNull();
    const before = service.received.length;
    expect(await client().search('br')).toEqual([]);
    expect(service.received.length).toBe(before);
    expect((await client().search('brandt')).map((h) => h.phone)).toEqual(['+4930123']);
  });

  it('lists the latest call first; only an incoming unanswered call is missed', async () => {
    service.calls.push(
      { zeit: '2026-12-17T08:00:00Z', richtung: 'aus', angenommen: false, dauer: 0, anzeige: '+491' },
      { zeit: '2026-12-17T09:00:00Z', richtung: 'ein', angenommen: false, anzeige: '+492', name: 'Bea' },
    );
    expect((await client().calls()).map((c) => [c.number, c.direction, c.missed, c.durationSec])).toEqual([
      ['+492', 'in', true, 0],
      ['+491', 'out', false, 0],
    ]);
  });

  it.each([
    { name: '401', setup: (s: FakeTelmora) => s.revoke(), text: 'Telmora iT Caller ID: Die Kopplung gilt nicht mehr – bitte mit einem neuen Code verbinden.' },
    { name: '429', setup: (s: FakeTelmora) => s.throttle(1, 7), text: 'Telmora iT Caller ID drosselt gerade die Abrufe – bitte gleich noch einmal versuchen' },
  ])('a $name answer gives its text', async ({ setup, text }) => {
    setup(service);
    await expect(client().calls()).rejects.toThrow(text);
  });
});

describe('callNumber', () => {
  beforeEach(async () => {
    setPhoneOwner('anna@firma.example');
    await connectPhone('K7Q2M9');
  });

  it.each([
    { name: 'a dial refused 422 "gesperrt"', answer: { status: 422, body: { ok: false, grund: 'gesperrt' } }, notice: 'Diese Rufnummer ist gesperrt. Es wird über die Webex-App gewählt.', tel: true },
    { name: 'a refusal without known reason', answer: { status: 422, body: { ok: false, grund: 'neu' } }, notice: 'Es wird über die Webex-App gewählt.', tel: true },
    { name: 'an accepted dial', answer: { status: 200, body: { ok: true, weg: 'webex' } }, notice: 'Ihr Telefon klingelt – danach wird Helena angerufen.', tel: false },
  ])('$name', async ({ answer, notice, tel }) => {
    service.dialAnswers.set('+4930123', answer);
    await callNumber('tel:+49 30 123', 'Helena');
    expect(notices).toEqual([notice]);
    expect(fake.opened).toEqual(tel ? ['tel:+4930123'] : []);
  });

  it('a network failure shows the network text and still opens the tel: link; it never throws', async () => {
    fake.fetch = async () => Promise.reject(new TypeError('offline'));
    await expect(callNumber('+49 30 123')).resolves.toBeUndefined();
    expect(notices).toEqual(['Telmora iT Caller ID ist nicht erreichbar – Netzwerk prüfen (offline)']);
    expect(fake.opened).toEqual(['tel:+4930123']);
  });
});
