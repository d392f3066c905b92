/**
 * Thunderbird's prefs.js and what it says about a profile: the accounts with
 * their servers, identities and signature settings, the calendars, the
 * address books and the tags. The file is a list of user_pref("key", value);
 * calls; it is scanned, never evaluated. Passwords are not in this file and
 * nothing here would read them: only the named preferences below are used.
 */
import { markText } from '../../core/errors.ts';
import {
  hasElementTag, isGoogleAddress, isGoogleHost, isMicrosoftHost, plainSignatureHtml, socketSecurity,
  type ImportedAccount, type ImportedCalendar, type ImportedIdentity, type ImportedKind, type ImportedServer,
} from './result.ts';

export type PrefValue = string | boolean | number;
export type Prefs = Map<string, PrefValue>;

export const TEXT_NNTP = markText('Newsgruppen-Konten (NNTP) werden nicht übernommen.');
export const TEXT_RSS = markText('Feeds (RSS/Atom) werden nicht übernommen – Artikel stehen weiter auf den Webseiten.');
export const TEXT_TAGS = markText('Schlagwörter (Tags) und ihre Farben werden nicht übernommen.');

const STRING = String.raw`"((?:[^"\\]|\\[\s\S])*)"`;
const PREF = new RegExp(String.raw`user_pref\s*\(\s*${STRING}\s*,\s*(?:${STRING}|(true|false)|([+-]?\d+(?:\.\d+)?))\s*\)\s*;`, 'g');

function unescape(text: string): string {
  return text.replace(/\\(u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|[\s\S])/g, (_, e: string) => {
    if (e.length > 1) return String.fromCharCode(parseInt(e.slice(1), 16));
    switch (e) {
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'b': return '\b';
      case 'f': return '\f';
      case '0': return '\0';
      default: return e;
    }
  });
}

/** Every user_pref call of the text; a later key wins. Broken calls are passed over. */
export function parsePrefs(text: string): Prefs {
  const prefs: Prefs = new Map();
  for (const m of text.matchAll(PREF)) {
    const key = unescape(m[1]!);
    if (m[2] !== undefined) prefs.set(key, unescape(m[2]));
    else if (m[3] !== undefined) prefs.set(key, m[3] === 'true');
    else prefs.set(key, Number(m[4]));
  }
  return prefs;
}

export const prefText = (prefs: Prefs, key: string): string => {
  const v = prefs.get(key);
  return v === undefined ? '' : String(v);
};

export const prefNumber = (prefs: Prefs, key: string): number | undefined => {
  const v = prefs.get(key);
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^\s*\d+\s*$/.test(v)) return Number(v);
  return undefined;
};

export const prefList = (prefs: Prefs, key: string): string[] =>
  prefText(prefs, key).split(',').map((s) => s.trim()).filter((s) => s !== '');

/** A folder or file preference as a profile-relative path; "-rel" wins. Absolute paths keep their part from "Mail"/"ImapMail" on. */
export function prefPath(prefs: Prefs, key: string): string {
  const rel = prefText(prefs, key + '-rel');
  const marker = /^\[ProfD\]/.exec(rel);
  if (marker) return rel.slice(marker[0].length).replace(/\\/g, '/').replace(/^\/+/, '');
  const abs = prefText(prefs, key).replace(/\\/g, '/');
  if (abs === '') return '';
  const parts = abs.split('/');
  const at = parts.findIndex((p) => p === 'Mail' || p === 'ImapMail');
  return at >= 0 ? parts.slice(at).join('/') : '';
}

export interface AccountFolder {
  key: string;
  label: string;
  folder: string;
  type: string;
}

export interface SignatureRequest {
  identity: string;
  relative: string;
  absolute: string;
}

export interface PrefsReading {
  accounts: ImportedAccount[];
  folders: AccountFolder[];
  calendars: ImportedCalendar[];
  /** The registry id of each calendar, the calendar id of the local database. */
  calendarIds: string[];
  books: { name: string; file?: string; url?: string; user?: string; collected: boolean }[];
  notes: string[];
}

const ADDONS: Record<string, string> = {
  ews: 'Exchange (EWS)', owl: 'Owl for Exchange', 'owl-ews': 'Owl for Exchange', exquilla: 'ExQuilla', graph: 'Microsoft Graph',
};

