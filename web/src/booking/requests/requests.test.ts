import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CalendarBackend, CalendarEvent, EventDraft } from '../../calendar/model/types.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { loadSecrets, setSecret } from '../../core/secrets.ts';
import type { Services } from '../../services/contracts.ts';
import type { ComposedMail } from '../../store/types.ts';
import { setBookingFetch } from '../gateway.ts';
import { publishBookingPage } from '../publish.ts';
import { DEVICE_KEY, loadBookingSettings, OWNER_KEY_SECRET, readLedger, saveBookingSettings } from '../store.ts';
import { FakeBookingGateway } from '../testing/fakeBookingGateway.ts';
import { acceptBooking, blockGuest, cancelBookingByOwner, createCancelFeeInvoice, declineBooking, markBookingPaid, retryBookingCrm } from './actions.ts';
import { fetchBookingRequests } from './fetch.ts';
import { sendBookingReminders } from './reminders.ts';

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 14, 6);
/** Tuesday 10:00 UTC, two days ahead. */
const START = '2026-12-16T10:00:00.000Z';

interface Sent {
  mail: ComposedMail;
  undoSeconds: number | undefined;
}

function fakeServices(options: { failCreate?: boolean; busy?: { start: string; end: string }[] } = {}) {
  const created: EventDraft[] = [];
  const sent: Sent[] = [];
  const cancelled: [string, string][] = [];
  const calendar: CalendarBackend = {
    kind: 'local',
    ownerId: 'acc',
    listEvents: async () => [
      ...(options.busy ?? []).map((b, i) => ({ id: `busy${i}`, subject: 'Belegt', ...b, attendees: [] }) as unknown as CalendarEvent),
      ...created.map((draft, i) => ({ id: `ev${i + 1}`, ...draft }) as unknown as CalendarEvent),
    ],
    createEvent: async (draft) => {
      if (options.failCreate) throw new Error('Kalender-Fehler 503: nicht verfügbar');
      created.push(draft);
      return { id: `ev${created.length}`, ...draft } as unknown as CalendarEvent;
    },
    cancelEvent: async (event, comment) => {
      cancelled.push([event.id, comment]);
    },
  };
  const engine = {
    send: vi.fn(async (_account: string, mail: ComposedMail, opts?: { undoSeconds?: number }) => {
      sent.push({ mail, undoSeconds: opts?.undoSeconds });
      return {};
    }),
    canSendDeferred: () => false,
    cancelDeferredOnServer: async () => true,
  };
  const services = { account: { id: 'acc', kind: 'imap', displayName: 'Anna Berg', address: 'anna@example.org' }, calendar, engine, meetings: [], crm: null } as unknown as Services;
  return { services, created, sent, cancelled };
}

let gateway: FakeBookingGateway;
let clock: number;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  await setSecret(OWNER_KEY_SECRET, '');
  clock = NOW;
  gateway = new FakeBookingGateway();
  gateway.now = () => clock;
  setBookingFetch(gateway.handle);
  setEndpointForTest('gateway', 'https://gw.example');
});

afterEach(() => {
  setBookingFetch();
  resetEndpoints();
});

const baseType = { id: 'erst', name: 'Erstberatung', minutes: 30, windowDays: 14, hours: { 3: [['09:00', '17:00']] } };

async function publishedPage(type: Record<string, unknown> = {}): Promise<string> {
  saveBookingSettings({ ...loadBookingSettings(), enabled: true, skipHolidays: false, types: [{ ...loadBookingSettings().types[0]!, ...baseType, ...type }] as never });
  await publishBookingPage(fakeServices().services, { now: () => NOW });
  return loadBookingSettings().id;
}

const attachmentText = (mail: ComposedMail) => {
  const [file] = (mail.attachments ?? []) as { name: string; contentType: string; contentBase64: string }[];
  return { ...file!, text: new TextDecoder().decode(Uint8Array.from(atob(file!.contentBase64), (c) => c.charCodeAt(0))) };
};

