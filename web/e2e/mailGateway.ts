/**
 * A small test gateway on loopback with the gateway's Sieve and folder-rights
 * routes (sieveget, sieveput, sharing, getacl, setacl, listrights) in front of
 * the project's Dovecot fixture. It speaks ManageSieve (RFC 5804, STARTTLS
 * and AUTHENTICATE PLAIN) and IMAP ACL (RFC 4314) with the credentials of the
 * X-Mail-Account header, one fresh connection per call, and answers with the
 * statuses and German texts the front end relies on. It only ever connects to
 * 127.0.0.1. Used by the Node end-to-end tests and, over CORS, by the page.
 */
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { Socket } from 'node:net';
import { connect as tlsConnect, type TLSSocket } from 'node:tls';
import { Buffer } from 'node:buffer';
import { RemoteGateway, type MailCredentials } from '../src/backends/imap/transports.ts';

export const TEXT_NO_ACL = 'Ihr Mail-Server bietet keine Ordnerfreigaben (IMAP ACL) an';
export const TEXT_ACL_REFUSED =
  'Der Mail-Server hat die Freigabe abgelehnt – Name der Person bzw. Ihre Rechte an diesem Ordner prüfen';
export const TEXT_BAD_IDENTIFIER = 'Ungültige Person oder Gruppe';
export const TEXT_BAD_RIGHTS = 'Ungültige Rechte';

export interface MailGatewayOptions {
  ca: Buffer;
  sievePort: number;
  /** Answer every ACL route with 501, as for a server without ACL. */
  noAcl?: boolean;
  /** Refuse every setacl with 403, as a server does that will not take the change. */
  refuseSetacl?: boolean;
}

export interface MailGateway {
  url: string;
  /** Every call: route and body. */
  received: { route: string; body: Record<string, unknown> }[];
  options: MailGatewayOptions;
  /** Runs once before the next sieveput compares the hash (tests make a change meanwhile). */
  beforePut?: () => Promise<void>;
  /** Writes a script straight through ManageSieve, as another program would. */
  putScript(who: Account, name: string, script: string): Promise<void>;
  close(): Promise<void>;
}

class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface Account {
  user: string;
  pass: string;
  imap: { host: string; port: number };
}

/** Line and literal reader over one socket. */
class Wire {
  private buffer = Buffer.alloc(0);
  private waiting: (() => void) | undefined;
  private ended = false;

  constructor(public socket: Socket | TLSSocket) {
    this.attach(socket);
  }

  attach(socket: Socket | TLSSocket): void {
    this.socket = socket;
    socket.on('data', (chunk: Buffer) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.waiting?.();
    });
    socket.on('close', () => {
      this.ended = true;
      this.waiting?.();
    });
    socket.on('error', () => undefined);
  }

  private async more(): Promise<void> {
    if (this.ended) throw new Error('connection closed');
    await new Promise<void>((resolve) => (this.waiting = resolve));
  }

  /** One response line with its literals inlined as JS strings ({n}\r\n<bytes> becomes a quoted string). */
  async line(): Promise<string> {
    let text = '';
    for (;;) {
      const at = this.buffer.indexOf('\r\n');
      if (at < 0) {
        await this.more();
        continue;
      }
      const part = this.buffer.subarray(0, at).toString('utf8');
      const literal = /\{(\d+)\+?\}$/.exec(part);
      if (!literal) {
        this.buffer = this.buffer.subarray(at + 2);
        return text + part;
      }
      const size = Number(literal[1]);
      while (this.buffer.length < at + 2 + size) await this.more();
      const value = this.buffer.subarray(at + 2, at + 2 + size).toString('utf8');
      this.buffer = this.buffer.subarray(at + 2 + size);
      text += part.slice(0, literal.index) + JSON.stringify(value);
    }
  }

  write(text: string): void {
    this.socket.write(text);
  }
}

/** Quoted strings and atoms of one response line. */
function words(line: string): string[] {
  const out: string[] = [];
  const re = /"((?:[^"\\]|\\.)*)"|([^\s()"]+)/g;
  let match: RegExpExecArray | null;
  while ((match = re.exec(line))) out.push(match[1] !== undefined ? match[1].replace(/\\(.)/g, '$1') : match[2]!);
  return out;
}

