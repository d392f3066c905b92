import { describe, expect, it } from 'vitest';
import { GUEST_TEXTS, filterTypeSlots, guestRequest, type GuestPageState, type GuestRequest, type GuestType } from './testing/fakeGuestRoutes.ts';
import { guestBlockHash } from './model/records.ts';

// The guest routes of the reference gateway, which the public page meets:
// which times it may still offer, and what a request is refused with.
const NOW = Date.parse('2026-03-02T07:00:00Z');
const at = (hhmm: string, day = '2026-03-04') => `${day}T${hhmm}:00Z`;

function type(overrides: Partial<GuestType> = {}): GuestType {
  return {
    id: 'b',
    name: 'Beratung',
    minutes: 30,
    durations: [30, 60],
    notice: 0,
    dailyLimit: 0,
    price: null,
    payment: { methods: [], confirm: 'instant' },
    documents: [],
    questions: [],
    people: [
      { id: 'anna', name: 'Anna', dailyLimit: 0 },
      { id: 'ben', name: 'Ben', dailyLimit: 0 },
    ],
    slots: [at('09:00'), at('09:30'), at('10:00')],
    who: ['01', '01', '0'],
    fit: ['11', '10', '1'],
    ...overrides,
  };
}

const held = (personIds: string[], start: string, minutes = 30, typeId = 'b'): GuestRequest => ({ ref: 'r', token: 't', typeId, personIds, start, minutes, email: 'x@example.org' });

describe('the times the gateway still offers', () => {
  it.each([
    ['nothing requested: all as published', [], NOW, [at('09:00'), at('09:30'), at('10:00')], ['01', '01', '0'], ['11', '10', '1']],
    // Anna is held 09:30-10:00: her hour from 09:00 shrinks to half an hour, her 09:30 goes.
    ['a request shortens the fit before it and takes its own time', [held(['anna'], at('09:30'))], NOW, [at('09:00'), at('09:30'), at('10:00')], ['01', '1', '0'], ['01', '0', '1']],
    ['the next five minutes are gone', [], Date.parse(at('08:56')), [at('09:30'), at('10:00')], ['01', '0'], ['10', '1']],
  ])('%s', (_name, requests, now, slots, who, fit) => {
    expect(filterTypeSlots(type(), requests, now, 'UTC')).toEqual({ slots, who, fit });
  });

  it('notice, a full day and a person at their daily limit take times out', () => {
    expect(filterTypeSlots(type({ notice: 2 * 24 * 60 + 151 }), [], NOW, 'UTC').slots).toEqual([at('10:00')]);
    const other = held(['anna'], at('15:00'));
    expect(filterTypeSlots(type({ dailyLimit: 1 }), [other], NOW, 'UTC').slots).toEqual([]);
    const busyBen = { ...type(), people: [{ id: 'anna', name: 'Anna', dailyLimit: 0 }, { id: 'ben', name: 'Ben', dailyLimit: 1 }] };
    expect(filterTypeSlots(busyBen, [held(['ben'], at('15:00'), 30, 'x')], NOW, 'UTC').who).toEqual(['0', '0', '0']);
  });

  it('a collective type loses a time as soon as one of its people is held', () => {
    const team = type({ collective: true, durations: [30], who: ['01', '01', '01'], fit: ['00', '00', '00'] });
    expect(filterTypeSlots(team, [held(['ben'], at('09:30'))], NOW, 'UTC').slots).toEqual([at('09:00'), at('10:00')]);
  });
});

