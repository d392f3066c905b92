/**
 * What an importer makes of another mail program's data: the `ImportResult`
 * with its `ImportedAccount`s, the page-side import profile that every source
 * reads its files through (a desktop profile, a chosen folder, a ZIP file or
 * single files all look the same to the interpreters), and the small helpers
 * the Thunderbird, Android and eM Client readers share. Nothing here writes.
 */
import { markText, withText } from '../../core/errors.ts';
import type { Contact } from '../../contacts/model/contact.ts';

export type ImportSourceId = 'thunderbird' | 'thunderbird-android' | 'emclient';
export type ImportedKind = 'imap' | 'pop3' | 'exchange' | 'google' | 'other';
export type ImportedAuth = 'password' | 'oauth-microsoft' | 'oauth-google' | 'oauth-other';
export type ImportedSecurity = 'tls' | 'starttls' | 'none';

export interface ImportedServer {
  host: string;
  port: number;
  secure: boolean;
  security: ImportedSecurity;
  user: string;
}

export interface ImportedIdentity {
  name: string;
  email: string;
  replyTo?: string;
  organization?: string;
  signatureHtml?: string;
}

export interface ImportedAccount {
  key: string;
  source: ImportSourceId;
  label: string;
  kind: ImportedKind;
  auth: ImportedAuth;
  email: string;
  incoming?: ImportedServer;
  outgoing?: ImportedServer;
  identities: ImportedIdentity[];
  isDefault: boolean;
  addon?: string;
  localMailPaths?: string[];
}

export interface ImportedBook {
  name: string;
  contacts: Contact[];
  collected?: boolean;
}

export interface ImportedCalendar {
  name: string;
  type: 'local' | 'caldav' | 'ics';
  url?: string;
  user?: string;
  color?: string;
  ics?: string;
  events?: number;
}

export interface ImportedMailFolder {
  path: string;
  name: string;
  size: number;
  accountKey?: string;
  parts?: string[];
}

export interface ImportResult {
  source: ImportSourceId;
  product: string;
  accounts: ImportedAccount[];
  addressBooks: ImportedBook[];
  remoteBooks: { name: string; url: string; user?: string }[];
  calendars: ImportedCalendar[];
  filters: { accountKey: string; accountLabel: string; text: string }[];
  mailFolders: ImportedMailFolder[];
  signatures?: { name: string; html: string; email?: string }[];
  notes: string[];
}

/** One importable file: its path relative to the profile ("/" separated) and its size. */
export interface ImportFile {
  path: string;
  size: number;
}

/** A desktop profile, a chosen folder, a ZIP file or a set of chosen files, read the same way. */
export interface ImportProfile {
  label: string;
  files: ImportFile[];
  read(path: string): Promise<Uint8Array>;
  /** Desktop only: a file outside the profile that its settings name (a signature file). */
  readExternal?(absolutePath: string): Promise<Uint8Array>;
}

export const TEXT_FILE_MISSING = markText('Datei fehlt: {path}');
export const TEXT_NO_PASSWORDS = markText('Passwörter werden nicht übernommen – Sie melden sich je Konto einmal neu an.');
export const TEXT_SERVER_MAIL = markText('IMAP-, Exchange- und Gmail-Mails werden nicht kopiert: Sie liegen auf dem Server und erscheinen nach dem ersten Abgleich.');

export function emptyResult(source: ImportSourceId, product: string): ImportResult {
  return { source, product, accounts: [], addressBooks: [], remoteBooks: [], calendars: [], filters: [], mailFolders: [], notes: [] };
}

/** An import profile over files held in memory or behind a read function; unknown paths fail with the missing-file text. */
export function profileOf(label: string, files: ImportFile[], read: (path: string) => Promise<Uint8Array>): ImportProfile {
  const known = new Set(files.map((f) => f.path));
  return {
    label,
    files,
    read: async (path) => {
      if (!known.has(path)) throw withText(new Error(`Datei fehlt: ${path}`), TEXT_FILE_MISSING, { path });
      return read(path);
    },
  };
}

/** The profile's file at `path`, ignoring case. */
export function findFile(profile: ImportProfile, path: string): ImportFile | undefined {
  const wanted = path.toLowerCase();
  return profile.files.find((f) => f.path.toLowerCase() === wanted);
}

/** "<" followed by a letter, up to ">": the text holds an element tag. */
export function hasElementTag(text: string): boolean {
  return /<[A-Za-z][^>]*>/.test(text);
}

/** Plain signature text as HTML: escaped, one line-break tag per line break, in one division. */
export function plainSignatureHtml(text: string): string {
  const escaped = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return `<div>${escaped.replace(/\r\n|\r|\n/g, '<br>')}</div>`;
}

const MICROSOFT_DOMAINS = ['office365.com', 'outlook.com', 'hotmail.com', 'live.com'];
const GOOGLE_DOMAINS = ['gmail.com', 'googlemail.com'];

const underDomain = (host: string, domains: readonly string[]) => {
  const h = host.trim().toLowerCase().replace(/\.$/, '');
  return domains.some((d) => h === d || h.endsWith('.' + d));
};

/** The host is, or is below, one of Microsoft's mail domains. */
export function isMicrosoftHost(host: string): boolean {
  return underDomain(host, MICROSOFT_DOMAINS);
}

export function isGoogleHost(host: string): boolean {
  const h = host.trim().toLowerCase();
  return GOOGLE_DOMAINS.some((d) => h.endsWith(d));
}

export function isGoogleAddress(address: string): boolean {
  const domain = address.trim().toLowerCase().split('@')[1] ?? '';
  return GOOGLE_DOMAINS.includes(domain);
}

/** A server's security and `secure` from its socket value and port, the way mail programs store them. */
export function socketSecurity(socket: number | undefined, port: number, implicitPorts: readonly number[]): ImportedSecurity {
  if (socket === 3) return 'tls';
  if (socket === 2 || socket === 1) return 'starttls';
  if (socket === 0) return implicitPorts.includes(port) ? 'tls' : 'none';
  return implicitPorts.includes(port) ? 'tls' : 'starttls';
}

/** Each note once, in first-seen order. */
export function uniqueNotes(notes: readonly string[]): string[] {
  return [...new Set(notes)];
}
