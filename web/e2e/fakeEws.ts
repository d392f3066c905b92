/**
 * A fake Exchange server on loopback for the end-to-end tests: Autodiscover
 * (JSON and POX) and the EWS endpoint over https with a per-run test CA
 * (names of the test domain and 127.0.0.1), and one more listener with a
 * self-signed certificate. The endpoint asks for a sign-in by the scheme a
 * test chooses ("NTLM", "Negotiate, NTLM", "Negotiate" or Basic); NTLM is
 * checked by a real acceptor (tests/fixtures/ews/ntlm_acceptor.py, Debian's
 * gss-ntlmssp) with one context per TLS connection. SOAP answers are the
 * documented wire format: GetFolder with ServerVersionInfo, and faults;
 * with a `FakeMailbox` set, that mailbox answers every signed-in request.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import type { AddressInfo, Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { FakeMailbox } from '../src/backends/ews/testing/fakeMailbox.ts';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ACCEPTOR = join(REPO, 'tests/fixtures/ews/ntlm_acceptor.py');
const INVOKE = join(REPO, 'build/quorvel-invoke');

/** Whether the program's `ews_http` is the real proxy: it refuses a method other than POST and GET by name. */
export function nativeProxyPresent(): boolean {
  const run = spawnSync(INVOKE, ['ews_http', JSON.stringify({ request: { url: 'https://x.invalid/', method: 'PUT' } })], { encoding: 'utf8' });
  return (run.stderr ?? '').includes('Methode nicht erlaubt');
}

export const EWS_DOMAIN = 'ews.quorvel.test';
export const EWS_ADDRESS = 'anna@' + EWS_DOMAIN;
export const EWS_HOSTS = ['autodiscover.' + EWS_DOMAIN, 'mail.' + EWS_DOMAIN, EWS_DOMAIN];
export const EWS_PASSWORD = 'geheim-ews';
export const EWS_NTLM_DOMAIN = 'FIRMA';

export type AuthMode = 'NTLM' | 'Negotiate, NTLM' | 'Negotiate' | 'Basic';

export interface SignIn {
  connection: number;
  scheme: string;
  user?: string;
  error?: string;
}

export interface FakeEws {
  dir: string;
  caFile: string;
  port: number;
  selfSignedPort: number;
  /** SHA-256 of the self-signed certificate as openssl prints it (colon form). */
  selfSignedFingerprint: string;
  auth: AuthMode;
  /** Every sign-in leg the endpoint saw. */
  signIns: SignIn[];
  /** Requests to the EWS endpoint (method and connection). */
  requests: { connection: number; authorization: string }[];
  /** Answers further EWS requests only when this resolves (to test waiting). */
  hold?: Promise<void>;
  /** When set, a stateful mailbox answers the signed-in SOAP requests. */
  mailbox?: FakeMailbox;
  close(): Promise<void>;
}

function openssl(args: string[], cwd: string): string {
  const run = spawnSync('openssl', args, { cwd, encoding: 'utf8' });
  if (run.status !== 0) throw new Error('openssl ' + args.join(' ') + ': ' + run.stderr);
  return run.stdout;
}

async function makeCertificates(dir: string) {
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quorvel EWS Test CA', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=' + EWS_DOMAIN, '-keyout', 'server.key', '-out', 'server.csr'], dir);
  await writeFile(join(dir, 'ext.cnf'), `subjectAltName=${EWS_HOSTS.map((h) => 'DNS:' + h).join(',')},IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n`);
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', 'ext.cnf', '-out', 'server.pem'], dir);
  openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=' + EWS_DOMAIN, '-keyout', 'rogue.key', '-out', 'rogue.pem',
    '-addext', `subjectAltName=${EWS_HOSTS.map((h) => 'DNS:' + h).join(',')},IP:127.0.0.1`], dir);
  const printed = openssl(['x509', '-in', 'rogue.pem', '-noout', '-fingerprint', '-sha256'], dir);
  return printed.trim().split('=')[1]!;
}