describe('fetching booking requests', () => {
  it('one run makes one event and one confirmation with termin.ics; a second run makes nothing', async () => {
    const id = await publishedPage({ questions: [{ id: 'firma', label: 'Firma', kind: 'text', required: false, options: [] }] });
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Eve <b>Evil</b>', email: 'eve@example.org', answers: { firma: '=HYPERLINK("x")' } });
    const { services, created, sent } = fakeServices();
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(1);
    expect(created).toHaveLength(1);
    expect(created[0]).toMatchObject({ subject: 'Erstberatung: Eve <b>Evil</b>', showAs: 'busy', reminderMinutes: 15, attendees: [{ name: 'Eve <b>Evil</b>', address: 'eve@example.org' }] });
    expect(created[0]!.body).toContain('Angaben des Gastes:\nFirma: =HYPERLINK("x")');
    expect(sent).toHaveLength(1);
    const { mail, undoSeconds } = sent[0]!;
    expect(undoSeconds).toBe(0);
    expect(mail.subject).toMatch(/^Terminbestätigung: Erstberatung am Mittwoch, 16\. Dezember 2026 um \d\d:00$/);
    expect(mail.to).toEqual([{ name: 'Eve <b>Evil</b>', address: 'eve@example.org' }]);
    // plain text only: the guest's name is never markup
    expect(mail.bodyHtml).toBeUndefined();
    expect(mail.body).toMatch(/^Guten Tag Eve <b>Evil<\/b>,\n\nIhr Termin „Erstberatung“ ist bestätigt\./);
    expect(mail.body).toContain('Buchungsnummer: ');
    expect(mail.body).toMatch(/Viele Grüße\nAnna Berg$/);
    const ics = attachmentText(mail);
    expect(ics).toMatchObject({ name: 'termin.ics', contentType: 'text/calendar; charset=utf-8; method=PUBLISH' });
    expect(ics.text).toContain('METHOD:PUBLISH\r\n');
    expect(ics.text.endsWith('\r\n')).toBe(true);
    for (const line of ics.text.slice(0, -2).split('\r\n')) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(75);
    expect(ics.text.replace(/\r\n /g, '')).toContain('SUMMARY:Erstberatung – Anna Berg');
    expect(readLedger()).toMatchObject([{ eventId: 'ev1', status: 'confirmed', guestName: 'Eve <b>Evil</b>', paymentStatus: 'none' }]);
    expect(gateway.calls.filter((c) => c.route === 'bookingdone')).toHaveLength(1);

    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(0);
    expect(created).toHaveLength(1);
    expect(sent).toHaveLength(1);
  });

  it('a request whose ref already has an event is only acknowledged again', async () => {
    const id = await publishedPage();
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    const { services, created, sent } = fakeServices();
    // The acknowledgement is lost once: the gateway hands the request out again after its claim.
    const handle = gateway.handle;
    let dropDone = true;
    setBookingFetch(async (url, init) => {
      if (dropDone && url.endsWith('/bookingdone')) {
        dropDone = false;
        return new Response(JSON.stringify({ error: 'Server vorübergehend nicht verfügbar' }), { status: 503 });
      }
      return handle(url, init);
    });
    await expect(fetchBookingRequests(services, () => clock)).rejects.toThrow('Server vorübergehend nicht verfügbar');
    clock += 11 * 60_000;
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(1);
    expect(created).toHaveLength(1);
    expect(sent).toHaveLength(1);
    const done = gateway.calls.filter((c) => c.route === 'bookingdone').at(-1)!.body;
    expect(done).toMatchObject({ events: { [readLedger()[0]!.ref]: 'ev1' } });
  });

  it('bookingfetch 404 handles nothing and stores nothing', async () => {
    const id = await publishedPage();
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    gateway.pages.clear();
    const { services, created, sent } = fakeServices();
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(0);
    expect([created.length, sent.length, readLedger().length]).toEqual([0, 0, 0]);
  });

  it('a failing event creation ends the run; the gateway hands the request out again after 10 minutes', async () => {
    const id = await publishedPage();
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    const broken = fakeServices({ failCreate: true });
    await expect(fetchBookingRequests(broken.services, () => clock)).rejects.toThrow('Kalender-Fehler 503');
    expect([broken.sent.length, readLedger().length]).toEqual([0, 0]);
    expect(gateway.calls.filter((c) => c.route === 'bookingdone')).toHaveLength(0);
    const working = fakeServices();
    clock += 9 * 60_000;
    await expect(fetchBookingRequests(working.services, () => clock)).resolves.toBe(0);
    clock += 2 * 60_000;
    await expect(fetchBookingRequests(working.services, () => clock)).resolves.toBe(1);
    expect([working.created.length, working.sent.length]).toEqual([1, 1]);
  });

  it('a busy time makes a conflict: no event, no mail, reported as conflict', async () => {
    const id = await publishedPage();
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    const { services, created, sent } = fakeServices({ busy: [{ start: '2026-12-16T10:15:00.000Z', end: '2026-12-16T11:00:00.000Z' }] });
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(1);
    expect([created.length, sent.length]).toEqual([0, 0]);
    expect(readLedger()).toMatchObject([{ status: 'conflict', eventId: '' }]);
    const done = gateway.calls.find((c) => c.route === 'bookingdone')!.body;
    expect(done.conflicts).toEqual([readLedger()[0]!.ref]);
  });

  it('pay later: reserved, tentative with „Zahlung offen“, and the reservation mail', async () => {
    const id = await publishedPage({ price: { kind: 'flat', amount: 119, gross: true, taxRate: 19 }, payment: { methods: ['link'], confirm: 'afterPayment' } });
    saveBookingSettings({ ...loadBookingSettings(), paymentLink: 'https://pay.example/p?amount={betrag}&ref={referenz}' });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { payment: 'link', confirm: 'afterPayment' });
    const { services, created, sent } = fakeServices();
    await fetchBookingRequests(services, () => clock);
    expect(created[0]).toMatchObject({ subject: 'Zahlung offen – Erstberatung: Jonas Weber', showAs: 'tentative' });
    expect(created[0]!.body.replaceAll('\u00a0', ' ')).toContain('Preis: 119,00 € (100,00 € netto + 19 % MwSt.) · Online bezahlen (Zahlungslink) · Zahlung offen');
    expect(readLedger()[0]).toMatchObject({ status: 'reserved', paymentStatus: 'open', price: { grossCents: 11900, netCents: 10000, taxCents: 1900 } });
    expect(sent[0]!.mail.subject).toMatch(/^Terminreservierung: Erstberatung am .+ – Zahlung offen$/);
    expect(sent[0]!.mail.body).toContain(`Jetzt bezahlen: https://pay.example/p?amount=119.00&ref=${seeded.ref}`);
  });

  it('a guest who booked in English gets the English confirmation', async () => {
    const id = await publishedPage();
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jane Doe', email: 'jane@example.org' });
    Object.assign(seeded, { lang: 'en', timeZone: 'Europe/London' });
    const { services, sent } = fakeServices();
    await fetchBookingRequests(services, () => clock);
    expect(sent[0]!.mail.subject).toBe('Appointment confirmation: Erstberatung on Wednesday, 16 December 2026 at 10:00');
    expect(sent[0]!.mail.body).toMatch(/^Hello Jane Doe,\n\nYour appointment “Erstberatung” is confirmed\./);
    expect(sent[0]!.mail.body).toContain('When: Wednesday, 16 December 2026 at 10:00 (Europe/London, 30 minutes)');
  });

  it('a type that needs approval is held as pending without event or mail', async () => {
    const id = await publishedPage({ approval: true });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { approval: true, holdUntil: new Date(NOW + 48 * HOUR).toISOString() });
    const { services, created, sent } = fakeServices();
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(1);
    expect([created.length, sent.length]).toEqual([0, 0]);
    expect(readLedger()).toMatchObject([{ status: 'pending', holdUntil: NOW + 48 * HOUR }]);
  });
});