describe('a guest request at the gateway', () => {
  const state = (t: GuestType, extra: Partial<GuestPageState> = {}): GuestPageState => ({ page: { types: [t], timeZone: 'UTC', guestLimit: 1 }, guestRequests: [], blocked: [], recentRequests: [], ...extra });
  const good = { id: 'p', typeId: 'b', personId: '', start: at('09:00'), minutes: 30, name: 'Erika', email: 'erika@example.org', consent: true };
  const priced = type({
    price: { kind: 'hourly', amountCents: 12000, gross: true, taxRate: 19, netCents: 0, grossCents: 6000 },
    payment: { methods: ['invoice', 'paypal'], confirm: 'instant' },
    documents: [{ id: 'agb', title: 'AGB' }],
    questions: [
      { id: 'tel', label: 'Telefon', kind: 'phone', required: false },
      { id: 'firma', label: 'Firma', kind: 'text', required: true },
    ],
  });

  it.each([
    ['no name', { name: ' ' }, 400, GUEST_TEXTS.name],
    ['a bad address', { email: 'erika@' }, 400, GUEST_TEXTS.email],
    ['a throw-away address', { email: 'e@mailinator.com' }, 400, GUEST_TEXTS.throwaway],
    ['no consent', { consent: 'ja' }, 400, GUEST_TEXTS.consent],
    ['a duration the type lacks', { minutes: 45 }, 400, GUEST_TEXTS.duration],
    ['a document left out', { answers: { firma: 'X' }, payment: 'invoice' }, 400, 'Bitte bestätigen Sie: AGB'],
    ['a required answer left out', { accepted: ['agb'], payment: 'invoice' }, 400, 'Bitte beantworten Sie: Firma'],
    ['a bad answer', { accepted: ['agb'], payment: 'invoice', answers: { firma: 'X', tel: 'abc' } }, 400, 'Bitte prüfen Sie: Telefon'],
    ['no payment method', { accepted: ['agb'], answers: { firma: 'X' } }, 400, GUEST_TEXTS.payment],
    ['a time nobody has', { accepted: ['agb'], payment: 'invoice', answers: { firma: 'X' }, start: at('11:00') }, 409, GUEST_TEXTS.taken],
    ['too long for anyone at that time', { accepted: ['agb'], payment: 'invoice', answers: { firma: 'X' }, start: at('10:00'), minutes: 60, personId: 'ben' }, 409, GUEST_TEXTS.personTaken],
  ])('%s', async (_name, change, status, error) => {
    const s = state(priced);
    const answer = await guestRequest(s, { ...good, ...change }, NOW);
    expect(answer).toEqual({ status, body: { error } });
    expect(s.guestRequests).toEqual([]);
  });

  it('stores the checked answers, re-quotes the price and then counts the guest limit', async () => {
    const s = state(priced);
    const ok = await guestRequest(s, { ...good, minutes: 60, accepted: ['agb'], payment: 'paypal', answers: { firma: '  Muster  GmbH ', tel: '' } }, NOW);
    expect(ok.status).toBe(200);
    expect(ok.body).toMatchObject({ ok: true, personId: 'anna', personName: 'Anna', minutes: 60, payment: 'paypal', price: { grossCents: 12000 }, pending: false });
    expect(s.guestRequests[0]).toMatchObject({ start: at('09:00'), answers: [{ label: 'Firma', kind: 'text', value: 'Muster GmbH' }], price: { grossCents: 12000 } });
    const again = await guestRequest(s, { ...good, start: at('10:00'), accepted: ['agb'], payment: 'invoice', answers: { firma: 'X' } }, NOW);
    expect(again.status).toBe(409);
    expect(again.body.error).toMatch(/^Mit dieser E-Mail-Adresse sind schon 1 Termine offen\./);
  });

  it('a filled trap field gets a success and stores nothing; a blocked guest 403; a flood 429 with Retry-After', async () => {
    const s = state(type(), { id: 'seite', blocked: [await guestBlockHash('seite', 'spam@example.org')] });
    const trap = await guestRequest(s, { ...good, website: 'https://spam.example' }, NOW);
    expect(trap.status).toBe(200);
    expect(trap.body.ok).toBe(true);
    expect(s.guestRequests).toEqual([]);
    expect((await guestRequest(s, { ...good, email: 'Spam@example.org' }, NOW)).status).toBe(403);
    for (let i = 0; i < 8; i++) await guestRequest(s, { ...good, name: '' }, NOW);
    expect(await guestRequest(s, good, NOW)).toEqual({ status: 429, body: { error: GUEST_TEXTS.tooMany }, retryAfter: 60 });
    expect(s.guestRequests).toEqual([]);
  });
});
