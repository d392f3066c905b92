/**
 * Microsoft 365 on the desktop, in Chromium against the bridge host: the
 * sign-in runs the loopback flow (the test plays the system browser from
 * the opener record), token requests and Graph go through the program's
 * HTTP facility over https with the test CA, the main screen syncs folders
 * and the inbox from the fake Graph, after a reload a token comes silently
 * by the refresh grant, a flag is PATCHed and a reply goes createReply,
 * PATCH, send. No page storage holds a token in clear.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph, type FakeMessage } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import type { TestPki } from './googleFakes.ts';
import type { BridgeHost } from './harness.ts';
import { openedUrls, signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any
interface Hooks {
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  __quorvelMail?: { services(): Any };
}

let desktop: MicrosoftDesktop;
let pki: TestPki;
let host: BridgeHost;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
let offer: FakeMessage;

/** Every value of local storage, session storage and IndexedDB as text. */
function storedText(p: Page): Promise<string> {
  return p.evaluate(async () => {
    const parts: string[] = [];
    for (const store of [localStorage, sessionStorage]) for (let i = 0; i < store.length; i++) parts.push(store.getItem(store.key(i)!) ?? '');
    for (const info of await indexedDB.databases()) {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open(info.name!);
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      for (const name of Array.from(db.objectStoreNames)) {
        const values = await new Promise<unknown[]>((resolve) => {
          const all = db.transaction(name).objectStore(name).getAll();
          all.onsuccess = () => resolve(all.result);
          all.onerror = () => resolve([]);
        });
        for (const value of values) {
          try {
            parts.push(JSON.stringify(value));
          } catch {
            parts.push(String(value));
          }
        }
      }
      db.close();
    }
    return parts.join('\n');
  });
}

/**
 * The grants of the mail sign-in itself: the features' own scopes (tasks,
 * contacts, people, presence) are asked for beside it.
 */
const mailGrants = () =>
  identity.tokenRequests.filter((f) => (f.get('scope') ?? '').split(' ').includes('Mail.ReadWrite')).map((f) => f.get('grant_type'));

beforeAll(async () => {
  offer = graph.addMessage('AAMk-inbox', { subject: 'Angebot Dezember', from: 'ole@example.com' });
  graph.addMessage('AAMk-inbox', { subject: 'Rechnung 4711', from: 'buchhaltung@example.com' });
  // This test counts the mail sign-in's token grants; the settings sync's app-folder token has its own test.
  desktop = await startMicrosoftDesktop(identity, graph, { 'tarvik-mail.cloud-settings': 'off' });
  ({ pki, host, page } = desktop);
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('Microsoft 365 on the desktop', () => {
  it('signs in through the loopback flow, syncs the inbox and gets a token silently after a reload', async () => {
    await page.goto(host.url);
    const before = await signInWithMicrosoft(page, pki);

    await expect.poll(() => page.getByText('Angebot Dezember').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    expect(await page.getByText('Posteingang').count()).toBeGreaterThan(0);
    // The interactive step reloads the page, which already gets its token by the refresh grant:
    // one grant, however many parts of the page ask for the mail token at the start.
    expect(mailGrants()).toEqual(['authorization_code', 'refresh_token']);
    expect(graph.log.some((line) => line.startsWith('GET /v1.0/me/mailFolders/AAMk-inbox/messages/delta'))).toBe(true);

    await page.reload();
    await expect.poll(() => page.getByText('Angebot Dezember').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    // After the reload the token comes silently again: one refresh grant, no second code.
    await expect.poll(mailGrants).toEqual(['authorization_code', 'refresh_token', 'refresh_token']);
    expect(await openedUrls(page)).toHaveLength(before + 1);

    // A flag set in the page is PATCHed on the message.
    const flagged = graph.addMessage('AAMk-inbox');
    graph.log.length = 0;
    await page.evaluate(async (id) => {
      const { db, engine } = (window as unknown as Hooks).__quorvelMail!.services();
      await engine.syncAll();
      const message = (await db.messages.toArray()).find((m: Any) => m.remoteId === id);
      await engine.setFlag(message, true);
      await engine.flushOutbox();
    }, flagged.id);
    await expect.poll(() => flagged.flag).toBe('flagged');
    expect(graph.log).toContain('PATCH /v1.0/me/messages/' + flagged.id);

    // A reply from the reading pane goes createReply, PATCH, send.
    await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
    await page.getByRole('option', { name: /Angebot Dezember/ }).click();
    const pane = page.getByRole('region', { name: 'Lesebereich' });
    await pane.getByRole('button', { name: 'Antworten', exact: true }).click();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await dialog.waitFor();
    await dialog.getByRole('textbox', { name: 'Nachricht' }).click();
    await page.keyboard.type('Danke, passt.');
    graph.log.length = 0;
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => graph.log.some((line) => /^POST \/v1\.0\/me\/messages\/AAMk-m\d+\/send$/.test(line)), { timeout: 20_000 }).toBe(true);
    // Opening the mail may have marked it read first; the send starts at createReply.
    const all = graph.log.filter((line) => !line.startsWith('GET'));
    const steps = all.slice(all.findIndex((line) => line.endsWith('/createReply')));
    expect(steps[0]).toBe('POST /v1.0/me/messages/' + offer.id + '/createReply');
    expect(steps[1]).toMatch(/^PATCH \/v1\.0\/me\/messages\/AAMk-m\d+$/);
    expect(steps.at(-1)).toBe(steps[1]!.replace('PATCH', 'POST') + '/send');

    const stored = await storedText(page);
    for (const token of identity.accessTokens) expect(stored).not.toContain(token);
    expect(stored).not.toContain('0.AAAA-refresh-');
  }, 120_000);
});