describe('cancellations', () => {
  const policy = { hours: 24, kind: 'percent', value: 50, text: 'Kostenlos stornierbar bis 24 Stunden vor Beginn.' };

  async function pricedBooking() {
    const id = await publishedPage({ price: { kind: 'flat', amount: 119, gross: true, taxRate: 19 }, payment: { methods: ['invoice'], confirm: 'instant' } });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { payment: 'invoice', cancel: policy });
    const fake = fakeServices();
    await fetchBookingRequests(fake.services, () => clock);
    return { ...fake, id, ref: String(seeded.ref) };
  }

  it('a guest who cancels 5 hours before under a 24-hour rule owes the fee; the event is cancelled and the guest told', async () => {
    const { services, sent, cancelled, id, ref } = await pricedBooking();
    expect(readLedger()[0]).toMatchObject({ status: 'confirmed', paymentStatus: 'paid' });
    const at = new Date(Date.parse(START) - 5 * HOUR).toISOString();
    gateway.pages.get(id)!.changes.push({ item: { ref, eventId: 'ev1', action: 'cancel', start: START, oldStart: START, reason: 'Krank', at, fee: true }, claimedUntil: 0 });
    await expect(fetchBookingRequests(services, () => clock)).resolves.toBe(1);
    expect(cancelled).toEqual([['ev1', 'Krank']]);
    expect(readLedger()[0]).toMatchObject({ status: 'cancelled', reminders: [], cancelFee: { due: true, grossCents: 5950, at } });
    const [mail, notice] = sent.slice(-2).map((s) => s.mail);
    expect(mail!.to).toEqual([{ name: 'Jonas Weber', address: 'jonas@example.org' }]);
    expect(mail!.subject).toMatch(/^Termin abgesagt: Erstberatung am /);
    // the owner is told as well, booked for themselves
    expect(notice).toMatchObject({ to: [{ address: 'anna@example.org' }], subject: expect.stringMatching(/^Buchung abgesagt: Erstberatung am .+ – Jonas Weber$/) });
    expect(mail!.body).toContain('Grund: Krank');
    expect(String(mail!.body).replaceAll('\u00a0', ' ')).toContain('Stornogebühr von 59,50 € anfallen');
    expect(mail!.attachments).toBeUndefined();
    expect(gateway.calls.filter((c) => c.route === 'bookingdone').at(-1)!.body.changes).toEqual([ref]);
  });

  it('a booking paid by invoice is paid at once and gets an invoice draft when accounting is connected', async () => {
    const id = await publishedPage({ price: { kind: 'flat', amount: 119, gross: true, taxRate: 19 }, payment: { methods: ['invoice'], confirm: 'instant' } });
    saveBookingSettings({ ...loadBookingSettings(), invoiceViaAccounting: true });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { payment: 'invoice' });
    const fake = fakeServices();
    const drafts: unknown[] = [];
    (fake.services as { crm: unknown }).crm = { label: 'Lexware Office', createInvoiceDraft: async (draft: unknown) => (drafts.push(draft), { id: 'inv1', url: 'https://buchhaltung.example/inv1' }) };
    await fetchBookingRequests(fake.services, () => clock);
    expect(drafts).toMatchObject([{ customer: { name: 'Jonas Weber', email: 'jonas@example.org' }, serviceDate: START, lines: [{ name: 'Erstberatung', quantity: 1, unitName: 'Termin', netCents: 10000, taxRate: 19 }], remark: `Buchungsnummer: ${seeded.ref}` }]);
    expect(readLedger()[0]).toMatchObject({ status: 'confirmed', paymentStatus: 'paid', invoice: { url: 'https://buchhaltung.example/inv1' } });
    expect(fake.sent[0]!.mail.body).toContain('Die Rechnung erhalten Sie gesondert.');
  });

  it('the same cancellation by the owner keeps no fee', async () => {
    const { services, sent, cancelled, ref } = await pricedBooking();
    clock = Date.parse(START) - 5 * HOUR;
    await cancelBookingByOwner(services, ref, 'Leider verhindert', {});
    expect(cancelled).toEqual([['ev1', 'Leider verhindert']]);
    expect(readLedger()[0]!.status).toBe('cancelled');
    expect(readLedger()[0]!.cancelFee).toBeUndefined();
    expect(sent.at(-2)!.mail.subject).toMatch(/^Termin abgesagt: /);
    expect(sent.at(-2)!.mail.body).not.toContain('Stornogebühr');
  });
});

