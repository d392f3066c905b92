/**
 * The update check of the main screen in Chromium against the bridge host,
 * signed in with an IMAP account on the project's Dovecot. A fake web host
 * over https serves "latest.json" in the download folder (the page's test
 * root "download") and the signed update manifest with the program file
 * (QUORVEL_UPDATE_ENDPOINT). The key pair is made for this run: only its
 * public half reaches the program, through QUORVEL_UPDATE_PUBKEY, and the
 * program file QUORVEL_UPDATE_TARGET stands in for the installed program.
 *
 * The page's own checks drive everything: the check at start installs a
 * release unasked, the check every 6 hours (the Playwright clock jumps
 * there) only offers it, a bad signature or a missing key installs nothing
 * and leaves the banner offering the release.
 */
import { generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

const RUNNING = '0.22.65';
const NEWER = '0.22.66';
const OLD_PROGRAM = '#!/bin/sh\necho alt\n';
// The restart starts the installed file: this one ends at once.
const NEW_PROGRAM = '#!/bin/sh\n# quorvel.app 0.22.66 (Testlauf)\nexit 0\n';

/** A minisign key pair of this run: the public key as the build setting holds it, and signing. */
function makeKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const file = `untrusted comment: minisign public key ${id.toString('hex').toUpperCase()}\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  return {
    setting: Buffer.from(file).toString('base64'),
    sign(data: string): string {
      const signature = sign(null, Buffer.from(data), privateKey);
      const trusted = 'timestamp:1767600000\tfile:quorvel-new';
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      return [
        'untrusted comment: signature from minisign secret key',
        Buffer.concat([Buffer.from('Ed'), id, signature]).toString('base64'),
        'trusted comment: ' + trusted,
        global.toString('base64'),
        '',
      ].join('\n');
    },
  };
}

interface WebHost {
  /** The body of latest.json (an object as JSON, a text as it is) or a status. */
  latest: unknown;
  signature: string;
  requests: string[];
}

let peers: MailPeers;
let pki: TestPki;
let web: ServedFake;
let folder: string;
let target: string;
const key = makeKey();
const site: WebHost = { latest: { version: RUNNING }, signature: '', requests: [] };

const count = (path: string) => site.requests.filter((p) => p === path).length;

async function startWebHost(): Promise<ServedFake> {
  return serveFake(pki, async (request) => {
    const path = new URL(request.url).pathname;
    site.requests.push(path);
    if (path === '/download/latest.json') {
      if (typeof site.latest === 'number') return new Response('', { status: site.latest });
      return new Response(typeof site.latest === 'string' ? site.latest : JSON.stringify(site.latest), { headers: { 'Content-Type': 'application/json' } });
    }
    if (path === '/download/update.json') {
      const manifest = { version: NEWER, notes: 'Schnellere Suche', platforms: { 'linux-x86_64': { url: web.root + '/download/quorvel-new', signature: site.signature } } };
      return Response.json(manifest);
    }
    if (path === '/download/quorvel-new') return new Response(NEW_PROGRAM, { headers: { 'Content-Type': 'application/octet-stream' } });
    return new Response('', { status: 404 });
  });
}

interface Desktop {
  host: BridgeHost;
  browser: ChromiumSession;
  page: Page;
  /** The console lines of the page that start with "Update:". */
  logged: string[];
}

/** A program (with or without the update key) and a Chromium page signed in to the test account. */
async function signedIn(withKey: boolean): Promise<Desktop> {
  const host = await startBridge({
    env: {
      SSL_CERT_FILE: peers.caFile,
      QUORVEL_DNS_SERVER: peers.dnsServer,
      QUORVEL_UPDATE_ENDPOINT: web.root + '/download/update.json',
      QUORVEL_UPDATE_TARGET: target,
      ...(withKey ? { QUORVEL_UPDATE_PUBKEY: key.setting } : {}),
    },
  });
  const browser = await launchChromium();
  await browser.context.addInitScript((roots) => {
    sessionStorage.setItem('qvl-test-endpoints', roots);
    localStorage.setItem('quorvel.language', 'de');
  }, JSON.stringify({ download: web.root + '/download' }));
  const page = await browser.newPage();
  const logged: string[] = [];
  page.on('console', (message) => {
    if (message.text().startsWith('Update:')) logged.push(message.text());
  });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
  return { host, browser, page, logged };
}

const banner = (page: Page) => page.locator('.update-banner');

/** Asserts for a while that nothing matches: there is no event to wait for when nothing is shown. */
async function staysAbsent(locator: Locator, ms = 1500): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    expect(await locator.count()).toBe(0);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Reloads the main screen and waits until it asked for latest.json again. */
async function reload(page: Page): Promise<void> {
  const before = count('/download/latest.json');
  await page.reload();
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
  await expect.poll(() => count('/download/latest.json'), { timeout: 20_000 }).toBeGreaterThan(before);
}

beforeAll(async () => {
  peers = await startMailPeers();
  pki = {
    dir: peers.dir,
    ca: await readFile(peers.caFile),
    cert: await readFile(join(peers.dir, 'pki', 'server.pem')),
    key: await readFile(join(peers.dir, 'pki', 'server.key')),
    remove: async () => undefined,
  };
  web = await startWebHost();
  folder = await mkdtemp(join(tmpdir(), 'quorvel-update-target-'));
  target = join(folder, 'quorvel');
  await writeFile(target, OLD_PROGRAM);
  await chmod(target, 0o755);
}, 60_000);

afterAll(async () => {
  await web?.close();
  await peers?.stop();
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe('updates on the desktop', () => {
  let desktop: Desktop;

  beforeAll(async () => {
    desktop = await signedIn(true);
  }, 90_000);

  afterAll(async () => {
    await desktop?.browser.close();
    await desktop?.host.stop();
  });

  it('shows no banner for the running version, an unreadable or a versionless latest.json', async () => {
    const { page } = desktop;
    await expect.poll(() => count('/download/latest.json'), { timeout: 20_000 }).toBeGreaterThan(0);
    await staysAbsent(banner(page));
    for (const latest of [500, 'kein JSON', { notes: 'ohne Version' }, { version: '' }]) {
      site.latest = latest;
      await reload(page);
      await staysAbsent(banner(page));
    }
    expect(count('/download/update.json')).toBe(0);
  });

  it('starts the installation of a newer version unasked; a bad signature installs nothing and the banner offers it', async () => {
    const { page, logged } = desktop;
    site.latest = { version: NEWER, url: 'https://quorvel.example/download' };
    site.signature = key.sign('eine andere Datei');
    await reload(page);
    await expect.poll(() => logged.length, { timeout: 20_000 }).toBeGreaterThan(0);
    expect(logged[0]).toContain('Signatur');
    await banner(page).getByText(`Eine neue Version (${NEWER}) steht bereit.`).waitFor();
    await banner(page).getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
    expect(await banner(page).getByRole('link', { name: 'Installer laden' }).getAttribute('href')).toBe('https://quorvel.example/download/quorvel.app-setup.exe');
    expect(count('/download/update.json')).toBe(1);
    expect(count('/download/quorvel-new')).toBe(1);
    expect(await readFile(target, 'utf8')).toBe(OLD_PROGRAM);
  });

  it('the 6-hour check only offers a newer version, and "Später" hides it until the next check', async () => {
    const { page } = desktop;
    site.latest = { version: RUNNING };
    site.signature = key.sign(NEW_PROGRAM);
    await page.clock.install();
    await reload(page);
    await staysAbsent(banner(page));
    const manifests = count('/download/update.json');

    site.latest = { version: NEWER };
    const asked = count('/download/latest.json');
    await page.clock.fastForward('06:00:00');
    await expect.poll(() => count('/download/latest.json'), { timeout: 20_000 }).toBeGreaterThan(asked);
    await banner(page).getByText(`Eine neue Version (${NEWER}) steht bereit.`).waitFor();
    await banner(page).getByRole('button', { name: 'Später' }).click();
    await banner(page).waitFor({ state: 'detached' });

    await page.clock.fastForward('06:00:00');
    await banner(page).getByText(`Eine neue Version (${NEWER}) steht bereit.`).waitFor({ timeout: 20_000 });
    expect(count('/download/update.json')).toBe(manifests);
    expect(await readFile(target, 'utf8')).toBe(OLD_PROGRAM);
  });

  it('a correctly signed newer version found at start is installed unasked: the program file holds the served bytes', async () => {
    const { page } = desktop;
    await page.reload();
    await expect.poll(() => readFile(target, 'utf8'), { timeout: 30_000 }).toBe(NEW_PROGRAM);
    expect(count('/download/quorvel-new')).toBeGreaterThanOrEqual(2);
  });
});

describe('updates without a key', () => {
  it('refuse the installation, say so on the console with "Update:" and keep offering the release', async () => {
    await writeFile(target, OLD_PROGRAM);
    site.latest = { version: NEWER };
    site.signature = key.sign(NEW_PROGRAM);
    const manifests = count('/download/update.json');
    const desktop = await signedIn(false);
    try {
      await expect.poll(() => desktop.logged.length, { timeout: 30_000 }).toBeGreaterThan(0);
      expect(desktop.logged[0]).toContain('kein öffentlicher Schlüssel');
      await banner(desktop.page).getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
      expect(count('/download/update.json')).toBe(manifests);
      expect(await readFile(target, 'utf8')).toBe(OLD_PROGRAM);
    } finally {
      await desktop.browser.close();
      await desktop.host.stop();
    }
  }, 90_000);
});
