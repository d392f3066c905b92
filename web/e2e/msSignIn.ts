/**
 * The Microsoft sign-in of the end-to-end tests, shared by every test that
 * runs the page against the fake identity platform and the fake Graph: the
 * test endpoints handed to the page before it loads, and the loopback flow
 * itself (the button, the authorization page the program opens in the
 * "system browser", its redirect, and the GET on the loopback listener that
 * finishes the grant). The tests then wait for whatever their mailbox shows.
 */
import { request as httpRequest } from 'node:http';
import type { BrowserContext, Page } from 'playwright-core';
import { expect } from 'vitest';
import { caFetch, type TestPki } from './googleFakes.ts';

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
  roots: Record<string, string>,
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

/** The addresses the program has opened in the system browser so far. */
export function openedUrls(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as Hooks).__quorvel!.invoke<string[]>('__opened'));
}

/**
 * Clicks "Mit Microsoft anmelden" on the loaded page and completes the
 * loopback flow. Answers how many addresses had been opened before the click.
 */
export async function signInWithMicrosoft(page: Page, pki: TestPki): Promise<number> {
  const before = (await openedUrls(page)).length;
  await page.getByRole('button', { name: 'Mit Microsoft anmelden' }).click();
  // The system browser: the authorization page answers with the redirect to the loopback listener.
  let authorize = '';
  await expect.poll(async () => (authorize = (await openedUrls(page)).slice(before)[0] ?? '')).toContain('/oauth2/v2.0/authorize');
  const answer = await caFetch(pki)(authorize);
  expect(answer.status).toBe(302);
  expect(await loopbackGet(answer.headers.get('location')!)).toBe(200);
  return before;
}
