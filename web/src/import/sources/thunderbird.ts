/**
 * Reading a Thunderbird or Betterbird profile into an `ImportResult`: the
 * preferences (prefs.ts), the signature files, the address books (Mork or
 * SQLite, decided by the file's first bytes, not by its name), the local
 * calendar, the message filter files and the mbox files of local folders.
 * Also where profiles come from: every prefs.js among chosen files or ZIP
 * entries marks one. Books and calendars that cannot be read become notes.
 */
import { markText, withText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';
import { parseVCards } from '../../contacts/model/vcard.ts';
import type { Contact } from '../../contacts/model/contact.ts';
import { readMork } from '../readers/mork.ts';
import { SqliteReader } from '../readers/sqlite.ts';
import { decodeText } from '../readers/text.ts';
import { localCalendarIcs } from './localCalendar.ts';
import { parsePrefs, readPrefs, signatureRequests } from './prefs.ts';
import { chosenProfile, zipFiles, zipProfile, type ChosenFile } from './profiles.ts';
import {
  TEXT_NO_PASSWORDS, TEXT_SERVER_MAIL, emptyResult, findFile, uniqueNotes,
  type ImportFile, type ImportProfile, type ImportResult, type ImportedMailFolder,
} from './result.ts';

export const TEXT_NO_PREFS = markText('In diesem Ordner liegt kein Thunderbird-Profil (prefs.js fehlt).');
export const TEXT_NO_PROFILE = markText('Darin wurde kein Thunderbird-Profil gefunden (prefs.js fehlt). Bitte den Profilordner oder das Export-ZIP wählen.');
export const TEXT_NOT_THUNDERBIRD_ZIP = markText('Das ist keine ZIP-Datei von Thunderbird.');
export const TEXT_BOOK_UNREADABLE = markText('Ein Adressbuch ließ sich nicht lesen – bitte in Thunderbird als vCard exportieren.');
export const TEXT_CALENDAR_UNREADABLE = markText('Der lokale Kalender ließ sich nicht lesen – bitte in Thunderbird als .ics exportieren.');
const TEXT_ADDONS = markText('Add-ons, Ansicht und Spaltenanordnung von Thunderbird werden nicht übernommen.');
const TEXT_TASKS = markText('Aufgaben aus dem Thunderbird-Kalender werden nicht übernommen.');
const TEXT_READING_BOOKS = markText('Adressbücher werden gelesen …');
const TEXT_READING_CALENDARS = markText('Kalender werden gelesen …');

const SQLITE_MAGIC = 'SQLite format 3';
const isSqlite = (bytes: Uint8Array) => bytes.length >= 16 && String.fromCharCode(...bytes.subarray(0, 15)) === SQLITE_MAGIC;

// --- contacts from address-book rows ------------------------------------------------

/** A contact from the cells of one card; mailing lists and empty cards give none. */
export function contactFromCells(cells: Readonly<Record<string, string>>, now = new Date()): Contact | undefined {
  const get = (name: string) => (cells[name] ?? '').trim();
  if (get('ListName') || get('isMailList') === 'true') return undefined;
  const stamp = now.toISOString();
  const base: Contact = cells._vCard ? { ...(parseVCards(cells._vCard)[0] ?? { id: '', firstName: '', lastName: '', emails: [], createdAt: stamp, updatedAt: stamp }) } : { id: '', firstName: '', lastName: '', emails: [], createdAt: stamp, updatedAt: stamp };
  if (!base.firstName) base.firstName = get('FirstName');
  if (!base.lastName) base.lastName = get('LastName');
  if (!base.firstName && !base.lastName && get('DisplayName')) {
    const words = get('DisplayName').split(/\s+/);
    base.lastName = words.pop() ?? '';
    base.firstName = words.join(' ');
  }
  const emails = [...base.emails, get('PrimaryEmail'), get('SecondEmail')].map((e) => e.trim().toLowerCase()).filter((e) => e !== '');
  base.emails = [...new Set(emails)];
  const fill = (field: keyof Contact, ...names: string[]) => {
    if ((base[field] as string | undefined)?.trim()) return;
    const value = names.map(get).find((v) => v !== '');
    if (value) (base as unknown as Record<string, string>)[field] = value;
  };
  fill('company', 'Company');
  fill('jobTitle', 'JobTitle');
  fill('phone', 'WorkPhone', 'HomePhone');
  fill('mobile', 'CellularNumber');
  fill('street', 'WorkAddress', 'HomeAddress');
  fill('postalCode', 'WorkZipCode', 'HomeZipCode');
  fill('city', 'WorkCity', 'HomeCity');
  fill('country', 'WorkCountry', 'HomeCountry');
  fill('website', 'WebPage1', 'WebPage2');
  fill('notes', 'Notes');
  if (!base.birthday && get('BirthYear') && get('BirthMonth') && get('BirthDay'))
    base.birthday = `${get('BirthYear').padStart(4, '0')}-${get('BirthMonth').padStart(2, '0')}-${get('BirthDay').padStart(2, '0')}`;
  if (!base.firstName && !base.lastName && !base.company && base.emails.length === 0) return undefined;
  return base;
}

function sqliteCards(reader: SqliteReader): Record<string, string>[] {
  const cards = new Map<string, Record<string, string>>();
  for (const row of reader.objects('properties')) {
    const card = String(row.card ?? '');
    const entry = cards.get(card) ?? {};
    entry[String(row.name ?? '')] = row.value === null || row.value instanceof Uint8Array ? '' : String(row.value);
    cards.set(card, entry);
  }
  return [...cards.values()];
}

async function readBook(profile: ImportProfile, file: string): Promise<Contact[] | undefined> {
  const stem = file.replace(/\.(mab|sqlite)$/i, '');
  const order = /\.mab$/i.test(file) ? [file, stem + '.sqlite'] : /\.sqlite$/i.test(file) ? [file, stem + '.mab'] : [file];
  const found = order.map((name) => findFile(profile, name)).find((f): f is ImportFile => f !== undefined);
  if (!found) return undefined;
  const bytes = await profile.read(found.path);
  let cards: Record<string, string>[];
  if (isSqlite(bytes)) {
    // The write-ahead log holds the newest cards; it is read whatever the book's name says.
    const wal = findFile(profile, found.path + '-wal');
    cards = sqliteCards(new SqliteReader(bytes, wal ? await profile.read(wal.path) : undefined));
  } else {
    cards = readMork(bytes).map((row) => row.cells);
  }
  return cards.map((cells) => contactFromCells(cells)).filter((c): c is Contact => c !== undefined);
}

// --- mbox files ----------------------------------------------------------------------

/** The mbox files below an account folder, named "<label> › <folder> › <file>", in German order. */
export function mboxFiles(files: readonly ImportFile[], folder: string, label: string, accountKey: string): ImportedMailFolder[] {
  const prefix = folder.replace(/\/+$/, '') + '/';
  const out: ImportedMailFolder[] = [];
  for (const file of files) {
    if (!file.path.startsWith(prefix) || file.size <= 0) continue;
    const parts = file.path.slice(prefix.length).split('/');
    const name = parts.pop()!;
    if (/\.[A-Za-z0-9]{1,5}$/.test(name) && !/\.sbd$/i.test(name)) continue;
    if (['cur', 'new', 'tmp'].includes(name) || !parts.every((p) => /\.sbd$/i.test(p))) continue;
    const chain = [...parts.map((p) => p.replace(/\.sbd$/i, '')), name];
    out.push({ path: file.path, name: [label, ...chain].join(' › '), size: file.size, accountKey });
  }
  const collator = new Intl.Collator('de');
  return out.sort((a, b) => collator.compare(a.name, b.name));
}

// --- the profile ---------------------------------------------------------------------

export async function thunderbirdFromProfile(profile: ImportProfile, progress: (text: string) => void = () => undefined): Promise<ImportResult> {
  const prefsFile = findFile(profile, 'prefs.js');
  if (!prefsFile) throw withText(new Error(TEXT_NO_PREFS), TEXT_NO_PREFS);
  const prefs = parsePrefs(decodeText(await profile.read(prefsFile.path)));
  const signatureFiles = new Map<string, string>();
  for (const request of signatureRequests(prefs)) {
    try {
      let bytes: Uint8Array | undefined;
      const inside = request.relative ? findFile(profile, request.relative) : undefined;
      if (inside) bytes = await profile.read(inside.path);
      else if (request.absolute && profile.readExternal) bytes = await profile.readExternal(request.absolute);
      else if (request.absolute) {
        const last = request.absolute.replace(/\\/g, '/').split('/').pop() ?? '';
        const named = last ? findFile(profile, last) : undefined;
        if (named) bytes = await profile.read(named.path);
      }
      if (bytes) signatureFiles.set(request.identity, decodeText(bytes));
    } catch {
      // A signature file that cannot be read is left out.
    }
  }
  const reading = readPrefs(prefs, signatureFiles);
  const result = emptyResult('thunderbird', profile.label);
  result.accounts = reading.accounts;
  result.notes = [TEXT_NO_PASSWORDS, TEXT_ADDONS, TEXT_SERVER_MAIL, TEXT_TASKS, ...reading.notes];

  progress(t(TEXT_READING_BOOKS));
  for (const book of reading.books) {
    if (book.url !== undefined) {
      result.remoteBooks.push({ name: book.name, url: book.url, ...(book.user ? { user: book.user } : {}) });
      continue;
    }
    try {
      const contacts = await readBook(profile, book.file!);
      if (contacts && contacts.length > 0) result.addressBooks.push({ name: book.name, contacts, ...(book.collected ? { collected: true } : {}) });
    } catch {
      result.notes.push(TEXT_BOOK_UNREADABLE);
    }
  }

  progress(t(TEXT_READING_CALENDARS));
  const keep: boolean[] = reading.calendars.map((c) => c.type !== 'local');
  if (reading.calendars.some((c) => c.type === 'local')) {
    try {
      const db = findFile(profile, 'calendar-data/local.sqlite');
      if (!db) throw new Error('local.sqlite');
      const wal = findFile(profile, 'calendar-data/local.sqlite-wal');
      const byId = localCalendarIcs(new SqliteReader(await profile.read(db.path), wal ? await profile.read(wal.path) : undefined));
      reading.calendars.forEach((calendar, i) => {
        const found = calendar.type === 'local' ? byId.get(reading.calendarIds[i]!) : undefined;
        if (!found) return;
        calendar.ics = found.ics;
        calendar.events = found.events;
        keep[i] = true;
      });
    } catch {
      result.notes.push(TEXT_CALENDAR_UNREADABLE);
    }
  }
  result.calendars = reading.calendars.filter((_, i) => keep[i]);

  for (const folder of reading.folders) {
    const file = findFile(profile, `${folder.folder.replace(/\/+$/, '')}/msgFilterRules.dat`);
    if (!file) continue;
    try {
      const text = decodeText(await profile.read(file.path));
      if (/^name="/m.test(text)) result.filters.push({ accountKey: folder.key, accountLabel: folder.label, text });
    } catch {
      // A filter file that cannot be read gives no filters.
    }
  }

  const seen = new Set<string>();
  for (const folder of reading.folders) {
    if (!['none', 'pop3', 'movemail'].includes(folder.type)) continue;
    for (const mbox of mboxFiles(profile.files, folder.folder, folder.label, folder.key)) {
      if (seen.has(mbox.path)) continue;
      seen.add(mbox.path);
      result.mailFolders.push(mbox);
    }
  }
  result.notes = uniqueNotes(result.notes);
  return result;
}

// --- where profiles come from ----------------------------------------------------------

/** The default profile's folder name of a profiles.ini, if it names one. */
function defaultProfileName(ini: string): string | undefined {
  const sections: { name: string; values: Map<string, string> }[] = [];
  for (const raw of ini.split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    const head = /^\[(.+)\]$/.exec(line);
    if (head) sections.push({ name: head[1]!, values: new Map() });
    else if (sections.length && line.includes('=')) {
      const at = line.indexOf('=');
      const key = line.slice(0, at).trim();
      if (!sections[sections.length - 1]!.values.has(key)) sections[sections.length - 1]!.values.set(key, line.slice(at + 1).trim());
    }
  }
  const profiles = sections.filter((s) => /^profile\d+$/i.test(s.name));
  const installs = sections.filter((s) => /^install/i.test(s.name)).map((s) => s.values.get('Default')).filter((v): v is string => !!v);
  const chosen = installs.length
    ? profiles.find((p) => installs.includes(p.values.get('Path') ?? ''))
    : profiles.find((p) => p.values.get('Default') === '1');
  const path = (chosen ?? profiles[0])?.values.get('Path');
  return path?.replace(/\\/g, '/').split('/').filter((p) => p !== '').pop();
}

interface Grouped { label: string; prefix: string }

function groupProfiles(paths: readonly string[], fallback: string): Grouped[] {
  const out: Grouped[] = [];
  for (const path of paths) {
    const parts = path.split('/');
    if (parts.pop() !== 'prefs.js') continue;
    out.push({ label: parts[parts.length - 1] || fallback, prefix: parts.length ? parts.join('/') + '/' : '' });
  }
  return out;
}

async function putDefaultFirst(groups: Grouped[], ini: (() => Promise<string>) | undefined): Promise<Grouped[]> {
  if (!ini || groups.length < 2) return groups;
  const name = defaultProfileName(await ini().catch(() => ''));
  const at = groups.findIndex((g) => g.label === name);
  return at > 0 ? [groups[at]!, ...groups.filter((_, i) => i !== at)] : groups;
}

export async function thunderbirdFolderProfiles(files: readonly ChosenFile[]): Promise<ImportProfile[]> {
  const ini = files.find((f) => f.path.split('/').pop()?.toLowerCase() === 'profiles.ini');
  const groups = await putDefaultFirst(groupProfiles(files.map((f) => f.path), 'Profil'), ini ? () => ini.file.text() : undefined);
  if (groups.length === 0) throw withText(new Error(TEXT_NO_PROFILE), TEXT_NO_PROFILE);
  return groups.map((g) => chosenProfile(g.label, files, g.prefix));
}

export async function thunderbirdZipProfiles(zip: File): Promise<ImportProfile[]> {
  const archive = await zipFiles(zip, TEXT_NOT_THUNDERBIRD_ZIP);
  const ini = archive.entries.find((e) => e.path.split('/').pop()?.toLowerCase() === 'profiles.ini');
  const name = zip.name.replace(/\.zip$/i, '') || 'Profil';
  const groups = await putDefaultFirst(groupProfiles(archive.entries.map((e) => e.path), name), ini ? async () => decodeText(await archive.read(ini)) : undefined);
  if (groups.length === 0) throw withText(new Error(TEXT_NO_PROFILE), TEXT_NO_PROFILE);
  return groups.map((g) => zipProfile(g.label, archive, g.prefix));
}
