/**
 * The event editor of the demo program as a person reaches it: "Neuer
 * Termin hier" on an empty slot with a quick-entry title that lands in the
 * local calendar and stays after a reload; a whole series renamed through
 * "Bearbeiten" with "Ganze Serie"; "Mit Besprechung antworten" from a
 * mail, which proposes a meeting with the mail's sender; a duplicate taken
 * back by its undo; and a moved meeting whose attendees get a notice mail
 * with "termin.ics".
 */
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

type Stored = { id: string; subject: string; start: string; end: string; location?: string; seriesMasterId?: string; attendees: { address: string }[]; onlineMeeting?: unknown };

/** The stored local events of the demo account. */
function storedEvents(): Promise<Stored[]> {
  return page.evaluate(
    () =>
      new Promise<Stored[]>((resolve, reject) => {
        const request = indexedDB.open('quorvel-calendar-demo');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const all = request.result.transaction('events').objectStore('events').getAll();
          all.onsuccess = () => {
            resolve(all.result as Stored[]);
            request.result.close();
          };
        };
      }),
  );
}

async function waitStored(check: (events: Stored[]) => boolean): Promise<Stored[]> {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const events = await storedEvents();
    if (check(events)) return events;
    if (Date.now() > deadline) throw new Error('stored events never matched: ' + JSON.stringify(events.map((e) => e.subject)));
    await page.waitForTimeout(100);
  }
}

async function dismissReminders(): Promise<void> {
  const reminders = page.locator('.reminder-window');
  if (await reminders.count()) await reminders.getByRole('button', { name: 'Alle schließen' }).click();
}

async function openCalendar(): Promise<void> {
  await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
  await dismissReminders();
  await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
  await page.locator('.cal-view').waitFor();
  await page.getByRole('button', { name: 'Woche', exact: true }).click();
  await page.locator('.cal-chip', { hasText: 'Kampagnenplanung' }).first().waitFor();
}

