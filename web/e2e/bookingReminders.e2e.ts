/**
 * A guest reminder with two owner devices end to end: two programs (two
 * bridge hosts, two Chromiums, each with its own device id) signed in to
 * the same IMAP account on the project's Dovecot and SMTP sink, on one
 * reference booking gateway on loopback. The first device switches the
 * page on (asked first while its imprint address is not secure) and takes
 * the booking over; the second gets the page's settings, ledger and key as the
 * settings sync brings them. Both clocks then jump past the reminder's
 * time, both watches run their reminder step, and the sink receives the
 * reminder exactly once: the gateway's claim lets one device send it. The
 * sender's first report is lost, so it reports again on its next run.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { decodeWords, parsePart } from './mailMime.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const GUEST = 'ruth@example.org';
const HOUR = 3_600_000;

let peers: MailPeers;
let first: SignedInPage;
let second: SignedInPage;
let served: ServedFake;
const gateway = new FakeBookingGateway();
let refusedReports = 0;

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Einstellungen' });
const statusLine = (page: Page) => dialog(page).getByRole('status').filter({ hasText: /freie Zeiten/ });
const pageId = () => [...gateway.pages.keys()][0]!;

beforeAll(async () => {
  peers = await startMailPeers();
  const pki = { dir: peers.dir, ca: await readFile(peers.caFile), cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  served = await serveFake(pki, async (request) => {
    // The first "sent" report is lost on the way, as over a dropped connection.
    if (refusedReports === 0 && new URL(request.url).pathname.endsWith('/bookingremind') && ((await request.clone().json()) as { step?: string }).step === 'sent') {
      refusedReports++;
      return new Response('', { status: 503 });
    }
    return gateway.serve(request);
  });
  gateway.root = served.root;
  const options = { session: { 'qvl-test-endpoints': JSON.stringify({ gateway: served.root }) }, clock: true };
  [first, second] = await Promise.all([openSignedInPage(peers, options), openSignedInPage(peers, options)]);
  await Promise.all([first, second].map(({ page }) => page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 })));
}, 180_000);

afterAll(async () => {
  await first?.stop();
  await second?.stop();
  await served?.close();
  await peers?.stop();
});

/** The reminder mails to the guest in the sink. */
const reminders = () => peers.received.filter((mail) => mail.to.includes(GUEST) && /^Erinnerung: Beratung am /.test(decodeWords(parsePart(mail.data).headers.get('subject') ?? '')));

/** The ledger's reminders of a device. */
const ledgerReminders = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem('quorvel.booking-ledger') ?? '[]') as { reminders: { at: number; sent?: boolean; sentBy?: string }[] }[]).flatMap((entry) => entry.reminders));