/** The acceptor helper: one JSON line in, one out, in order. */
function startAcceptor(userFile: string) {
  const child: ChildProcess = spawn('/usr/bin/python3', [ACCEPTOR], {
    env: { ...process.env, NTLM_USER_FILE: userFile, NETBIOS_DOMAIN_NAME: EWS_NTLM_DOMAIN, NETBIOS_COMPUTER_NAME: 'EXCHANGE' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting: ((line: string) => void)[] = [];
  createInterface({ input: child.stdout! }).on('line', (line) => waiting.shift()?.(line));
  return {
    ask(conn: number, token: string): Promise<{ token?: string; user?: string; error?: string }> {
      return new Promise((resolve) => {
        waiting.push((line) => resolve(JSON.parse(line) as { token?: string; user?: string; error?: string }));
        child.stdin!.write(JSON.stringify({ conn: String(conn), token }) + '\n');
      });
    },
    stop: () => child.kill('SIGTERM'),
  };
}

const SOAP_OK = (build: number) =>
  '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">' +
  `<s:Header><h:ServerVersionInfo MajorVersion="15" MinorVersion="2" MajorBuildNumber="${build}" MinorBuildNumber="1" xmlns:h="http://schemas.microsoft.com/exchange/services/2006/types"/></s:Header>` +
  '<s:Body><m:GetFolderResponse xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages" xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types">' +
  '<m:ResponseMessages><m:GetFolderResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>' +
  '<m:Folders><t:Folder><t:FolderId Id="AAMk-inbox" ChangeKey="AQ"/></t:Folder></m:Folders></m:GetFolderResponseMessage></m:ResponseMessages>' +
  '</m:GetFolderResponse></s:Body></s:Envelope>';

export async function startFakeEws(options: { jsonUrl?: (host: string) => string | undefined } = {}): Promise<FakeEws> {
  const dir = await mkdtemp(join(tmpdir(), 'quorvel-ews-'));
  const selfSignedFingerprint = await makeCertificates(dir);
  const userFile = join(dir, 'ntlm-users');
  await writeFile(userFile, `${EWS_NTLM_DOMAIN}:anna:${EWS_PASSWORD}\n`);
  const acceptor = startAcceptor(userFile);
  let nextConnection = 0;
  const connectionOf = new WeakMap<Socket, number>();

  const fake: FakeEws = {
    dir,
    caFile: join(dir, 'ca.pem'),
    port: 0,
    selfSignedPort: 0,
    selfSignedFingerprint,
    auth: 'NTLM',
    signIns: [],
    requests: [],
    close: async () => undefined,
  };

  const handler = (req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      void (async () => {
        const socket = req.socket;
        if (!connectionOf.has(socket)) connectionOf.set(socket, ++nextConnection);
        const connection = connectionOf.get(socket)!;
        const url = new URL(req.url ?? '/', 'https://' + (req.headers.host ?? 'x'));
        const host = url.hostname;
        const path = url.pathname.toLowerCase();
        if (path.startsWith('/autodiscover/autodiscover.json/')) {
          const found = options.jsonUrl?.(host);
          if (found) {
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.end(JSON.stringify({ Protocol: 'EWS', Url: found }));
          } else {
            res.writeHead(404, { 'Content-Type': 'text/html' });
            res.end('<!DOCTYPE html><html><body>404</body></html>');
          }
          return;
        }
        if (path !== '/ews/exchange.asmx') {
          res.writeHead(404, { 'Content-Type': 'text/html' });
          res.end('<!DOCTYPE html><html><body>404</body></html>');
          return;
        }
        const authorization = String(req.headers.authorization ?? '');
        fake.requests.push({ connection, authorization: authorization.split(' ')[0] ?? '' });
        if (fake.hold) await fake.hold;
        const signedIn = (socket as Socket & { ewsUser?: string }).ewsUser;
        if (!signedIn) {
          if (fake.auth === 'Basic' && authorization.startsWith('Basic ')) {
            const [user, password] = Buffer.from(authorization.slice(6), 'base64').toString('utf8').split(':');
            fake.signIns.push({ connection, scheme: 'Basic', user });
            if (password === EWS_PASSWORD) return answerSoap();
          } else if (fake.auth.includes('NTLM') && authorization.startsWith('NTLM ')) {
            const reply = await acceptor.ask(connection, authorization.slice(5));
            if (reply.token) {
              fake.signIns.push({ connection, scheme: 'NTLM-negotiate' });
              res.writeHead(401, { 'WWW-Authenticate': 'NTLM ' + reply.token, 'Content-Length': '0' });
              res.end();
              return;
            }
            fake.signIns.push({ connection, scheme: 'NTLM', ...(reply.user ? { user: reply.user } : { error: reply.error ?? '' }) });
            if (reply.user) {
              (socket as Socket & { ewsUser?: string }).ewsUser = reply.user;
              return answerSoap();
            }
          }
          const offer = fake.auth === 'Basic' ? 'Basic realm="Quorvel-Test"' : fake.auth;
          res.writeHead(401, { 'WWW-Authenticate': offer, 'Content-Length': '0' });
          res.end();
          return;
        }
        answerSoap();
      })();
    });
    function answerSoap() {
      const body = Buffer.concat(chunks).toString('utf8');
      const answer = fake.mailbox && body.trim() !== '' ? fake.mailbox.handle(body) : SOAP_OK(1748);
      res.writeHead(answer.includes('<s:Fault>') ? 500 : 200, { 'Content-Type': 'text/xml; charset=utf-8' });
      res.end(answer);
    }
  };

  const trusted: Server = createServer({ cert: readFileSync(join(dir, 'server.pem')), key: readFileSync(join(dir, 'server.key')) }, handler);
  const rogue: Server = createServer({ cert: readFileSync(join(dir, 'rogue.pem')), key: readFileSync(join(dir, 'rogue.key')) }, handler);
  for (const server of [trusted, rogue]) {
    server.keepAliveTimeout = 30_000;
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  }
  fake.port = (trusted.address() as AddressInfo).port;
  fake.selfSignedPort = (rogue.address() as AddressInfo).port;
  fake.close = async () => {
    acceptor.stop();
    for (const server of [trusted, rogue]) {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    }
    await rm(dir, { recursive: true, force: true });
  };
  return fake;
}