describe('owner actions', () => {
  it('marking a pay-later booking paid makes the event busy without the prefix and sends the "paid" mail', async () => {
    const id = await publishedPage({ price: { kind: 'flat', amount: 50, gross: true, taxRate: 0 }, payment: { methods: ['paypal'], confirm: 'afterPayment' } });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { payment: 'paypal', confirm: 'afterPayment' });
    const fake = fakeServices();
    const updates: Record<string, unknown>[] = [];
    fake.services.calendar.updateEvent = async (event, patch) => {
      updates.push(patch);
      return event;
    };
    await fetchBookingRequests(fake.services, () => clock);
    await markBookingPaid(fake.services, String(seeded.ref));
    expect(updates).toEqual([{ showAs: 'busy', subject: 'Erstberatung: Jonas Weber' }]);
    expect(readLedger()[0]).toMatchObject({ status: 'confirmed', paymentStatus: 'paid' });
    expect(fake.sent.at(-1)!.mail.body).toContain('Vielen Dank für Ihre Zahlung – Ihr Termin „Erstberatung“ ist jetzt fest.');
    expect(fake.sent.at(-1)!.mail.body).not.toContain('Jetzt bezahlen');
  });

  it('accepting a held request enters it once; declining it later on another device is refused', async () => {
    const id = await publishedPage({ approval: true });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { approval: true, holdUntil: new Date(NOW + 48 * HOUR).toISOString() });
    const fake = fakeServices();
    await fetchBookingRequests(fake.services, () => clock);
    const ledger = localStorage.getItem('quorvel.booking-ledger')!;
    await acceptBooking(fake.services, String(seeded.ref));
    expect(readLedger()[0]).toMatchObject({ status: 'confirmed', eventId: 'ev1' });
    expect(fake.sent.map((s) => s.mail.subject)).toEqual([expect.stringMatching(/^Terminbestätigung: /)]);
    // the other device still holds it as pending and declines: the decision went the other way
    localStorage.setItem('quorvel.booking-ledger', ledger);
    const other = fakeServices();
    await expect(declineBooking(other.services, String(seeded.ref), 'Passt nicht')).rejects.toThrow('Diese Anfrage wurde inzwischen auf einem anderen Gerät angenommen.');
    expect(other.sent).toHaveLength(0);
    expect(readLedger()[0]!.status).toBe('pending');
  });

  it('a held request whose hold passed is let go with the "expired" mail', async () => {
    const id = await publishedPage({ approval: true });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { approval: true, holdUntil: new Date(NOW + HOUR).toISOString() });
    const fake = fakeServices();
    await fetchBookingRequests(fake.services, () => clock);
    clock += 2 * HOUR;
    await fetchBookingRequests(fake.services, () => clock);
    expect(readLedger()[0]).toMatchObject({ status: 'declined', expired: true });
    expect(fake.sent.map((s) => s.mail.subject)).toEqual([expect.stringMatching(/^Ihre Terminanfrage: Erstberatung am /)]);
    expect(String(fake.sent[0]!.mail.body)).toContain('die vorläufige Reservierung ist abgelaufen');
  });

  it('accepting a request whose hold expired and whose time was taken fails and stays pending', async () => {
    const id = await publishedPage({ approval: true });
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    Object.assign(seeded, { approval: true, holdUntil: new Date(NOW + HOUR).toISOString() });
    const fake = fakeServices();
    await fetchBookingRequests(fake.services, () => clock);
    gateway.pages.get(id)!.bookings.set(String(seeded.ref), { ref: String(seeded.ref), state: 'expired', reminders: new Map() });
    await expect(acceptBooking(fake.services, String(seeded.ref))).rejects.toThrow(/^Die Reservierung ist abgelaufen und die Zeit inzwischen anderweitig vergeben/);
    expect(readLedger()[0]!.status).toBe('pending');
    expect([fake.created.length, fake.sent.length]).toEqual([0, 0]);
  });

  it('spam: the booking is cancelled without a word to the guest and the address can book no more on this page', async () => {
    const id = await publishedPage();
    const seeded = gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Bot', email: 'Spam@Example.org' });
    const fake = fakeServices();
    await fetchBookingRequests(fake.services, () => clock);
    await blockGuest(fake.services, String(seeded.ref));
    expect(fake.cancelled.map(([event]) => event)).toEqual(['ev1']);
    const toGuest = fake.sent.filter((s) => JSON.stringify(s.mail.to).toLowerCase().includes('spam@example.org'));
    expect(toGuest.map((s) => s.mail.subject)).toEqual([expect.stringMatching(/^Terminbestätigung: /)]);
    expect(readLedger()[0]).toMatchObject({ status: 'cancelled', spam: true });
    // The gateway keeps a hash, not the address; it refuses the same guest, however the address is written.
    expect(gateway.pages.get(id)!.blocked).toHaveLength(1);
    expect(gateway.pages.get(id)!.blocked[0]).not.toContain('spam');
    const slot = (gateway.pages.get(id)!.body.page as { types: { slots: string[] }[] }).types[0]!.slots[3]!;
    const again = await gateway.handle('https://gw.example/v1/bookingrequest', {
      method: 'POST',
      body: JSON.stringify({ id, typeId: 'erst', personId: '', start: slot, minutes: 30, name: 'Bot', email: ' spam@example.ORG ', consent: true }),
    });
    expect(again.status).toBe(403);
  });

  it('filing a guest again after a failed filing stores the new result', async () => {
    const fake = fakeServices();
    const saved: unknown[] = [];
    (fake.services as { crm: unknown }).crm = { label: 'Odoo', kind: 'odoo', saveContact: async (draft: unknown) => (saved.push(draft), { id: 'c1', created: true }) };
    localStorage.setItem('quorvel.booking-ledger', JSON.stringify([{ ref: 'r1', start: START, status: 'confirmed', guestName: 'Jonas Weber', guestEmail: 'jonas@example.org', reminders: [], accepted: [], crm: { target: 'odoo', ok: false, at: NOW, error: 'Zeitüberschreitung' } }]));
    expect(await retryBookingCrm(fake.services, 'r1')).toMatchObject({ ok: true, created: true });
    expect(saved).toEqual([{ firstName: 'Jonas', lastName: 'Weber', emails: ['jonas@example.org'] }]);
    expect(readLedger()[0]!.crm).toMatchObject({ target: 'odoo', ok: true });
  });

  it('a fee invoice without accounting says where to connect one and stores nothing', async () => {
    const fake = fakeServices();
    localStorage.setItem('quorvel.booking-ledger', JSON.stringify([{ ref: 'r1', start: START, status: 'cancelled', reminders: [], accepted: [], cancelFee: { due: true, grossCents: 5950, netCents: 5000, taxCents: 950, taxRate: 19, at: START } }]));
    await expect(createCancelFeeInvoice(fake.services, 'r1')).rejects.toThrow('Keine Buchhaltung verbunden (Lexware Office unter Einstellungen › Integrationen).');
    expect(readLedger()[0]!.cancelFee!.invoice).toBeUndefined();
  });
});