describe('a reminder due on two owner devices', () => {
  it('is sent once, by the device whose claim the gateway granted, which repeats a lost report', async () => {
    const page = first.page;
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog(page).getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: /Terminbuchung/ }).click();
    // Without a secure imprint address the switch asks first; „Erst eintragen“ publishes nothing and goes to the field.
    const imprint = dialog(page).getByLabel('Link zum Impressum');
    await imprint.fill('http://praxis.example/impressum');
    await dialog(page).getByRole('checkbox', { name: 'Buchungsseite einschalten' }).click();
    const question = page.getByRole('alertdialog', { name: 'Impressum fehlt' });
    await question.getByText(/^Für geschäftliche Seiten in Deutschland ist ein Impressum Pflicht \(§ 5 DDG\)\./).waitFor();
    await question.getByRole('button', { name: 'Erst eintragen' }).click();
    await expect.poll(() => imprint.evaluate((field) => field === document.activeElement)).toBe(true);
    expect(gateway.calls.filter((call) => call.route === 'bookingpublish')).toHaveLength(0);
    expect(await dialog(page).getByRole('checkbox', { name: 'Buchungsseite einschalten' }).isChecked()).toBe(false);
    await imprint.fill('https://praxis.example/impressum');
    await dialog(page).getByRole('checkbox', { name: 'Buchungsseite einschalten' }).check();
    await expect.poll(() => statusLine(page).textContent(), { timeout: 30_000 }).toMatch(/freie Zeiten veröffentlicht$/);

    // Five hours ahead: of the type's reminders (a day and an hour before) only the hour's is still to come.
    const now = await page.evaluate(() => Date.now());
    const start = new Date(Math.ceil(now / 60_000) * 60_000 + 5 * HOUR).toISOString();
    const typeId = (gateway.pages.get(pageId())!.body.page as { types: { id: string }[] }).types[0]!.id;
    gateway.seedRequest(pageId(), { typeId, start, minutes: 30, name: 'Ruth Adler', email: GUEST });
    await dialog(page).getByRole('button', { name: 'Jetzt aktualisieren' }).click();
    await expect.poll(() => ledgerReminders(page), { timeout: 60_000 }).toEqual([{ at: Date.parse(start) - HOUR }]);
    await dialog(page).locator('li[data-ref]').getByText('Erinnerungen: 0 von 1 gesendet').waitFor();

    // The second device gets what the settings sync carries: the settings, the ledger and the page's key (sealed there).
    const carried = await page.evaluate(async () => {
      const core = (window as Any).__quorvelCore;
      return { settings: localStorage.getItem('quorvel.booking')!, ledger: localStorage.getItem('quorvel.booking-ledger')!, key: core.getSecret('booking-owner-key') as string };
    });
    expect(carried.key).not.toBe('');
    await second.page.evaluate(async ({ settings, ledger, key }) => {
      const core = (window as Any).__quorvelCore;
      await core.loadSecrets();
      await core.setSecret('booking-owner-key', key);
      localStorage.setItem('quorvel.booking', settings);
      localStorage.setItem('quorvel.booking-ledger', ledger);
    }, carried);
    await second.page.reload();
    await second.page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
    const taker = await page.evaluate(() => localStorage.getItem('qvl-device.booking-device'));

    // Both clocks pass the reminder's time, and both watches run their reminder step.
    const claims = () => new Set(gateway.calls.filter((call) => call.route === 'bookingremind' && call.body.step === 'claim').map((call) => String(call.body.device)));
    await Promise.all([first, second].map(({ page: p }) => p.clock.fastForward('04:30:00')));
    await expect.poll(() => claims().size, { timeout: 90_000 }).toBe(2);
    expect(claims()).toContain(taker);
    await expect.poll(() => reminders().length, { timeout: 60_000 }).toBe(1);
    // The sender's report did not reach the gateway: it keeps the reminder unconfirmed.
    const due = Date.parse(start) - HOUR;
    const sentBy = async () => (await Promise.all([first, second].map(({ page: p }) => ledgerReminders(p)))).flat().find((r) => r.sentBy)?.sentBy;
    await expect.poll(sentBy, { timeout: 30_000 }).toBeTruthy();
    const sender = await sentBy();
    const [mine, other] = sender === taker ? [first.page, second.page] : [second.page, first.page];
    expect(await ledgerReminders(mine)).toEqual([{ at: due, sent: true, sentBy: sender, unconfirmed: true }]);
    expect(refusedReports).toBe(1);
    // Two more minutes: the sender reports it again, the other device learns that it went out and sends nothing.
    await Promise.all([first, second].map(({ page: p }) => p.clock.fastForward('02:00')));
    await expect.poll(() => ledgerReminders(mine), { timeout: 60_000 }).toEqual([{ at: due, sent: true, sentBy: sender }]);
    expect(gateway.calls.filter((call) => call.route === 'bookingremind' && call.body.step === 'sent').map((call) => call.body.device)).toEqual([sender]);
    await Promise.all([first, second].map(({ page: p }) => p.clock.fastForward('02:00')));
    await expect.poll(() => ledgerReminders(other), { timeout: 60_000 }).toEqual([{ at: due, sent: true }]);
    expect(reminders()).toHaveLength(1);
    expect(reminders()[0]!.to).toEqual([GUEST]);
  }, 180_000);
});