/** The signature files to read: identities with attach_signature on and a file named. */
export function signatureRequests(prefs: Prefs): SignatureRequest[] {
  const out: SignatureRequest[] = [];
  for (const key of prefs.keys()) {
    const m = /^mail\.identity\.([^.]+)\.attach_signature$/.exec(key);
    if (!m || prefs.get(key) !== true) continue;
    const base = `mail.identity.${m[1]}.sig_file`;
    const relPref = prefText(prefs, base + '-rel');
    const relative = /^\[ProfD\]/.test(relPref) ? prefPath(prefs, base) : '';
    const absolute = prefText(prefs, base);
    if (relative || absolute) out.push({ identity: m[1]!, relative, absolute });
  }
  return out;
}

function identitySignature(prefs: Prefs, id: string, files: ReadonlyMap<string, string>): string | undefined {
  const p = `mail.identity.${id}.`;
  const file = files.get(id);
  if (prefs.get(p + 'attach_signature') === true && file !== undefined && file.trim() !== '')
    return hasElementTag(file) ? file : plainSignatureHtml(file);
  const text = prefText(prefs, p + 'htmlSigText');
  if (text.trim() === '') return undefined;
  const format = prefs.get(p + 'htmlSigFormat');
  const asHtml = format === true || (format === undefined && hasElementTag(text));
  return asHtml ? text : plainSignatureHtml(text);
}

function identity(prefs: Prefs, id: string, files: ReadonlyMap<string, string>): ImportedIdentity | undefined {
  const p = `mail.identity.${id}.`;
  const email = prefText(prefs, p + 'useremail').trim();
  if (prefs.get(p + 'valid') === false || email === '') return undefined;
  const out: ImportedIdentity = { name: prefText(prefs, p + 'fullName').trim(), email };
  const replyTo = prefText(prefs, p + 'reply_to').trim();
  const organization = prefText(prefs, p + 'organization').trim();
  if (replyTo) out.replyTo = replyTo;
  if (organization) out.organization = organization;
  const sig = identitySignature(prefs, id, files);
  if (sig !== undefined) out.signatureHtml = sig;
  return out;
}

function outgoingServer(prefs: Prefs, named: string): ImportedServer | undefined {
  const list = prefList(prefs, 'mail.smtpservers');
  const servers = list.length ? list : prefList(prefs, 'mail.outgoingservers');
  const id = named || prefText(prefs, 'mail.smtp.defaultserver') || prefText(prefs, 'mail.outgoingserver.defaultserver') || servers[0] || '';
  if (!id) return undefined;
  const smtp = `mail.smtpserver.${id}.`;
  const p = prefText(prefs, smtp + 'hostname') ? smtp : `mail.outgoingserver.${id}.`;
  const host = prefText(prefs, p + 'hostname').trim();
  if (!host) return undefined;
  const socket = prefNumber(prefs, p + 'try_ssl') ?? prefNumber(prefs, p + 'socketType');
  const port = prefNumber(prefs, p + 'port') ?? (socket === 3 ? 465 : 587);
  const security = socketSecurity(socket, port, [465]);
  return { host, port, security, secure: security === 'tls', user: prefText(prefs, p + 'username') };
}

