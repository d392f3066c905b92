/**
 * End-to-end harness: starts the real program as the bridge host in fresh
 * folders, and a headless Chromium with an empty profile.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { createHash, createPublicKey } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

/** The program, built by the repository's build (build/quorvel). */
export const PROGRAM = fileURLToPath(new URL('../../build/quorvel', import.meta.url));
/** The demo program (`make run`): the page built in demo mode. */
export const DEMO_PROGRAM = fileURLToPath(new URL('../../build/quorvel-demo', import.meta.url));

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:(\d+)\/#token=(\S+))$/;
// Only a guard against a program that never comes up; a healthy start takes
// well under a second.
const START_LIMIT_MS = 30_000;
const STOP_LIMIT_MS = 10_000;

export interface BridgeHost {
  /** The address the program printed, with the token fragment. */
  url: string;
  /** http://127.0.0.1:PORT */
  origin: string;
  port: number;
  token: string;
  /** The program's process id (for benchmarks that read its memory). */
  pid: number;
  /** The program's folders (data, config, runtime, ...). */
  root: string;
  /** Everything the program wrote so far (for failure messages). */
  output(): string;
  stop(): Promise<void>;
  /** Ends the program at once (SIGKILL), as a crash would; its folders stay. */
  kill(): Promise<void>;
}

export interface StartOptions {
  /** Extra environment for the program. */
  env?: Record<string, string>;
  /** Another program than build/quorvel, e.g. DEMO_PROGRAM. */
  program?: string;
  /** The native test hooks (QUORVEL_TEST_HOOKS); on unless switched off. */
  testHooks?: boolean;
  /**
   * Folders of an earlier start to use again (a restart after `kill`); the
   * caller owns them and removes them. Fresh ones, removed on stop, otherwise.
   */
  root?: string;
  /** The port to listen on; a restart keeps it, since the page's storage belongs to its origin. */
  port?: number;
}

// Workers of the end-to-end run take their ports from blocks of their own
// below the kernel's ephemeral range (from which listen(0) and every outgoing
// connection take theirs), so a port found free stays free until the program
// or server it is meant for binds it. Outside a worker (benchmarks) the
// kernel picks.
const PORT_BLOCK = 1500;
const PORT_BASE = 10_000;
const handedOut = new Set<number>();

function ephemeralLow(): number {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

function portIsFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.unref();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

function kernelPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => {
        if (address && typeof address === 'object') resolve(address.port);
        else reject(new Error('no port'));
      });
    });
  });
}

/** A port that is free on 127.0.0.1 and that this run hands out once only. */
export async function freePort(): Promise<number> {
  const pool = Number(process.env.VITEST_POOL_ID ?? 0);
  const first = PORT_BASE + (pool - 1) * PORT_BLOCK;
  if (!(pool >= 1) || first + PORT_BLOCK > ephemeralLow()) return kernelPort();
  for (let tries = 0; tries < PORT_BLOCK; tries++) {
    const port = first + Math.floor(Math.random() * PORT_BLOCK);
    if (handedOut.has(port)) continue;
    handedOut.add(port);
    if (await portIsFree(port)) return port;
  }
  return kernelPort();
}

function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/**
 * Starts the program as the bridge host. A port that another process took
 * between the choice and the program's bind makes it pick another one (the
 * program says "Port N ist nicht frei"), unless the caller fixed the port.
 */
export async function startBridge(options: StartOptions = {}): Promise<BridgeHost> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startBridgeOnce(options);
    } catch (err) {
      const taken = /Port \d+ ist nicht frei/.test(String(err));
      if (!taken || options.port !== undefined || attempt >= 3) throw err;
    }
  }
}

