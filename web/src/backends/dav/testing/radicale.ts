/**
 * Radicale for the Node unit tests: tests/fixtures/dav/radicale.sh over
 * plain http on a free loopback port, one throw-away user, a calendar and an
 * address book; started as a child process and stopped by its id.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { DavFetch } from '../davClient.ts';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '../../../../../tests/fixtures/dav/radicale.sh');

export const RADICALE_USER = 'jörg';
export const RADICALE_PASSWORD = 'pässwort:1';

export interface Radicale {
  origin: string;
  calendar: string;
  addressbook: string;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1', () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

export async function startRadicale(): Promise<Radicale> {
  const dir = mkdtempSync(join(tmpdir(), 'radicale-'));
  const port = await freePort();
  const made = spawnSync('sh', [SCRIPT, dir, String(port), RADICALE_USER, RADICALE_PASSWORD], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('radicale.sh: ' + made.stderr);
  const child: ChildProcess = spawn('radicale', ['--config', join(dir, 'config')], { stdio: 'ignore' });
  let exited = false;
  child.on('exit', () => (exited = true));
  for (let i = 0; i < 300 && !exited && !(await portOpen(port)); i++) await new Promise((r) => setTimeout(r, 100));
  if (exited || !(await portOpen(port))) throw new Error('Radicale did not start');
  const origin = 'http://127.0.0.1:' + port;
  const user = encodeURIComponent(RADICALE_USER);
  return {
    origin,
    calendar: `${origin}/${user}/kalender/`,
    addressbook: `${origin}/${user}/kontakte/`,
    stop: async () => {
      if (!exited) {
        const gone = new Promise<void>((resolve) => child.once('exit', () => resolve()));
        child.kill('SIGTERM');
        await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Node's fetch as the DAV transport: redirects handed back to the client, as on the desktop. */
export const nodeDavFetch: DavFetch = (url, init) => fetch(url, { ...init, redirect: 'manual' });

/** Basic credentials for requests the tests make themselves, as another program would. */
export function basicAuth(): string {
  return 'Basic ' + Buffer.from(`${RADICALE_USER}:${RADICALE_PASSWORD}`, 'utf8').toString('base64');
}