describe('guest reminders across two devices', () => {
  async function bookedWithReminder(): Promise<void> {
    const id = await publishedPage({ reminders: [60] });
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    await fetchBookingRequests(fakeServices().services, () => clock);
    clock = Date.parse(START) - 30 * 60_000;
  }

  const asDevice = (device: string) => localStorage.setItem(DEVICE_KEY, device);

  it('where the mail server takes deferred mail the reminders go there, and a refusal falls back to the app', async () => {
    const id = await publishedPage({ reminders: [1440, 60] });
    gateway.seedRequest(id, { typeId: 'erst', start: START, minutes: 30, name: 'Jonas Weber', email: 'jonas@example.org' });
    const fake = fakeServices();
    const deferred: [string, string][] = [];
    Object.assign(fake.services.engine, {
      canSendDeferred: () => true,
      sendDeferredOnServer: async (_account: string, mail: ComposedMail, at: string) => {
        if (deferred.length === 1) throw new Error('Server lehnt ab');
        deferred.push([String(mail.subject), at]);
        return 'srv1';
      },
    });
    await fetchBookingRequests(fake.services, () => clock);
    const start = Date.parse(START);
    expect(deferred).toEqual([[expect.stringMatching(/^Erinnerung: Erstberatung am /), new Date(start - 1440 * 60_000).toISOString()]]);
    expect(readLedger()[0]!.reminders).toEqual([{ at: start - 1440 * 60_000, serverId: 'srv1' }, { at: start - 60 * 60_000 }]);
    // the app sends only the one the server did not take
    clock = start - 30 * 60_000;
    await expect(sendBookingReminders(fake.services, () => clock)).resolves.toBe(1);
  });

  it('two devices with one due reminder send exactly one mail', async () => {
    asDevice('geraeteinsaa');
    await bookedWithReminder();
    const first = fakeServices();
    const second = fakeServices();
    const ledger = localStorage.getItem('quorvel.booking-ledger');
    await expect(sendBookingReminders(first.services, () => clock)).resolves.toBe(1);
    // the other device has not seen the sent flag yet (sync pending)
    localStorage.setItem('quorvel.booking-ledger', ledger!);
    asDevice('geraetzweibb');
    await expect(sendBookingReminders(second.services, () => clock)).resolves.toBe(0);
    expect(first.sent.map((s) => s.mail.subject)).toEqual([expect.stringMatching(/^Erinnerung: Erstberatung am /)]);
    expect(second.sent).toHaveLength(0);
  });

  it('a claim the gateway does not know (404) is sent only by the device that took the booking', async () => {
    asDevice('geraeteinsaa');
    await bookedWithReminder();
    [...gateway.pages.values()][0]!.bookings.clear();
    const ledger = localStorage.getItem('quorvel.booking-ledger')!;
    const other = fakeServices();
    asDevice('geraetzweibb');
    await expect(sendBookingReminders(other.services, () => clock)).resolves.toBe(0);
    localStorage.setItem('quorvel.booking-ledger', ledger);
    const own = fakeServices();
    asDevice('geraeteinsaa');
    await expect(sendBookingReminders(own.services, () => clock)).resolves.toBe(1);
    expect([own.sent.length, other.sent.length]).toEqual([1, 0]);
  });

  it('with the gateway gone after the claim, the sender reports "sent" on its next run', async () => {
    asDevice('geraeteinsaa');
    await bookedWithReminder();
    const handle = gateway.handle;
    let offline = false;
    setBookingFetch(async (url, init) => {
      if (offline) throw new TypeError('Failed to fetch');
      const answer = await handle(url, init);
      if (String(init.body).includes('"step":"claim"')) offline = true;
      return answer;
    });
    const device = fakeServices();
    await expect(sendBookingReminders(device.services, () => clock)).resolves.toBe(1);
    expect(readLedger()[0]!.reminders).toMatchObject([{ sent: true, unconfirmed: true, sentBy: 'geraeteinsaa' }]);
    offline = false;
    await expect(sendBookingReminders(device.services, () => clock)).resolves.toBe(0);
    expect(device.sent).toHaveLength(1);
    expect(readLedger()[0]!.reminders[0]!.unconfirmed).toBeUndefined();
    const booking = [...gateway.pages.values()][0]!.bookings.get(readLedger()[0]!.ref)!;
    expect(booking.reminders.get(readLedger()[0]!.reminders[0]!.at)).toMatchObject({ sent: true });
  });
});
