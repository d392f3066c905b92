/**
 * The demo build (the program `make run` starts, build/quorvel-demo) in
 * Chromium against its bridge host: with no account it opens the demo
 * mailbox "Demo-Postfach" and shows its mails from the local store.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchChromium, type ChromiumSession } from './harness.ts';

const DEMO_PROGRAM = fileURLToPath(new URL('../../build/quorvel-demo', import.meta.url));
const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)$/m;

let child: ChildProcess | undefined;
let root = '';
let browser: ChromiumSession;
let page: Page;

/** The demo program as the bridge host in fresh folders; resolves with its address. */
async function startDemo(): Promise<string> {
  if (!existsSync(DEMO_PROGRAM)) throw new Error(`${DEMO_PROGRAM} is missing: build it with "make build"`);
  root = await mkdtemp(join(tmpdir(), 'quorvel-e2e-demo-'));
  const dir = (name: string) => join(root, name);
  for (const name of ['home', 'data', 'config', 'runtime', 'tmp', 'programdata']) await mkdir(dir(name), { mode: 0o700 });
  const port = await freePort();
  child = spawn(DEMO_PROGRAM, [], {
    env: {
      ...process.env,
      HOME: dir('home'),
      XDG_DATA_HOME: dir('data'),
      XDG_CONFIG_HOME: dir('config'),
      XDG_RUNTIME_DIR: dir('runtime'),
      TMPDIR: dir('tmp'),
      QUORVEL_PROGRAMDATA: dir('programdata'),
      QUORVEL_HOST: 'bridge',
      QUORVEL_BRIDGE_PORT: String(port),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const started = child;
  return new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error('no bridge line:\n' + output)), 30_000);
    started.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
    started.stdout?.on('data', (chunk: Buffer) => {
      output += chunk.toString();
      const match = BRIDGE_LINE.exec(output);
      if (match?.[1]) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    started.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`demo program ended (code ${code}):\n${output}`));
    });
  });
}

beforeAll(async () => {
  const url = await startDemo();
  browser = await launchChromium();
  // The German source texts are what this test reads; Chromium's own language would pick English.
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.goto(url);
});

afterAll(async () => {
  await browser?.close();
  if (child && child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child!.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  if (root) await rm(root, { recursive: true, force: true });
});

describe('page start of the demo build', () => {
  it('shows the main screen with the demo mails of "Demo-Postfach"', async () => {
    await page.getByText('Demo-Postfach', { exact: true }).waitFor();
    await page.getByText('Frage zu Ihrem Angebot 2024-117').waitFor();
    const account = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) });
    const folders = await account.locator('.folder-row').allTextContents();
    expect(folders).toEqual(['Posteingang4', 'Entwürfe', 'Gesendete Elemente', 'Archiv', 'Junk-E-Mail', 'Gelöschte Elemente']);
    const subjects = (await page.locator('.msg-subject').allTextContents()).map((text) => text.replace(/^📎 /, ''));
    expect(subjects).toHaveLength(9);
    expect(subjects).toContain('Dringend: geänderte Bankverbindung für Zahlung heute');
    expect(await page.getByRole('heading', { name: 'Quorvel.app' }).count()).toBe(0);

    // The mails live in the account's own database.
    const stored = await page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const request = indexedDB.open('tarvik-mail-demo');
          request.onsuccess = () => {
            const all = request.result.transaction('messages').objectStore('messages').getAllKeys();
            all.onsuccess = () => resolve((all.result as string[]).filter((key) => key.startsWith('demo:')));
          };
        }),
    );
    expect(stored.length).toBeGreaterThanOrEqual(11);

    await account.getByRole('button', { name: 'Gesendete Elemente' }).click();
    await page.getByText('Angebot 2024-117', { exact: true }).waitFor();
  });
});
