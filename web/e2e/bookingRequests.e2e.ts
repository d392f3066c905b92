/**
 * Booking requests end to end: Chromium against the bridge host with an
 * IMAP account on the project's Dovecot and SMTP sink (the calendar kept on
 * the device) and the reference booking gateway on loopback. The owner
 * switches the page on in „Terminbuchung“, a guest books on the page's
 * public address of the same host, and one „Jetzt aktualisieren“ (or the
 * watch, whichever comes first) enters exactly one event and sends exactly
 * one confirmation with "termin.ics" from the owner's mailbox; a second
 * run adds nothing. A guest who booked in English gets the English mail;
 * a late cancellation leaves its due fee in the list; the booking list
 * saves the accounting list, and a
 * booking notification's start address opens that list.
 */
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { toast } from './harness.ts';
import { allParts, decodedBody, decodeWords, mediaType, parsePart } from './mailMime.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let signed: SignedInPage;
let page: Page;
let served: ServedFake;
let dir: string;
const gateway = new FakeBookingGateway();
const savePath = () => join(dir, 'buchungen.csv');

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const statusLine = () => dialog().getByRole('status').filter({ hasText: /freie Zeiten/ });

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-booking-'));
  peers = await startMailPeers();
  const pki = { dir: peers.dir, ca: await readFile(peers.caFile), cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  served = await serveFake(pki, gateway.serve);
  gateway.root = served.root;
  signed = await openSignedInPage(peers, { session: { 'qvl-test-endpoints': JSON.stringify({ gateway: served.root }) }, hostEnv: { QUORVEL_TEST_SAVE_PATH: savePath() } });
  page = signed.page;
  await page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signed?.stop();
  await served?.close();
  await peers?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

const pageId = () => [...gateway.pages.keys()][0]!;

/** The sink's mails whose decoded subject matches. */
function sunk(subject: RegExp) {
  return peers.received.map((mail) => ({ mail, part: parsePart(mail.data) })).filter(({ part }) => subject.test(decodeWords(part.headers.get('subject') ?? '')));
}

async function calendarEvents(subject: string): Promise<number> {
  return page.evaluate(async (wanted) => {
    const { calendar } = (window as unknown as { __quorvelMail: { services(): { calendar: { listEvents(from: string, to: string): Promise<{ subject: string; isCancelled?: boolean }[]> } } } }).__quorvelMail.services();
    const now = Date.now();
    const events = await calendar.listEvents(new Date(now).toISOString(), new Date(now + 100 * 86_400_000).toISOString());
    return events.filter((event) => event.subject === wanted && !event.isCancelled).length;
  }, subject);
}

async function refreshNow(): Promise<string> {
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).click();
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
  await expect.poll(() => statusLine().count(), { timeout: 60_000 }).toBe(1);
  return (await statusLine().textContent())!;
}

