/**
 * The Microsoft 365 calendar and online meetings in Chromium against the
 * bridge host, signed in through the fake identity platform, with the fake
 * Graph and a fake Webex API over https (test CA): the meeting services set
 * in the settings block "Online-Besprechungen", the week's events from two
 * calendarView pages, an event's HTML body in its details, the Webex
 * meetings as their own calendar, a colleague's calendar, a share added,
 * changed, removed and restored (checked in the fake), a Graph reminder
 * dismissed at the fake, and "Jetzt besprechen" copying a Jitsi link.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { FakeMeetings } from '../src/calendar/model/testing/fakeMeetings.ts';
import type { BridgeHost } from './harness.ts';
import { openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let host: BridgeHost;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const webex = new FakeMeetings('webex');
const cal = graph.calendar;

const now = Date.now();
const today = new Date(now).toISOString().slice(0, 10);
const at = (hour: number) => `${today}T${String(hour).padStart(2, '0')}:00:00Z`;
const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const reminderBell = () => page.getByRole('button', { name: /^Erinnerungen – \d+ fällig$/ });
const reminderWindow = () => page.getByRole('dialog', { name: 'Erinnerungen' });

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Kalender bereit', from: 'ole@example.com' });
  cal.pageSize = 2;
  cal.calendars[0]!.owner.address = identity.user.username;
  cal.addEvent({ subject: 'Frühbesprechung', start: at(1), end: at(2) });
  cal.addEvent({ subject: 'Kundentermin', start: at(3), end: at(4), body: { contentType: 'html', content: '<p>Agenda: <b>Angebot 2027</b></p>' }, bodyPreview: 'Agenda: Angebot 2027' });
  cal.addEvent({ subject: 'Teamrunde', start: at(5), end: at(6) });
  const soon = cal.addEvent({ subject: 'Anruf Lieferant', start: new Date(now + 20 * 60_000).toISOString(), end: new Date(now + 50 * 60_000).toISOString() });
  cal.reminders.push({
    eventId: soon.id,
    eventSubject: 'Anruf Lieferant',
    eventStartTime: soon.start,
    eventEndTime: soon.end,
    reminderFireTime: { dateTime: new Date(now - 5 * 60_000).toISOString().slice(0, 19) + '.0000000', timeZone: 'UTC' },
  });
  cal.people.set('jo@contoso.example', { calendar: { id: 'jo', name: 'Kalender', canEdit: false, owner: { name: 'Jo Berg', address: 'jo@contoso.example' } }, events: [] });
  cal.addEvent({ subject: 'Jo: Messe', start: at(7), end: at(8) }, 'jo@contoso.example');
  webex.webexMeetings.push({ id: 'w1', title: 'Webex-Sprechstunde', start: at(9), end: at(10), webLink: 'https://acme.webex.com/meet/sprechstunde', meetingNumber: '2650001' });
  desktop = await startMicrosoftDesktop(identity, graph, { 'tarvik-mail.cal-view': '"week"' }, { webexApi: (r) => webex.handle(r) });
  ({ host, page } = desktop);
  await desktop.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
  await page.setViewportSize({ width: 1400, height: 900 });
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

async function openCalendar(): Promise<void> {
  await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
  await page.locator('.cal-view').waitFor();
}

describe('Microsoft 365 calendar and online meetings', () => {
  it('sets up Webex and Jitsi in the settings', async () => {
    await page.goto(host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await page.getByText('Kalender bereit').first().waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'Kalender' }).click();
    await settings().getByLabel('Webex: Zugangsschlüssel').fill(webex.token);
    await settings().getByRole('checkbox', { name: 'Jitsi Meet' }).check();
    await settings().getByText('Bitte eigenen Jitsi-Server oder einen Anbieter Ihrer Wahl eintragen – ohne Adresse erstellt die App keine Jitsi-Links.').waitFor();
    await settings().getByLabel('Jitsi-Server').fill('https://jitsi.firma.example/');
    await settings().getByText('Besprechungslinks entstehen auf diesem Server.').waitFor();
    await settings().getByLabel('Standard beim Planen').selectOption('jitsi');
    const reloaded = page.waitForEvent('load');
    await settings().getByRole('button', { name: 'OK', exact: true }).click();
    await reloaded;
    await page.getByText('Kalender bereit').first().waitFor({ timeout: 60_000 });
    // The due Graph reminder opens the reminder window by itself soon after
    // the start; it is closed here so that it covers none of the clicks below.
    await reminderBell().waitFor({ timeout: 30_000 });
    if (await reminderWindow().waitFor({ timeout: 5_000 }).then(() => true, () => false)) {
      await page.keyboard.press('Escape');
      await reminderWindow().waitFor({ state: 'detached' });
    }
  });

  it('shows the week from two calendarView pages, an HTML body, the Webex meetings and a colleague\'s calendar', async () => {
    await openCalendar();
    const grid = page.getByRole('grid', { name: 'Zeitraster' }).or(page.locator('.cal-main'));
    for (const subject of ['Frühbesprechung', 'Kundentermin', 'Teamrunde']) await grid.getByText(subject).first().waitFor({ timeout: 20_000 });
    await expect.poll(() => graph.log.some((line) => line.startsWith('GET /v1.0/me/calendarView') && line.includes('$skip=2')), { timeout: 20_000 }).toBe(true);

    await page.getByRole('button', { name: /Kundentermin/ }).first().click();
    const details = page.getByRole('dialog', { name: 'Kundentermin' });
    const frame = details.frameLocator('iframe[title="Inhalt des Termins"]');
    await frame.getByText('Angebot 2027').waitFor({ timeout: 20_000 });
    expect(graph.log).toContain(`GET /v1.0/me/events/${cal.events[1]!.id}?$select=body`);
    await details.getByRole('button', { name: 'Schließen' }).last().click();

    // The Webex meetings are a calendar of their own, hidden until chosen.
    const webexBox = page.getByRole('checkbox', { name: 'Webex' });
    expect(await webexBox.isChecked()).toBe(false);
    await webexBox.check();
    await page.getByText('Webex-Sprechstunde').first().waitFor({ timeout: 20_000 });
    expect(webex.requests.some((r) => r.method === 'GET' && r.path.startsWith('/meetings?from='))).toBe(true);

    await page.getByRole('button', { name: '+ Kalender einer Person öffnen' }).click();
    const personDialog = page.getByRole('dialog', { name: 'Kalender einer Person öffnen' });
    await personDialog.getByLabel('Person').fill('jo@contoso.example');
    await personDialog.getByRole('button', { name: 'Öffnen' }).click();
    await page.getByText('Kalender von Jo Berg geöffnet (nur lesen).').first().waitFor({ timeout: 20_000 });
    await page.getByText('Jo: Messe').first().waitFor({ timeout: 20_000 });
  });

  it('adds, changes, removes and restores a share of the calendar', async () => {
    await page.locator('.cal-list li', { hasText: 'Kalender' }).first().getByRole('button', { name: 'Freigeben' }).click();
    const dialog = page.getByRole('dialog', { name: '„Kalender“ freigeben' });
    await dialog.getByText('Alle in meiner Organisation').waitFor();
    await dialog.getByLabel('E-Mail-Adresse').fill('kein-adresse');
    await dialog.getByRole('button', { name: 'Hinzufügen' }).click();
    await dialog.getByText('Bitte eine gültige E-Mail-Adresse angeben.').waitFor();
    await dialog.getByLabel('E-Mail-Adresse').fill('Eva@Contoso.example');
    await dialog.getByLabel('Stufe', { exact: true }).selectOption('read');
    await dialog.getByRole('button', { name: 'Hinzufügen' }).click();
    const permissions = () => cal.permissions.get('cal-default') ?? [];
    const answered = { timeout: 20_000 };
    await expect.poll(() => permissions().map((p) => [(p.emailAddress as { address?: string }).address, p.role]), answered).toContainEqual(['eva@contoso.example', 'read']);
    await dialog.getByLabel('Stufe für eva@contoso.example').selectOption('write');
    await expect.poll(() => permissions().find((p) => p.role === 'write'), answered).toBeTruthy();
    await dialog.getByRole('button', { name: 'Freigabe für eva@contoso.example entfernen' }).click();
    await dialog.getByText('Freigabe für eva@contoso.example entfernt.').waitFor();
    expect(permissions()).toHaveLength(1);
    await dialog.getByRole('button', { name: 'Rückgängig' }).click();
    await expect.poll(() => permissions().map((p) => p.role), answered).toEqual(['freeBusyRead', 'write']);
    await dialog.getByRole('button', { name: 'Fertig' }).click();
  });

  it('dismisses a Graph reminder at the server', async () => {
    // The window may have opened by itself again meanwhile; its backdrop
    // then covers the bell, so either way in counts.
    const deadline = Date.now() + 30_000;
    while (!(await reminderWindow().isVisible())) {
      if (Date.now() > deadline) throw new Error('the reminder window did not open');
      await reminderBell().click({ timeout: 2_000 }).catch(() => undefined);
      await reminderWindow().waitFor({ timeout: 2_000 }).catch(() => undefined);
    }
    await reminderWindow().getByText('Anruf Lieferant').first().waitFor();
    await page.getByRole('button', { name: 'Schließen (Entf)' }).first().click();
    await expect.poll(() => cal.writes.some((w) => w.path === `/me/events/${cal.events[3]!.id}/dismissReminder`), { timeout: 20_000 }).toBe(true);
    expect(cal.reminders[0]!.dismissed).toBe(true);
  });

  it('"Jetzt besprechen" copies and opens a link on the Jitsi server', async () => {
    await page.keyboard.press('Escape');
    const before = (await openedUrls(page)).length;
    await page.getByRole('button', { name: 'Jetzt besprechen' }).click();
    await page.getByText(/^Jitsi Meet: Link kopiert – https:\/\/jitsi\.firma\.example\/Spontane-Besprechung-[0-9a-f]{12}$/).first().waitFor({ timeout: 20_000 });
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(link).toMatch(/^https:\/\/jitsi\.firma\.example\/Spontane-Besprechung-[0-9a-f]{12}$/);
    expect((await openedUrls(page)).slice(before)).toEqual([link]);
  });
});