const editor = (name: string): Locator => page.getByRole('dialog', { name });
const localParts = (iso: string) => page.evaluate((value) => {
  const date = new Date(value);
  return { day: date.getDate(), hour: date.getHours(), minute: date.getMinutes() };
}, iso);

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 1100 });
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('event editor in the demo program', () => {
  it('"Neuer Termin hier" with a quick entry saves into the local calendar, and it stays after a reload', async () => {
    await openCalendar();
    const column = page.locator('.cal-column').first();
    const box = (await column.boundingBox())!;
    await column.click({ button: 'right', position: { x: box.width / 2, y: 20 } });
    await page.getByRole('menuitem', { name: 'Neuer Termin hier' }).click();
    const dialog = editor('Neuer Termin');
    const title = dialog.getByRole('textbox', { name: 'Titel' });
    await title.fill('Besprechung morgen von 10 bis 11 mit Einkauf @ Raum 3');
    await dialog.getByText(/^Erkannt: .*10:00–11:00 · mit Einkauf · @ Raum 3/).waitFor();
    await title.press('Enter');
    expect(await title.inputValue()).toBe('Besprechung mit Einkauf');
    expect(await dialog.getByRole('textbox', { name: 'Ort' }).inputValue()).toBe('Raum 3');
    expect(await dialog.getByLabel('Beginn (Uhrzeit)').inputValue()).toBe('10:00');
    expect(await dialog.getByLabel('Ende (Uhrzeit)').inputValue()).toBe('11:00');
    // the line is gone once applied
    expect(await dialog.getByText(/^Erkannt:/).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Speichern & schließen' }).click();
    await dialog.waitFor({ state: 'detached' });

    const [saved] = (await waitStored((events) => events.some((e) => e.subject === 'Besprechung mit Einkauf'))).filter((e) => e.subject === 'Besprechung mit Einkauf');
    expect(saved!.location).toBe('Raum 3');
    const tomorrow = await page.evaluate(() => new Date(Date.now() + 86_400_000).getDate());
    expect(await localParts(saved!.start)).toEqual({ day: tomorrow, hour: 10, minute: 0 });
    expect(await localParts(saved!.end)).toEqual({ day: tomorrow, hour: 11, minute: 0 });

    await page.reload();
    await openCalendar();
    await page.getByRole('button', { name: 'Agenda', exact: true }).click();
    const entry = page.locator('.cal-agenda-entry', { hasText: 'Besprechung mit Einkauf' });
    await entry.waitFor();
    expect(await entry.textContent()).toContain('10:00 – 11:00');
    await page.getByRole('button', { name: 'Woche', exact: true }).click();
  });

  it('"Bearbeiten" with "Ganze Serie" renames every occurrence; "Nur dieser Termin" only one', async () => {
    const chips = page.locator('.cal-chip', { hasText: 'Vertrieb – Calls' });
    await chips.first().waitFor();
    const before = await chips.count();
    expect(before).toBe(5);
    await chips.nth(1).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Bearbeiten' }).click();
    let dialog = editor('Termin bearbeiten');
    await dialog.getByRole('radio', { name: 'Nur dieser Termin' }).waitFor();
    expect(await dialog.getByRole('radio', { name: 'Nur dieser Termin' }).isChecked()).toBe(true);
    // unchanged: closes without a change
    await dialog.getByRole('button', { name: 'Speichern & schließen' }).click();
    await dialog.waitFor({ state: 'detached' });

    await chips.nth(1).click();
    await page.getByRole('dialog', { name: 'Vertrieb – Calls' }).getByRole('button', { name: 'Bearbeiten' }).click();
    dialog = editor('Termin bearbeiten');
    await dialog.getByRole('radio', { name: 'Ganze Serie' }).check();
    await dialog.getByRole('textbox', { name: 'Titel' }).fill('Vertrieb – Telefonate');
    await dialog.getByRole('button', { name: 'Speichern & schließen' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.cal-chip', { hasText: 'Vertrieb – Telefonate' }).nth(4).waitFor();
    expect(await chips.count()).toBe(0);
    const stored = await waitStored((events) => events.filter((e) => e.seriesMasterId === 'serie-vertrieb').every((e) => e.subject === 'Vertrieb – Telefonate'));
    expect(stored.filter((e) => e.seriesMasterId === 'serie-vertrieb')).toHaveLength(5);

    // one occurrence alone
    await page.locator('.cal-chip', { hasText: 'Vertrieb – Telefonate' }).first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Bearbeiten' }).click();
    dialog = editor('Termin bearbeiten');
    await dialog.getByRole('textbox', { name: 'Titel' }).fill('Vertrieb – Montag');
    await dialog.getByRole('button', { name: 'Speichern & schließen' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.cal-chip', { hasText: 'Vertrieb – Montag' }).waitFor();
    expect(await page.locator('.cal-chip', { hasText: 'Vertrieb – Telefonate' }).count()).toBe(4);
  });

  it('"Mit Besprechung antworten" proposes a meeting with the sender and creates it', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await dismissReminders();
    const row = page.locator('.msg-subject').first();
    await row.waitFor();
    await row.click();
    await page.getByRole('button', { name: 'Mehr', exact: true }).click();
    await page.getByRole('button', { name: 'Besprechung', exact: true }).click();
    const dialog = editor('Neue Besprechung');
    await dialog.waitFor();
    const shown = (await page.locator('.reader-sender').first().textContent()) ?? '';
    const sender = /<([^>]+)>/.exec(shown)?.[1] ?? shown.trim();
    const attendees = await dialog.getByLabel('Teilnehmende', { exact: true }).inputValue();
    expect(attendees.toLowerCase()).toContain(sender.toLowerCase());
    expect(attendees.toLowerCase()).not.toContain('demo@');
    const subject = await dialog.getByRole('textbox', { name: 'Titel' }).inputValue();
    expect(subject).not.toMatch(/^(AW|Re|WG):/i);
    await dialog.getByRole('button', { name: 'Speichern & schließen' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByText(/^(Besprechung angelegt – Einladungen mit Link verschickt: \d+|Termin angelegt)$/).first().waitFor();
    const stored = await waitStored((events) => events.some((e) => e.subject === subject && e.attendees.length > 0));
    const made = stored.find((e) => e.subject === subject)!;
    expect(attendees.toLowerCase()).toContain(made.attendees[0]!.address.toLowerCase());
  });

  it('"Duplizieren" makes a copy that "Rückgängig" takes back; moving a meeting offers to inform its attendees by mail with termin.ics', async () => {
    await openCalendar();
    const campaign = page.locator('.cal-chip', { hasText: 'Kampagnenplanung' });
    await campaign.first().waitFor();
    await campaign.first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: /^Duplizieren/ }).click();
    await toast(page, 'Termin dupliziert (ohne Einladungen)').waitFor();
    await campaign.nth(1).waitFor();
    await waitStored((events) => events.filter((e) => e.subject === 'Kampagnenplanung').length === 2);
    await page.locator('.toast', { hasText: 'Termin dupliziert' }).getByRole('button', { name: 'Rückgängig' }).click();
    await waitStored((events) => events.filter((e) => e.subject === 'Kampagnenplanung').length === 1);
    await page.waitForFunction(() => [...document.querySelectorAll('.cal-chip')].filter((node) => node.textContent?.includes('Kampagnenplanung')).length === 1);

    const meeting = page.locator('.cal-chip', { hasText: 'Projektbesprechung Relaunch Website' });
    await meeting.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Verschieben' }).click();
    await page.getByRole('menuitem', { name: 'Eine Woche später' }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText('Die 5 Teilnehmenden über die neue Zeit informieren?').waitFor();
    await question.getByRole('button', { name: 'Informieren', exact: true }).click();
    await toast(page, /^Termin verschoben: .* · Teilnehmende per Mail informiert$/).waitFor({ timeout: 20_000 });

    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await dismissReminders();
    const account = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) });
    await account.getByRole('button', { name: 'Gesendete Elemente' }).click();
    const sent = page.locator('.msg-subject', { hasText: 'Termin verschoben: Projektbesprechung Relaunch Website' });
    await sent.waitFor({ timeout: 30_000 });
    await sent.click();
    await page.getByText('termin.ics').first().waitFor();
  });
});
