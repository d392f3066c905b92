/**
 * The AI tile of "Heute" in the demo program with a set-up model (a local
 * fake speaking the OpenAI wire format): its digest hands the model the
 * missed calls, due CRM tasks and overdue invoices the other tiles list
 * beside the important mails, and each reference chip of the answer brings
 * its tile into view with the focus. A file of its own because the AI set-up changes what the
 * tile shows everywhere else in the Today tests.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeAi, type FakeAi } from '../src/ai/testing/fakeAi.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let fake: FakeAi;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const userPrompts = () => fake.completions().map((r) => (r.body as { messages: { content: string }[] }).messages[1]!.content);

beforeAll(async () => {
  fake = await startFakeAi();
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium();
  await browser.context.addInitScript((url: string) => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('quorvel.pref.reminderWindow', 'off');
    localStorage.setItem('tarvik-mail.ai-provider', 'custom');
    localStorage.setItem('tarvik-mail.ai-url.custom', url);
    localStorage.setItem('tarvik-mail.ai-model.custom', 'fake-large');
    localStorage.setItem('tarvik-mail.ai-ready.custom', '1');
  }, fake.url + '/v1');
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.locator('nav.rail').waitFor();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await fake?.close();
});

describe('the digest of "Heute"', () => {
  it('takes the missed calls, due CRM tasks and overdue invoices along, and each chip brings its tile into focus', async () => {
    await page.locator('nav.rail').getByRole('button', { name: 'Heute', exact: true }).click();
    const view = page.locator('.today-view');
    await view.getByRole('region', { name: 'Verpasste Anrufe' }).getByText('Miriam Schneider').first().waitFor();
    await view.getByRole('region', { name: 'Aufgaben fällig' }).getByText(/Rückruf Herr Richter/).first().waitFor({ timeout: 20_000 });
    await view.getByRole('region', { name: 'Überfällige Rechnungen' }).getByText(/RE-2026-0388/).first().waitFor({ timeout: 20_000 });
    const tile = view.getByRole('region', { name: 'Was habe ich verpasst?' });
    fake.script = { pieces: ['• Miriam Schneider hat zweimal angerufen [A1]\n', '• Rückruf bei Richter ist überfällig [T1]\n', '• Kranich Logistik schuldet eine Rechnung [R1]'] };
    const before = fake.completions().length;
    await tile.getByRole('button', { name: 'Zusammenfassen' }).click();
    await tile.getByText('Miriam Schneider hat zweimal angerufen').waitFor({ timeout: 20_000 });
    const prompt = userPrompts()[before]!;
    expect(prompt).toMatch(/\[A1\] Verpasster Anruf: Miriam Schneider \(2×\), zuletzt \d{4}-\d\d-\d\d \d\d:\d\d/);
    // a caller known only by the company is named by it
    expect(prompt).toMatch(/\[A2\] Verpasster Anruf: Stadtwerke, zuletzt /);
    expect(prompt).toMatch(/\[T1\] Fällige CRM-Aufgabe: Rückruf Herr Richter wegen Vertrag \(Kanzlei Richter & Partner\), fällig \d{4}-\d\d-\d\d – überfällig/);
    expect(prompt).toMatch(/\[R1\] Überfällige Rechnung RE-2026-0388 von Lena Hartmann, Kranich Logistik GmbH, 4\.760,00 €, fällig seit /);
    const cases = [
      { chip: /^Zur Karte: Verpasster Anruf: Miriam Schneider/, tile: 'Verpasste Anrufe' },
      { chip: /^Zur Karte: Fällige CRM-Aufgabe: Rückruf Herr Richter/, tile: 'Aufgaben fällig' },
      { chip: /^Zur Karte: Überfällige Rechnung RE-2026-0388/, tile: 'Überfällige Rechnungen' },
    ];
    for (const item of cases) {
      await tile.getByRole('button', { name: item.chip }).click();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(item.tile);
    }
  });
});
