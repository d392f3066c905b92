/**
 * The fake Gmail API and Google OAuth endpoints (Request -> Response
 * handlers under src/backends/gmail/testing) served over https on loopback,
 * with a throw-away test CA made by the mail fixture's "pki" step, and a
 * fetch that trusts exactly that CA, as the desktop's HTTP facility does
 * with SSL_CERT_FILE.
 */
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer, request, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A plain path computation: the jsdom environment of some tests replaces URL.
const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export interface TestPki {
  dir: string;
  ca: Buffer;
  cert: Buffer;
  key: Buffer;
  remove(): Promise<void>;
}

export async function makePki(): Promise<TestPki> {
  const dir = await mkdtemp(join(tmpdir(), 'quorvel-google-'));
  const pki = join(dir, 'pki');
  const made = spawnSync('bash', [join(REPO, 'tests/fixtures/mail/dovecot.sh'), 'pki', pki], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('pki: ' + made.stderr);
  return {
    dir,
    ca: readFileSync(join(pki, 'ca.pem')),
    cert: readFileSync(join(pki, 'server.pem')),
    key: readFileSync(join(pki, 'server.key')),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

export interface ServedFake {
  root: string;
  close(): Promise<void>;
}

/** Serves one handler on https://127.0.0.1:<free port>. */
export async function serveFake(pki: TestPki, handle: (request: Request) => Promise<Response>): Promise<ServedFake> {
  const server: Server = createServer({ cert: pki.cert, key: pki.key }, (req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      void (async () => {
        const headers = new Headers();
        for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers.set(name, value);
        const body = chunks.length > 0 && req.method !== 'GET' && req.method !== 'HEAD' ? Buffer.concat(chunks) : undefined;
        const answer = await handle(new Request('https://' + (req.headers.host ?? '127.0.0.1') + req.url, { method: req.method!, headers, body: body ?? null }));
        const out = Buffer.from(await answer.arrayBuffer());
        res.writeHead(answer.status, Object.fromEntries(answer.headers));
        res.end(out);
      })().catch((err: unknown) => {
        res.writeHead(500);
        res.end(String(err));
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { root: 'https://127.0.0.1:' + port, close: () => new Promise<void>((resolve) => server.close(() => resolve())) };
}

/** A fetch over node:https that trusts only the test CA. */
export function caFetch(pki: TestPki) {
  return (url: string, init: RequestInit = {}): Promise<Response> =>
    new Promise((resolve, reject) => {
      const headers = new Headers(init.headers);
      const body = typeof init.body === 'string' ? Buffer.from(init.body) : undefined;
      if (body) headers.set('content-length', String(body.length));
      const req = request(url, { method: init.method ?? 'GET', headers: Object.fromEntries(headers), ca: pki.ca }, (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (chunk: Buffer) => chunks.push(chunk));
        res.on('end', () => {
          const answerHeaders = new Headers();
          for (const [name, value] of Object.entries(res.headers)) if (typeof value === 'string') answerHeaders.set(name, value);
          const status = res.statusCode ?? 500;
          const nullBody = status === 204 || status === 304;
          resolve(new Response(nullBody ? null : Buffer.concat(chunks), { status, headers: answerHeaders }));
        });
      });
      req.on('error', reject);
      req.end(body);
    });
}
