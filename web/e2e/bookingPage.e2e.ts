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
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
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
      {
        ...baseType,
        id: 'beratung',
        name: 'Steuerberatung',
        minutes: 60,
        durations: [60],
        slug: 'beratung',
        people: [person('ben', 'Ben Kurz')],
        price: { kind: 'flat', amountCents: 8000, gross: true, taxRate: 19, netCents: 6723, grossCents: 8000 },
        payment: { methods: ['invoice'], confirm: 'instant' },
        // Three days ahead lies inside the 100 hours of the fee.
        cancel: { hours: 100, kind: 'percent', value: 50, text: 'Bis 100 Stunden vorher kostenlos, danach 50 % des Preises.' },
        redirect: { url: 'https://praxis.example/danke', auto: true },
        slots: [at('13:00'), at('14:00'), at('15:00'), at('16:00'), at('17:00')],
        who: ['0', '0', '0', '0', '0'],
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
    // The manage link of the done screen is the one in the calendar file.
    const manageUrl = `${site.origin}/buchen/${PAGE_ID}?b=${stored[0]!.ref}.${stored[0]!.token}`;
    expect(await page.getByRole('link', { name: 'Verschieben oder absagen' }).getAttribute('href')).toBe(manageUrl);
    expect(unfolded).toContain(`URL:${manageUrl}`);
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

/** A booking of the fee-bearing type made straight at the gateway, as another guest's browser would. */
async function seedBooking(start: string, name: string): Promise<{ ref: string; token: string }> {
  const answer = await gateway.handle(`${served.root}/v1/bookingrequest`, {
    method: 'POST',
    body: JSON.stringify({ id: PAGE_ID, typeId: 'beratung', personId: '', start, minutes: 60, name, email: `${name.toLowerCase()}@example.org`, consent: true, payment: 'invoice' }),
  });
  expect(answer.status).toBe(200);
  return (await answer.json()) as { ref: string; token: string };
}

const changes = () => gateway.pages.get(PAGE_ID)!.changes.map((c) => c.item);

describe('person links and the manage link on the web build', () => {
  it('"/mit/<person>" offers only that person\'s types', async () => {
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/${PAGE_ID}/mit/ben`);
    await page.getByRole('heading', { name: 'Terminart wählen' }).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: /^Steuerberatung/ }).waitFor();
    await page.getByRole('button', { name: /^Teamgespräch/ }).waitFor();
    expect(await page.getByRole('button', { name: /^Erstberatung/ }).count()).toBe(0);
    await page.close();
  });

  it('moves a booking; a time taken meanwhile gives fresh times first', async () => {
    const { ref, token } = await seedBooking(at('13:00'), 'Mara');
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/${PAGE_ID}?b=${ref}.${token}`);
    await page.getByRole('heading', { name: 'Ihre Buchung' }).waitFor({ timeout: 60_000 });
    await page.getByText('gebucht – Bestätigung folgt per E-Mail').waitFor();
    await page.getByText('Ben Kurz').waitFor();
    // The token is in no text of the page.
    expect(await page.locator('body').innerText()).not.toContain(token);
    await page.getByRole('button', { name: 'Verschieben' }).click();
    await page.getByRole('heading', { name: 'Neue Zeit wählen' }).waitFor();
    await page.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await page.locator(`[data-day="${DAY}"]`).click();
    // Its own time is not offered as a new one.
    expect(await page.locator('.qb-times .qb-chip').allTextContents()).toEqual(['14:00', '15:00', '16:00', '17:00']);
    await page.getByRole('button', { name: '15:00', exact: true }).click();
    await seedBooking(at('15:00'), 'Olaf');
    await page.getByRole('button', { name: /^Auf .+ 15:00 verschieben$/ }).click();
    await page.getByRole('alert').filter({ hasText: 'Diese Zeit ist leider nicht mehr frei – bitte eine andere wählen.' }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Zeit wählen' }).waitFor();
    await page.locator(`[data-day="${DAY}"]`).click();
    expect(await page.locator('.qb-times .qb-chip').allTextContents()).toEqual(['14:00', '16:00', '17:00']);
    expect(changes().filter((c) => c.ref === ref)).toEqual([]);

    await page.getByRole('button', { name: '14:00', exact: true }).click();
    await page.getByRole('button', { name: /^Auf .+ 14:00 verschieben$/ }).click();
    await page.getByRole('heading', { name: 'Termin verschoben' }).waitFor({ timeout: 30_000 });
    await page.getByText(/^Neuer Termin: .+, 14:00$/).waitFor();
    const stored = gateway.pages.get(PAGE_ID)!.guestRequests.find((r) => r.ref === ref)!;
    expect(stored.start).toBe(at('14:00'));
    expect(changes().filter((c) => c.ref === ref)).toMatchObject([{ action: 'reschedule', typeId: 'beratung', personId: 'ben', minutes: 60, start: at('14:00'), oldStart: at('13:00'), fee: false }]);
    await page.close();
  });

  it('cancels inside the fee period after the fee warning; a broken link finds nothing', async () => {
    const { ref, token } = await seedBooking(at('16:00'), 'Nils');
    const page = await browser.newPage();
    await page.goto(`${site.origin}/buchen/${PAGE_ID}?b=${ref}.${'0'.repeat(32)}`);
    await page.getByRole('alert').filter({ hasText: 'Diese Buchung wurde nicht gefunden – vielleicht ist der Termin schon vorbei oder der Link unvollständig.' }).waitFor({ timeout: 60_000 });

    await page.goto(`${site.origin}/buchen/${PAGE_ID}?b=${ref}.${token}`);
    await page.getByRole('heading', { name: 'Ihre Buchung' }).waitFor({ timeout: 60_000 });
    await page.getByText('Bis 100 Stunden vorher kostenlos, danach 50 % des Preises.').first().waitFor();
    await page.getByText('Absagen …').click();
    await page
      .getByText('Die kostenlose Stornofrist ist abgelaufen. Sie können trotzdem absagen; nach der Stornoregel kann eine Gebühr anfallen: Bis 100 Stunden vorher kostenlos, danach 50 % des Preises.')
      .waitFor();
    await page.getByLabel('Grund (optional)').fill('Krank geworden');
    await page.getByRole('button', { name: 'Termin verbindlich absagen' }).click();
    await page.getByRole('heading', { name: 'Termin abgesagt' }).waitFor({ timeout: 30_000 });
    await page.getByText('Ihr Termin „Steuerberatung“ ist abgesagt. Sie erhalten eine Bestätigung per E-Mail.').waitFor();
    await page.getByText('Die kostenlose Stornofrist war abgelaufen. Nach der Stornoregel kann eine Gebühr anfallen: Bis 100 Stunden vorher kostenlos, danach 50 % des Preises.').waitFor();
    expect(changes().filter((c) => c.ref === ref)).toMatchObject([{ action: 'cancel', start: at('16:00'), oldStart: at('16:00'), reason: 'Krank geworden', fee: true }]);

    // The same link afterwards: cancelled, nothing more to do; the time is free again.
    await page.reload();
    await page.getByText('abgesagt', { exact: true }).waitFor({ timeout: 60_000 });
    expect(await page.getByText('Absagen …').count()).toBe(0);
    const free = await gateway.handle(`${served.root}/v1/bookingpage`, { method: 'POST', body: JSON.stringify({ id: PAGE_ID }) });
    const types = ((await free.json()) as { types: { id: string; slots: string[] }[] }).types;
    expect(types.find((t) => t.id === 'beratung')!.slots).toContain(at('16:00'));
    await page.close();
  });
});

/** The owner's website on a third origin, with the embed script of the web build. */
function hostPage(): string {
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Praxis</title></head><body>
<h1>Praxis Nordstadt</h1>
<!-- Above the inline frame, which changes its height while it loads. -->
<a id="open" href="${site.origin}/buchen/${PAGE_ID}/erstberatung" data-qvl-buchung-fenster="" data-stil="knopf">Jetzt buchen</a>
<div id="inline" data-qvl-buchung="${PAGE_ID}" data-terminart="beratung" data-akzent="#2a7ab0" data-name="Greta Host" data-email="greta@example.org"><a href="${site.origin}/buchen/${PAGE_ID}">Termin buchen</a></div>
<div id="short" data-qvl-buchung="${PAGE_ID.slice(0, 15)}">kurz</div>
<iframe id="stray" src="${site.origin}/buchen/${PAGE_ID}/team"></iframe>
<script src="${site.origin}/buchen/einbetten.js"></script>
</body></html>`;
}

describe('the booking page in an owner\'s website', () => {
  let owner: Server;
  let ownerOrigin = '';

  beforeAll(async () => {
    owner = createServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(hostPage());
    });
    await new Promise<void>((resolve) => owner.listen(0, '127.0.0.1', resolve));
    ownerOrigin = `http://localhost:${(owner.address() as AddressInfo).port}`;
    // The redirect targets of the tests answer here instead of the internet.
    await browser.context.route('https://praxis.example/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>Danke</p>' }));
  });

  afterAll(async () => {
    owner?.closeAllConnections();
    await new Promise<void>((resolve) => (owner ? owner.close(() => resolve()) : resolve()));
  });

  const inlineHeight = (page: Page) => page.locator('#inline iframe').evaluate((frame: HTMLIFrameElement) => frame.style.height);
  const inlineScheme = (page: Page) => page.locator('#inline iframe').evaluate((frame: HTMLIFrameElement) => frame.style.colorScheme);

  it('an inline frame takes the page\'s height and only its own messages; the booking reaches the host as a cancelable event', async () => {
    const page = await browser.newPage();
    await page.goto(`${ownerOrigin}/`);
    const frameElement = page.locator('#inline iframe');
    await frameElement.waitFor();
    expect(await page.locator('#inline iframe').count()).toBe(1);
    expect(await frameElement.getAttribute('src')).toBe(`${site.origin}/buchen/${PAGE_ID}/beratung?einbettung=1&akzent=%232a7ab0#name=Greta+Host&email=greta%40example.org`);
    // A 15-character id is no page id: left alone.
    expect(await page.locator('#short').innerHTML()).toBe('kurz');
    expect(await page.locator('#short').getAttribute('data-qvl-fertig')).toBeNull();

    const booking = page.frameLocator('#inline iframe');
    await booking.getByRole('heading', { name: 'Tag wählen' }).waitFor({ timeout: 60_000 });
    await expect.poll(() => inlineHeight(page)).not.toBe('640px');
    const frame = page.frames().find((f) => f.url().startsWith(`${site.origin}/buchen/${PAGE_ID}/beratung`))!;
    const stray = page.frames().find((f) => f.url().endsWith('/team'))!;

    // Out of range, from the host window, and from a frame the script did not make: all ignored.
    await frame.evaluate(() => {
      parent.postMessage({ type: 'qvl-buchung:hoehe', hoehe: 0 }, '*');
      parent.postMessage({ type: 'qvl-buchung:hoehe', hoehe: 25000 }, '*');
    });
    await page.evaluate(() => window.postMessage({ type: 'qvl-buchung:hoehe', hoehe: 333 }, '*'));
    await stray.evaluate(() => parent.postMessage({ type: 'qvl-buchung:hoehe', hoehe: 444, schema: 'dark' }, '*'));
    const before = await inlineHeight(page);
    // A message of the frame after them shows they were all handled.
    await frame.evaluate(() => parent.postMessage({ type: 'qvl-buchung:hoehe', schema: 'dark' }, '*'));
    await expect.poll(() => inlineScheme(page)).toBe('dark');
    expect(await inlineHeight(page)).toBe(before);
    expect(['333px', '444px', '0px', '25000px']).not.toContain(before);

    // The host's listener takes the booking and cancels the redirect it would bring.
    await page.evaluate(() => {
      const w = window as unknown as { booked: unknown[] };
      w.booked = [];
      document.body.addEventListener('qvl-buchung:gebucht', (event) => {
        w.booked.push((event as CustomEvent).detail);
        if (w.booked.length === 1) event.preventDefault();
      });
    });
    await booking.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await booking.locator(`[data-day="${DAY}"]`).click();
    await booking.getByRole('button', { name: '17:00', exact: true }).click();
    // Name and address came from the host element.
    expect(await booking.getByLabel('Name').inputValue()).toBe('Greta Host');
    await booking.getByRole('checkbox', { name: /Ich bin einverstanden/ }).check();
    await booking.getByRole('button', { name: 'Zahlungspflichtig buchen' }).click();
    await booking.getByRole('heading', { name: /^Ihr Termin am .+ um 17:00 ist gebucht\.$/ }).waitFor({ timeout: 30_000 });
    await expect.poll(() => page.evaluate(() => (window as unknown as { booked: unknown[] }).booked)).toEqual([{ terminart: 'beratung', terminartName: 'Steuerberatung', start: at('17:00'), minuten: 60 }]);
    // The embedded page counts nothing down itself.
    expect(await booking.getByText(/Weiterleitung in/).count()).toBe(0);

    // An http address is never followed, an https one without a cancelling listener is; the
    // redirects wait equally long, so one scheduled before would have come first.
    const navigation = page.waitForRequest((request) => request.isNavigationRequest() && request.frame() === page.mainFrame());
    await frame.evaluate(() => {
      const message = { type: 'qvl-buchung:gebucht', terminart: 'beratung', terminartName: 'Steuerberatung', start: '', minuten: 60 };
      parent.postMessage({ ...message, weiter: 'http://praxis.example/unsicher' }, '*');
      parent.postMessage({ ...message, weiter: 'https://praxis.example/weiter' }, '*');
    });
    expect((await navigation).url()).toBe('https://praxis.example/weiter');
    expect(gateway.pages.get(PAGE_ID)!.guestRequests.filter((r) => r.name === 'Greta Host').map((r) => r.start)).toEqual([at('17:00')]);
    await page.close();
  });

  it('a plain click opens the overlay, Escape in it closes it, Ctrl-click follows the link, a second load embeds nothing twice', async () => {
    const page = await browser.newPage();
    await page.goto(`${ownerOrigin}/`);
    const button = page.locator('#open');
    await expect.poll(() => button.getAttribute('aria-haspopup')).toBe('dialog');
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'Jetzt buchen' });
    await dialog.waitFor();
    expect(await dialog.locator('iframe').getAttribute('src')).toBe(`${site.origin}/buchen/${PAGE_ID}/erstberatung?einbettung=1&fenster=1`);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Schließen');
    expect(await page.evaluate(() => document.documentElement.style.overflow)).toBe('hidden');
    const inside = page.frameLocator('[role="dialog"] iframe');
    await inside.getByRole('heading', { name: 'Tag wählen' }).waitFor({ timeout: 60_000 });
    await inside.getByRole('heading', { name: 'Tag wählen' }).click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('open');
    expect(await page.evaluate(() => document.documentElement.style.overflow)).toBe('');

    const [opened] = await Promise.all([browser.context.waitForEvent('page'), button.click({ modifiers: ['Control'] })]);
    await opened.waitForURL(`${site.origin}/buchen/${PAGE_ID}/erstberatung`);
    await opened.close();
    expect(await page.getByRole('dialog').count()).toBe(0);

    await page.evaluate(
      (src) =>
        new Promise<void>((resolve) => {
          const script = document.createElement('script');
          script.src = src;
          script.onload = () => resolve();
          document.body.appendChild(script);
        }),
      `${site.origin}/buchen/einbetten.js`,
    );
    expect(await page.locator('#inline iframe').count()).toBe(1);
    await button.click();
    await expect.poll(() => page.locator('[data-qvl-overlay]').count()).toBe(1);
    await page.locator('[role="dialog"] button[aria-label="Schließen"]').click();
    await expect.poll(() => page.locator('[data-qvl-overlay]').count()).toBe(0);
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
    // The embed script comes from the program's own asset table.
    const script = await page.request.get(`${host.origin}/buchen/einbetten.js`);
    expect(script.status()).toBe(200);
    expect(script.headers()['content-type']).toMatch(/javascript/);
    expect(await script.text()).toBe(await readFile(new URL('../embed/einbetten.js', import.meta.url), 'utf8'));
    await page.close();
  });
});