/** The accounts, account folders, calendars, books and notes of a parsed prefs.js; `signatures` holds the read signature files by identity id. */
export function readPrefs(prefs: Prefs, signatures: ReadonlyMap<string, string> = new Map()): PrefsReading {
  const accounts: ImportedAccount[] = [];
  const folders: AccountFolder[] = [];
  const notes: string[] = [];
  const ids = prefList(prefs, 'mail.accountmanager.accounts');
  const defaultId = prefText(prefs, 'mail.accountmanager.defaultaccount') || ids[0] || '';
  let nntp = false;
  let rss = false;
  const folderOf = new Map<string, string>();
  const serverOf = (id: string) => prefText(prefs, `mail.account.${id}.server`);
  for (const id of ids) {
    const server = serverOf(id);
    if (server) folderOf.set(server, prefPath(prefs, `mail.server.${server}.directory`));
  }
  for (const id of ids) {
    const server = serverOf(id);
    if (!server) continue;
    const s = `mail.server.${server}.`;
    const type = prefText(prefs, s + 'type').toLowerCase();
    const host = prefText(prefs, s + 'hostname').trim();
    const label = prefText(prefs, s + 'name') || host || id;
    const key = `thunderbird:${id}`;
    const folder = folderOf.get(server) ?? '';
    if (folder) folders.push({ key, label: type === 'none' ? 'Lokale Ordner' : label, folder, type });
    if (type === 'none') continue;
    if (type === 'nntp') { nntp = true; continue; }
    if (type === 'rss') { rss = true; continue; }
    const identities: ImportedIdentity[] = [];
    let smtpId = '';
    for (const identityId of prefList(prefs, `mail.account.${id}.identities`)) {
      const found = identity(prefs, identityId, signatures);
      if (!found) continue;
      identities.push(found);
      if (!smtpId) smtpId = prefText(prefs, `mail.identity.${identityId}.smtpServer`);
    }
    const userName = prefText(prefs, s + 'userName');
    const email = identities[0]?.email ?? (userName.includes('@') ? userName : '');
    const addon = ADDONS[type];
    let kind: ImportedKind;
    if (addon || isMicrosoftHost(host)) kind = 'exchange';
    else if (isGoogleHost(host) || isGoogleAddress(email)) kind = 'google';
    else if (type === 'imap' || type === 'pop3') kind = type;
    else kind = 'other';
    const auth = kind === 'exchange' ? 'oauth-microsoft' : kind === 'google' ? 'oauth-google' : prefNumber(prefs, s + 'authMethod') === 10 ? 'oauth-other' : 'password';
    const account: ImportedAccount = { key, source: 'thunderbird', label, kind, auth, email, identities, isDefault: id === defaultId };
    if (addon) account.addon = addon;
    if ((type === 'imap' || type === 'pop3') && host) {
      const socket = prefNumber(prefs, s + 'socketType') ?? (prefs.get(s + 'isSecure') === true ? 3 : undefined);
      const implicit = type === 'imap' ? 993 : 995;
      const port = prefNumber(prefs, s + 'port') ?? (socket === 3 ? implicit : type === 'imap' ? 143 : 110);
      const security = socketSecurity(socket, port, [993, 995]);
      account.incoming = { host, port, security, secure: security === 'tls', user: userName || email };
    }
    if (type === 'imap' || type === 'pop3' || kind === 'google') {
      const out = outgoingServer(prefs, smtpId);
      if (out) account.outgoing = out;
    }
    if (type === 'pop3') {
      const paths = [folder];
      const deferred = prefText(prefs, s + 'deferred_to_account');
      if (deferred) paths.push(folderOf.get(serverOf(deferred)) ?? '');
      account.localMailPaths = paths.filter((p) => p !== '');
    }
    accounts.push(account);
  }
  if (nntp) notes.push(TEXT_NNTP);
  if (rss) notes.push(TEXT_RSS);

  const calendars: ImportedCalendar[] = [];
  const calendarIds: string[] = [];
  for (const key of prefs.keys()) {
    const m = /^calendar\.registry\.(.+)\.type$/.exec(key);
    if (!m) continue;
    const p = `calendar.registry.${m[1]}.`;
    const type = prefText(prefs, key);
    const calendar: ImportedCalendar = { name: prefText(prefs, p + 'name') || 'Kalender', type: 'local' };
    const color = prefText(prefs, p + 'color');
    if (color) calendar.color = color;
    if (type === 'storage') calendar.ics = '';
    else if (type === 'caldav' || type === 'ics') {
      calendar.type = type;
      const uri = prefText(prefs, p + 'uri').trim();
      if (/^(https?|webcal):/i.test(uri)) calendar.url = uri;
      const user = prefText(prefs, p + 'username');
      if (user) calendar.user = user;
    } else continue;
    calendars.push(calendar);
    calendarIds.push(m[1]!);
  }

  const bookIds = new Set(['pab', 'history']);
  for (const key of prefs.keys()) {
    const m = /^ldap_2\.servers\.([^.]+)\.(filename|dirType|carddav\.url)$/.exec(key);
    if (m) bookIds.add(m[1]!);
  }
  const books: PrefsReading['books'] = [];
  for (const id of bookIds) {
    const p = `ldap_2.servers.${id}.`;
    const name = prefText(prefs, p + 'description') || (id === 'pab' ? 'Persönliches Adressbuch' : id === 'history' ? 'Gesammelte Adressen' : id);
    const dirType = prefNumber(prefs, p + 'dirType');
    const url = prefText(prefs, p + 'carddav.url');
    if (dirType === 102 || url) {
      if (url) books.push({ name, url, user: prefText(prefs, p + 'carddav.username'), collected: false });
      continue;
    }
    if (dirType === 0 || dirType === 1 || prefText(prefs, p + 'uri').startsWith('ldap')) continue;
    const file = prefText(prefs, p + 'filename') || (id === 'pab' ? 'abook.sqlite' : id === 'history' ? 'history.sqlite' : '');
    if (file) books.push({ name, file, collected: id === 'history' });
  }

  if ([...prefs.keys()].some((k) => /^mailnews\.tags\.[^.]+\.tag$/.test(k))) notes.push(TEXT_TAGS);
  return { accounts, folders, calendars, calendarIds, books, notes };
}
