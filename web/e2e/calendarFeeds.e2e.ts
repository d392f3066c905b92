/**
 * Subscribed calendars and the weather in the demo program (bridge host) in
 * Chromium: a loopback https server with its own test CA (trusted by the
 * program through SSL_CERT_FILE) serves a club calendar with a weekly
 * series, an excluded and a moved occurrence, a calendar too large for the
 * 5 MiB ceiling and an HTML page; the settings group adds the club
 * calendar, the week of 3 October shows the series beside "Tag der
 * Deutschen Einheit", and with the server stopped a reload still shows the
 * events from the cache. A fake Open-Meteo on loopback (CORS like the real
 * one) gives the day heads their weather icons.
 */
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const CLUB = [
  'BEGIN:VCALENDAR',
  'VERSION:2.0',
  'X-WR-CALNAME:Verein',
  'BEGIN:VEVENT',
  'UID:training@club.example',
  'DTSTART;TZID=Europe/Berlin:20260907T090000',
  'DTEND;TZID=Europe/Berlin:20260907T100000',
  'RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR',
  'EXDATE;TZID=Europe/Berlin:20260930T090000',
  'SUMMARY:Training',
  'END:VEVENT',
  'BEGIN:VEVENT',
  'UID:training@club.example',
  'RECURRENCE-ID;TZID=Europe/Berlin:20261002T090000',
  'DTSTART;TZID=Europe/Berlin:20261002T140000',
  'DTEND;TZID=Europe/Berlin:20261002T150000',
  'SUMMARY:Training verschoben',
  'END:VEVENT',
  'END:VCALENDAR',
  '',
].join('\r\n');

let pki: TestPki;
let feeds: ServedFake;
let weather: Server;
let weatherRoot = '';
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const requests: string[] = [];

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const group = () => dialog().locator('fieldset', { has: page.locator('legend', { hasText: 'Abonnierte Kalender' }) });

async function addAddress(address: string): Promise<string> {
  await group().getByLabel('Adresse').fill(address);
  await group().getByRole('button', { name: 'Hinzufügen' }).click();
  const outcome = group().locator('[role="status"], [role="alert"]');
  await outcome.waitFor();
  return (await outcome.textContent()) ?? '';
}

async function openWeekOfUnity(): Promise<void> {
  await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
  await page.locator('.cal-view').waitFor();
  await page.getByRole('button', { name: 'Woche', exact: true }).click();
  for (let i = 0; i < 200 && (await page.locator('.cal-column[data-day="2026-09-28"]').count()) === 0; i++) {
    const first = await page.locator('.cal-column').first().getAttribute('data-day');
    await page.getByRole('button', { name: first! > '2026-09-28' ? 'Zurück' : 'Weiter' }).click();
  }
  await page.locator('.cal-column[data-day="2026-09-28"]').waitFor();
}

beforeAll(async () => {
  pki = await makePki();
  feeds = await serveFake(pki, async (request) => {
    const path = new URL(request.url).pathname;
    requests.push(path);
    if (path === '/verein.ics') return new Response(CLUB, { headers: { 'Content-Type': 'text/calendar' } });
    if (path === '/gross.ics') return new Response('BEGIN:VCALENDAR\r\n' + 'X'.repeat(6 * 1024 * 1024), { headers: { 'Content-Type': 'text/calendar' } });
    if (path === '/seite.html') return new Response('<!doctype html><html><body>Kein Kalender</body></html>', { headers: { 'Content-Type': 'text/html' } });
    return new Response('nicht da', { status: 404 });
  });
  // Open-Meteo answers every origin (CORS), as the real service does.
  weather = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const days = Array.from({ length: 10 }, (_, i) => new Date(Date.now() + i * 86_400_000).toISOString().slice(0, 10));
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Content-Type', 'application/json');
    if (url.pathname === '/v1/search') {
      res.end(JSON.stringify({ results: [{ name: 'Köln', latitude: 50.94, longitude: 6.96, admin1: 'Nordrhein-Westfalen', country: 'Deutschland' }] }));
    } else {
      res.end(JSON.stringify({ daily: { time: days, weather_code: days.map(() => 61), temperature_2m_max: days.map(() => 11.6), temperature_2m_min: days.map(() => 4.2) } }));
    }
  });
  await new Promise<void>((resolve) => weather.listen(0, '127.0.0.1', resolve));
  weatherRoot = `http://127.0.0.1:${(weather.address() as AddressInfo).port}`;

  host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  const endpoints = JSON.stringify({ openMeteo: weatherRoot, openMeteoGeocoding: weatherRoot });
  await browser.context.addInitScript((value) => {
    localStorage.setItem('quorvel.language', 'de');
    sessionStorage.setItem('qvl-test-endpoints', value);
  }, endpoints);
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 1000 });
  await page.goto(host.url);
  await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await feeds?.close().catch(() => undefined);
  await new Promise<void>((resolve) => (weather ? weather.close(() => resolve()) : resolve()));
  await pki?.remove();
});