describe('booking requests', () => {
  it('a guest books on the public page; one run makes one event and one confirmation, a second run nothing', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: /Terminbuchung/ }).click();
    await dialog().getByLabel('Link zum Impressum').fill('https://praxis.example/impressum');
    await dialog().getByLabel('Link zur Datenschutzerklärung').fill('https://praxis.example/datenschutz');
    // With the imprint given, the page goes on without asking.
    await dialog().getByRole('checkbox', { name: 'Buchungsseite einschalten' }).check();
    await expect.poll(() => statusLine().textContent(), { timeout: 30_000 }).toMatch(/^\d+ freie Zeiten veröffentlicht$/);
    expect(await page.getByRole('button', { name: 'Trotzdem veröffentlichen' }).count()).toBe(0);
    await dialog().getByText('Noch keine Buchungen.', { exact: false }).waitFor();

    const slot = (gateway.pages.get(pageId())!.body.page as { types: { slots: string[] }[] }).types[0]!.slots[0]!;
    const guest = await signed.browser.newPage();
    await guest.goto(`${signed.host.origin}/buchen/${pageId()}#${new URL(signed.host.url).hash.slice(1)}`);
    await guest.getByRole('heading', { name: /^(Terminart|Tag) wählen$/ }).waitFor({ timeout: 60_000 });
    if (await guest.getByRole('heading', { name: 'Terminart wählen' }).count()) await guest.getByRole('button', { name: /^Beratung/ }).click();
    await guest.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await guest.locator(`[data-day="${slot.slice(0, 10)}"]`).click();
    await guest.getByRole('button', { name: slot.slice(11, 16), exact: true }).click();
    await guest.getByLabel('Name').fill('Erika <i>Muster</i>');
    await guest.getByLabel('E-Mail').fill('erika@example.org');
    const consent = guest.getByRole('checkbox', { name: /Ich bin einverstanden/ });
    if (await consent.count()) await consent.check();
    await guest.getByRole('button', { name: 'Termin buchen' }).click();
    await guest.getByRole('heading', { name: /^Ihr Termin am / }).waitFor({ timeout: 30_000 });
    await guest.close();

    // The watch may have taken it over already; either way the booking is entered once.
    expect(await refreshNow()).toMatch(/^(1 neue Buchung\(en\) übernommen · )?\d+ freie Zeiten veröffentlicht$/);
    await expect.poll(() => sunk(/^Terminbestätigung: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    const [{ mail, part }] = sunk(/^Terminbestätigung: Beratung am /);
    expect(mail.to).toEqual(['erika@example.org']);
    const text = allParts(part).find((p) => mediaType(p) === 'text/plain');
    const body = decodedBody(text!).toString('utf8');
    // The guest's name arrives as typed, as text.
    expect(body).toContain('Guten Tag Erika <i>Muster</i>,');
    expect(allParts(part).some((p) => mediaType(p) === 'text/html')).toBe(false);
    const ics = allParts(part).find((p) => mediaType(p) === 'text/calendar')!;
    expect(ics.headers.get('content-type')).toMatch(/charset="?utf-8"?;\s*method="?PUBLISH"?/i);
    expect(ics.headers.get('content-disposition') ?? ics.headers.get('content-type')).toContain('termin.ics');
    const file = decodedBody(ics).toString('utf8');
    expect(file.endsWith('\r\n')).toBe(true);
    for (const line of file.slice(0, -2).split('\r\n')) expect(Buffer.byteLength(line, 'utf8'), line).toBeLessThanOrEqual(75);
    expect(file).toContain('METHOD:PUBLISH\r\n');
    expect(await calendarEvents('Beratung: Erika <i>Muster</i>')).toBe(1);

    expect(await refreshNow()).toMatch(/^\d+ freie Zeiten veröffentlicht$/);
    expect(sunk(/^Terminbestätigung: /)).toHaveLength(1);
    expect(await calendarEvents('Beratung: Erika <i>Muster</i>')).toBe(1);
    await dialog().getByRole('list', { name: 'Buchungen' }).getByText('Erika <i>Muster</i> <erika@example.org> · kostenlos').waitFor();
  });

  it('a guest who booked in English gets the English confirmation', async () => {
    const seeded = gateway.seedRequest(pageId(), { typeId: (gateway.pages.get(pageId())!.body.page as { types: { id: string }[] }).types[0]!.id, start: new Date(Date.now() + 5 * 86_400_000).toISOString().slice(0, 10) + 'T12:00:00.000Z', minutes: 30, name: 'Jane Doe', email: 'jane@example.org' });
    Object.assign(seeded, { lang: 'en', timeZone: 'Europe/London' });
    await refreshNow();
    await expect.poll(() => sunk(/^Appointment confirmation: Beratung on /).length, { timeout: 60_000 }).toBe(1);
    const [{ part }] = sunk(/^Appointment confirmation: /);
    const body = decodedBody(allParts(part).find((p) => mediaType(p) === 'text/plain')!).toString('utf8');
    expect(body).toMatch(/^Hello Jane Doe,\r?\n\r?\nYour appointment “Beratung” is confirmed\./);
    expect(body).toContain('(Europe/London, 30 minutes)');
  });

  it('„Abrechnungsliste (CSV)“ saves the ledger with BOM, ";" and CR LF', async () => {
    await dialog().getByRole('button', { name: 'Abrechnungsliste (CSV)' }).click();
    await toast(page, /^Gespeichert unter .+: buchungen\.csv/).waitFor();
    const csv = await readFile(savePath(), 'utf8');
    expect(csv.startsWith('\uFEFF"Buchung";"Beginn";"Minuten"')).toBe(true);
    const rows = csv.slice(1).split('\r\n');
    expect(rows).toHaveLength(3);
    expect(rows.some((row) => row.includes('"Erika <i>Muster</i>";"erika@example.org"'))).toBe(true);
  });

  it('a guest who cancels 5 hours before under a 24-hour rule leaves a due fee in the list', async () => {
    const typeId = (gateway.pages.get(pageId())!.body.page as { types: { id: string }[] }).types[0]!.id;
    const start = new Date(Math.ceil(Date.now() / 3_600_000) * 3_600_000 + 5 * 3_600_000).toISOString();
    const seeded = gateway.seedRequest(pageId(), { typeId, start, minutes: 30, name: 'Lena Hoff', email: 'lena@example.org' });
    Object.assign(seeded, {
      price: { kind: 'flat', amountCents: 11900, netCents: 10000, grossCents: 11900, taxRate: 19 },
      payment: 'invoice',
      cancel: { hours: 24, kind: 'percent', value: 50, text: 'Kostenlos stornierbar bis 24 Stunden vor Beginn.' },
    });
    await refreshNow();
    await expect.poll(() => sunk(/^Terminbestätigung: Beratung am /).filter(({ mail }) => mail.to.includes('lena@example.org')).length, { timeout: 60_000 }).toBe(1);
    // What the gateway hands out once the guest cancelled through the manage link.
    const ref = String(seeded.ref);
    gateway.pages.get(pageId())!.changes.push({ item: { ref, eventId: '', typeId, personId: '', minutes: 30, action: 'cancel', start, oldStart: start, reason: '', at: new Date().toISOString(), fee: true }, claimedUntil: 0 });
    await refreshNow();
    const row = dialog().locator(`li[data-ref="${ref}"]`);
    await row.getByText('Stornogebühr fällig:').waitFor({ timeout: 30_000 });
    expect(await row.textContent()).toMatch(/59,50\s€ – der Gast hat am .+ nach der kostenlosen Frist abgesagt\./);
    await expect.poll(() => sunk(/^Termin abgesagt: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    expect(await calendarEvents('Beratung: Lena Hoff')).toBe(0);
    // The row's menu holds the rest of the owner's actions.
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Adresse des Gastes kopieren/ }).waitFor();
    await page.keyboard.press('Escape');
    await row.getByRole('button', { name: 'Keine Gebühr berechnen' }).click();
    await expect.poll(() => row.getByText('Stornogebühr fällig:').count(), { timeout: 30_000 }).toBe(0);
  });

  it('the payment block keeps the PayPal.Me name and the own payment link', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Bezahlung' }) });
    await block.getByLabel('PayPal.me-Name').fill('praxisnordstadt');
    await block.getByLabel('Eigener Zahlungslink (Stripe, Mollie …)').fill('https://pay.example/p?betrag={betrag}&ref={referenz}');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.booking') ?? '{}') as { paypalMe?: string; paymentLink?: string });
    expect(stored).toMatchObject({ paypalMe: 'praxisnordstadt', paymentLink: 'https://pay.example/p?betrag={betrag}&ref={referenz}' });
  });

  it('a cut-off invitation code is refused with its text and nothing is stored', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Mitglied einer Buchungsseite' }) });
    await block.getByLabel('Einladungscode oder -link').fill(`${pageId()}.anna.0123abcd`);
    await block.getByRole('button', { name: 'Beitreten' }).click();
    await block.getByRole('alert').filter({ hasText: 'Dieser Einladungscode ist unvollständig. Bitte den ganzen Code bzw. den ganzen Link kopieren.' }).waitFor();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.booking') ?? '{}').membership)).toBeUndefined();
    expect(gateway.calls.filter((c) => c.route === 'bookingmember')).toHaveLength(0);
  });

  it('a booking notification ("open=booking:") opens the booking list', async () => {
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await dialog().waitFor({ state: 'detached' });
    const url = new URL(signed.host.url);
    url.searchParams.set('open', 'booking:');
    await page.goto(url.toString());
    const list = dialog().locator('[data-setting="buchung-buchungen"]');
    await list.waitFor({ timeout: 60_000 });
    await list.getByText('Jane Doe <jane@example.org>', { exact: false }).waitFor();
    expect(new URL(page.url()).searchParams.has('open')).toBe(false);
  });
});
