/**
 * The settings sync through the OneDrive app folder, in Chromium against the
 * bridge host with the fake Microsoft identity platform and the fake Graph
 * over https (test CA): after the sign-in the first run uploads the bundle
 * with a bearer token; a copy changed by another device is restored and
 * reloads the page once, and not again within 60 s; a copy in which only a
 * snooze changed is merged live, without a reload. "OK" of the settings
 * uploads the settings before it asks for the consent a new shared mailbox
 * needs.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import type { TestPki } from './googleFakes.ts';
import type { BridgeHost } from './harness.ts';
import { openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

interface Hooks {
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  __syncResults?: string[];
  __notReloaded?: boolean;
}

const ITEM = 'quorvel-einstellungen.json';
let desktop: MicrosoftDesktop;
let pki: TestPki;
let host: BridgeHost;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();

/** Records every sync result of the page (again after each load). */
async function recordResults(p: Page): Promise<void> {
  await p.evaluate(() => {
    const hooks = window as unknown as Hooks;
    hooks.__syncResults = [];
    hooks.__notReloaded = true;
    window.addEventListener('quorvel:sync-result', (e) => hooks.__syncResults!.push(String((e as CustomEvent).detail)));
  });
}

const results = () => page.evaluate(() => (window as unknown as Hooks).__syncResults ?? []);

function remoteCopy(): { v: 1; exportedAt: string; local: Record<string, string>; secrets: Record<string, string> } {
  return JSON.parse(graph.appFolder.get(ITEM)!.content);
}

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Abgleich bereit', from: 'ole@example.com' });
  desktop = await startMicrosoftDesktop(identity, graph);
  ({ pki, host, page } = desktop);
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('settings sync through OneDrive', () => {
  it('uploads after the sign-in, restores a remote change with one reload and merges a snooze live', async () => {
    await page.goto(host.url);
    await page.evaluate(() => localStorage.setItem('quorvel.pref.externalImages', 'known'));
    await signInWithMicrosoft(page, pki);
    await expect.poll(() => page.getByText('Abgleich bereit').count(), { timeout: 30_000 }).toBeGreaterThan(0);

    // The first run finds no copy (404) and uploads one with a bearer Graph accepts.
    await expect.poll(() => graph.appFolder.has(ITEM), { timeout: 30_000 }).toBe(true);
    expect(graph.log).toContain('GET /v1.0/me/drive/special/approot:/' + ITEM + '?$select=lastModifiedDateTime');
    expect(graph.log).toContain('PUT /v1.0/me/drive/special/approot:/' + ITEM + ':/content');
    const uploaded = remoteCopy();
    expect(uploaded).toMatchObject({ v: 1, secrets: {}, local: { 'quorvel.pref.externalImages': 'known' } });
    expect(JSON.stringify(uploaded)).not.toContain('refresh');
    await recordResults(page);

    // Another device changed a setting: restored, and the page reloads once.
    const changed = remoteCopy();
    changed.local['quorvel.pref.externalImages'] = 'always';
    graph.putAppItem(ITEM, JSON.stringify(changed));
    await Promise.all([page.waitForEvent('load', { timeout: 30_000 }), page.evaluate(() => window.dispatchEvent(new Event('quorvel:sync-once')))]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvel.pref.externalImages'))).toBe('always');
    await page.getByText('Abgleich bereit').first().waitFor({ timeout: 30_000 });
    await recordResults(page);

    // A second change within 60 s is restored without another reload.
    changed.local['quorvel.pref.externalImages'] = 'never';
    graph.putAppItem(ITEM, JSON.stringify(changed));
    await page.evaluate(() => window.dispatchEvent(new Event('quorvel:sync-once')));
    await expect.poll(results, { timeout: 20_000 }).toContain('restored');
    expect(await page.evaluate(() => (window as unknown as Hooks).__notReloaded)).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('quorvel.pref.externalImages'))).toBe('never');

    // Only a snooze changed: merged live, reported "live", no reload.
    await page.evaluate(() => {
      (window as unknown as Hooks).__syncResults = [];
    });
    const snoozed = remoteCopy();
    snoozed.local['quorvel.snoozes'] = JSON.stringify({ 'remote:1': { until: '2027-01-05T08:00:00.000Z', at: '2026-12-16T08:00:00.000Z' } });
    graph.putAppItem(ITEM, JSON.stringify(snoozed));
    await page.evaluate(() => window.dispatchEvent(new Event('quorvel:sync-once')));
    // Runs the scheduler starts on its own (after local writes) may report
    // "idle" around it; what must not come is a restore.
    await expect.poll(results, { timeout: 20_000 }).toContain('live');
    expect(await results()).not.toContain('restored');
    expect(await page.evaluate(() => (window as unknown as Hooks).__notReloaded)).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('quorvel.snoozes'))).toContain('remote:1');
  }, 150_000);

  it('"OK" after adding a shared mailbox uploads the settings, then asks Microsoft for the shared-mailbox scopes', async () => {
    const uploads = () => graph.log.filter((line) => line === 'PUT /v1.0/me/drive/special/approot:/' + ITEM + ':/content').length;
    const before = { uploads: uploads(), opened: (await openedUrls(page)).length };
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByLabel('Adresse des geteilten Postfachs').fill('info@contoso.example');
    await settings.getByRole('button', { name: 'Hinzufügen', exact: true }).click();
    await settings.getByRole('button', { name: 'OK', exact: true }).click();

    let consent = '';
    await expect.poll(async () => (consent = (await openedUrls(page)).slice(before.opened)[0] ?? ''), { timeout: 30_000 }).toContain('/oauth2/v2.0/authorize');
    const scopes = new URL(consent).searchParams.get('scope')?.split(' ') ?? [];
    expect(scopes).toEqual(expect.arrayContaining(['Mail.ReadWrite.Shared', 'Mail.Send.Shared']));
    // The upload came first: it was done when the consent was asked for.
    expect(uploads()).toBeGreaterThan(before.uploads);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.setting.shared-mailboxes'))).toBe('["info@contoso.example"]');
  }, 60_000);
});
