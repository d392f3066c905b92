/**
 * eM Client's export files as an `ImportResult`: the settings XML (accounts,
 * servers, signatures), vCard and CSV contacts, iCalendar files, EML files
 * and mbox files. The settings XML has no published schema and changes
 * between versions, so elements and attributes are looked up by several
 * names; any element or attribute whose name suggests a secret is skipped
 * with everything below it, so no value of it is ever read. The program's
 * own database files are recognised and left alone.
 */
import { markText, withText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';
import { isDesktop } from '../../core/gateway.ts';
import { invoke } from '../../shell/transport.ts';
import { parseVCards } from '../../contacts/model/vcard.ts';
import { parseContactsCsv } from '../../contacts/model/contactsCsv.ts';
import type { Contact } from '../../contacts/model/contact.ts';
import { parseXmlLoose, type XmlElement } from '../readers/xml.ts';
import { decodeText } from '../readers/text.ts';
import { chosenProfile, zipFiles, zipProfile, type ChosenFile } from './profiles.ts';
import {
  TEXT_NO_PASSWORDS, TEXT_SERVER_MAIL, emptyResult, hasElementTag, isGoogleAddress, isGoogleHost, isMicrosoftHost,
  plainSignatureHtml, uniqueNotes,
  type ImportProfile, type ImportResult, type ImportedAccount, type ImportedCalendar, type ImportedKind, type ImportedSecurity, type ImportedServer,
} from './result.ts';

export const TEXT_EMCLIENT_NOT_FOUND = markText('Darin wurden keine Exportdateien von eM Client gefunden (.xml, .vcf, .csv, .ics, .eml).');
export const TEXT_EMCLIENT_BAD_ZIP = markText('Das ist keine lesbare ZIP-Datei.');
export const TEXT_EMCLIENT_DATABASE = markText('Das ist die Datenbank bzw. Sicherung von eM Client – deren Aufbau ist nicht öffentlich beschrieben und wird nicht gelesen. Bitte in eM Client Menü › Datei › Exportieren die Einstellungen (.xml), Kontakte (.vcf), Kalender (.ics) und bei Bedarf Mails (.eml) exportieren.');
export const TEXT_SETTINGS_LOCKED = markText('Eine Einstellungsdatei ließ sich nicht lesen (mit Passwort geschützt?) – bitte in eM Client ohne Passwort erneut exportieren.');
const TEXT_FILE_UNREADABLE = markText('Eine Exportdatei ließ sich nicht lesen – bitte in eM Client erneut exportieren.');
const TEXT_READ_ONLY_EXPORTS = markText('Gelesen werden die Exportdateien von eM Client (Einstellungen .xml, Kontakte .vcf/.csv, Kalender .ics, Mails .eml). Die Datenbank und die Sicherung (Backup-ZIP) von eM Client sind nicht öffentlich beschrieben und werden nicht gelesen.');
const TEXT_NOT_TAKEN = markText('Aufgaben, Notizen, Kategorien-Farben, Ansicht und Programmeinstellungen von eM Client werden nicht übernommen.');
const TEXT_RULES = markText('Regeln aus eM Client werden nicht übernommen (eigenes, nicht beschriebenes Format) – bitte hier neu anlegen, z. B. mit „Regel beschreiben“.');
const TEXT_TEMPLATES = markText('Vorlagen und Textbausteine (Quicktexts) aus eM Client werden nicht übernommen.');
const TEXT_CHAT = markText('Chat-Konten (XMPP/Jabber) aus eM Client werden nicht übernommen.');
const TEXT_VTODO = markText('Aufgaben (VTODO) aus den Kalenderdateien werden nicht übernommen – nur Termine.');
const TEXT_NO_SETTINGS = markText('Ohne Einstellungsdatei keine Konten: in eM Client Menü › Datei › Exportieren › „Einstellungen in .xml-Datei exportieren“ und „Konten“ anhaken.');
const TEXT_INSTALLED = markText('eM Client ist auf diesem Computer eingerichtet. Seine Datenbank wird nicht gelesen – bitte in eM Client exportieren (siehe unten). Exporte in einem Ordner „eM Client …“ unter Dokumente, Downloads oder Schreibtisch erscheinen hier von selbst.');

export const SETTINGS_LIMIT = 52_428_800;

const SECRET = /pass|secret|token|credential|activation|licen[cs]e|key$/i;
const isSecret = (name: string) => SECRET.test(name);

/** Children that name no secret. */
const kids = (e: XmlElement) => e.children.filter((c) => !isSecret(c.name));
/** Attributes that name no secret. */
const attrs = (e: XmlElement) => Object.entries(e.attrs).filter(([name]) => !isSecret(name));

/** Every element below, in document order, without recursion (exports can nest deeply). */
function descendants(e: XmlElement): XmlElement[] {
  const out: XmlElement[] = [];
  const stack = [...kids(e)].reverse();
  while (stack.length) {
    const next = stack.pop()!;
    out.push(next);
    const below = kids(next);
    for (let i = below.length - 1; i >= 0; i--) stack.push(below[i]!);
  }
  return out;
}

const named = (e: XmlElement, name: string) => descendants(e).filter((d) => d.name.toLowerCase() === name);
const innerTexts = (e: XmlElement) => [e.text, ...descendants(e).map((d) => d.text)].map((s) => s.trim()).filter((s) => s !== '').join(' ');

function value(e: XmlElement, ...names: string[]): string {
  for (const name of names) {
    const hit = attrs(e).find(([a]) => a.toLowerCase() === name);
    if (hit) return hit[1].trim();
  }
  for (const name of names) {
    const child = kids(e).find((c) => c.name.toLowerCase() === name);
    if (child) return child.text.trim() || innerTexts(child);
  }
  return '';
}

function fullText(e: XmlElement): string {
  const parts: string[] = [e.text, ...attrs(e).map(([, v]) => v)];
  for (const d of descendants(e)) parts.push(d.text, ...attrs(d).map(([, v]) => v));
  return parts.map((s) => s.trim()).filter((s) => s !== '').join(' ');
}

const ADDRESS = /[A-Za-z0-9._%+'-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
const addressesIn = (text: string) => [...new Set(text.match(ADDRESS) ?? [])];

type ProtocolKind = 'caldav' | 'carddav' | 'exchange' | 'imap' | 'pop3' | 'smtp' | 'google' | 'other';

function kindOfText(text: string): ProtocolKind | undefined {
  if (text.includes('caldav')) return 'caldav';
  if (text.includes('carddav')) return 'carddav';
  if (/ews|exchange|airsync|activesync|\beas\b|mapi|office ?365|graph/.test(text)) return 'exchange';
  if (text.includes('imap')) return 'imap';
  if (text.includes('pop')) return 'pop3';
  if (text.includes('smtp')) return 'smtp';
  if (/gmail|google/.test(text)) return 'google';
  return undefined;
}

function protocolKind(e: XmlElement): ProtocolKind {
  const own = [value(e, 'type', 'protocol', 'protocoltype', 'name', 'class', 'kind'), e.attrs.type ?? '', ...attrs(e).map(([n]) => n)].join(' ').toLowerCase();
  return kindOfText(own) ?? kindOfText(fullText(e).toLowerCase()) ?? 'other';
}

function protocolServer(e: XmlElement, kind: 'imap' | 'pop3' | 'smtp', address: string): ImportedServer | undefined {
  const implicit = kind === 'imap' ? 993 : kind === 'pop3' ? 995 : 465;
  const plain = kind === 'imap' ? 143 : kind === 'pop3' ? 110 : 587;
  const url = value(e, 'url', 'uri', 'serverurl', 'address', 'ewsurl', 'caldavurl', 'carddavurl');
  let host = value(e, 'host', 'hostname', 'server', 'servername', 'serveraddress');
  if (!host && /^https?:\/\//i.test(url)) host = url.replace(/^https?:\/\//i, '').split(/[/?#]/)[0] ?? '';
  host = host.replace(/:\d+$/, '');
  if (!host) return undefined;
  const sec = value(e, 'security', 'ssl', 'usessl', 'sslmode', 'securitypolicy', 'encryption', 'tls', 'connectionsecurity').toLowerCase();
  const decide = (port: number | undefined): ImportedSecurity => {
    if (/special|legacy|implicit|onconnect/.test(sec)) return 'tls';
    if (['none', 'never', 'off', 'false', 'no', '0', 'disabled', 'nossl'].includes(sec)) return port === implicit ? 'tls' : 'none';
    return port === implicit ? 'tls' : 'starttls';
  };
  const given = Number(value(e, 'port'));
  const port = Number.isInteger(given) && given >= 1 && given <= 65535 ? given : decide(undefined) === 'tls' ? implicit : plain;
  const security = decide(port);
  return { host, port, security, secure: security === 'tls', user: value(e, 'loginname', 'login', 'username', 'user') || address };
}

const SIGNATURE_LABELS = new Set(['name', 'title', 'caption', 'email', 'address', 'targetemail', 'target', 'account', 'identity']);

export interface EmClientSettings {
  accounts: ImportedAccount[];
  calendars: ImportedCalendar[];
  remoteBooks: { name: string; url: string; user?: string }[];
  signatures: { name: string; html: string; email?: string }[];
  rules: number;
  notes: string[];
}

/** The accounts, calendars, books and signatures of a settings export; undefined when the text is no settings file. */
export function readEmClientSettings(xml: string): EmClientSettings | undefined {
  if (!/<(accounts|signatures|settings|general-settings|rules|configuration)[\s/>]/i.test(xml)) return undefined;
  const root = parseXmlLoose(xml);
  const all = descendants(root);
  const out: EmClientSettings = { accounts: [], calendars: [], remoteBooks: [], signatures: [], rules: 0, notes: [] };
  let chat = false;
  let position = 0;
  for (const list of all.filter((e) => e.name.toLowerCase() === 'accounts')) {
    for (const element of kids(list)) {
      position++;
      const name = value(element, 'accountname', 'name', 'displayname');
      const person = value(element, 'personname', 'fullname', 'sendername');
      const addressesElement = named(element, 'addresses')[0];
      const addresses = addressesElement ? addressesIn(fullText(addressesElement)) : [];
      const protocols = descendants(element).filter((d) => d.name.toLowerCase() === 'protocol');
      const kinds = protocols.map(protocolKind);
      const logins = protocols.map((p) => value(p, 'loginname', 'login', 'username', 'user'));
      const address = addresses[0] ?? logins.find((l) => l.includes('@')) ?? addressesIn(name)[0] ?? '';
      protocols.forEach((p, i) => {
        const url = value(p, 'url', 'uri', 'serverurl', 'address', 'ewsurl', 'caldavurl', 'carddavurl');
        if (!url) return;
        const user = logins[i] || address;
        if (kinds[i] === 'caldav') out.calendars.push({ name: name || 'Kalender', type: 'caldav', url, ...(user ? { user } : {}) });
        if (kinds[i] === 'carddav') out.remoteBooks.push({ name: name || 'Kontakte', url, ...(user ? { user } : {}) });
      });
      const mailKinds = kinds.filter((k) => k !== 'caldav' && k !== 'carddav' && k !== 'other');
      if (!address || (protocols.length > 0 && kinds.every((k) => k === 'caldav' || k === 'carddav'))) continue;
      if (mailKinds.length === 0 && /xmpp|jabber|chat/i.test([element.name, ...attrs(element).map(([, v]) => v)].join(' '))) {
        chat = true;
        continue;
      }
      const protocolOf = (k: ProtocolKind) => protocols[kinds.indexOf(k)];
      const imap = protocolOf('imap');
      const pop = protocolOf('pop3');
      const smtp = protocolOf('smtp');
      const incoming = imap ? protocolServer(imap, 'imap', address) : pop ? protocolServer(pop, 'pop3', address) : undefined;
      const outgoing = smtp ? protocolServer(smtp, 'smtp', address) : undefined;
      const text = fullText(element).toLowerCase();
      let kind: ImportedKind;
      const fromExchange = kinds.includes('exchange');
      if (fromExchange || isMicrosoftHost(incoming?.host ?? '') || (!incoming && /@(outlook|hotmail|live)\./i.test(address))) kind = 'exchange';
      else if (kinds.includes('google') || isGoogleHost(incoming?.host ?? '') || isGoogleAddress(address)) kind = 'google';
      else kind = imap ? 'imap' : pop ? 'pop3' : 'imap';
      const auth = kind === 'exchange' ? 'oauth-microsoft' : kind === 'google' ? 'oauth-google' : /oauth/.test(text) ? 'oauth-other' : 'password';
      const account: ImportedAccount = {
        key: 'emclient:' + (value(element, 'id', 'guid', 'uid', 'accountid') || String(position)),
        source: 'emclient',
        label: name || address,
        kind, auth, email: address,
        identities: (addresses.length ? addresses : [address]).map((email) => ({ name: person, email })),
        isDefault: false,
      };
      if (kind !== 'exchange') {
        if (incoming) account.incoming = incoming;
        if (outgoing) account.outgoing = outgoing;
      }
      if (kind === 'exchange' && fromExchange) account.addon = /airsync|activesync|\beas\b/.test(text) ? 'Exchange ActiveSync' : 'Exchange (EWS)';
      out.accounts.push(account);
    }
  }
  if (out.accounts[0]) out.accounts[0].isDefault = true;

  for (const list of all.filter((e) => e.name.toLowerCase() === 'signatures')) {
    for (const element of kids(list)) {
      const name = value(element, 'name', 'title', 'caption') || (element.attrs.name ?? '') || 'Signatur aus eM Client';
      // The texts of the name and address fields are no signature candidates.
      const own = descendants(element).filter((d) => !SIGNATURE_LABELS.has(d.name.toLowerCase()));
      const candidates = [value(element, 'html', 'htmlbody', 'body', 'content', 'text', 'signature', 'value', 'data'), element.text, ...own.map((d) => d.text)]
        .map((s) => s.trim()).filter((s) => s !== '')
        .sort((a, b) => Number(hasElementTag(b)) - Number(hasElementTag(a)) || b.length - a.length);
      const text = candidates[0];
      if (!text || text === name) continue;
      const html = hasElementTag(text) ? text : plainSignatureHtml(text);
      const email = addressesIn(value(element, 'email', 'address', 'targetemail', 'target', 'account', 'identity'))[0];
      const identity = email ? out.accounts.flatMap((a) => a.identities).find((i) => i.email.toLowerCase() === email.toLowerCase() && i.signatureHtml === undefined) : undefined;
      if (identity) identity.signatureHtml = html;
      else out.signatures.push({ name, html, ...(email ? { email } : {}) });
    }
  }

  out.rules = all.filter((e) => e.name.toLowerCase() === 'rules').reduce((n, e) => n + kids(e).length, 0);
  if (out.rules > 0) out.notes.push(TEXT_RULES);
  if (all.some((e) => /^(templates|quicktexts)$/i.test(e.name) && kids(e).length > 0)) out.notes.push(TEXT_TEMPLATES);
  if (chat) out.notes.push(TEXT_CHAT);
  return out;
}

// --- the set of export files ------------------------------------------------------

const extension = (path: string) => {
  const m = /\.([A-Za-z0-9-]+)$/.exec(path);
  return m ? m[1]!.toLowerCase() : '';
};
const fileName = (path: string) => path.split('/').pop() ?? path;
const stem = (path: string) => fileName(path).replace(/\.[^.]*$/, '');
const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '.');

export async function emclientFromProfile(profile: ImportProfile, progress: (text: string) => void = () => undefined): Promise<ImportResult> {
  const result = emptyResult('emclient', profile.label);
  const notes: string[] = [TEXT_NO_PASSWORDS, TEXT_READ_ONLY_EXPORTS, TEXT_SERVER_MAIL, TEXT_NOT_TAKEN];
  const signatures: { name: string; html: string; email?: string }[] = [];
  const single = new Map<string, Contact[]>();
  const emls = new Map<string, { size: number; parts: string[] }>();
  let databases = 0;
  let settingsRead = 0;
  let todos = 0;
  const collator = new Intl.Collator('de');
  const files = [...profile.files].sort((a, b) => collator.compare(a.path, b.path));
  for (const file of files) {
    if (/\.dat(-wal|-shm|-bak)?$/i.test(file.path)) {
      databases++;
      continue;
    }
    const ext = extension(file.path);
    try {
      if (ext === 'xml') {
        if (file.size > SETTINGS_LIMIT) continue;
        progress(t('Einstellungen werden gelesen …'));
        const text = decodeText(await profile.read(file.path)).replace(/^\uFEFF/, '');
        const settings = readEmClientSettings(text);
        if (!settings) {
          if (!/^\s*</.test(text)) notes.push(TEXT_SETTINGS_LOCKED);
          continue;
        }
        settingsRead++;
        const known = new Set(result.accounts.map((a) => a.email.toLowerCase()));
        for (const account of settings.accounts) {
          if (known.has(account.email.toLowerCase())) continue;
          if (result.accounts.some((a) => a.key === account.key)) account.key += '-' + result.accounts.length;
          account.isDefault = result.accounts.length === 0;
          known.add(account.email.toLowerCase());
          result.accounts.push(account);
        }
        for (const c of settings.calendars) if (!result.calendars.some((x) => x.url === c.url)) result.calendars.push(c);
        for (const b of settings.remoteBooks) if (!result.remoteBooks.some((x) => x.url === b.url)) result.remoteBooks.push(b);
        for (const s of settings.signatures) if (!signatures.some((x) => x.html === s.html)) signatures.push(s);
        notes.push(...settings.notes);
      } else if (ext === 'vcf' || ext === 'vcard') {
        progress(t('Kontakte werden gelesen …'));
        const contacts = parseVCards(decodeText(await profile.read(file.path)));
        if (contacts.length > 1) result.addressBooks.push({ name: stem(file.path), contacts });
        else if (contacts.length === 1) single.set(folderOf(file.path), [...(single.get(folderOf(file.path)) ?? []), contacts[0]!]);
      } else if (ext === 'csv') {
        progress(t('Kontakte werden gelesen …'));
        const stamp = new Date().toISOString();
        const contacts = parseContactsCsv(decodeText(await profile.read(file.path)).replace(/^\uFEFF/, '')).map((c) => ({ ...c, id: '', createdAt: stamp, updatedAt: stamp }));
        if (contacts.length) result.addressBooks.push({ name: stem(file.path), contacts });
      } else if (ext === 'ics' || ext === 'ical') {
        progress(t('Kalender werden gelesen …'));
        const text = decodeText(await profile.read(file.path));
        const events = (text.match(/^BEGIN:VEVENT\s*$/gim) ?? []).length;
        todos += (text.match(/^BEGIN:VTODO\s*$/gim) ?? []).length;
        const calName = /^X-WR-CALNAME(?:;[^:]*)?:(.*)$/im.exec(text)?.[1]?.trim();
        if (events > 0) result.calendars.push({ name: calName || fileName(file.path), type: 'local', ics: text, events });
      } else if (ext === 'eml') {
        const folder = folderOf(file.path);
        const entry = emls.get(folder) ?? { size: 0, parts: [] };
        entry.size += file.size;
        entry.parts.push(file.path);
        emls.set(folder, entry);
      } else if ((ext === 'mbox' || ext === 'mbx') && file.size > 0) {
        result.mailFolders.push({ path: file.path, name: stem(file.path), size: file.size });
      }
    } catch {
      notes.push(TEXT_FILE_UNREADABLE);
    }
  }
  const last = (folder: string) => (folder === '.' ? '' : folder.split('/').pop() ?? '');
  for (const [folder, contacts] of single) result.addressBooks.push({ name: last(folder) || 'Kontakte aus eM Client', contacts });
  for (const [folder, entry] of emls) result.mailFolders.push({ path: folder, name: last(folder) || 'Mails aus eM Client', size: entry.size, parts: entry.parts });
  if (todos > 0) notes.push(TEXT_VTODO);
  if (settingsRead === 0) notes.push(TEXT_NO_SETTINGS);
  if (signatures.length) result.signatures = signatures;
  result.notes = uniqueNotes(notes);
  const empty = !result.accounts.length && !result.addressBooks.length && !result.calendars.length && !result.mailFolders.length && !result.remoteBooks.length && !signatures.length;
  if (empty) {
    const text = databases > 0 ? TEXT_EMCLIENT_DATABASE : TEXT_EMCLIENT_NOT_FOUND;
    throw withText(new Error(text), text);
  }
  return result;
}

/** One profile over chosen files or a chosen folder: a shared first folder becomes the label; repeated paths are numbered. */
export async function emclientFileProfiles(files: readonly ChosenFile[], how: 'folder' | 'files'): Promise<ImportProfile[]> {
  if (how === 'files' && files.length === 1 && /\.zip$/i.test(files[0]!.path)) return emclientZipProfiles(files[0]!.file as File);
  const paths = files.map((f) => f.path.replace(/\\/g, '/'));
  const first = paths[0]?.split('/')[0];
  const shared = paths.length > 0 && paths.every((p) => p.includes('/') && p.split('/')[0] === first);
  let label = how === 'folder' ? 'Exportdateien' : files.length === 1 ? fileName(paths[0]!) : `${files.length} Exportdateien`;
  if (shared) label = first!;
  const seen = new Map<string, number>();
  const renamed = files.map((f, i) => {
    let path = shared ? paths[i]!.slice(first!.length + 1) : paths[i]!;
    const count = (seen.get(path) ?? 0) + 1;
    seen.set(path, count);
    if (count > 1) path = path.replace(/(\.[^./]*)?$/, (ext) => ` (${i + 1})${ext}`);
    return { path, file: f.file };
  });
  return [chosenProfile(label, renamed)];
}

export async function emclientZipProfiles(zip: File): Promise<ImportProfile[]> {
  return [zipProfile(zip.name.replace(/\.zip$/i, '') || zip.name, await zipFiles(zip, TEXT_EMCLIENT_BAD_ZIP))];
}

/** The hint that eM Client is installed here, when the desktop finds its data folder. */
export async function emclientStatus(): Promise<string | undefined> {
  if (!isDesktop()) return undefined;
  try {
    return (await invoke<string | null>('emclient_data_dir')) ? TEXT_INSTALLED : undefined;
  } catch {
    return undefined;
  }
}
