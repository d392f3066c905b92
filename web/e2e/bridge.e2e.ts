/**
 * The built page in Chromium against the real program's bridge host, and the
 * bridge host's own checks seen from outside.
 */
import { request as httpRequest } from 'node:http';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, recordCspViolations, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  await recordCspViolations(browser.context);
  page = await browser.newPage();
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'Quorvel' }).waitFor();
  await page.waitForFunction(() => window.__quorvel !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

/** Starts collecting the payloads of `event` in window.__received[key]. */
async function collect(event: string, key: string): Promise<void> {
  await page.evaluate(
    async ([event, key]) => {
      const received = (window.__received ??= {});
      const bucket: unknown[] = (received[key] = []);
      const unlisten = await window.__quorvel!.listen(event, (payload) => bucket.push(payload));
      (window.__unlisten ??= {})[key] = unlisten;
    },
    [event, key] as const,
  );
}

async function stopCollecting(key: string): Promise<void> {
  await page.evaluate((key) => window.__unlisten?.[key]?.(), key);
}

async function received(key: string): Promise<unknown[]> {
  return page.evaluate((key) => window.__received?.[key] ?? [], key);
}

/** Emits an event through the page's own transport (test-hook command). */
async function emitFromPage(event: string, payload: unknown): Promise<void> {
  await page.evaluate(
    ([event, payload]) => window.__quorvel!.invoke('__emit', { event, payload }),
    [event, payload] as const,
  );
}

async function waitForPayload(key: string, payload: string): Promise<void> {
  await page.waitForFunction(
    ([key, payload]) => (window.__received?.[key] ?? []).includes(payload),
    [key, payload] as const,
  );
}

describe('the page in the bridge host', () => {
  it('loads, hides the token and calls a JSON command', async () => {
    expect(await page.getByRole('heading', { name: 'Quorvel.app' }).isVisible()).toBe(true);
    const state = await page.evaluate(() => ({
      hash: location.hash,
      token: sessionStorage.getItem('qvl-bridge-token'),
      violations: window.__cspViolations ?? [],
    }));
    expect(state.hash).toBe('');
    expect(state.token).toBe(host.token);
    expect(state.violations).toEqual([]);

    const policy = await page.evaluate(() => window.__quorvel!.invoke('read_policy_file'));
    expect(policy).toBeNull();
  });

  it('keeps the token over a reload', async () => {
    await page.reload();
    await page.getByRole('heading', { name: 'Quorvel' }).waitFor();
    await page.waitForFunction(() => window.__quorvel !== undefined);
    const policy = await page.evaluate(() => window.__quorvel!.invoke('read_policy_file'));
    expect(policy).toBeNull();
  });

  it('rejects a raw body at the first keyed argument, as a plain string', async () => {
    const outcome = await page.evaluate(async () => {
      try {
        return { answer: await window.__quorvel!.invokeRaw('notify_show', new Uint8Array([1, 2, 3])) };
      } catch (rejection) {
        return { rejection };
      }
    });
    expect(outcome).not.toHaveProperty('answer');
    expect(typeof outcome.rejection).toBe('string');
    expect(outcome.rejection).toContain('title');
  });

  it('delivers events to listeners and stops after unlisten', async () => {
    await collect('tray-compose', 'gone');
    await stopCollecting('gone');
    await collect('tray-compose', 'kept');

    const payload = { text: 'Grüße aus der Leiste', n: 1 };
    await emitFromPage('tray-compose', payload);
    await page.waitForFunction(() => (window.__received?.kept ?? []).length > 0);

    expect(await received('kept')).toEqual([payload]);
    // The stream keeps order: had the first listener stayed, it would have
    // had the event by now.
    expect(await received('gone')).toEqual([]);
    await stopCollecting('kept');
  });

  it('runs an inline command while a task command is still busy', async () => {
    const order = await page.evaluate(async () => {
      const order: string[] = [];
      const api = window.__quorvel!;
      const slow = api.invoke('__sleep', { ms: 3000 }).then(() => order.push('__sleep'));
      const quick = api.invoke('read_policy_file').then(() => order.push('read_policy_file'));
      await Promise.all([slow, quick]);
      return order;
    });
    expect(order).toEqual(['read_policy_file', '__sleep']);
  });
});

describe('the bridge host seen from outside', () => {
  it('serves the page with its security policy and assets without it', async () => {
    const index = await fetch(`${host.origin}/`);
    expect(index.status).toBe(200);
    expect(index.headers.get('content-type')).toMatch(/^text\/html/);
    expect(index.headers.get('content-security-policy')).toBeTruthy();
    const html = await index.text();
    expect(html).toContain('<div id="root">');

    const script = /src="(\/assets\/[^"]+\.js)"/.exec(html)?.[1];
    expect(script, 'index.html names its script').toBeDefined();
    const asset = await fetch(`${host.origin}${script}`);
    expect(asset.status).toBe(200);
    expect(asset.headers.get('content-type')).toMatch(/javascript/);
    expect(asset.headers.get('content-security-policy')).toBeNull();
    await asset.arrayBuffer();

    for (const path of ['/no/such/path', '/buchen/xyz']) {
      const answer = await fetch(`${host.origin}${path}`);
      expect(answer.status, path).toBe(200);
      expect(answer.headers.get('content-security-policy'), path).toBeTruthy();
      expect(await answer.text(), path).toBe(html);
    }
  });

  it('answers a correct call from outside the browser', async () => {
    const answer = await fetch(`${host.origin}/ipc/read_policy_file`, {
      method: 'POST',
      headers: { origin: host.origin, 'content-type': 'application/json', 'x-quorvel-token': host.token },
      body: '{}',
    });
    expect(answer.status).toBe(200);
    expect(answer.headers.get('x-quorvel-answer')).toBe('json');
    expect(await answer.json()).toBeNull();
  });

  it('refuses calls without the right token, origin or host and runs nothing', async () => {
    await collect('tray-compose', 'guard');
    const emit = (label: string) => JSON.stringify({ event: 'tray-compose', payload: label });
    const cases: { name: string; headers: Record<string, string> }[] = [
      { name: 'no token', headers: { origin: host.origin } },
      { name: 'wrong token', headers: { origin: host.origin, 'x-quorvel-token': `x${host.token}` } },
      { name: 'foreign origin', headers: { origin: 'http://evil.example', 'x-quorvel-token': host.token } },
    ];
    for (const { name, headers } of cases) {
      const answer = await fetch(`${host.origin}/ipc/__emit`, {
        method: 'POST',
        headers: { ...headers, 'content-type': 'application/json' },
        body: emit(name),
      });
      expect(answer.status, name).toBe(403);
      await answer.arrayBuffer();
    }

    // fetch cannot set Host; a plain request can.
    const foreignHost = await new Promise<number>((resolve, reject) => {
      const body = emit('foreign host');
      const req = httpRequest(
        {
          host: '127.0.0.1',
          port: host.port,
          path: '/ipc/__emit',
          method: 'POST',
          headers: {
            host: 'evil.example',
            origin: host.origin,
            'x-quorvel-token': host.token,
            'content-type': 'application/json',
            'content-length': Buffer.byteLength(body),
          },
        },
        (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode ?? 0));
        },
      );
      req.on('error', reject);
      req.end(body);
    });
    expect(foreignHost, 'foreign host').toBe(403);

    // A refused __emit must not have sent anything: the one event that
    // arrives is the allowed one sent after all refusals.
    await emitFromPage('tray-compose', 'allowed');
    await waitForPayload('guard', 'allowed');
    expect(await received('guard')).toEqual(['allowed']);
    await stopCollecting('guard');
  });
});
