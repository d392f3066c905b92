/**
 * An in-memory IMAP mailbox behind the mail route contract, for tests of the
 * IMAP back-end: `call(route, body, account)` answers as `mail_call` would
 * (answers in the route shapes, failures as `MailError` values through a
 * `NativeTransport`). Every call is logged in `calls`; `fail` makes the next
 * calls of one route fail with a given `MailError`.
 */
import { NativeTransport, type MailCredentials, type MailErrorValue } from '../transports.ts';

export interface FakeServerMessage {
  uid: number;
  subject: string;
  from?: { name: string; address: string };
  seen: boolean;
  flagged: boolean;
  messageId?: string;
  date?: string;
  bulk?: Record<string, string>;
  draft?: boolean;
  body?: string;
}

interface FakeFolder {
  path: string;
  name: string;
  role: string;
  uidvalidity: number;
  uidnext: number;
  messages: FakeServerMessage[];
}

const ROLES: [string, string][] = [
  ['INBOX', 'inbox'],
  ['Sent', 'sent'],
  ['Drafts', 'drafts'],
  ['Archive', 'archive'],
  ['Trash', 'trash'],
];

function bad(message: string): MailErrorValue {
  return { status: 400, kind: 'bad', message };
}

export class FakeRouteServer {
  readonly folders = new Map<string, FakeFolder>();
  readonly calls: { route: string; body: Record<string, unknown> }[] = [];
  readonly sent: unknown[] = [];
  /** Message-IDs whose send record is pending, as the native side keeps them: the outcome is unclear. */
  readonly unclear = new Set<string>();
  private failures = new Map<string, MailErrorValue[]>();
  /** Routes answered with "Unbekannter Aufruf" (unsupported). */
  readonly unknown = new Set<string>();

  constructor(roles: [string, string][] = ROLES) {
    for (const [path, role] of roles) this.addFolder(path, role);
  }

  addFolder(path: string, role = 'other'): void {
    this.folders.set(path, { path, name: path.split('/').pop()!, role, uidvalidity: 7, uidnext: 1, messages: [] });
  }

  add(path: string, message: Partial<FakeServerMessage> = {}): FakeServerMessage {
    const folder = this.folders.get(path)!;
    const stored: FakeServerMessage = {
      subject: 'Mail ' + folder.uidnext,
      seen: false,
      flagged: false,
      date: '2024-05-06T08:00:00.000Z',
      ...message,
      uid: folder.uidnext++,
    };
    folder.messages.push(stored);
    return stored;
  }

  message(path: string, uid: number): FakeServerMessage | undefined {
    return this.folders.get(path)?.messages.find((m) => m.uid === uid);
  }

  fail(route: string, ...errors: MailErrorValue[]): void {
    this.failures.set(route, [...(this.failures.get(route) ?? []), ...errors]);
  }

