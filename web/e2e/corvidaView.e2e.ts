/**
 * The corvida pane end to end: the demo program in Chromium against the
 * bridge host, with a fake corvida API over https on loopback (trusted
 * through a test CA, so every call goes through the desktop's own HTTP
 * facility). The key is stored through the connection form in „CRM & ERP“;
 * after „OK“ the rail offers corvida. The tabs load from the fake: a task is
 * completed, deals stand on the board by stage (an unknown stage under
 * „Ohne Stufe“) and move on with their version as If-Match, a lost deal asks
 * for its reason (cancelling changes nothing), a deal changed meanwhile is
 * not moved, a throttled load offers „Erneut versuchen“, a one-character
 * people search is not sent. "quorvel:corvida-open" with a deal's office
 * address shows the office tab there, and so does a link to the office in
 * the customer side panel; any other address goes to the system browser and
 * never into the frame.
 */
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeCorvida } from '../src/business/testing/fakeCorvida.ts';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const KEY = 'cvk_e2e_pane';
const corvida = createFakeCorvida(KEY);
corvida.stages.push('Erstkontakt', 'Angebot', 'Verhandlung');
corvida.deals.push(
  { id: 'd_1', title: 'Umbau Dietz', stage: 'Erstkontakt', status: 'open', value_amount: 1_250_000, value_currency: 'EUR', next_action_at: '2026-01-05', version: 3 },
  { id: 'd_2', title: 'Wartung Alt', stage: 'Altbestand', status: 'open', version: 1 },
  { id: 'd_3', title: 'Lager Nord', stage: 'Angebot', status: 'open', value_amount: 500_000, value_currency: 'EUR', version: 1 },
  { id: 'd_9', title: 'Schon gewonnen', stage: 'Verhandlung', status: 'won', version: 1 },
);
corvida.tasks.push(
  { id: 't_1', subject: 'Angebot nachfassen', due_on: '2026-01-02', overdue: true, contact_name: 'Dora Dietz', deal_id: 'd_1', note: 'Preis klären', mine: true },
  { id: 't_2', subject: 'Rückruf Lager', due_on: '2099-01-02', overdue: false, organization_name: 'Lager Nord GmbH', mine: true },
);
corvida.tickets.push(
  { id: 'v_1', subject: 'Server steht', number: 'T-101', impact: 'ausfall', opened_at: '2026-01-03T08:00:00Z', closed_at: null },
  { id: 'v_2', subject: 'Logo unscharf', number: 'T-102', impact: 'kosmetisch', opened_at: '2026-01-01T08:00:00Z' },
);
// The sender of a demo mail, so the side panel shows her with a link to the office.
corvida.contacts.push({ id: 'k_8', version: 1, name: 'Lena Hartmann', email: 'l.hartmann@kranich-logistik.de' });
corvida.contacts.push({ id: 'k_7', version: 1, name: 'Dora Dietz', email: 'dora@dietz.example', position: 'Inhaberin', organization: { name: 'Dietz Bau' }, phones: [{ number: '+49 30 5550', type: 'work' }] });

let pki: TestPki;
let served: ServedFake;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const railEntry = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'corvida', exact: true });
const pane = () => page.getByRole('region', { name: 'corvida', exact: true });
const tab = (name: string) => pane().getByRole('tab', { name, exact: true });
const column = (name: string) => pane().getByRole('region', { name, exact: true });
const tile = (title: string) => pane().getByRole('listitem', { name: title, exact: true });
const opened = () => page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>);
const frameSource = () => pane().locator('iframe[title="corvida"]').getAttribute('src');

beforeAll(async () => {
  pki = await makePki();
  served = await serveFake(pki, (request) => corvida.handle(request));
  host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  await browser.context.addInitScript((root) => {
    sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ corvida: root }));
    localStorage.setItem('quorvel.language', 'de');
  }, served.root);
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.getByText('Frage zu Ihrem Angebot 2024-117').first().waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await served?.close();
  await pki?.remove();
});

