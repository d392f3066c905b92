/**
 * A composer's text survives the program dying under it: in Chromium
 * against the bridge host over an IMAP account on the project's Dovecot,
 * the host process is killed (SIGKILL, no orderly end) while the composer
 * holds text that never reached the server, and the page goes with it. After
 * a restart on the same folders and port, an empty composer restores the
 * text, and it is stored once as a server draft.
 */
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, signInTestAccount, startMailPeers, startTestMailbox, type MailPeers } from './mailFixtures.ts';
import { decodeWords } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let peers: MailPeers;
let root = '';
let port = 0;
let host: BridgeHost | undefined;
let browser: ChromiumSession | undefined;
let page: Page;
let probe: ImapProbe | undefined;

const start = () => startBridge({ root, port, env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
const dialog = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const draftsNamed = async (subject: string) => (await probe!.subjects('Drafts')).filter((s) => decodeWords(s) === subject).length;

async function openPage(): Promise<void> {
  page = await browser!.newPage();
  await page.goto(host!.url);
  await page.waitForFunction(() => (window as Any).__quorvelImap !== undefined);
  await page.evaluate(async () => {
    const hook = (window as Any).__quorvelImap;
    await hook.loadSecrets();
    hook.useNativeDnsOnly();
  });
}

beforeAll(async () => {
  peers = await startMailPeers();
  root = await mkdtemp(join(tmpdir(), 'quorvel-e2e-crash-'));
  port = await freePort();
  host = await start();
  browser = await launchChromium();
  await openPage();
  probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  await signInTestAccount(page, peers);
  await startTestMailbox(page);
});

afterAll(async () => {
  await page?.evaluate(() => (window as Any).__imapBox?.stop()).catch(() => undefined);
  await probe?.close();
  await browser?.close();
  await host?.stop();
  await peers?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

describe('a composer when the program is killed', () => {
  it('comes back with its text after a restart and is stored once as a server draft', async () => {
    await page.evaluate(() => (window as Any).__quorvelCompose.open());
    await dialog().getByLabel('An', { exact: true }).fill('hanna@example.org');
    await dialog().getByLabel('Betreff', { exact: true }).fill('Vor dem Absturz');
    await dialog().getByRole('textbox', { name: 'Nachricht' }).click();
    await page.keyboard.type('Ungesicherter Text.');
    // The crash copy is written 400 ms after the change; the server draft would follow only after 5 s.
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.draft') ?? '{}').body ?? ''))
      .toContain('Ungesicherter Text.');
    await host!.kill();
    await page.close();
    expect(await draftsNamed('Vor dem Absturz')).toBe(0);

    host = await start();
    await openPage();
    await startTestMailbox(page);
    await page.evaluate(() => (window as Any).__quorvelCompose.open());
    await page.getByText('Neue E-Mail (Entwurf wiederhergestellt)').waitFor();
    expect(await dialog().getByLabel('An', { exact: true }).inputValue()).toBe('hanna@example.org');
    expect(await dialog().getByLabel('Betreff', { exact: true }).inputValue()).toBe('Vor dem Absturz');
    expect(await dialog().getByRole('textbox', { name: 'Nachricht' }).innerText()).toContain('Ungesicherter Text.');
    await expect.poll(() => draftsNamed('Vor dem Absturz'), { timeout: 20_000 }).toBe(1);
    await dialog().getByText(/Gespeichert · \d\d:\d\d/).waitFor({ timeout: 10_000 });
    expect(await draftsNamed('Vor dem Absturz')).toBe(1);
  });
});
