/**
 * OneDrive as the cloud storage of a Microsoft 365 account, in Chromium
 * against the bridge host with the fake identity platform and the fake
 * Graph (its drive resources) over https: the OneDrive tile of the cloud
 * settings asks for the one-time consent of "Files.ReadWrite" and shows the
 * connection after the grant; a 30 MiB file too large for the mail is
 * offered as a link, goes up through an upload session in pieces of
 * 3,276,800 bytes that carry no bearer, lands in the month folder under
 * "/Mail-Anhänge", and the sent mail carries its anonymous link with the
 * 30-day expiry. With OneDrive alone there is no „Ablegen in“ choice.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { caFetch } from './googleFakes.ts';
import { loopbackGet, openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();

const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const tile = () => settings().getByRole('region', { name: 'OneDrive' });
const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const month = () => new Date().toISOString().slice(0, 7);

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Willkommen im Team', from: 'ole@example.com' });
  identity.unconsented.add('Files.ReadWrite');
  desktop = await startMicrosoftDesktop(identity, graph, { 'quorvel.pref.undoSeconds': '1', 'tarvik-mail.cloud-settings': 'off' });
  ({ page } = desktop);
  await page.setViewportSize({ width: 1400, height: 900 });
}, 150_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('OneDrive through the cloud settings and the composer', () => {
  it('connects after the one-time consent for the files scope', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await expect.poll(() => page.getByText('Willkommen im Team').count(), { timeout: 60_000 }).toBeGreaterThan(0);
    await page.goto(`${desktop.host.origin}/?einstellung=cloud`);
    await tile().getByRole('button', { name: 'Verbinden' }).click();
    let authorize = '';
    const before = (await openedUrls(page)).length;
    await expect.poll(async () => (authorize = (await openedUrls(page)).slice(before).at(-1) ?? ''), { timeout: 20_000 }).toContain('/oauth2/v2.0/authorize');
    expect(new URL(authorize).searchParams.get('scope')?.split(' ')).toContain('Files.ReadWrite');
    const answer = await caFetch(desktop.pki)(authorize);
    expect(answer.status).toBe(302);
    expect(await loopbackGet(answer.headers.get('location')!)).toBe(200);
    await expect.poll(() => identity.unconsented.size, { timeout: 10_000 }).toBe(0);
    await expect.poll(() => page.getByText('Willkommen im Team').count(), { timeout: 60_000 }).toBeGreaterThan(0);

    await page.goto(`${desktop.host.origin}/?einstellung=cloud`);
    await tile().getByText('✓ Verbunden').waitFor({ timeout: 20_000 });
    await settings().getByText('Ist eine Datei zu groß für eine Mail, legt Quorvel.app sie im Ordner „Mail-Anhänge“ ab und fügt einen Link ein (30 Tage gültig).').waitFor();
    expect(await settings().getByLabel('Ablegen in').count()).toBe(0);
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  }, 180_000);

  it('shares a 30 MiB file through an upload session and sends the link', async () => {
    await page.getByTitle('Neue E-Mail (N)').click();
    await composer().getByLabel('An', { exact: true }).fill('ole@example.com');
    await composer().getByLabel('Betreff', { exact: true }).fill('Pläne groß');
    const big = Buffer.alloc(30 * 1024 * 1024, 7);
    await composer().getByTestId('compose-files').setInputFiles({ name: 'Pläne:Dach.zip', mimeType: 'application/zip', buffer: big }, { timeout: 90_000 });
    await composer().getByText('Als Link über OneDrive teilen?', { exact: false }).waitFor();
    await composer().getByRole('button', { name: 'Als Link teilen' }).click();
    const link = composer().locator('.rte-area a', { hasText: 'Pläne:Dach.zip' });
    await link.waitFor({ timeout: 90_000 });
    const href = await link.getAttribute('href');
    expect(href).toMatch(/^https:\/\/1drv\.example\.com\/v\/anonymous\//);

    const pieces = graph.drive.pieces;
    expect(pieces).toHaveLength(10);
    expect(pieces.every((piece) => !piece.withAuth)).toBe(true);
    expect(pieces[0]!.range).toBe(`bytes 0-3276799/${big.length}`);
    expect(pieces.at(-1)!.range).toBe(`bytes 29491200-${big.length - 1}/${big.length}`);
    const stored = [...graph.drive.items.entries()].find(([path]) => path.endsWith('-Pläne_Dach.zip'));
    expect(stored?.[0]).toMatch(new RegExp(`^/Mail-Anhänge/${month()}/[0-9a-z]+-Pläne_Dach\\.zip$`));
    expect(stored?.[1].bytes?.byteLength).toBe(big.length);
    const [made] = graph.drive.links;
    expect(made?.scope).toBe('anonymous');
    const days = (Date.parse(made!.expirationDateTime!) - Date.now()) / 86_400_000;
    expect(days).toBeGreaterThan(29.9);
    expect(days).toBeLessThanOrEqual(30);

    await composer().getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => graph.sent.length, { timeout: 30_000 }).toBe(1);
    const sent = graph.mailbox('me').messages.get((graph.sent[0] as { id: string }).id)!;
    expect(sent.body).toContain(href!);
    expect(sent.attachments).toHaveLength(0);
  }, 180_000);
});