const quote = (text: string) => '"' + text.replace(/[\\"]/g, (c) => '\\' + c) + '"';

class Imap {
  private tag = 0;
  capabilities: string[] = [];
  private constructor(private readonly wire: Wire) {}

  static async open(account: Account, ca: Buffer): Promise<Imap> {
    if (account.imap.host !== '127.0.0.1' && account.imap.host !== 'localhost') throw new HttpError(400, 'Nur Loopback');
    const socket = await new Promise<TLSSocket>((resolve, reject) => {
      const s = tlsConnect({ host: '127.0.0.1', port: account.imap.port, ca, servername: 'imap.test' }, () => resolve(s));
      s.once('error', reject);
    });
    const imap = new Imap(new Wire(socket));
    await imap.wire.line();
    await imap.run(`LOGIN ${quote(account.user)} ${quote(account.pass)}`);
    const caps = await imap.run('CAPABILITY');
    imap.capabilities = words(caps.find((l) => l.startsWith('* CAPABILITY')) ?? '').slice(2).map((c) => c.toUpperCase());
    return imap;
  }

  /** Untagged lines of a command that ended OK; NO and BAD throw with the server's text. */
  async run(command: string): Promise<string[]> {
    const tag = 'g' + ++this.tag;
    this.wire.write(`${tag} ${command}\r\n`);
    const lines: string[] = [];
    for (;;) {
      const line = await this.wire.line();
      if (line.startsWith(tag + ' ')) {
        if (line.startsWith(tag + ' OK')) return lines;
        throw new Error(line.slice(tag.length + 1));
      }
      lines.push(line);
    }
  }

  close(): void {
    this.wire.write('z LOGOUT\r\n');
    this.wire.socket.end();
  }
}

class ManageSieve {
  extensions: string[] = [];
  private constructor(private readonly wire: Wire) {}

  private async response(): Promise<{ lines: string[]; ok: boolean; text: string }> {
    const lines: string[] = [];
    for (;;) {
      const line = await this.wire.line();
      const status = /^(OK|NO|BYE)\b(.*)$/i.exec(line);
      if (status) return { lines, ok: status[1]!.toUpperCase() === 'OK', text: status[2]!.trim() };
      lines.push(line);
    }
  }

  private readCapabilities(lines: string[]): void {
    const sieve = lines.map(words).find((w) => w[0]?.toUpperCase() === 'SIEVE');
    if (sieve) this.extensions = (sieve[1] ?? '').toLowerCase().split(/\s+/).filter(Boolean);
  }

  static async open(account: Account, options: MailGatewayOptions): Promise<ManageSieve> {
    const socket = await new Promise<Socket>((resolve, reject) => {
      const s = new Socket();
      s.once('error', reject);
      s.connect(options.sievePort, '127.0.0.1', () => resolve(s));
    });
    const wire = new Wire(socket);
    const sieve = new ManageSieve(wire);
    await sieve.response();
    wire.write('STARTTLS\r\n');
    if (!(await sieve.response()).ok) throw new Error('STARTTLS refused');
    socket.removeAllListeners('data');
    const tls = await new Promise<TLSSocket>((resolve, reject) => {
      const s = tlsConnect({ socket, ca: options.ca, servername: 'imap.test' }, () => resolve(s));
      s.once('error', reject);
    });
    wire.attach(tls);
    sieve.readCapabilities((await sieve.response()).lines);
    const plain = Buffer.from(`\0${account.user}\0${account.pass}`).toString('base64');
    wire.write(`AUTHENTICATE "PLAIN" "${plain}"\r\n`);
    const auth = await sieve.response();
    if (!auth.ok) throw new HttpError(401, 'Anmeldung fehlgeschlagen');
    return sieve;
  }

  async command(text: string): Promise<string[]> {
    this.wire.write(text + '\r\n');
    const answer = await this.response();
    if (!answer.ok) throw new HttpError(400, answer.text.replace(/^\([^)]*\)\s*/, '').replace(/^"|"$/g, '') || 'Sieve-Fehler');
    return answer.lines;
  }

  async scripts(): Promise<{ names: string[]; active: string | null }> {
    const lines = await this.command('LISTSCRIPTS');
    const names: string[] = [];
    let active: string | null = null;
    for (const line of lines) {
      const [name, flag] = words(line);
      if (name === undefined) continue;
      names.push(name);
      if (flag?.toUpperCase() === 'ACTIVE') active = name;
    }
    return { names, active };
  }

  async get(name: string): Promise<{ name: string; script: string; hash: string }> {
    const lines = await this.command(`GETSCRIPT ${quote(name)}`);
    const script = lines.length > 0 ? (JSON.parse(lines[0]!) as string) : '';
    return { name, script, hash: createHash('sha256').update(script, 'utf8').digest('hex') };
  }

  close(): void {
    this.wire.write('LOGOUT\r\n');
    this.wire.socket.end();
  }
}

function account(request: IncomingMessage): Account {
  const header = request.headers['x-mail-account'];
  if (typeof header !== 'string') throw new HttpError(401, 'Kein Konto');
  const value = JSON.parse(Buffer.from(header, 'base64').toString('utf8')) as Account;
  if (typeof value.user !== 'string' || typeof value.pass !== 'string' || !value.imap) throw new HttpError(400, 'Konto unvollständig');
  return value;
}

async function withSieve<T>(who: Account, options: MailGatewayOptions, work: (sieve: ManageSieve) => Promise<T>): Promise<T> {
  let sieve: ManageSieve;
  try {
    sieve = await ManageSieve.open(who, options);
  } catch (err) {
    if (err instanceof HttpError) throw err;
    throw new HttpError(501, 'Kein ManageSieve');
  }
  try {
    if (!sieve.extensions.includes('vacation')) throw new HttpError(501, 'Kein Sieve-Urlaub');
    return await work(sieve);
  } finally {
    sieve.close();
  }
}

async function readBase(sieve: ManageSieve) {
  const { names, active } = await sieve.scripts();
  const activeScript = active !== null ? await sieve.get(active) : null;
  const base = activeScript ?? (names.includes('quorvel') ? await sieve.get('quorvel') : null);
  return { names, activeScript, base };
}

async function withImap<T>(who: Account, options: MailGatewayOptions, work: (imap: Imap) => Promise<T>): Promise<T> {
  const imap = await Imap.open(who, options.ca);
  try {
    if (options.noAcl || !imap.capabilities.includes('ACL')) throw new HttpError(501, TEXT_NO_ACL);
    return await work(imap);
  } finally {
    imap.close();
  }
}

// eslint-disable-next-line no-control-regex
const BAD_IDENTIFIER = /[\u0000-\u001f\u007f"\\]/;

async function route(gateway: MailGateway, name: string, body: Record<string, unknown>, who: Account): Promise<unknown> {
  const options = gateway.options;
  const path = typeof body.path === 'string' ? body.path : '';
  switch (name) {
    case 'sieveget':
      return withSieve(who, options, async (sieve) => {
        const { names, activeScript, base } = await readBase(sieve);
        return { extensions: sieve.extensions, scripts: names, active: activeScript, base };
      });
    case 'sieveput':
      return withSieve(who, options, async (sieve) => {
        const hook = gateway.beforePut;
        gateway.beforePut = undefined;
        await hook?.();
        const now = await readBase(sieve);
        const expected = typeof body.expected === 'string' ? body.expected : '';
        if ((now.base?.hash ?? '') !== expected) throw new HttpError(409, 'Die Filterregeln wurden inzwischen geändert');
        const target = now.base?.name ?? 'quorvel';
        if (body.name !== target) throw new HttpError(400, 'Nur das aktive Skript darf geschrieben werden');
        const script = String(body.script ?? '');
        await sieve.command(`PUTSCRIPT ${quote(target)} {${Buffer.byteLength(script)}+}\r\n${script}`);
        if (now.activeScript === null) await sieve.command(`SETACTIVE ${quote(target)}`);
        return { ok: true };
      });
    case 'sharing':
      return withImap(who, { ...options, noAcl: false }, async (imap) => {
        const ns = (await imap.run('NAMESPACE')).find((l) => l.startsWith('* NAMESPACE')) ?? '';
        const groups = ns.slice('* NAMESPACE '.length).match(/NIL|\(\(.*?\)\)/g) ?? [];
        const parse = (group: string | undefined) =>
          !group || group === 'NIL' ? [] : [...group.matchAll(/\("((?:[^"\\]|\\.)*)" (?:"((?:[^"\\]|\\.)*)"|NIL)\)/g)].map((m) => ({ prefix: m[1]!, delimiter: m[2] ?? '' }));
        const namespaces = { personal: parse(groups[0]), other: parse(groups[1]), shared: parse(groups[2]) };
        const folders = [];
        for (const kind of ['other', 'shared'] as const) {
          for (const space of namespaces[kind]) {
            const listed = await imap.run(`LIST "" ${quote(space.prefix + '*')}`);
            for (const line of listed) {
              const m = /^\* LIST \(([^)]*)\) (?:"(?:[^"\\]|\\.)*"|NIL) (.*)$/.exec(line);
              if (!m || /\\Noselect|\\NonExistent/i.test(m[1]!)) continue;
              const folderPath = words(m[2]!)[0]!;
              const rest = folderPath.slice(space.prefix.length).split(space.delimiter || '/');
              const owner = kind === 'other' ? rest[0]! : space.prefix.replace(/[/.]$/, '');
              const status = (await imap.run(`STATUS ${quote(folderPath)} (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)`))[0] ?? '';
              const num = (key: string) => Number(new RegExp(key + ' (\\d+)').exec(status)?.[1] ?? 0);
              const rights = imap.capabilities.includes('ACL')
                ? words((await imap.run(`MYRIGHTS ${quote(folderPath)}`))[0] ?? '').at(-1)
                : undefined;
              const parts = folderPath.split(space.delimiter || '/');
              folders.push({
                path: folderPath,
                name: parts.at(-1)!,
                kind,
                owner,
                ...(rights ? { rights } : {}),
                unread: num('UNSEEN'),
                total: num('MESSAGES'),
                uidnext: num('UIDNEXT'),
                uidvalidity: num('UIDVALIDITY'),
              });
            }
          }
        }
        const rightsCap = imap.capabilities.find((c) => c.startsWith('RIGHTS='));
        return {
          acl: imap.capabilities.includes('ACL'),
          namespace: imap.capabilities.includes('NAMESPACE'),
          rights: rightsCap ? rightsCap.slice(7).toLowerCase() : '',
          capabilities: imap.capabilities,
          namespaces,
          folders,
        };
      });
    case 'getacl':
      return withImap(who, options, async (imap) => {
        const mine = words((await imap.run(`MYRIGHTS ${quote(path)}`))[0] ?? '').at(-1) ?? '';
        if (!mine.includes('a')) return { myRights: mine, entries: null };
        const acl = words((await imap.run(`GETACL ${quote(path)}`))[0] ?? '').slice(3);
        const entries = [];
        for (let k = 0; k + 1 < acl.length; k += 2) entries.push({ identifier: acl[k]!, rights: acl[k + 1]! });
        return { myRights: mine, entries };
      });
    case 'setacl':
    case 'listrights': {
      const identifier = typeof body.identifier === 'string' ? body.identifier.trim() : '';
      if (identifier === '' || identifier.length > 255 || BAD_IDENTIFIER.test(identifier)) throw new HttpError(400, TEXT_BAD_IDENTIFIER);
      if (name === 'listrights') {
        return withImap(who, options, async (imap) => {
          const w = words((await imap.run(`LISTRIGHTS ${quote(path)} ${quote(identifier)}`))[0] ?? '').slice(4);
          return { required: w[0] ?? '', optional: w.slice(1).join('') };
        });
      }
      if (options.refuseSetacl) throw new HttpError(403, TEXT_ACL_REFUSED);
      const rights = typeof body.rights === 'string' ? body.rights : '';
      if (!/^[a-z0-9]*$/.test(rights)) throw new HttpError(400, TEXT_BAD_RIGHTS);
      return withImap(who, options, async (imap) => {
        try {
          if (rights === '') await imap.run(`DELETEACL ${quote(path)} ${quote(identifier)}`);
          else await imap.run(`SETACL ${quote(path)} ${quote(identifier)} ${quote(rights)}`);
        } catch {
          throw new HttpError(403, TEXT_ACL_REFUSED);
        }
        return { ok: true };
      });
    }
    default:
      throw new HttpError(404, 'Unbekannter Aufruf');
  }
}

