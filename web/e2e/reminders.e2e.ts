/**
 * Snoozes, reminders and private notes in Chromium against the demo
 * program: two pages of the bridge host on one origin (a snooze in one hides
 * the row in the other), the reminder window with its counts and keyboard
 * use, opened again from the command palette, and a private note saved in
 * the reader that survives a reload.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const SUBJECT = 'Frage zu Ihrem Angebot 2024-117';

let host: BridgeHost;
let browser: ChromiumSession;
let first: Page;
let second: Page;

async function openPage(): Promise<Page> {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.goto(host.url);
  await page.getByRole('option', { name: new RegExp(SUBJECT) }).waitFor();
  await page.waitForFunction(() => (window as Any).__quorvelMail?.services() !== undefined);
  return page;
}

/** Runs an engine method on the stored row with the subject. */
function onRow(page: Page, subject: string, method: string, ...args: unknown[]): Promise<void> {
  return page.evaluate(
    async ({ subject, method, args }) => {
      const { db, engine } = (window as Any).__quorvelMail.services();
      const row = (await db.messages.toArray()).find((m: Any) => m.subject === subject);
      await engine[method](row, ...args);
    },
    { subject, method, args },
  );
}

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium({ reminderWindow: true });
  await browser.context.addInitScript(() => {
    if (localStorage.getItem('quorvel.language') === null) localStorage.setItem('quorvel.language', 'de');
  });
  first = await openPage();
  // The demo calendar's events fall due on weekdays from 08:45. Without them
  // the window holds only what the tests set, whatever the time of day.
  await first.evaluate(async () => {
    const { calendar } = (window as Any).__quorvelMail.services();
    const week = 8 * 86_400_000;
    const events = await calendar.listEvents(new Date(Date.now() - week).toISOString(), new Date(Date.now() + week).toISOString());
    for (const event of events) await calendar.deleteEvent(event).catch(() => undefined);
  });
  await first.close();
  first = await openPage();
  second = await openPage();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('snoozes, reminders and notes', () => {
  it('a snooze in one page hides the row in the other, and its map reaches local storage', async () => {
    const subject = (await second.locator('.msg-row .msg-subject-text').nth(1).textContent())!;
    await onRow(first, subject, 'snooze', new Date(Date.now() + 3_600_000).toISOString());
    await second.getByRole('option', { name: new RegExp(subject.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) }).waitFor({ state: 'detached' });
    const map = await second.evaluate(() => JSON.parse(localStorage.getItem('quorvel.snoozes') ?? '{}'));
    expect(Object.values(map)).toEqual([expect.objectContaining({ until: expect.any(String), at: expect.any(String) })]);
  });

  it('shows due reminders in the window and works it by keyboard', async () => {
    const past = new Date(Date.now() - 60_000).toISOString();
    await onRow(first, SUBJECT, 'setReminder', past, 'Angebot prüfen');
    const dialog = first.getByRole('dialog', { name: 'Erinnerungen' });
    await dialog.getByRole('heading', { name: '1 Erinnerung' }).waitFor();
    const other = (await first.evaluate(async () => {
      const { db } = (window as Any).__quorvelMail.services();
      return (await db.messages.toArray()).map((m: Any) => m.subject);
    })).find((s: string) => s !== SUBJECT)!;
    await onRow(first, other, 'setReminder', past);
    await dialog.getByRole('heading', { name: '2 Erinnerungen' }).waitFor();
    expect(await first.getByRole('button', { name: 'Erinnerungen – 2 fällig' }).count()).toBe(1);

    const rows = dialog.getByRole('option');
    await rows.first().focus();
    await first.keyboard.press('ArrowDown');
    expect(await rows.nth(1).evaluate((row) => row === document.activeElement)).toBe(true);
    await first.keyboard.press('ArrowDown');
    expect(await rows.first().evaluate((row) => row === document.activeElement)).toBe(true);
    await first.keyboard.press('s');
    await dialog.getByRole('menuitem', { name: 'In 5 Minuten' }).waitFor();
    await first.keyboard.press('Escape');
    await dialog.getByRole('menu').waitFor({ state: 'detached' });
    await rows.first().focus();
    await first.keyboard.press('Delete');
    await dialog.getByRole('heading', { name: '1 Erinnerung' }).waitFor();
    await dialog.getByRole('status').getByText('Erinnerung geschlossen').waitFor();
    await first.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // The other page shares the dismissal through local storage.
    await second.getByRole('button', { name: 'Erinnerungen – 1 fällig' }).waitFor();
  });

  it('opens the window again from the palette\'s "Erinnerungen (fällige anzeigen)"', async () => {
    await first.keyboard.press('Control+k');
    const palette = first.getByRole('dialog', { name: 'Befehle' });
    await palette.waitFor();
    await first.keyboard.type('erinnerungen');
    await expect.poll(() => palette.getByRole('option').first().textContent()).toContain('Erinnerungen (fällige anzeigen)');
    await first.keyboard.press('Enter');
    const dialog = first.getByRole('dialog', { name: 'Erinnerungen' });
    await dialog.getByRole('heading', { name: '1 Erinnerung' }).waitFor();
    await first.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('keeps a private note saved in the reader across a reload', async () => {
    await first.locator('.msg-row', { hasText: SUBJECT }).first().click();
    const pane = first.getByRole('region', { name: 'Lesebereich' });
    await pane.getByRole('heading', { name: SUBJECT }).waitFor();
    await pane.getByTitle('Weitere Aktionen für diese Mail').click();
    await pane.getByRole('button', { name: 'Private Notiz …' }).click();
    const editor = pane.getByRole('textbox', { name: 'Private Notiz – nur für Sie sichtbar' });
    await editor.fill('Rückruf zugesagt – Angebot bis Freitag');
    await editor.press('Control+Enter');
    await pane.getByRole('note', { name: 'Private Notiz' }).waitFor();
    await first.reload();
    const again = first.getByRole('region', { name: 'Lesebereich' });
    await again.getByRole('heading', { name: SUBJECT }).waitFor();
    expect(await again.getByRole('note', { name: 'Private Notiz' }).textContent()).toContain('Rückruf zugesagt – Angebot bis Freitag');
  });
});