  callsOf(route: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.route === route).map((c) => c.body);
  }

  transport(): NativeTransport {
    return new NativeTransport((route, body, account) => this.call(route, body, account));
  }

  private folder(body: Record<string, unknown>, key = 'path'): FakeFolder {
    const path = body[key];
    if (typeof path !== 'string' || path === '') throw bad(`Feld „${key}“ fehlt`);
    const folder = this.folders.get(path);
    if (!folder) throw { status: 500, kind: 'server', message: `Ordner ${path} konnte nicht geöffnet werden` };
    return folder;
  }

  private wire(m: FakeServerMessage) {
    return {
      uid: m.uid,
      subject: m.subject,
      from: m.from ?? { name: 'Absender', address: 'absender@example.org' },
      to: [],
      cc: [],
      date: m.date,
      ...(m.messageId ? { messageId: m.messageId } : {}),
      seen: m.seen,
      flagged: m.flagged,
      hasAttachments: false,
      preview: (m.body ?? '').slice(0, 100),
      ...(m.bulk ? { bulk: m.bulk } : {}),
    };
  }

  private wireFolder(f: FakeFolder, status: boolean) {
    return {
      path: f.path,
      name: f.name,
      role: f.role,
      unread: f.messages.filter((m) => !m.seen).length,
      total: f.messages.length,
      ...(status ? { uidnext: f.uidnext, uidvalidity: f.uidvalidity } : {}),
    };
  }

  async call(route: string, body: Record<string, unknown>, account: MailCredentials): Promise<unknown> {
    this.calls.push({ route, body: structuredClone(body) });
    if (!account || account.pass === '') throw { status: 401, kind: 'auth', message: 'Anmeldung abgelehnt' };
    const queued = this.failures.get(route);
    if (queued && queued.length > 0) throw queued.shift();
    if (this.unknown.has(route)) throw { status: 404, kind: 'unsupported', message: 'Unbekannter Aufruf' };
    switch (route) {
      case 'verify':
        return { ok: true };
      case 'folders':
        return [...this.folders.values()].map((f) => this.wireFolder(f, false));
      case 'imapstatus':
        return { folders: [...this.folders.values()].map((f) => this.wireFolder(f, true)) };
      case 'delta': {
        const folder = this.folder(body);
        let known: Record<string, string> = {};
        if (typeof body.token === 'string' && body.token !== '') known = JSON.parse(body.token) as Record<string, string>;
        const now: Record<string, string> = {};
        const upserted = [];
        for (const m of folder.messages) {
          const flags = `${m.seen ? 1 : 0}${m.flagged ? 1 : 0}`;
          now[m.uid] = flags;
          if (known[m.uid] !== flags) upserted.push(this.wire(m));
        }
        const removed = Object.keys(known).map(Number).filter((uid) => !(uid in now));
        return { upserted, removed, token: JSON.stringify(now) };
      }
      case 'body': {
        const m = this.message(this.folder(body).path, body.uid as number);
        if (!m) throw { status: 500, kind: 'server', message: 'Nachricht nicht gefunden' };
        return { contentType: 'text', content: m.body ?? '' };
      }
      case 'flag': {
        const flag = body.flag;
        if (flag !== 'seen' && flag !== 'flagged') throw bad('Unbekannte Markierung');
        const m = this.message(this.folder(body).path, body.uid as number);
        if (m) m[flag] = body.on === true;
        return { ok: true };
      }
      case 'move': {
        const from = this.folder(body);
        const to = this.folder(body, 'destination');
        const index = from.messages.findIndex((m) => m.uid === body.uid);
        if (index < 0) throw { status: 500, kind: 'server', message: 'Mail konnte nicht verschoben werden' };
        const [m] = from.messages.splice(index, 1);
        const moved = { ...m!, uid: to.uidnext++ };
        to.messages.push(moved);
        return { uid: moved.uid };
      }
      case 'expunge': {
        const folder = this.folder(body);
        const uids = body.all === true ? folder.messages.map((m) => m.uid) : (body.uids as number[]);
        const before = folder.messages.length;
        folder.messages = folder.messages.filter((m) => !uids.includes(m.uid));
        // As the native route: none of the UIDs there is "not found".
        if (body.all !== true && uids.length > 0 && before === folder.messages.length) {
          throw { status: 404, kind: 'server', message: 'Nachricht nicht gefunden' };
        }
        return { ok: true, count: before - folder.messages.length };
      }
      case 'send': {
        const mail = body.mail as { to?: unknown[]; subject?: string; messageId?: string } | undefined;
        if (!mail || !Array.isArray(mail.to) || mail.to.length === 0) throw bad('Mail unvollständig');
        const unclear = mail.messageId !== undefined && this.unclear.has(mail.messageId);
        if (body.lookup === true) {
          if (unclear) return { ok: true, sent: false, unclear: true };
          const folder = typeof body.sentPath === 'string' ? this.folders.get(body.sentPath) : undefined;
          return { ok: true, sent: folder?.messages.some((m) => m.messageId === mail.messageId) === true };
        }
        if (unclear && body.resend !== true) throw { status: 502, kind: 'unknown', message: 'Versand ungewiss' };
        if (mail.messageId !== undefined) this.unclear.delete(mail.messageId);
        this.sent.push(mail);
        if (typeof body.sentPath === 'string' && this.folders.has(body.sentPath)) {
          this.add(body.sentPath, { subject: mail.subject ?? '', seen: true, ...(mail.messageId ? { messageId: mail.messageId } : {}) });
        }
        return { ok: true };
      }
      case 'savedraft': {
        const folder = this.folder(body);
        const mail = body.mail as { subject?: string; messageId?: string };
        folder.messages = folder.messages.filter((m) => !(m.draft && m.messageId === mail.messageId));
        const draft = this.add(folder.path, { subject: mail.subject ?? '', draft: true, seen: true, messageId: mail.messageId! });
        return { uid: draft.uid };
      }
      case 'deletedraft': {
        const folder = this.folder(body);
        folder.messages = folder.messages.filter((m) => !(m.draft && m.messageId === body.messageId));
        return { ok: true };
      }
      case 'search': {
        const query = String(body.query ?? '').toLowerCase();
        return ((body.paths as string[]) ?? []).map((path) => ({
          path,
          messages: (this.folders.get(path)?.messages ?? []).filter((m) => m.subject.toLowerCase().includes(query)).map((m) => this.wire(m)),
        }));
      }
      case 'quota':
        return { usedBytes: 10, limitBytes: 1000 };
      default:
        throw { status: 404, kind: 'unsupported', message: 'Unbekannter Aufruf' };
    }
  }
}