export async function startMailGateway(options: MailGatewayOptions): Promise<MailGateway> {
  const gateway: MailGateway = {
    url: '',
    received: [],
    options,
    close: async () => undefined,
    putScript: (who, name, script) =>
      withSieve(who, options, async (sieve) => {
        await sieve.command(`PUTSCRIPT ${quote(name)} {${Buffer.byteLength(script)}+}\r\n${script}`);
      }),
  };
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Headers': 'Content-Type, X-Mail-Account',
    'Access-Control-Allow-Methods': 'POST',
  };
  const server = createServer((request: IncomingMessage, response: ServerResponse) => {
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors).end();
      return;
    }
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const answer = (status: number, value: unknown) =>
        response.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      const name = /^\/v1\/([a-z]+)$/.exec(request.url ?? '')?.[1] ?? '';
      void (async () => {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}') as Record<string, unknown>;
        gateway.received.push({ route: name, body });
        return route(gateway, name, body, account(request));
      })().then(
        (value) => answer(200, value),
        (err: unknown) => answer(err instanceof HttpError ? err.status : 500, { error: err instanceof Error ? err.message : String(err) }),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  gateway.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  gateway.close = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return gateway;
}

/** The active Sieve script as the gateway reads it for these credentials. */
export async function activeSieveScript(gateway: MailGateway, credentials: MailCredentials): Promise<{ name: string; script: string } | null> {
  const answer = (await new RemoteGateway(gateway.url).call('sieveget', {}, credentials)) as { active: { name: string; script: string } | null };
  return answer.active;
}
