/**
 * Team work in the demo program's shared mailbox, with two pages as two
 * colleagues: a team note written in one page shows in the other after
 * reloading the notes, and assigning a mail that the other page meanwhile
 * gave to someone else on the server asks first; refusing keeps the
 * colleague.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let first: Page;
let second: Page;

async function openTeamMail(page: Page, subject: RegExp): Promise<void> {
  const folders = page.getByRole('navigation', { name: 'Ordner' });
  const section = folders.locator('.folder-section', { hasText: 'Team-Postfach' });
  await section.getByRole('button', { name: /^Posteingang/ }).first().click();
  await page.getByRole('option', { name: subject }).click();
  await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor();
}

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium();
  first = await browser.newPage();
  second = await browser.newPage();
  for (const page of [first, second]) {
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(host.url);
  }
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the demo team mailbox in two pages', () => {
  it('shows a note written in one page in the other after "↻"', async () => {
    await openTeamMail(first, /Serviceanfrage: Wartungstermin/);
    await openTeamMail(second, /Serviceanfrage: Wartungstermin/);
    await first.getByRole('button', { name: 'Teamnotiz schreiben' }).click();
    await first.getByLabel('Teamnotiz für Kollegen').fill('Kunde zurückgerufen – Termin am Dienstag');
    await first.getByRole('button', { name: 'Speichern', exact: true }).click();
    await first.getByText('Kunde zurückgerufen – Termin am Dienstag').waitFor();

    expect(await second.getByText('Kunde zurückgerufen – Termin am Dienstag').count()).toBe(0);
    await second.getByRole('button', { name: 'Teamnotizen neu laden' }).click();
    await second.getByText('Kunde zurückgerufen – Termin am Dienstag').waitFor();
  });

  it('asks "Inzwischen ist … zuständig" when the other page assigned someone else, and refusing keeps the colleague', async () => {
    await openTeamMail(first, /Serviceanfrage: Wartungstermin/);
    await openTeamMail(second, /Serviceanfrage: Wartungstermin/);
    const bar = (page: Page) => page.getByRole('group', { name: 'Teamarbeit' });
    await bar(second).locator('.assignment-button').waitFor();
    const shownBefore = await bar(second).locator('.assignment-button').textContent();

    // The colleague's program writes to the shared mailbox on the server: this page's list does not know yet.
    await first.evaluate(async () => {
      type Row = { accountId: string; subject: string };
      const services = (window as unknown as { __quorvelMail: { services(): { db: { messages: { toArray(): Promise<Row[]> } }; engine: { connector(id: string): { setCategories(m: Row, c: string[]): Promise<void> } } } } }).__quorvelMail.services();
      const row = (await services.db.messages.toArray()).find((m) => m.accountId === 'demo-team' && m.subject === 'Serviceanfrage: Wartungstermin')!;
      await services.engine.connector('demo-team').setCategories(row, ['Zuständig: Lea Sommer']);
    });

    // The second page still shows what it loaded before.
    expect(await bar(second).locator('.assignment-button').textContent()).toBe(shownBefore);
    await bar(second).locator('.assignment-button').click();
    await second.getByRole('menuitem', { name: 'Mir zuweisen' }).click();
    const question = second.getByText('Inzwischen ist Lea Sommer zuständig – trotzdem übernehmen?');
    await question.waitFor();
    await second.getByRole('button', { name: 'Abbrechen' }).click();
    await second.locator('.toast-text', { hasText: 'Nicht geändert – zuständig bleibt Lea Sommer' }).waitFor();
    await expect.poll(() => bar(second).locator('.assignment-button').textContent()).toContain('Lea Sommer');
  });
});
