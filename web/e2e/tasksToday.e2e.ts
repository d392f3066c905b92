/**
 * Tasks, the reminders view and "Heute" in Chromium against the demo
 * program: the Today page with the demo's next appointment and important
 * mails, a monthly task added and completed in "Aufgaben" that leaves its
 * next occurrence (both still there after a reload) and is found by the
 * search's "Auch gefunden", the demo e-invoice's
 * card adding its payment task, a task reminder in the reminder window,
 * and a mail reminder listed under "Heute" in "Erinnerungen" until
 * "Erledigt" clears it in the store.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const rail = (name: string) => page.locator('nav.rail').getByRole('button', { name, exact: true });

async function load(first = false): Promise<void> {
  // a second goto of the same address stays in the document: a real reload is asked for
  if (first) await page.goto(host.url);
  else await page.reload();
  await page.waitForFunction(() => (window as Any).__quorvelMail?.services() !== undefined);
  // the page comes back with the view it was left in
  await page.locator('nav.rail').waitFor();
}

function storedTasks(): Promise<{ title: string; done: boolean; due?: string; reminderAt?: string }[]> {
  return page.evaluate(() => {
    const id = (window as Any).__quorvelMail.services().account.id;
    return JSON.parse(localStorage.getItem('tarvik-mail.tasks.' + id) ?? '[]');
  });
}

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium({ reminderWindow: true });
  await browser.context.addInitScript(() => {
    if (localStorage.getItem('quorvel.language') === null) localStorage.setItem('quorvel.language', 'de');
    // The demo calendar's events fall due all day long: the window opens only from the bell.
    localStorage.setItem('quorvel.pref.reminderWindow', 'off');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await load(true);
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('Heute', () => {
  it('shows the next appointment and the important unread mails', async () => {
    await page.getByRole('option', { name: /Kurz 15 Minuten morgen früh\?/ }).waitFor();
    // An appointment in an hour, whatever the time of day the test runs at.
    await page.evaluate(async () => {
      const { calendar } = (window as Any).__quorvelMail.services();
      const start = new Date(Date.now() + 60 * 60_000);
      const end = new Date(start.getTime() + 30 * 60_000);
      await calendar.createEvent({ subject: 'Abstimmung Messe', start: start.toISOString(), end: end.toISOString(), timeZone: 'UTC', body: '', attendees: [], location: 'Raum 2' });
      // A flagged unread mail matters whoever sent it.
      const { db, engine } = (window as Any).__quorvelMail.services();
      const unread = (await db.messages.toArray()).find((m: Any) => m.subject === 'Kurz 15 Minuten morgen früh?');
      await engine.setFlag(unread, true);
    });
    await rail('Heute').click();
    const view = page.locator('.today-view');
    await view.getByRole('heading', { level: 2, name: /^Guten (Morgen|Tag|Abend)/ }).waitFor();
    const events = view.getByRole('region', { name: 'Termine' });
    await events.getByText('Abstimmung Messe').waitFor();
    expect(await events.getByText('Raum 2').count()).toBe(1);
    const mails = view.getByRole('region', { name: 'Wichtige Mails' });
    const row = mails.locator('li', { hasText: 'Kurz 15 Minuten morgen früh?' });
    await row.waitFor();
    expect(await row.getByText('Gekennzeichnet').count()).toBe(1);
    expect(await mails.getByText(/\d+ ungelesen/).count()).toBe(1);
    // Without a set-up AI the digest tile offers the way to the settings.
    const ai = view.getByRole('region', { name: 'Was habe ich verpasst?' });
    await ai.getByRole('button', { name: 'Einstellungen › KI-Assistent' }).click();
    await page.getByRole('dialog', { name: 'Einstellungen' }).getByRole('combobox', { name: 'Anbieter' }).waitFor();
    await page.keyboard.press('Escape');
  });

  it("an appointment's menu joins the meeting by its service's name, or plainly when the link names none", async () => {
    const cases = [
      { subject: 'Zoom-Abstimmung', meeting: { provider: 'zoom', joinUrl: 'https://zoom.us/j/123456' }, label: 'Zoom beitreten' },
      // an event stored without a known service still gets its name from the link
      { subject: 'Webex-Runde', meeting: { provider: 'other', joinUrl: 'https://firma.webex.com/meet/runde' }, label: 'Webex beitreten' },
      { subject: 'Eigener Raum', meeting: { provider: 'other', joinUrl: 'https://treffen.example.org/r/1' }, label: 'Beitreten' },
    ];
    await page.evaluate(async (list) => {
      const { calendar } = (window as Any).__quorvelMail.services();
      // running since a few minutes, so they lead the tile whatever else the day holds
      for (const [index, item] of list.entries()) {
        const start = new Date(Date.now() - (25 - index) * 60_000);
        const end = new Date(Date.now() + 30 * 60_000);
        await calendar.createEvent({ subject: item.subject, start: start.toISOString(), end: end.toISOString(), timeZone: 'UTC', body: '', attendees: [], onlineMeeting: item.meeting });
      }
    }, cases);
    await rail('Aufgaben').click();
    await rail('Heute').click();
    const events = page.locator('.today-view').getByRole('region', { name: 'Termine' });
    for (const item of cases) {
      await events.locator('li', { hasText: item.subject }).click({ button: 'right' });
      const menu = page.getByRole('menu');
      await menu.getByRole('menuitem', { name: item.label, exact: true }).waitFor();
      expect(await menu.getByRole('menuitem', { name: /beitreten$/i }).count()).toBe(1);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    }
  });

  it('"Als Kontakt speichern" of a missed call opens a new contact with the caller\'s name, company and number', async () => {
    const cases = [
      { row: 'Miriam Schneider', first: 'Miriam', last: 'Schneider', company: 'Schneider & Partner', phone: /2345678$/ },
      // a caller known only by the company
      { row: '0711 445566', first: '', last: '', company: 'Stadtwerke', phone: /^0711 445566$/ },
    ];
    for (const item of cases) {
      await rail('Heute').click();
      const calls = page.locator('.today-view').getByRole('region', { name: 'Verpasste Anrufe' });
      await calls.locator('li', { hasText: item.row }).first().click({ button: 'right' });
      await page.getByRole('menu').getByRole('menuitem', { name: 'Als Kontakt speichern' }).click();
      const editor = page.getByRole('form', { name: 'Neuer Kontakt' });
      await editor.waitFor();
      expect(await editor.getByRole('textbox', { name: 'Vorname', exact: true }).inputValue()).toBe(item.first);
      expect(await editor.getByRole('textbox', { name: 'Nachname', exact: true }).inputValue()).toBe(item.last);
      expect(await editor.getByRole('textbox', { name: 'Firma', exact: true }).inputValue()).toBe(item.company);
      expect(await editor.getByRole('textbox', { name: 'Telefon', exact: true }).inputValue()).toMatch(item.phone);
    }
  });

  it('"Erste Schritte" counts the desktop program as installed', async () => {
    await rail('Heute').click();
    const tile = page.locator('.today-view').getByRole('region', { name: 'Erste Schritte' });
    await tile.getByText(/^Erledigt: .*App installieren/).waitFor();
    expect(await tile.getByRole('button', { name: 'Installieren' }).count()).toBe(0);
  });
});

describe('Aufgaben', () => {
  it('a monthly task completed leaves its next occurrence, also after a reload', async () => {
    await rail('Aufgaben').click();
    const view = page.locator('.tasks-view');
    await view.getByText('Auf diesem Gerät').waitFor();
    await view.getByRole('textbox', { name: 'Aufgabe hinzufügen' }).fill('Miete überweisen');
    await view.getByRole('button', { name: 'Hinzufügen' }).click();
    const row = view.locator('li.task-row', { hasText: 'Miete überweisen' });
    await row.getByRole('button', { name: 'Unterpunkte und Wiederholung' }).click();
    await row.locator('.task-details select').selectOption('monthly');
    await row.getByText('↻ monatlich').waitFor();
    await row.getByRole('checkbox', { name: 'Als erledigt markieren' }).click();
    await page.getByText(/^Nächste Wiederholung: /).first().waitFor();
    const open = view.getByRole('list', { name: 'Offene Aufgaben' });
    await open.locator('li', { hasText: 'Miete überweisen' }).getByText('↻ monatlich').waitFor();
    await load();
    await rail('Aufgaben').click();
    await page.locator('.tasks-view').getByRole('list', { name: 'Offene Aufgaben' }).locator('li', { hasText: 'Miete überweisen' }).waitFor();
    await page.getByRole('button', { name: 'Erledigt (1)' }).click();
    await page.getByRole('list', { name: 'Erledigt' }).getByText('Miete überweisen').waitFor();
    const stored = (await storedTasks()).filter((t) => t.title === 'Miete überweisen');
    expect(stored.map((t) => t.done)).toEqual([true, false]);
    expect(stored[1]!.due! > stored[0]!.due!).toBe(true);
  });

  it("the demo e-invoice's card adds its payment task", async () => {
    await page.locator('nav.rail').getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.getByRole('option', { name: /Ihre Rechnung RE-2024-0815/ }).click();
    await page.locator('.attachment-card', { hasText: 'RE-2024-0815.xml' }).locator('.attachment-open').click();
    const viewer = page.getByRole('dialog', { name: 'Ansicht: RE-2024-0815.xml' });
    await viewer.getByRole('button', { name: /^Als Aufgabe: bezahlen/ }).click();
    await viewer.getByText('✓ Als Aufgabe angelegt').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await storedTasks()).some((t) => t.title.startsWith('Rechnung RE-2024-0815 bezahlen'))).toBe(true);
    await rail('Aufgaben').click();
    await page.locator('.tasks-view').getByText(/^Rechnung RE-2024-0815 bezahlen/).waitFor();
  });

  it('"Auch gefunden" of a search lists the matching task', async () => {
    const box = page.getByRole('searchbox', { name: 'Suchen' });
    await box.fill('miete');
    await box.press('Enter');
    await page.getByRole('region', { name: 'Auch gefunden' }).getByText('Miete überweisen').first().waitFor();
  });

  it('the reminder window shows a task whose reminder is due', async () => {
    await page.evaluate(() => {
      const id = (window as Any).__quorvelMail.services().account.id;
      const key = 'tarvik-mail.tasks.' + id;
      const list = JSON.parse(localStorage.getItem(key) ?? '[]');
      list.push({ id: 'tremind1', title: 'Angebot nachfassen', done: false, created: new Date().toISOString(), reminderAt: new Date(Date.now() - 60_000).toISOString() });
      localStorage.setItem(key, JSON.stringify(list));
    });
    await load();
    await page.locator('.reminder-bell').click();
    const dialog = page.getByRole('dialog', { name: 'Erinnerungen' });
    await dialog.getByText('Angebot nachfassen').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
});

describe('Erinnerungen', () => {
  it('a mail given a reminder shows under "Heute"; "Erledigt" clears it in the store', async () => {
    const subject = await page.evaluate(async () => {
      const { db, engine } = (window as Any).__quorvelMail.services();
      const row = (await db.messages.toArray()).find((m: Any) => m.subject === 'Ihre Rechnung RE-2024-0815');
      // one minute from now stays "Heute" unless the test runs in the last minute of the day
      const at = new Date(Math.min(Date.now() + 60_000, new Date().setHours(23, 59, 0, 0)));
      await engine.setReminder(row, at, 'Zahlung prüfen');
      return row.subject as string;
    });
    await rail('Erinnerungen').click();
    const group = page.locator('.reminders-view').getByRole('region', { name: 'Heute' });
    const entry = group.locator('li', { hasText: subject });
    await entry.getByText('Zahlung prüfen').waitFor();
    await entry.getByRole('button', { name: 'Erledigt' }).click();
    await page.locator('.reminders-view').getByText('Keine Erinnerungen.').or(page.locator('.reminders-view li', { hasText: 'Angebot' })).first().waitFor();
    await expect
      .poll(() => page.evaluate(async (s) => (await (window as Any).__quorvelMail.services().db.messages.toArray()).find((m: Any) => m.subject === s)?.reminderAt ?? null, subject))
      .toBeNull();
  });
});