async function startBridgeOnce(options: StartOptions): Promise<BridgeHost> {
  const program = options.program ?? PROGRAM;
  if (!existsSync(program)) {
    throw new Error(`${program} is missing: build the program first ("make build")`);
  }
  const ownRoot = options.root === undefined;
  const root = options.root ?? (await mkdtemp(join(tmpdir(), 'quorvel-e2e-')));
  const dirs = {
    home: join(root, 'home'),
    data: join(root, 'data'),
    config: join(root, 'config'),
    runtime: join(root, 'runtime'),
    tmp: join(root, 'tmp'),
    programData: join(root, 'programdata'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true, mode: 0o700 });
  await chmod(dirs.runtime, 0o700);

  const port = options.port ?? (await freePort());
  const child = spawn(program, [], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_RUNTIME_DIR: dirs.runtime,
      TMPDIR: dirs.tmp,
      QUORVEL_PROGRAMDATA: dirs.programData,
      QUORVEL_HOST: 'bridge',
      QUORVEL_BRIDGE_PORT: String(port),
      ...(options.testHooks === false ? {} : { QUORVEL_TEST_HOOKS: '1' }),
      ...options.env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let output = '';
  let stopped = false;
  const stop = async (): Promise<void> => {
    if (stopped) return;
    stopped = true;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      if (!(await waitForExit(child, STOP_LIMIT_MS))) {
        child.kill('SIGKILL');
        await waitForExit(child, STOP_LIMIT_MS);
      }
    }
    if (ownRoot) await rm(root, { recursive: true, force: true });
  };
  const kill = async (): Promise<void> => {
    if (stopped) return;
    stopped = true;
    child.kill('SIGKILL');
    await waitForExit(child, STOP_LIMIT_MS);
  };

  try {
    const found = await new Promise<RegExpMatchArray>((resolve, reject) => {
      let pending = '';
      const timer = setTimeout(
        () => reject(new Error(`no bridge line within ${START_LIMIT_MS} ms:\n${output}`)),
        START_LIMIT_MS,
      );
      child.stdout?.setEncoding('utf8');
      child.stderr?.setEncoding('utf8');
      child.stdout?.on('data', (chunk: string) => {
        output += chunk;
        pending += chunk;
        let newline: number;
        while ((newline = pending.indexOf('\n')) >= 0) {
          const line = pending.slice(0, newline).replace(/\r$/, '');
          pending = pending.slice(newline + 1);
          const match = BRIDGE_LINE.exec(line);
          if (match) {
            clearTimeout(timer);
            resolve(match);
          }
        }
      });
      child.stderr?.on('data', (chunk: string) => {
        output += chunk;
      });
      child.once('error', (err) => {
        clearTimeout(timer);
        reject(err);
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`program ended before the bridge line (code ${code}, signal ${signal}):\n${output}`));
      });
    });
    const [, url = '', portText = '', token = ''] = found;
    if (Number(portText) !== port) throw new Error(`bridge listens on ${portText}, asked for ${port}`);
    return { url, origin: `http://127.0.0.1:${port}`, port, token, pid: child.pid ?? 0, root, output: () => output, stop, kill };
  } catch (err) {
    await stop();
    throw err;
  }
}

export interface ChromiumSession {
  context: BrowserContext;
  /** A new page with the test hook switched on (window.__quorvel). */
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

export interface ChromiumOptions {
  /**
   * Keep the reminder window in its default mode. Left off, a new profile
   * starts with the window switched off: the demo calendar's events fall due
   * on weekdays from 08:45, and a window opening over the main screen would
   * make every test depend on the time of day it runs at.
   */
  reminderWindow?: boolean;
  /**
   * Private keys (PEM) of loopback fakes whose certificates the page itself
   * accepts. The program trusts the fakes' test CA through SSL_CERT_FILE;
   * connections the page opens on its own (a chat service's WebSocket) need
   * Chromium to accept exactly these keys as well, and nothing else.
   */
  trustKeys?: (string | Buffer)[];
}

/** The base64 SHA-256 of a key's public half, as Chromium names a key it accepts. */
function spkiHash(key: string | Buffer): string {
  return createHash('sha256').update(createPublicKey(key).export({ type: 'spki', format: 'der' })).digest('base64');
}

/** Headless Debian Chromium with a new, empty profile folder. */
export async function launchChromium(options: ChromiumOptions = {}): Promise<ChromiumSession> {
  const profile = await mkdtemp(join(tmpdir(), 'quorvel-chromium-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: options.trustKeys?.length ? [...CHROMIUM_ARGS, '--ignore-certificate-errors-spki-list=' + options.trustKeys.map(spkiHash).join(',')] : CHROMIUM_ARGS,
      // The page picks its language from the browser's; the tests read the
      // German source texts unless a test chooses a language itself.
      locale: 'de-DE',
    });
  } catch (err) {
    await rm(profile, { recursive: true, force: true });
    throw err;
  }
  // Set before any script of the page runs, on every navigation.
  await context.addInitScript((reminderWindow) => {
    try {
      sessionStorage.setItem('qvl-test-hooks', '1');
      if (!reminderWindow && localStorage.getItem('quorvel.pref.reminderWindow') === null) {
        localStorage.setItem('quorvel.pref.reminderWindow', 'off');
      }
    } catch {
      // about:blank and other opaque origins have no storage
    }
  }, options.reminderWindow === true);
  let closed = false;
  return {
    context,
    newPage: () => context.newPage(),
    close: async () => {
      if (closed) return;
      closed = true;
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Collects every content-security-policy violation of the pages in window.__cspViolations. */
export async function recordCspViolations(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__cspViolations?.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
}

/**
 * A notice of the toast stack by its text. The stack also reads the newest
 * notice into a hidden live region a moment later, so a page-wide getByText
 * can find the text twice once that moment has passed.
 */
export const toast = (page: Page, text: string | RegExp) => page.locator('.toast-stack .toast-text').filter({ hasText: text });
