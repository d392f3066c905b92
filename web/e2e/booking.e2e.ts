/**
 * The booking page end to end in Chromium against the bridge host, over an
 * IMAP account on the project's Dovecot (its calendar kept on the device)
 * and the reference booking gateway on loopback as the "gateway" root:
 * switching the page on in the settings publishes a snapshot (and the
 * watch publishes it again after the saved settings) in which an
 * appointment 10:00–11:00 has taken the 30-minute type's times from 09:30
 * to 10:45 (10 minutes kept free after it) and left 11:00; switching it off
 * deletes the page at the gateway, and a PDF to confirm is then refused
 * without a call; „Verfügbarkeit einfügen“ in the composer puts free
 * times and the page's address into the mail.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let signed: SignedInPage;
let page: Page;
let served: ServedFake;
const gateway = new FakeBookingGateway();

/** The local day the appointment is put on: a Tuesday to Thursday at least two days ahead. */
let day: { ymd: [number, number, number] };

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });

beforeAll(async () => {
  peers = await startMailPeers();
  const pki = { dir: peers.dir, ca: await readFile(peers.caFile), cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  served = await serveFake(pki, gateway.serve);
  gateway.root = served.root;
  signed = await openSignedInPage(peers, { session: { 'qvl-test-endpoints': JSON.stringify({ gateway: served.root }) } });
  page = signed.page;
  await page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
  // An appointment in the device calendar, 10:00–11:00 local time, made through the calendar the main screen uses.
  day = await page.evaluate(async () => {
    const date = new Date();
    date.setDate(date.getDate() + 2);
    while (date.getDay() < 2 || date.getDay() > 4) date.setDate(date.getDate() + 1);
    const at = (h: number) => new Date(date.getFullYear(), date.getMonth(), date.getDate(), h).toISOString();
    const { calendar } = (window as unknown as { __quorvelMail: { services(): { calendar: { createEvent(draft: object): Promise<unknown> } } } }).__quorvelMail.services();
    await calendar.createEvent({ subject: 'Steuerberatung', start: at(10), end: at(11), isAllDay: false, attendees: [] });
    return { ymd: [date.getFullYear(), date.getMonth() + 1, date.getDate()] as [number, number, number] };
  });
}, 180_000);

afterAll(async () => {
  await signed?.stop();
  await served?.close();
  await peers?.stop();
});

/** The published slots of the only page's first type, as local "HH:MM" of the appointment's day. */
async function publishedTimes(): Promise<string[]> {
  const [page0] = [...gateway.pages.values()];
  const types = (page0!.body.page as { types: { minutes: number; slots: string[] }[] }).types;
  expect(types[0]!.minutes).toBe(30);
  return page.evaluate(
    ([slots, [y, m, d]]) =>
      slots
        .map((iso) => new Date(iso))
        .filter((date) => date.getFullYear() === y && date.getMonth() + 1 === m && date.getDate() === d)
        .map((date) => `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`),
    [types[0]!.slots, day.ymd] as const,
  );
}

async function openBookingSettings(): Promise<void> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await dialog().waitFor();
  await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: /Terminbuchung/ }).click();
}

describe('booking page', () => {
  it('switching the page on publishes the free times around the appointment', async () => {
    await openBookingSettings();
    await dialog().getByRole('checkbox', { name: 'Buchungsseite einschalten' }).click();
    // Without an imprint link the page asks first.
    await page.getByText('Für geschäftliche Seiten in Deutschland ist ein Impressum Pflicht (§ 5 DDG).', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'Trotzdem veröffentlichen' }).click();
    await expect.poll(() => dialog().getByRole('status').filter({ hasText: /\S/ }).textContent(), { timeout: 30_000 }).toMatch(/^\d+ freie Zeiten veröffentlicht$/);
    expect(gateway.pages.size).toBe(1);
    const times = await publishedTimes();
    expect(times).toContain('09:15');
    for (const gone of ['09:30', '09:45', '10:00', '10:15', '10:30', '10:45']) expect(times).not.toContain(gone);
    expect(times).toContain('11:00');
    const id = [...gateway.pages.keys()][0]!;
    await dialog().getByRole('group', { name: 'Buchungsseite', exact: true }).getByText(`https://web.quorvel.app/buchen/${id}`).waitFor();
    // The owner key went to the gateway, but not into the stored settings.
    const ownerKey = (gateway.pages.get(id)!.body as { ownerKey: string }).ownerKey;
    expect(ownerKey).toMatch(/^[a-z0-9]{40}$/);
    expect(await page.evaluate(() => localStorage.getItem('quorvel.booking'))).not.toContain(ownerKey);
    // Saved settings make the main screen's watch publish again 4 s later.
    await expect.poll(() => gateway.pages.get(id)!.publishes, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('„Verfügbarkeit einfügen“ puts free times and the page link into the mail', async () => {
    const id = [...gateway.pages.keys()][0]!;
    await page.getByRole('button', { name: 'Neue E-Mail' }).click();
    const composer = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await composer.getByRole('textbox', { name: 'Nachricht' }).click();
    await composer.getByRole('button', { name: 'Verfügbarkeit einfügen' }).click();
    const text = composer.getByRole('textbox', { name: 'Nachricht' });
    await expect.poll(() => text.textContent(), { timeout: 20_000 }).toContain('Oder buchen Sie direkt einen passenden Termin:');
    const content = (await text.textContent())!;
    expect(content).toMatch(/Mir würden zum Beispiel diese Zeiten passen:|In den nächsten Tagen ist mein Kalender leider voll/);
    expect(content).toMatch(/\d\d:\d\d–\d\d:\d\d/);
    expect(await text.locator(`a[href="https://web.quorvel.app/buchen/${id}"]`).count()).toBe(1);
    await composer.getByRole('button', { name: 'Verwerfen' }).click();
  });

  it('switching the page off deletes it at the gateway', async () => {
    await openBookingSettings();
    await dialog().getByRole('checkbox', { name: 'Buchungsseite einschalten' }).uncheck();
    await expect.poll(() => dialog().getByRole('status').filter({ hasText: /\S/ }).textContent(), { timeout: 30_000 }).toBe('Buchungsseite abgeschaltet und vom Server gelöscht.');
    expect(gateway.pages.size).toBe(0);
    expect(gateway.calls.map((c) => c.route)).toContain('bookingdelete');
  });

  it('with the page off a PDF to confirm is refused with its reason and nothing is sent', async () => {
    const type = dialog().locator('details.booking-type').first();
    await type.locator('summary').click();
    await type.getByLabel('+ PDF hochladen').setInputFiles({ name: 'agb.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n%%EOF\n') });
    await type.getByRole('alert').filter({ hasText: 'Bitte die Buchungsseite zuerst einschalten, dann die PDF hochladen.' }).waitFor();
    expect(gateway.calls.map((c) => c.route)).not.toContain('bookingdocput');
    expect(await type.getByText('PDF: agb.pdf').count()).toBe(0);
  });
});
