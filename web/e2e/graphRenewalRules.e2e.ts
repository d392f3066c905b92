/**
 * A Microsoft 365 mailbox on the desktop, in Chromium against the bridge
 * host with the fake identity platform and the fake Graph: inbox rules made
 * in "Regeln verwalten" land in the mailbox's messageRules and are listed
 * from there, a rule with settings only the mailbox knows says so and asks
 * before it goes, a rule that flags stays on the device, and a refusing
 * messageRules shows its error and stores nothing. Then the sign-in runs out
 * (the identity answers the refresh with AADSTS700082): the warning with
 * "Neu anmelden" shows, a deletion made meanwhile fails in the outbox, and
 * after the loopback sign-in the warning is gone and the deletion is carried
 * out by itself.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph, type FakeMessage } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { caFetch } from './googleFakes.ts';
import { loopbackGet, openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
let doomed: FakeMessage;

const rules = () => graph.mailbox('me').rules;
const manager = () => page.getByRole('dialog', { name: 'Regeln verwalten' });
const ruleDialog = () => page.getByRole('dialog', { name: 'Regel erstellen' });

async function openManager(count: RegExp = /^Vorhandene Regeln verwalten/): Promise<void> {
  await page.getByRole('option', { name: /Notiz Montag/ }).first().click();
  await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
  await ruleDialog().getByRole('button', { name: count }).click();
  await manager().waitFor();
}

async function newRule(fill: (dialog: ReturnType<typeof ruleDialog>) => Promise<void>): Promise<void> {
  await manager().getByRole('button', { name: '+ Neue Regel' }).click();
  const dialog = ruleDialog();
  await dialog.waitFor();
  await fill(dialog);
  await dialog.getByRole('button', { name: 'Regel anlegen' }).click();
}

beforeAll(async () => {
  const folder = graph.addFolder('Rechnungen');
  // Read already, so that opening them changes nothing on the server: the deletion is the one change that waits.
  graph.addMessage('AAMk-inbox', { subject: 'Notiz Montag', from: 'kollegin@example.com', isRead: true });
  doomed = graph.addMessage('AAMk-inbox', { subject: 'Werbung Winter', from: 'shop@example.com', isRead: true });
  graph.addRule({
    displayName: 'Vom Postfach',
    sequence: 1,
    conditions: { subjectContains: ['Mahnung'] },
    actions: { moveToFolder: folder.id, forwardTo: [{ emailAddress: { address: 'chef@example.com' } }] },
  });
  // Every token request goes to the identity (a token lives shorter than the program's margin).
  identity.expiresIn = 30;
  identity.rotateRefresh = false;
  desktop = await startMicrosoftDesktop(identity, graph, { 'tarvik-mail.cloud-settings': 'off', 'quorvel.language': 'de' });
  page = desktop.page;
  await page.setViewportSize({ width: 1400, height: 900 });
}, 120_000);

let signedIn = false;
/** Signs in through the loopback flow once (it awaits conditions, so it runs inside a test). */
async function ready(): Promise<void> {
  if (signedIn) return;
  await page.goto(desktop.host.url);
  await signInWithMicrosoft(page, desktop.pki);
  await page.getByRole('option', { name: /Notiz Montag/ }).first().waitFor({ timeout: 30_000 });
  signedIn = true;
}

afterAll(async () => {
  await desktop?.stop();
});

