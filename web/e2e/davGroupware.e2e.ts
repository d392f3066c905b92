/**
 * What a groupware calendar server offers beyond plain CalDAV, in the
 * regular program (bridge host) in Chromium with an IMAP account on the
 * project's Dovecot: the groupware fake (scheduling outbox, rooms, sharing
 * in the CalendarServer dialect) served over https on loopback with a
 * certificate of the mail fixture's test CA. Calendar and contacts are taken
 * over in one step from the Nextcloud login the file storage keeps; "Was
 * Ihr Server kann" names free/busy, rooms and sharing as there; the
 * calendar's „Freigeben“ shares it with a colleague, changes the role and
 * removes the share, each at the server. Radicale has none of this, so the
 * fake stands in for such a server.
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGroupwareDav } from '../src/backends/dav/testing/fakeGroupwareDav.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let signedIn: SignedInPage;
let page: Page;
let served: ServedFake;
const fake = new FakeGroupwareDav();

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const group = () => dialog().locator('fieldset', { has: page.locator('legend', { hasText: 'Kalender und Kontakte verbinden' }) });

async function openCalendarSettings(): Promise<void> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'Kalender' }).click();
  await group().waitFor({ timeout: 30_000 });
}

beforeAll(async () => {
  peers = await startMailPeers();
  fake.sharing = 'calendarserver';
  const pki = {
    dir: peers.dir,
    ca: readFileSync(peers.caFile),
    cert: readFileSync(join(peers.dir, 'pki', 'server.pem')),
    key: readFileSync(join(peers.dir, 'pki', 'server.key')),
    remove: async () => undefined,
  };
  served = await serveFake(pki, async (request) => {
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name === 'authorization' ? 'Authorization' : name] = value;
    });
    return fake.fetch(request.url, { method: request.method, headers, body: await request.text() });
  });
  signedIn = await openSignedInPage(peers);
  page = signedIn.page;
  await page.getByText('Posteingang').first().waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signedIn?.stop();
  await served?.close();
  await peers?.stop();
});

describe('a groupware calendar server', () => {
  it('takes calendar and contacts over from the Nextcloud connected for files, and names free/busy and rooms under "Was Ihr Server kann"', async () => {
    // the login the Nextcloud file storage keeps after its sign-in
    await page.evaluate(async (root) => {
      const core = (window as unknown as { __quorvelCore: { loadSecrets(): Promise<void>; setSecret(name: string, value: string): Promise<void> } }).__quorvelCore;
      await core.loadSecrets();
      await core.setSecret('nextcloud-account', JSON.stringify({ baseUrl: root, user: 'anna', appPassword: 'geheim' }));
    }, served.root);
    await openCalendarSettings();
    const offer = group().getByRole('group', { name: 'Ihre Nextcloud ist schon verbunden.' });
    await offer.getByRole('button', { name: 'Kalender und Kontakte der Nextcloud übernehmen' }).click();
    await group().getByText(/^✓ Gefunden – Kalender: 2, Adressbücher: 0\./).waitFor({ timeout: 30_000 }).catch(async (err) => {
      throw new Error(String(err) + '\n' + (await group().innerText()) + '\n' + fake.requests.map((r) => r.method + ' ' + r.url).join('\n'));
    });
    await group().getByText('✓ Verbunden (anna)').waitFor();
    expect(fake.requests.every((request) => request.url.startsWith(served.root + '/'))).toBe(true);
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    await dialog().waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    const block = dialog().locator('#was-ihr-server-kann');
    await block.waitFor({ timeout: 30_000 });
    await block.getByRole('button', { name: 'Erneut prüfen' }).click();
    await block.getByText(/^Kalender zuletzt geprüft: /).waitFor({ timeout: 30_000 });
    for (const id of ['freeBusy', 'rooms', 'calendarSharing']) {
      expect(await block.locator(`[data-capability="${id}"]`).getAttribute('data-state'), id).toBe('yes');
    }
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('shares the own calendar with a colleague, changes the role and removes the share at the server', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).first().click();
    await page.getByRole('button', { name: 'Freigeben' }).first().click({ timeout: 30_000 });
    const share = page.getByRole('dialog', { name: /freigeben$/ });
    await share.getByText('Noch keine Freigaben.').waitFor({ timeout: 30_000 });
    await share.getByLabel('E-Mail-Adresse').fill('kein-mail');
    await share.getByRole('button', { name: 'Hinzufügen' }).click();
    await share.getByText('Bitte eine gültige E-Mail-Adresse angeben.').waitFor();
    expect(fake.invites.size).toBe(0);
    await share.getByLabel('E-Mail-Adresse').fill('ole@groupware.example');
    await share.getByLabel('Stufe', { exact: true }).selectOption('read');
    await share.getByRole('button', { name: 'Hinzufügen' }).click();
    await expect.poll(() => [...fake.invites.values()].map((who) => who.write)).toEqual([false]);
    const role = share.getByLabel(/^Stufe für /);
    await role.waitFor();
    await role.selectOption('write');
    await expect.poll(() => [...fake.invites.values()].map((who) => who.write)).toEqual([true]);
    await share.getByRole('button', { name: /^Freigabe für .* entfernen$/ }).click();
    await expect.poll(() => fake.invites.size).toBe(0);
    await share.getByText('Noch keine Freigaben.').waitFor();
    await share.getByRole('button', { name: 'Fertig' }).click();
  });
  it('„Trennen“ from the card\'s context menu forgets the account; the guides and the Nextcloud offer are back', async () => {
    await openCalendarSettings();
    const card = group().locator('.connect-card').filter({ has: page.getByRole('button', { name: 'Trennen' }) });
    await card.locator('strong').click({ button: 'right' });
    const menu = page.getByRole('menu');
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Jetzt abgleichen', 'Trennen']);
    await menu.getByRole('menuitem', { name: 'Trennen' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Trennen' }).click();
    await group().getByRole('group', { name: 'Firmen-Groupware (EU)' }).getByRole('button', { name: /Stalwart/ }).waitFor();
    await group().getByRole('group', { name: 'Ihre Nextcloud ist schon verbunden.' }).waitFor();
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    await dialog().waitFor({ state: 'detached' });
  });
});