describe('the corvida pane', () => {
  it('appears in the rail once the connection form has stored a checked key', async () => {
    expect(await railEntry().count()).toBe(0);
    await page.goto(`${host.origin}/?einstellung=crm`);
    await dialog().getByRole('button', { name: /Dienst hinzufügen/ }).click();
    await dialog().getByRole('list', { name: 'Verfügbare Dienste' }).getByRole('listitem', { name: 'corvida' }).getByRole('button').click();
    const form = dialog().getByRole('group', { name: 'corvida verbinden' });
    await form.getByLabel('Zugang (beginnt mit cvk_)').fill(KEY);
    await form.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await form.getByText('✓ Verbunden: Firma GmbH').waitFor({ timeout: 20_000 });
    expect(corvida.calls('GET', '/v1/caller-id').at(-1)?.origin).toBeNull();
    const reloaded = page.waitForEvent('load');
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    await reloaded;
    await railEntry().waitFor({ timeout: 30_000 });
    expect(await railEntry().getAttribute('title')).toBe('corvida – Ihr CRM');
  });

  it('opens at the due tasks; completing one reports it and the list reloads without it', async () => {
    await railEntry().click();
    await pane().getByText('Angebot nachfassen').waitFor({ timeout: 20_000 });
    expect(await tab('Aufgaben').getAttribute('aria-selected')).toBe('true');
    expect(await pane().getByText('2 fällig').isVisible()).toBe(true);
    const overdue = pane().getByRole('listitem').filter({ hasText: 'Angebot nachfassen' });
    expect(await overdue.textContent()).toContain('Dora Dietz · Preis klären');
    expect(await overdue.textContent()).toMatch(/überfällig · \S+ 02\.01\./);
    expect(corvida.calls('GET', '/v1/tasks/due').at(-1)?.query).toEqual({ days: '14', mine: 'true' });

    await overdue.getByRole('button', { name: 'Als erledigt markieren' }).click();
    await toast(page, 'Erledigt: Angebot nachfassen').waitFor({ timeout: 20_000 });
    await pane().getByText('1 fällig').waitFor({ timeout: 20_000 });
    expect(await pane().getByText('Angebot nachfassen').count()).toBe(0);
    expect(corvida.tasks[0]).toMatchObject({ done: true });
  });

  it('stands the open deals on a board by stage, an unknown stage under „Ohne Stufe“, and moves one on with its version as If-Match', async () => {
    await tab('Verkaufschancen').click();
    await column('Ohne Stufe').waitFor({ timeout: 20_000 });
    expect(await pane().getByText(/^3 offen · 17\.500\s€$/).isVisible()).toBe(true);
    expect(await column('Ohne Stufe').getByRole('listitem').allTextContents()).toEqual([expect.stringContaining('Wartung Alt')]);
    expect(await column('Erstkontakt').textContent()).toContain('Umbau Dietz');
    expect(await tile('Umbau Dietz').textContent()).toMatch(/12\.500\s€ · nächster Schritt/);
    expect(await tile('Wartung Alt').textContent()).toContain('ohne Betrag');
    expect(await pane().getByText('Schon gewonnen').count()).toBe(0);

    await tile('Umbau Dietz').getByRole('button', { name: 'Weiter ›' }).click();
    await toast(page, 'Eine Stufe weiter: Umbau Dietz').waitFor({ timeout: 20_000 });
    const moved = corvida.calls('POST', '/v1/deals/d_1/advance')[0]!;
    expect([moved.body, moved.headers['if-match']]).toEqual([{ to: 'Angebot' }, 'W/"v3"']);
    await column('Angebot').getByText('Umbau Dietz').waitFor({ timeout: 20_000 });
  });

  it('asks for the reason of a lost deal; cancelling changes nothing, a reason marks it lost', async () => {
    await tile('Lager Nord').getByRole('button', { name: 'Verloren' }).click();
    const ask = page.getByRole('dialog', { name: 'Als verloren markieren' });
    await ask.getByText('Warum verloren? (kurz)').waitFor();
    await ask.getByRole('button', { name: 'Abbrechen' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(corvida.calls('POST', '/v1/deals/d_3/advance')).toHaveLength(0);

    await tile('Lager Nord').getByRole('button', { name: 'Verloren' }).click();
    await ask.getByRole('textbox').fill('Zu teuer');
    await ask.getByRole('button', { name: 'Als verloren markieren' }).click();
    await toast(page, 'Verloren: Lager Nord').waitFor({ timeout: 20_000 });
    expect(corvida.deals.find((deal) => deal.id === 'd_3')).toMatchObject({ status: 'lost', lost_reason: 'Zu teuer' });
    await tile('Lager Nord').waitFor({ state: 'detached', timeout: 20_000 });
  });

  it('does not move a deal that was changed in corvida meanwhile, and shows what corvida holds now', async () => {
    const deal = corvida.deals.find((entry) => entry.id === 'd_2')!;
    Object.assign(deal, { version: 2, title: 'Wartung Neu' });
    await tile('Wartung Alt').getByRole('button', { name: '✓ Gewonnen' }).click();
    await toast(page, 'corvida: Die Verkaufschance wurde inzwischen in corvida geändert – bitte neu laden.').waitFor({ timeout: 20_000 });
    expect(deal.status).toBe('open');
    await tile('Wartung Neu').waitFor({ timeout: 20_000 });
  });

  it('shows a failed load with „Erneut versuchen“, then the open tickets with the outage marked', async () => {
    corvida.throttle(1, 1);
    await tab('Vorgänge').click();
    const failed = pane().getByRole('alert').filter({ hasText: '✕ corvida drosselt gerade die Abrufe – bitte gleich noch einmal versuchen' });
    await failed.waitFor({ timeout: 20_000 });
    await failed.getByRole('button', { name: 'Erneut versuchen' }).click();
    await pane().getByText('Server steht').waitFor({ timeout: 20_000 });
    const rows = pane().getByRole('region', { name: 'Offene Vorgänge' }).getByRole('listitem');
    expect(await rows.allTextContents()).toEqual([expect.stringMatching(/^Server stehtT-101 · Ausfall/), expect.stringMatching(/^Logo unscharfT-102 · kosmetisch/)]);
    expect(await rows.first().getAttribute('class')).toContain('corvida-alert');
  });

  it('searches people from two characters on; one character is not sent', async () => {
    await tab('Kontakte').click();
    const field = pane().getByLabel('Kontakt suchen');
    await field.fill('d');
    expect(await pane().getByRole('button', { name: 'Suchen' }).isDisabled()).toBe(true);
    const before = corvida.calls('GET', '/v1/caller-id/search').length;
    await field.press('Enter');
    expect(corvida.calls('GET', '/v1/caller-id/search')).toHaveLength(before);
    await field.fill('dietz');
    await field.press('Enter');
    const hit = pane().getByRole('list', { name: 'Treffer' }).getByRole('listitem');
    await hit.waitFor({ timeout: 20_000 });
    expect(await hit.textContent()).toBe('Dora DietzInhaberin · Dietz Bau · dora@dietz.example📞 +49 30 5550');
    expect(corvida.calls('GET', '/v1/caller-id/search').at(-1)?.query).toEqual({ q: 'dietz', limit: '25' });
    await field.fill('niemand');
    await field.press('Enter');
    await pane().getByText('Keine Treffer.').waitFor({ timeout: 20_000 });
  });

  it('opens a deal\'s office address from the event in the office tab; other addresses go to the system browser', async () => {
    const office = `${served.root}/app/buero#d=d_1`;
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.evaluate((address) => window.dispatchEvent(new CustomEvent('quorvel:corvida-open', { detail: address })), office);
    await tab('corvida-Büro').waitFor({ timeout: 20_000 });
    expect(await tab('corvida-Büro').getAttribute('aria-selected')).toBe('true');
    expect(await frameSource()).toBe(office);

    const before = (await opened()).length;
    await pane().getByRole('button', { name: 'Im Browser öffnen' }).click();
    await expect.poll(async () => (await opened()).slice(before)).toEqual([office]);

    const foreign = 'https://anderswo.example/app/buero#d=d_1';
    await page.evaluate((address) => window.dispatchEvent(new CustomEvent('quorvel:corvida-open', { detail: address })), foreign);
    await expect.poll(async () => (await opened()).slice(before + 1)).toEqual([foreign]);
    expect(await frameSource()).toBe(office);

    // A record opened from a list shows in the office tab too.
    await tab('Verkaufschancen').click();
    await tile('Wartung Neu').getByRole('button', { name: 'Wartung Neu' }).click();
    await expect.poll(frameSource).toBe(`${served.root}/app/buero#d=d_2`);
    expect(await tab('corvida-Büro').getAttribute('aria-selected')).toBe('true');
  });

  it('follows a link to the office from the customer side panel into the pane', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.getByText('Frage zu Ihrem Angebot 2024-117').first().click();
    const panel = page.getByRole('complementary', { name: 'Kundenleiste corvida' });
    const contact = panel.getByRole('link', { name: 'Lena Hartmann' });
    await contact.waitFor({ timeout: 20_000 });
    const before = (await opened()).length;
    await contact.click();
    await tab('corvida-Büro').waitFor({ timeout: 20_000 });
    expect(await frameSource()).toBe(`${served.root}/app/buero#k=k_8`);
    expect((await opened()).slice(before)).toEqual([]);
  });
});
