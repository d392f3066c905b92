/**
 * The public booking page end to end in headless Chromium: the web build
 * served by `serveWebBuild` on one loopback origin and the reference
 * booking gateway on a second one (the page calls it across origins), with
 * a page published there as an owner's device would. A guest whose name
 * and address come in the link books type → day → time → details, the
 * gateway stores the request with its answers and the calendar file keeps
 * to 75-byte CRLF lines; a time another guest took meanwhile gives 409 and
 * fresh times; a collective type offers only the times all its people
 * share. Once more on the bridge host's own "/buchen/<id>", where the
 * calls go through the desktop's https facility.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

const PAGE_ID = 'praxisnordstadt2026';
const gateway = new FakeBookingGateway();
let served: ServedChatFake;
let site: WebSite;
let browser: ChromiumSession;

/** A day three days ahead (UTC) and a time on it. */
const DAY = new Date(Date.now() + 3 * 86_400_000).toISOString().slice(0, 10);
const at = (hhmm: string, day = DAY) => `${day}T${hhmm}:00Z`;

const person = (id: string, name: string) => ({ id, name, role: '', photo: '', slug: id, dailyLimit: 0 });
const baseType = { description: '', durations: [30], location: 'Praxis Nordstadt', online: false, place: 'onsite', notice: 0, price: null, payment: { methods: [], confirm: 'instant' }, documents: [], choosePerson: false, changeHours: 24, dailyLimit: 0, questions: [] };

function publishedPage() {
  return {
    title: 'Praxis Nordstadt',
    owner: 'Anna Berger',
    intro: '',
    color: '#2a7ab0',
    theme: {},
    logo: '',
    logoData: '',
    timeZone: 'Europe/Berlin',
    lang: 'de',
    privacyUrl: 'https://praxis.example/datenschutz',
    imprintUrl: '',
    sender: 'termine@praxis.example',
    guestLimit: 0,
    typeLayout: 'cards',
    paypalMe: '',
    paymentLink: '',
    types: [
      {
        ...baseType,
        id: 'erst',
        name: 'Erstberatung zur Nachfolgeplanung für Familienunternehmen in Südwestfalen',
        minutes: 30,
        slug: 'erstberatung',
        people: [person('anna', 'Anna Berger')],
        questions: [{ id: 'firma', label: 'Firma', kind: 'text', required: true }],
        slots: [at('08:00'), at('08:30'), at('09:00'), at('10:00')],
        who: ['0', '0', '0', '0'],
      },
      {
        ...baseType,
        id: 'team',
        name: 'Teamgespräch',
        minutes: 30,
        slug: 'team',
        collective: true,
        people: [person('anna', 'Anna Berger'), person('ben', 'Ben Kurz')],
        // Only 11:00 and 12:00 suit both; 11:30 is Anna's alone.
        slots: [at('11:00'), at('11:30'), at('12:00')],
        who: ['01', '0', '01'],
        fit: ['00', '0', '00'],
      },
    ],
  };
}

async function publish(target: FakeBookingGateway, root: string, id: string): Promise<void> {
  const answer = await target.handle(`${root}/v1/bookingpublish`, { method: 'POST', body: JSON.stringify({ id, ownerKey: 'k'.repeat(40), page: publishedPage() }) });
  expect(answer.status).toBe(200);
}

beforeAll(async () => {
  served = await serveChatFake(null, gateway.serve);
  await publish(gateway, served.root, PAGE_ID);
  site = await serveWebBuild(() => ({ VITE_QUORVEL_GATEWAY_URL: served.root }), () => undefined);
  browser = await launchChromium();
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await served?.close();
});

/** Day and time in UTC, the zone the tests show. */
async function chooseTime(page: Page, time: string): Promise<void> {
  await page.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
  await page.locator(`[data-day="${DAY}"]`).click();
  await page.getByRole('heading', { name: 'Uhrzeit wählen' }).waitFor();
  await page.getByRole('button', { name: time, exact: true }).click();
  await page.getByRole('heading', { name: 'Ihre Angaben' }).waitFor();
}

