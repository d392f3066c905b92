/**
 * The page as the web build, for end-to-end tests of what only the web
 * build does (service worker, Web Push): one loopback origin that serves a
 * fresh `vite build` of the page and, under paths the test chooses, its fake
 * services. The build takes its configuration from VITE_QUORVEL_* variables
 * at build time, so the server listens first and the page is built for its
 * address (the gateway on the same origin needs no cross-origin rules).
 * The build goes to a temporary folder that `close` removes. Outside hosts
 * (Microsoft's sign-in, Graph) keep their addresses; `forwardToFake` answers
 * Chromium's routed requests to them from a fake.
 */
import { existsSync, statSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Route } from 'playwright-core';

const WEB = fileURLToPath(new URL('..', import.meta.url));

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.bcmap': 'application/octet-stream',
};

/** The content security policy of the application configuration, without the deployment's placeholders. */
async function contentSecurityPolicy(): Promise<string> {
  const config = JSON.parse(await readFile(join(WEB, '..', 'config', 'app.json'), 'utf8')) as { security: { csp: [string, string][] } };
  return config.security.csp.map(([name, value]) => `${name} ${value.replace(/\{\w+\}/g, '').trim()}`).join('; ');
}

/** A handler of the fake services: an answer, or undefined when the path is not theirs. */
export type SiteRoutes = (request: Request) => Promise<Response | undefined> | Response | undefined;

export interface WebSite {
  /** http://127.0.0.1:PORT */
  origin: string;
  close(): Promise<void>;
}

function toRequest(req: IncomingMessage, origin: string, body: Buffer): Request {
  const headers = new Headers();
  for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers.set(name, value);
  const hasBody = req.method !== 'GET' && req.method !== 'HEAD';
  return new Request(origin + (req.url ?? '/'), { method: req.method ?? 'GET', headers, body: hasBody ? new Uint8Array(body) : null });
}

async function send(res: ServerResponse, answer: Response): Promise<void> {
  const bytes = Buffer.from(await answer.arrayBuffer());
  res.writeHead(answer.status, Object.fromEntries(answer.headers));
  res.end(bytes);
}

/**
 * Builds the page with the given build variables (a function of the site's
 * own origin) and serves it with the fake services' routes in front.
 */
export async function serveWebBuild(env: (origin: string) => Record<string, string>, routes: SiteRoutes): Promise<WebSite> {
  const outDir = await mkdtemp(join(tmpdir(), 'quorvel-webbuild-'));
  const csp = await contentSecurityPolicy();
  let origin = '';
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      void (async () => {
        const request = toRequest(req, origin, Buffer.concat(chunks));
        const answer = await routes(request);
        if (answer) return send(res, answer);
        if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, new Response(null, { status: 405 }));
        // Files of the build; every other path is the page itself (the app routes by path).
        const path = decodeURIComponent(new URL(request.url).pathname);
        const file = normalize(join(outDir, path));
        const found = file.startsWith(outDir + sep) && existsSync(file) && statSync(file).isFile() ? file : join(outDir, 'index.html');
        const type = TYPES[extname(found)] ?? 'application/octet-stream';
        const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-cache' };
        if (type.startsWith('text/html')) headers['Content-Security-Policy'] = csp;
        return send(res, new Response(await readFile(found), { headers }));
      })().catch((err: unknown) => {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end(String(err));
      });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const close = async () => {
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
    await rm(outDir, { recursive: true, force: true });
  };
  try {
    await buildPage(outDir, env(origin));
  } catch (err) {
    await close();
    throw err;
  }
  return { origin, close };
}

/**
 * `vite build` of the page into outDir, as the release build: vite reads
 * VITE_* variables from the process environment (only the given ones are
 * set while it builds) and makes a production build only when NODE_ENV
 * says so, which the test runner has set to "test".
 */
async function buildPage(outDir: string, env: Record<string, string>): Promise<void> {
  const wanted: Record<string, string> = { ...env, NODE_ENV: 'production' };
  const names = new Set([...Object.keys(process.env).filter((name) => name.startsWith('VITE_')), ...Object.keys(wanted)]);
  const saved = Object.fromEntries([...names].map((name) => [name, process.env[name]]));
  for (const name of names) delete process.env[name];
  Object.assign(process.env, wanted);
  try {
    const { build } = await import('vite');
    await build({
      root: WEB,
      configFile: join(WEB, 'vite.config.ts'),
      mode: 'production',
      logLevel: 'error',
      build: { outDir, emptyOutDir: true, reportCompressedSize: false },
    });
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

/** Hands a request Chromium makes to an outside host (Microsoft's, say) to the fake that plays it, answering CORS preflights itself. */
export async function forwardToFake(route: Route, handle: (request: Request) => Promise<Response>): Promise<void> {
  const request = route.request();
  const headers = request.headers();
  if (request.method() === 'OPTIONS') {
    await route.fulfill({
      status: 204,
      headers: {
        'Access-Control-Allow-Origin': headers.origin ?? '*',
        'Access-Control-Allow-Methods': headers['access-control-request-method'] ?? 'GET',
        'Access-Control-Allow-Headers': headers['access-control-request-headers'] ?? '',
      },
    });
    return;
  }
  const body = request.postDataBuffer();
  const answer = await handle(new Request(request.url(), { method: request.method(), headers, body: body && request.method() !== 'GET' ? new Uint8Array(body) : null }));
  await route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: Buffer.from(await answer.arrayBuffer()) });
}
