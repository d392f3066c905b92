/**
 * Folder sharing in Chromium against the bridge host: an IMAP account on the
 * project's Dovecot (with folder rights switched on) whose sharing and ACL
 * routes go to the loopback test gateway. What the dialog sends is what the
 * server then holds; refusals come back with the gateway's German texts.
 */
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { TEXT_ACL_REFUSED, TEXT_NO_ACL, startMailGateway, type MailGateway } from './mailGateway.ts';

let peers: MailPeers;
let gateway: MailGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let probe: ImapProbe;

beforeAll(async () => {
  peers = await startMailPeers({ managesieve: true });
  gateway = await startMailGateway({ ca: await readFile(peers.caFile), sievePort: peers.sievePort });
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  await probe.command('CREATE "Projekt"');
  await probe.command('SETACL "Projekt" "carl" "lrsw"');
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  await page.evaluate((url) => (window as unknown as { __quorvelImap: { useGateway(u: string): void } }).__quorvelImap.useGateway(url), gateway.url);
  await signInThroughScreen(page, peers);
});

afterAll(async () => {
  await probe?.close();
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
});

const setacls = () => gateway.received.filter((call) => call.route === 'setacl').map((call) => call.body);
const serverAcl = async () => (await probe.command('GETACL "Projekt"')).split('\r\n')[0]!;
/** The letters the server holds for one identifier, sorted (servers list them in their own order). */
const serverRights = async (identifier: string) => {
  const words = (await serverAcl()).split(' ');
  const at = words.indexOf(identifier);
  return at < 0 ? null : [...words[at + 1]!].sort().join('');
};

async function openDialog(): Promise<ReturnType<Page['getByRole']>> {
  const row = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-row', { hasText: 'Projekt' }).last();
  await row.waitFor();
  await row.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Freigeben …' }).click();
  const dialog = page.getByRole('dialog', { name: '„Projekt“ freigeben' });
  await dialog.waitFor();
  return dialog;
}

describe('sharing a folder through the gateway', () => {
  it('adds a person with the level\'s letters and refuses the own address or local part without a call', async () => {
    const dialog = await openDialog();
    await dialog.getByText('carl').waitFor();
    for (const own of [E2E_ADDRESS, 'anna']) {
      await dialog.getByLabel('Person oder Gruppe').fill(own);
      await dialog.getByRole('button', { name: 'Freigeben', exact: true }).click();
      await dialog.getByText('Das sind Sie selbst – Ihre eigenen Rechte lassen sich hier nicht ändern.').waitFor();
    }
    expect(setacls()).toEqual([]);

    await dialog.getByLabel('Person oder Gruppe').fill('bob');
    await dialog.getByLabel('Berechtigung', { exact: true }).selectOption('read');
    await dialog.getByRole('button', { name: 'Freigeben', exact: true }).click();
    await expect.poll(setacls).toEqual([{ path: 'Projekt', identifier: 'bob', rights: 'lrs' }]);
    await expect.poll(() => serverRights('bob')).toBe('lrs');
  });

  it('removing and then "Rückgängig" restores the exact custom letters', async () => {
    const dialog = page.getByRole('dialog', { name: '„Projekt“ freigeben' });
    const held = (await serverAcl()).split(' ');
    const letters = held[held.indexOf('carl') + 1]!;
    await dialog.getByRole('button', { name: 'Freigabe für carl entfernen' }).click();
    await page.getByRole('alertdialog').or(page.getByRole('dialog', { name: 'Freigabe entfernen?' })).getByRole('button', { name: 'Entfernen' }).click();
    await dialog.getByText('Freigabe für carl entfernt.', { exact: false }).waitFor();
    await expect.poll(() => serverRights('carl')).toBeNull();
    await dialog.getByRole('button', { name: 'Rückgängig' }).click();
    await expect.poll(() => serverRights('carl')).toBe('lrsw');
    expect(setacls().slice(-2)).toEqual([
      { path: 'Projekt', identifier: 'carl', rights: '' },
      { path: 'Projekt', identifier: 'carl', rights: letters },
    ]);
  });

  it('shows the refusal of the server and the missing ACL with the gateway texts', async () => {
    const dialog = page.getByRole('dialog', { name: '„Projekt“ freigeben' });
    gateway.options.refuseSetacl = true;
    await dialog.getByLabel('Person oder Gruppe').fill('dora');
    await dialog.getByRole('button', { name: 'Freigeben', exact: true }).click();
    await dialog.getByText(TEXT_ACL_REFUSED).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();

    gateway.options.noAcl = true;
    const again = await openDialog();
    await again.getByText(TEXT_NO_ACL).waitFor();
  });
});