describe('public booking page on the web build', () => {
  it('books with prefilled details, checks the answers first and offers the calendar file', async () => {
    const page = await browser.newPage();
    const logged: string[] = [];
    page.on('console', (message) => logged.push(message.text()));
    await page.goto(`${site.origin}/buchen/${PAGE_ID}#name=Erika%20Muster&email=erika%40example.org`);
    await page.getByRole('heading', { name: 'Terminart wählen' }).waitFor({ timeout: 60_000 });
    // Name and address left the address bar at once.
    expect(page.url()).toBe(`${site.origin}/buchen/${PAGE_ID}`);
    expect(await page.title()).toBe('Praxis Nordstadt');
    await page.getByText('Terminbuchung mit Quorvel.app · ohne Cookies und Tracking').waitFor();
    await page.getByText('Schritt 1 von 3').waitFor();

    await page.getByRole('button', { name: /^Erstberatung/ }).click();
    await chooseTime(page, '08:30');
    expect(await page.getByLabel('Name').inputValue()).toBe('Erika Muster');
    expect(await page.getByLabel('E-Mail').inputValue()).toBe('erika@example.org');
    await page.getByRole('checkbox', { name: /Ich bin einverstanden/ }).check();

    // The required question stops the booking before anything is sent.
    await page.getByRole('button', { name: 'Termin buchen' }).click();
    await page.getByRole('alert').filter({ hasText: 'Bitte prüfen Sie: Firma' }).waitFor();
    await page.getByText('Bitte ausfüllen.').waitFor();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('qb-q-firma');
    expect(gateway.calls.filter((c) => c.route === 'bookingrequest')).toHaveLength(0);

    await page.getByLabel('Firma').fill('Muster Maschinenbau GmbH');
    await page.getByRole('button', { name: 'Termin buchen' }).click();
    const done = page.getByRole('heading', { name: /^Ihr Termin am / });
    await done.waitFor({ timeout: 30_000 });
    expect(await done.textContent()).toMatch(/^Ihr Termin am \S+, \d+\. \S+ \d{4} um 08:30 ist gebucht\.$/);
    await page.getByText('Vielen Dank, Erika Muster!').waitFor();
    await page.getByText('Die Bestätigung per E-Mail folgt von termine@praxis.example an erika@example.org.').waitFor();

    const stored = gateway.pages.get(PAGE_ID)!.guestRequests;
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ typeId: 'erst', personId: 'anna', start: at('08:30'), minutes: 30, name: 'Erika Muster', email: 'erika@example.org', timeZone: 'UTC' });
    expect(stored[0]!.answers).toEqual([{ label: 'Firma', kind: 'text', value: 'Muster Maschinenbau GmbH' }]);
    // The owner's devices get it with their next fetch.
    expect(gateway.pages.get(PAGE_ID)!.requests.map((r) => r.item.ref)).toEqual([stored[0]!.ref]);

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name: 'In meinen Kalender (.ics)' }).click()]);
    expect(download.suggestedFilename()).toBe('termin.ics');
    const ics = await readFile((await download.path())!, 'utf8');
    expect(ics.endsWith('\r\n')).toBe(true);
    const lines = ics.slice(0, -2).split('\r\n');
    expect(lines.some((line) => line.includes('\n'))).toBe(false);
    for (const line of lines) expect(Buffer.byteLength(line, 'utf8'), line).toBeLessThanOrEqual(75);
    const unfolded = ics.replace(/\r\n /g, '');
    expect(unfolded).toContain('SUMMARY:Erstberatung zur Nachfolgeplanung für Familienunternehmen in Südwestfalen – Anna Berger');
    expect(unfolded).toContain(`DTSTART:${DAY.replaceAll('-', '')}T083000Z`);
    // Neither the prefilled name nor the address reached the console.
    expect(logged.join('\n')).not.toMatch(/Erika|erika@example/);
    expect(await browser.context.cookies(site.origin)).toEqual([]);
    await page.close();
  });

  it('a time another guest took meanwhile gives 409 and fresh times', async () => {
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/${PAGE_ID}/erstberatung`);
    await page.getByRole('heading', { name: 'Tag wählen' }).waitFor({ timeout: 60_000 });
    // The path named the type: no type step, no way back to it.
    await page.getByText('Schritt 1 von 2').waitFor();
    await chooseTime(page, '09:00');
    // Someone else books 09:00 while this guest types.
    const other = await gateway.handle(`${served.root}/v1/bookingrequest`, {
      method: 'POST',
      body: JSON.stringify({ id: PAGE_ID, typeId: 'erst', personId: '', start: at('09:00'), minutes: 30, name: 'Otto', email: 'otto@example.org', consent: true, answers: { firma: 'Otto KG' } }),
    });
    expect(other.status).toBe(200);
    await page.getByLabel('Name').fill('Jonas Weber');
    await page.getByLabel('E-Mail').fill('jonas@example.org');
    await page.getByLabel('Firma').fill('Weber & Söhne');
    await page.getByRole('checkbox', { name: /Ich bin einverstanden/ }).check();
    await page.getByRole('button', { name: 'Termin buchen' }).click();
    await page.getByRole('alert').filter({ hasText: 'Diese Zeit ist leider nicht mehr frei – bitte eine andere wählen.' }).waitFor({ timeout: 30_000 });
    await page.getByRole('heading', { name: 'Uhrzeit wählen' }).waitFor();
    // Fresh slots: 08:30 and 09:00 are taken now, 10:00 is still there.
    await page.getByRole('button', { name: '10:00', exact: true }).waitFor();
    expect(await page.getByRole('button', { name: '09:00', exact: true }).count()).toBe(0);
    expect(await page.getByRole('button', { name: '08:30', exact: true }).count()).toBe(0);
    expect(gateway.pages.get(PAGE_ID)!.guestRequests.map((r) => r.name)).toEqual(['Erika Muster', 'Otto']);
    await page.close();
  });

  it('a collective type offers only the times all its people share', async () => {
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/${PAGE_ID}/team`);
    await page.getByRole('heading', { name: 'Tag wählen' }).waitFor({ timeout: 60_000 });
    await page.getByText('Gemeinsam mit: Anna Berger, Ben Kurz').waitFor();
    await page.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await page.locator(`[data-day="${DAY}"]`).click();
    await page.getByRole('button', { name: '11:00', exact: true }).waitFor();
    const times = await page.locator('.qb-times .qb-chip').allTextContents();
    expect(times).toEqual(['11:00', '12:00']);
    await page.close();
  });

  it('an unknown page says it is not available', async () => {
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/nichtveroeffentlicht0`);
    await page.getByRole('heading', { name: 'Buchungsseite nicht verfügbar' }).waitFor({ timeout: 60_000 });
    await page.close();
  });
});

describe('public booking page on the bridge host', () => {
  let pki: TestPki;
  let secure: ServedFake;
  let host: BridgeHost;
  let own: ChromiumSession;
  const desk = new FakeBookingGateway();

  beforeAll(async () => {
    pki = await makePki();
    secure = await serveFake(pki, desk.serve);
    await publish(desk, secure.root, PAGE_ID);
    host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
    own = await launchChromium();
    await own.context.addInitScript((value) => sessionStorage.setItem('qvl-test-endpoints', value), JSON.stringify({ gateway: secure.root }));
  }, 180_000);

  afterAll(async () => {
    await own?.close();
    await host?.stop();
    await secure?.close();
    await pki?.remove();
  });

  it('books through the desktop on "/buchen/<id>"', async () => {
    const page = await own.newPage();
    await page.goto(`${host.origin}/buchen/${PAGE_ID}#${new URL(host.url).hash.slice(1)}`);
    await page.getByRole('heading', { name: 'Terminart wählen' }).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: /^Erstberatung/ }).click();
    await chooseTime(page, '10:00');
    await page.getByLabel('Name').fill('Lena Hoff');
    await page.getByLabel('E-Mail').fill('lena@example.org');
    await page.getByLabel('Firma').fill('Hoff Logistik');
    await page.getByRole('checkbox', { name: /Ich bin einverstanden/ }).check();
    await page.getByRole('button', { name: 'Termin buchen' }).click();
    await page.getByRole('heading', { name: /^Ihr Termin am .+ um 10:00 ist gebucht\.$/ }).waitFor({ timeout: 30_000 });
    expect(desk.pages.get(PAGE_ID)!.guestRequests.map((r) => [r.name, r.start])).toEqual([['Lena Hoff', at('10:00')]]);
    await page.close();
  });
});
