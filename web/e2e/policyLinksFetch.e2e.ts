/**
 * The link, gateway and company-policy modules against the real program: the
 * modules run in this test process (jsdom) with the page's own transport
 * pointed at the bridge host, so every native call (read_policy_file, the
 * opener, the HTTP fetch facility) reaches the real dispatcher. The gateway
 * is a small fake on loopback, since no real one exists here.
 *
 * The modules are loaded by computed paths: type-checking them belongs to
 * the page's own project, not to this one.
 */
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer as createHttpServer, type Server } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { freePort, startBridge, type BridgeHost } from './harness.ts';

// A document for the page modules: jsdom's window, its storage and its event
// classes as the globals they use. (jsdom ships no type declarations here.)
interface DomLike {
  window: Record<string, unknown>;
}
const jsdomModule = 'jsdom';
const { JSDOM } = (await import(/* @vite-ignore */ jsdomModule)) as {
  JSDOM: new (html: string, options: { url: string }) => DomLike;
};
const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://localhost:3000/' });
for (const name of [
  'window', 'document', 'localStorage', 'sessionStorage', 'history', 'location', 'Event', 'CustomEvent',
  'MouseEvent', 'StorageEvent', 'Node', 'Element', 'HTMLElement', 'DocumentFragment', 'DOMParser', 'navigator',
]) {
  Object.defineProperty(globalThis, name, { value: dom.window[name], configurable: true, writable: true });
}

interface Transport {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

const bridge = vi.hoisted(() => ({ transport: null as Transport | null }));

vi.mock('../src/shell/transport.ts', async (importOriginal) => {
  const actual = (await importOriginal()) as Record<string, unknown>;
  const call = <T,>(command: string, args?: Record<string, unknown>) => {
    if (!bridge.transport) throw new Error('bridge transport not ready');
    return bridge.transport.invoke<T>(command, args);
  };
  return { ...actual, hostKind: () => 'bridge', isDesktop: () => true, invoke: call };
});

interface PolicyModule {
  refreshPolicy(addresses: string[], force?: boolean): Promise<void>;
  refreshPolicyNow(): Promise<void>;
  currentPolicy(): unknown;
  policySettled(): boolean;
  companySignatureFor(address: string): unknown;
}
interface LinksModule {
  openExternal(url: string): Promise<void>;
}
interface MailFrameModule {
  interceptMailLinks(doc: Document): () => void;
}
interface GatewayModule {
  desktopFetch(url: string, init?: RequestInit & { connectTimeout?: number }): Promise<Response>;
}

const load = <T,>(path: string): Promise<T> => import(/* @vite-ignore */ path) as Promise<T>;

let host: BridgeHost;
let programData: string;
let policyFile: string;
let gateway: Server;
let gatewayOrigin: string;
const gatewayAnswers = new Map<string, { status: number; body: string }>();
const gatewayRequests: string[] = [];

async function opened(): Promise<string[]> {
  return bridge.transport!.invoke<string[]>('__opened');
}

beforeAll(async () => {
  programData = await mkdtemp(join(tmpdir(), 'quorvel-programdata-'));
  policyFile = join(programData, 'quorvel', 'richtlinie.json');
  host = await startBridge({ env: { QUORVEL_PROGRAMDATA: programData } });
  const actual = await vi.importActual<{
    createTransport(env: Record<string, unknown>): Transport;
  }>('../src/shell/transport.ts');
  bridge.transport = actual.createTransport({
    location: { protocol: 'http:', hostname: '127.0.0.1', pathname: '/', search: '', hash: '#token=' + host.token },
    replaceUrl: () => undefined,
    storage: undefined,
    fetch: (url: string, init: RequestInit) => fetch(host.origin + url, init),
    openEventStream: () => undefined,
    global: {},
  });

  gateway = createHttpServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    const domain = url.searchParams.get('domain') ?? '';
    gatewayRequests.push(`${request.method} ${url.pathname} ${domain}`);
    const answer = gatewayAnswers.get(domain) ?? { status: 200, body: JSON.stringify({ domain, policy: null }) };
    response.writeHead(answer.status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    response.end(answer.body);
  });
  const port = await freePort();
  await new Promise<void>((resolve) => gateway.listen(port, '127.0.0.1', resolve));
  gatewayOrigin = `http://127.0.0.1:${port}`;
  vi.stubEnv('VITE_QUORVEL_GATEWAY_URL', gatewayOrigin + '/');
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await new Promise<void>((resolve) => (gateway ? gateway.close(() => resolve()) : resolve()));
  await host?.stop();
  await rm(programData, { recursive: true, force: true });
});

beforeEach(() => {
  localStorage.clear();
  gatewayAnswers.clear();
  gatewayRequests.length = 0;
  vi.resetModules();
});

async function writePolicy(bytes: Buffer | string): Promise<void> {
  await mkdir(join(programData, 'quorvel'), { recursive: true });
  await writeFile(policyFile, bytes);
}

