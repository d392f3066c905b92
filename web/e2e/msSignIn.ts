/**
 * The Microsoft sign-in of the end-to-end tests, shared by every test that
 * runs the page against the fake identity platform and the fake Graph: the
 * test endpoints handed to the page before it loads, and the loopback flow
 * itself (the button, the authorization page the program opens in the
 * "system browser", its redirect, and the GET on the loopback listener that
 * finishes the grant). The tests then wait for whatever their mailbox shows.
 * For tests that need nothing else, the whole desktop set-up too: the test
 * CA, both fakes over https, the bridge host trusting the CA, and Chromium
 * with the endpoints.
 */
import { readFile, writeFile } from 'node:fs/promises';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import type { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { caFetch, makePki, serveFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

interface Hooks {
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
}

/** A plain GET on loopback; answers the status. */
export function loopbackGet(url: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode ?? 0));
    });
    req.on('error', reject);
    req.end();
  });
}

/**
 * Hands the page its test endpoints (the fakes' roots and client id) before
 * every load, with extra local-storage values where a test needs them.
 */
export async function useTestEndpoints(
  context: BrowserContext,
  roots: Record<string, unknown>,
  local: Record<string, string> = {},
): Promise<void> {
  await context.addInitScript(
    ({ endpoints, values }) => {
      try {
        sessionStorage.setItem('qvl-test-endpoints', endpoints);
        for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
      } catch {
        // opaque origins have no storage
      }
    },
    { endpoints: JSON.stringify(roots), values: local },
  );
}

/**
 * Adds entries to the test endpoints of every later load (after
 * `useTestEndpoints`, whose map they extend): plain roots such as the
 * gateway's, or a client id.
 */
export async function addTestEndpoints(context: BrowserContext, extra: Record<string, unknown>): Promise<void> {
  await context.addInitScript((entries) => {
    try {
      const map = JSON.parse(sessionStorage.getItem('qvl-test-endpoints') ?? '{}') as Record<string, unknown>;
      sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ ...map, ...entries }));
    } catch {
      // opaque origins have no storage
    }
  }, extra);
}

/** The addresses the program has opened in the system browser so far. */
export function openedUrls(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as Hooks).__quorvel!.invoke<string[]>('__opened'));
}

/**
 * Clicks "Mit Microsoft anmelden" on the loaded page and completes the
 * loopback flow. Answers how many addresses had been opened before the click.
 */
export async function signInWithMicrosoft(page: Page, pki: TestPki): Promise<number> {
  return microsoftLoopback(page, pki, () => page.getByRole('button', { name: 'Mit Microsoft anmelden' }).click());
}

/**
 * Signs in and waits up to a minute for `ready`. On a loaded machine the
 * sign-in at times meets "AADSTS70008" (its code taken as used); the user
 * then signs in again, and so does the test, once.
 */
export async function signInWithMicrosoftUntil(page: Page, pki: TestPki, ready: Locator): Promise<void> {
  await signInWithMicrosoft(page, pki);
  const redeemedTwice = page.getByText('AADSTS70008', { exact: false });
  await ready.or(redeemedTwice).first().waitFor({ timeout: 60_000 });
  if (await redeemedTwice.isVisible()) await signInWithMicrosoft(page, pki);
  await ready.waitFor({ timeout: 60_000 });
}

/** Opens the program at `url` and signs in until `shown` (a text of the mailbox) appears. */
export async function signInUntilShown(page: Page, url: string, pki: TestPki, shown: string): Promise<void> {
  await page.goto(url);
  await signInWithMicrosoftUntil(page, pki, page.getByText(shown).first());
}

/**
 * Runs `start` (a click that opens the authorization page in the system
 * browser: the sign-in, a renewal, a consent) and completes the loopback
 * flow it began. Answers how many addresses had been opened before.
 */
export async function microsoftLoopback(page: Page, pki: TestPki, start: () => Promise<void>): Promise<number> {
  const before = (await openedUrls(page)).length;
  await start();
  // The system browser: the authorization page answers with the redirect to the loopback listener.
  let authorize = '';
  await expect.poll(async () => (authorize = (await openedUrls(page)).slice(before)[0] ?? '')).toContain('/oauth2/v2.0/authorize');
  const answer = await caFetch(pki)(authorize);
  expect(answer.status).toBe(302);
  expect(await loopbackGet(answer.headers.get('location')!)).toBe(200);
  return before;
}

export interface MicrosoftDesktop {
  pki: TestPki;
  host: BridgeHost;
  browser: ChromiumSession;
  page: Page;
  /** Closes the browser, the host and both fakes, and removes the CA. */
  stop(): Promise<void>;
}

/**
 * The fake identity platform and the fake Graph over https with a test CA,
 * Graph accepting the identity's tokens, the bridge host trusting the CA and
 * a Chromium page with the test endpoints (and `local` values) set.
 */
export async function startMicrosoftDesktop(
  identity: FakeMsIdentity,
  graph: FakeGraph,
  local: Record<string, string> = {},
  /** Further fakes over https, by the endpoint name they stand in for. */
  more: Record<string, (request: Request) => Promise<Response>> = {},
  /** Further CA certificates (PEM files) the program trusts, e.g. the mail fixture's. */
  trust: string[] = [],
): Promise<MicrosoftDesktop> {
  const pki = await makePki();
  const started: (() => Promise<unknown>)[] = [() => pki.remove()];
  // Stopped in reverse order; a set-up that fails half way stops what it started.
  const stop = async () => {
    for (const step of started.splice(0).reverse()) await step();
  };
  try {
    const identityServer = await serveFake(pki, (r) => identity.handle(r));
    started.push(() => identityServer.close());
    const graphServer = await serveFake(pki, (r) => graph.handle(r));
    started.push(() => graphServer.close());
    graph.tokens = identity.accessTokens;
    const roots: Record<string, string> = {};
    for (const [name, handle] of Object.entries(more)) {
      const served = await serveFake(pki, handle);
      started.push(() => served.close());
      roots[name] = served.root;
    }
    let caFile = join(pki.dir, 'pki', 'ca.pem');
    if (trust.length > 0) {
      const bundle = join(pki.dir, 'pki', 'trusted.pem');
      await writeFile(bundle, (await Promise.all([caFile, ...trust].map((file) => readFile(file, 'utf8')))).join('\n'));
      caFile = bundle;
    }
    const host = await startBridge({ env: { SSL_CERT_FILE: caFile } });
    started.push(() => host.stop());
    const browser = await launchChromium();
    started.push(() => browser.close());
    await useTestEndpoints(browser.context, { ...roots, msLogin: identityServer.root, graphApi: graphServer.root, msClientId: identity.clientId }, local);
    const page = await browser.newPage();
    return { pki, host, browser, page, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
