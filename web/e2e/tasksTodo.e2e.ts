/**
 * Tasks on Microsoft To Do in Chromium against the bridge host, with the
 * fake identity platform and the fake Graph over https: before the user
 * consented to the tasks scope (AADSTS65001) the connection check row
 * "Microsoft To Do" shows the consent text and "Aufgaben" offers the
 * connection; once connected the row counts the tasks of the default list,
 * and a task ticked off in the rail's "Aufgaben" is completed in To Do.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { microsoftLoopback, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Aufgaben bereit', from: 'ole@example.com' });
  graph.todo.addTask({ title: 'Reisekosten abrechnen', dueDateTime: { dateTime: '2026-12-21T00:00:00.0000000', timeZone: 'UTC' } });
  graph.todo.addTask({ title: 'Fremde Liste' }, graph.todo.lists[0]);
  // The sign-in asks for mail and calendar only: the tasks scope waits for its own consent.
  identity.unconsented.add('Tasks.ReadWrite');
  desktop = await startMicrosoftDesktop(identity, graph);
  page = desktop.page;
  await page.setViewportSize({ width: 1400, height: 900 });
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });

async function checkRow(): Promise<{ state: string | null; detail: string | null }> {
  if ((await dialog().count()) === 0) await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await dialog().getByRole('button', { name: 'Verbindungen prüfen', exact: true }).first().click();
  const row = dialog().locator('[data-check="todo"]');
  await row.getByRole('button').first().click();
  await expect.poll(() => row.getAttribute('data-state'), { timeout: 30_000 }).toMatch(/^(ok|fail|skip)$/);
  return { state: await row.getAttribute('data-state'), detail: await row.locator('.connection-detail').textContent() };
}

const closeSettings = async () => {
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
};

describe('Microsoft To Do', () => {
  it('without the consent the check row says so and "Aufgaben" offers the connection; connected, the row counts the tasks of the default list', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await page.getByText('Aufgaben bereit').first().waitFor({ timeout: 30_000 });
    expect(await checkRow()).toEqual({ state: 'skip', detail: 'Noch nicht freigegeben – wird beim ersten Öffnen der Funktion angefragt' });
    // The platform refused the tasks token with the consent error.
    expect(identity.tokenRequests.some((form) => form.get('grant_type') === 'refresh_token' && form.get('scope')?.split(' ').includes('Tasks.ReadWrite'))).toBe(true);
    await closeSettings();

    await page.locator('nav.rail').getByRole('button', { name: 'Aufgaben', exact: true }).click();
    const view = page.locator('.tasks-view');
    await view.getByText('Für Aufgaben nutzt Quorvel.app Microsoft To Do – dieselben Aufgaben wie in Teams und auf dem Handy.').waitFor({ timeout: 30_000 });
    // a consent offer, not an error line
    expect(await view.getByRole('alert').count()).toBe(0);
    await microsoftLoopback(page, desktop.pki, () => view.getByRole('button', { name: 'Microsoft To Do verbinden' }).click());
    // The consent step reloads the page, which comes back to the tasks from To Do.
    await page.locator('.tasks-view li.task-row', { hasText: 'Reisekosten abrechnen' }).waitFor({ timeout: 30_000 });
    expect(identity.authorizeRequests.at(-1)?.get('scope')?.split(' ')).toContain('Tasks.ReadWrite');
    expect(identity.unconsented.size).toBe(0);

    expect(await checkRow()).toEqual({ state: 'ok', detail: '1 Aufgaben gelesen' });
    await closeSettings();
  });

  it('a task ticked off in "Aufgaben" is completed in To Do', async () => {
    await page.locator('nav.rail').getByRole('button', { name: 'Aufgaben', exact: true }).click();
    const view = page.locator('.tasks-view');
    await view.getByText('Microsoft To Do').first().waitFor();
    const row = view.locator('li.task-row', { hasText: 'Reisekosten abrechnen' });
    await row.waitFor();
    expect(await view.getByText('Fremde Liste').count()).toBe(0);
    await row.getByRole('checkbox', { name: 'Als erledigt markieren' }).click();
    await expect.poll(() => graph.todo.defaultList.tasks[0]!.status).toBe('completed');
    expect(graph.log.some((line) => line.startsWith('PATCH /v1.0/me/todo/lists/list-default/tasks/'))).toBe(true);
  });
});