describe('Microsoft 365 inbox rules', () => {
  it('lists the mailbox rules, stores a new one there, keeps a flagging one on the device and asks before deleting a partial one', async () => {
    await ready();
    await openManager(/^Vorhandene Regeln verwalten \(1\)/);
    const partial = manager().locator('li', { hasText: 'Vom Postfach' });
    expect(await partial.textContent()).toContain('weitere Einstellungen nur im Postfach');

    await newRule(async (dialog) => {
      await dialog.getByLabel('Betreff enthält').fill('Rechnung');
      await dialog.getByLabel('Absender enthält (z. B. @firma.de)').fill('');
      await dialog.getByLabel('Zielordner').selectOption({ label: 'Rechnungen' });
      await dialog.getByLabel('Name der Regel').fill('Rechnungen ablegen');
    });
    await expect.poll(() => rules().map((r) => r.displayName)).toEqual(['Vom Postfach', 'Rechnungen ablegen']);
    expect(rules()[1]).toMatchObject({ conditions: { subjectContains: ['Rechnung'] }, actions: { moveToFolder: graph.mailbox('me').folders.find((f) => f.displayName === 'Rechnungen')!.id } });

    await openManager(/^Vorhandene Regeln verwalten \(2\)/);
    await manager().getByText('Betreff „Rechnung“ → Rechnungen').waitFor();
    await newRule(async (dialog) => {
      await dialog.getByLabel('Absender enthält (z. B. @firma.de)').fill('chef@example.com');
      await dialog.getByLabel('In Ordner verschieben').uncheck();
      await dialog.getByLabel('Kennzeichnen').check();
      await dialog.getByLabel('Name der Regel').fill('Chef kennzeichnen');
    });
    await page.locator('.toast-text').getByText('Regel „Chef kennzeichnen“ angelegt', { exact: false }).waitFor();
    expect(rules().map((r) => r.displayName)).toEqual(['Vom Postfach', 'Rechnungen ablegen']);

    await openManager(/^Vorhandene Regeln verwalten \(3\)/);
    await manager().locator('li', { hasText: 'Chef kennzeichnen' }).waitFor();
    await manager().locator('li', { hasText: 'Vom Postfach' }).getByRole('button', { name: 'Löschen' }).click();
    const ask = page.getByRole('alertdialog').or(page.getByRole('dialog')).filter({ hasText: 'lässt sich nach dem Löschen nicht wiederherstellen' });
    await ask.getByRole('button', { name: 'Regel löschen' }).click();
    await expect.poll(() => rules().map((r) => r.displayName)).toEqual(['Rechnungen ablegen']);
    await manager().locator('li', { hasText: 'Vom Postfach' }).waitFor({ state: 'detached' });
    await manager().locator('.dialog-buttons').getByRole('button', { name: 'Schließen' }).click();
  });

  it('a messageRules answering 403 shows its error under the list and stores no rule', async () => {
    await ready();
    const before = rules().map((r) => r.displayName);
    graph.rulesFailure = 403;
    try {
      await page.getByRole('option', { name: /Notiz Montag/ }).first().click();
      await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
      await ruleDialog().getByRole('button', { name: /^Vorhandene Regeln verwalten/ }).click();
      await manager().getByRole('alert').or(manager().locator('.rules-section')).filter({ hasText: 'Microsoft Graph-Fehler 403' }).first().waitFor();
      await newRule(async (dialog) => {
        await dialog.getByLabel('Betreff enthält').fill('Angebot');
        await dialog.getByLabel('Zielordner').selectOption({ label: 'Rechnungen' });
        await dialog.getByLabel('Name der Regel').fill('Abgelehnt');
      });
      await ruleDialog().getByRole('alert').filter({ hasText: 'Microsoft Graph-Fehler 403' }).waitFor();
      expect(rules().map((r) => r.displayName)).toEqual(before);
      await ruleDialog().getByRole('button', { name: 'Abbrechen' }).click();
    } finally {
      graph.rulesFailure = null;
    }
  });
});

describe('an expired Microsoft sign-in', () => {
  it('warns with "Neu anmelden"; after the loopback sign-in the warning is gone and the deletion that failed meanwhile is carried out', async () => {
    await ready();
    identity.expireRefreshTokens();
    await page.getByRole('option', { name: /Werbung Winter/ }).first().click();
    await page.locator('.commandbar').getByRole('button', { name: 'Löschen', exact: true }).click();
    const warning = page.getByRole('alert').filter({ hasText: 'Microsoft-Anmeldung abgelaufen. Nach dem Anmelden geht alles weiter – auch Aktionen, die noch warten.' });
    await warning.waitFor({ timeout: 30_000 });
    await page.getByText('Nicht ausgeführte Aktionen: 1 – die Microsoft-Anmeldung war abgelaufen.').waitFor({ timeout: 30_000 });
    expect(doomed.folderId).toBe('AAMk-inbox');

    const before = (await openedUrls(page)).length;
    await warning.getByRole('button', { name: 'Neu anmelden' }).click();
    let authorize = '';
    await expect.poll(async () => (authorize = (await openedUrls(page)).slice(before)[0] ?? '')).toContain('/oauth2/v2.0/authorize');
    expect(new URL(authorize).searchParams.get('login_hint')).toBe(identity.user.username);
    const answer = await caFetch(desktop.pki)(authorize);
    expect(answer.status).toBe(302);
    expect(await loopbackGet(answer.headers.get('location')!)).toBe(200);

    await expect.poll(() => doomed.folderId, { timeout: 30_000 }).toBe('AAMk-deleteditems');
    await page.getByRole('option', { name: /Notiz Montag/ }).first().waitFor();
    expect(await page.getByText('Microsoft-Anmeldung abgelaufen.', { exact: false }).count()).toBe(0);
    expect(await page.getByText('Nicht ausgeführte Aktionen', { exact: false }).count()).toBe(0);
  }, 90_000);
});