describe('subscribed calendars', () => {
  it('refuses bad addresses and answers, and subscribes a webcal address', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().waitFor();
    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'Kalender' }).click();
    await group().waitFor();
    const root = feeds.root.replace('https://', '');
    expect(await addAddress(`http://${root}/verein.ics`)).toBe('Nur verschlüsselte Adressen (https:// oder webcal://) sind möglich.');
    expect(await addAddress(`https://${root}/gross.ics`)).toBe('Kalender konnte nicht geladen werden: Kalender ist zu groß (höchstens 5 MB)');
    expect(await addAddress(`https://${root}/seite.html`)).toBe('Kalender konnte nicht geladen werden: Unter dieser Adresse liegt kein Kalender (ICS)');
    expect(await addAddress(`webcal://${root}/verein.ics`)).toMatch(/^✓ „Verein“ abonniert – \d+ Termine in den nächsten 12 Monaten\.$/);
    expect(await addAddress(`https://${root}/verein.ics`)).toBe('Dieser Kalender ist schon abonniert.');
    expect(await group().getByRole('checkbox', { name: '„Verein“ anzeigen' }).isChecked()).toBe(true);
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('shows the series with its moved and excluded occurrences beside the holiday', async () => {
    await openWeekOfUnity();
    const column = (day: string) => page.locator(`.cal-column[data-day="${day}"]`);
    await expect.poll(() => column('2026-09-28').textContent()).toContain('Training');
    expect(await column('2026-09-30').textContent()).not.toContain('Training');
    expect(await column('2026-10-02').textContent()).toContain('Training verschoben');
    expect((await column('2026-10-02').textContent())!.replace('Training verschoben', '')).not.toContain('Training');
    expect(await page.locator('.cal-view').textContent()).toContain('Tag der Deutschen Einheit');
    expect(await page.getByRole('checkbox', { name: 'Feiertage in Deutschland' }).isChecked()).toBe(true);
  });

  it('still shows the events from the cache when the server is gone', async () => {
    await feeds.close();
    const before = requests.length;
    await page.reload();
    await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
    await openWeekOfUnity();
    await expect.poll(() => page.locator('.cal-column[data-day="2026-09-28"]').textContent()).toContain('Training');
    expect(await page.locator('.cal-view [role="alert"]').count()).toBe(0);
    expect(requests.length).toBe(before);
  });
});

describe('weather', () => {
  it('chooses a place and shows icons in the day heads', async () => {
    await page.locator('.cal-header').getByRole('button', { name: 'Heute' }).click();
    await page.getByRole('button', { name: /Wetter/ }).click();
    const menu = page.getByRole('dialog', { name: 'Ort für das Wetter' });
    await menu.getByRole('searchbox', { name: 'Ort suchen' }).fill('Köln');
    await menu.getByRole('button', { name: /^Köln/ }).click();
    await expect.poll(() => page.locator('.cal-day-weather').count()).toBeGreaterThan(0);
    expect(await page.locator('.cal-day-weather').first().getAttribute('title')).toBe('Regen, 12° / 4°');
    expect(await page.locator('.cal-weather-button').textContent()).toBe('🌧️ Köln');
  });
});
