/**
 * The settings' diagnostic blocks and the out-of-office reply in Chromium
 * against the bridge host, with an IMAP account on the project's Dovecot
 * (ManageSieve and folder rights on) whose gateway routes go to the
 * loopback test gateway: "Alle prüfen" reads the mailbox on the native path
 * and copies the report, "Was Ihr Server kann" reads the server's answers,
 * and a reply switched on in the dialog is the active Sieve script on the
 * server.
 */
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, e2eCredentials, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { activeSieveScript, startMailGateway, type MailGateway } from './mailGateway.ts';

let peers: MailPeers;
let gateway: MailGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  peers = await startMailPeers({ managesieve: true });
  gateway = await startMailGateway({ ca: await readFile(peers.caFile), sievePort: peers.sievePort });
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  await page.evaluate((url) => (window as unknown as { __quorvelImap: { useGateway(u: string): void } }).__quorvelImap.useGateway(url), gateway.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
});

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });

async function openSection(name: string): Promise<void> {
  if ((await dialog().count()) === 0) await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await dialog().getByRole('button', { name, exact: true }).first().click();
  await expect.poll(() => dialog().locator('.settings-head h2').textContent()).toBe(name);
}

describe('settings against Dovecot and the test gateway', () => {
  it('"Alle prüfen" shows the native path with push and CONDSTORE, and copies a report', async () => {
    await openSection('Verbindungen prüfen');
    await dialog().getByText('Jeder Dienst wird nur gelesen – es wird nichts geändert.').waitFor();
    // The watch comes up after the sign-in; until then the row says "Push wird aufgebaut".
    await expect
      .poll(
        async () => {
          await dialog().getByRole('button', { name: 'Alle prüfen' }).click();
          await dialog().getByRole('button', { name: 'Alle prüfen' }).waitFor();
          return dialog().locator(`[data-check="imapway:imap-${E2E_ADDRESS}"] .connection-detail`).textContent();
        },
        { timeout: 30_000, interval: 1_000 },
      )
      .toBe('Direkt aus der Desktop-App · Push (IDLE) aktiv · CONDSTORE');
    expect(await dialog().locator(`[data-check="oof:imap-${E2E_ADDRESS}"] .connection-detail`).textContent()).toBe('Lesbar – Ausgeschaltet');
    expect(await dialog().locator(`[data-check="mail:imap-${E2E_ADDRESS}"]`).getAttribute('data-state')).toBe('ok');
    await dialog().getByRole('button', { name: 'Ergebnis kopieren' }).click();
    await dialog().getByText('Ergebnis kopiert').waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain('[Postfächer]');
    expect(copied).toContain('✓ Verbindungsweg (' + E2E_ADDRESS + ') – Direkt aus der Desktop-App · Push (IDLE) aktiv · CONDSTORE');
    expect(copied).not.toContain(E2E_PASSWORD);
  });

  it('"Was Ihr Server kann" says ja for shared folders, sharing, out-of-office reply and rules', async () => {
    await openSection('E-Mail');
    const block = dialog().locator('#was-ihr-server-kann');
    await block.waitFor();
    for (const id of ['sharedFolders', 'shareFolders', 'vacation', 'rules']) {
      await expect.poll(() => block.locator(`[data-capability="${id}"]`).getAttribute('data-state')).toBe('yes');
    }
    expect(await block.locator('[data-capability="vacation"]').textContent()).toContain('Abwesenheitsnotiz auf dem Server: ja');
  });

  it('an automatic reply switched on in the dialog is the active Sieve script on the server', async () => {
    await openSection('E-Mail');
    await dialog().getByLabel('Automatische Antworten').selectOption('alwaysEnabled');
    await dialog().getByLabel('Nachricht an Absender').fill('Bin bis Montag nicht im Büro.');
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    const active = () => activeSieveScript(gateway, e2eCredentials(peers));
    await expect.poll(async () => (await active())?.script ?? '', { timeout: 20_000 }).toContain('Bin bis Montag nicht im Büro.');
    expect((await active())!.name).toBe('quorvel');
    expect((await active())!.script).toMatch(/^# quorvel:vacation begin/);
  });
});