describe('the company policy from the machine and the gateway', () => {
  it('reads the policy file through the program, keeps it while unreadable, drops it when removed', async () => {
    const policy = await load<PolicyModule>('../src/core/companyPolicy.ts');
    const utf16 = Buffer.concat([
      Buffer.from([0xff, 0xfe]),
      Buffer.from(JSON.stringify({ name: 'Müller AG', ai: 'nein', signature: '<p>Grüße</p><script>x()</script>' }), 'utf16le'),
    ]);
    await writePolicy(utf16);
    await policy.refreshPolicy([]);
    expect(policy.policySettled()).toBe(true);
    expect(policy.currentPolicy()).toEqual({ name: 'Müller AG', ai: false, signature: { html: '<p>Grüße</p>' } });

    await writePolicy(Buffer.from([0x7b, 0xe4, 0x7d])); // not UTF-8: the program refuses it
    await policy.refreshPolicyNow();
    expect(policy.currentPolicy()).toMatchObject({ name: 'Müller AG', ai: false });

    await writePolicy(Buffer.alloc(65_537, 0x20)); // too large
    await policy.refreshPolicyNow();
    expect(policy.currentPolicy()).toMatchObject({ ai: false });

    await rm(policyFile);
    await policy.refreshPolicyNow();
    expect(policy.currentPolicy()).toBeNull();
  });

  it('merges the domain policies of the gateway with the file, and keeps them through a failing gateway', async () => {
    await writePolicy('\uFEFF{"policy":{"marketing":"aus","aiProviders":"openai, anthropic"}}');
    gatewayAnswers.set('firma.example', {
      status: 200,
      body: JSON.stringify({ domain: 'firma.example', policy: { name: 'Firma', aiProviders: ['anthropic', 'mistral'], signature: { html: '<b>Firma</b>', enforced: 'ja' } } }),
    });
    const policy = await load<PolicyModule>('../src/core/companyPolicy.ts');
    await Promise.all([
      policy.refreshPolicy(['Anna <anna@Firma.example>']),
      policy.refreshPolicy(['bob@firma.example']),
    ]);
    expect(gatewayRequests).toEqual(['GET /v1/policy firma.example']);
    expect(policy.currentPolicy()).toEqual({
      name: 'Firma',
      marketing: false,
      aiProviders: ['anthropic'],
      signature: { html: '<b>Firma</b>', enforced: true },
    });
    expect(policy.companySignatureFor('x@vertrieb.firma.example')).toEqual({ html: '<b>Firma</b>', enforced: true });

    gatewayAnswers.set('firma.example', { status: 503, body: '{}' });
    await policy.refreshPolicyNow();
    gatewayAnswers.set('firma.example', { status: 200, body: '{"policy": {' });
    await policy.refreshPolicyNow();
    expect(gatewayRequests).toHaveLength(3);
    expect(policy.currentPolicy()).toMatchObject({ name: 'Firma', aiProviders: ['anthropic'] });
    await rm(policyFile);
  });
});

describe('links leaving the program', () => {
  it('opens web and phone addresses with the system opener, cleaned in mail bodies', async () => {
    const links = await load<LinksModule>('../src/ui/links.ts');
    const frame = await load<MailFrameModule>('../src/mail/reader/MailBodyFrame.tsx');
    const before = (await opened()).length;
    await links.openExternal('https://firma.example/hilfe');

    document.body.innerHTML = [
      '<a id="web" href="https://shop.example/angebot?utm_source=nl&id=3&fbclid=x">Angebot</a>',
      '<a id="tel" href="tel:+49 (30) 123-45">Anruf</a>',
      '<a id="js" href="javascript:alert(1)">x</a>',
    ].join('');
    const stop = frame.interceptMailLinks(document);
    for (const id of ['web', 'tel', 'js']) {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
      document.getElementById(id)!.dispatchEvent(event);
      expect(event.defaultPrevented, id).toBe(true);
    }
    stop();
    await vi.waitFor(async () =>
      expect((await opened()).slice(before)).toEqual([
        'https://firma.example/hilfe',
        'https://shop.example/angebot?id=3',
        'tel:+493012345',
      ]),
    );
  });
});

describe('desktopFetch through the program', () => {
  it('is refused for http before any connection', async () => {
    const { desktopFetch } = await load<GatewayModule>('../src/core/gateway.ts');
    await expect(desktopFetch(gatewayOrigin + '/v1/policy?domain=x')).rejects.toThrow('Adresse nicht erlaubt: nur https');
    expect(gatewayRequests).toEqual([]);
  });

  it('verifies the server certificate', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'quorvel-tls-'));
    const server = await (async () => {
      const key = join(dir, 'key.pem');
      const cert = join(dir, 'cert.pem');
      execFileSync('openssl', [
        'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
        '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert,
      ], { stdio: 'ignore' });
      const tls = createHttpsServer({ key: await readFile(key), cert: await readFile(cert) }, (_request, response) => {
        response.end('nie');
      });
      const port = await freePort();
      await new Promise<void>((resolve) => tls.listen(port, '127.0.0.1', resolve));
      return { tls, port };
    })();
    try {
      const { desktopFetch } = await load<GatewayModule>('../src/core/gateway.ts');
      // A certificate that no trusted authority signed: the program refuses the answer.
      await expect(desktopFetch(`https://127.0.0.1:${server.port}/`, { connectTimeout: 5000 })).rejects.toThrow(
        /^HTTP-Abruf fehlgeschlagen: SSL/,
      );
      const closedPort = await freePort();
      await expect(desktopFetch(`https://127.0.0.1:${closedPort}/`, { connectTimeout: 5000 })).rejects.toThrow(
        /HTTP-Abruf fehlgeschlagen/,
      );
    } finally {
      await new Promise<void>((resolve) => server.tls.close(() => resolve()));
      await rm(dir, { recursive: true, force: true });
    }
  });
});
