/**
 * The signature library as data: its records, the reading of a stored
 * library (damaged entries are skipped, never thrown), the pure edits the
 * manager makes (each returns a new library), the three-way merge of a
 * library edited in one window with the one stored meanwhile, and the
 * personal details ("Meine Angaben") that fill the placeholders.
 *
 * Nothing here touches storage; store.ts keeps the library in local storage.
 */
import { markText, t, withText } from '../../core/i18n.ts';

export const MAX_SIGNATURES = 100;
export const MAX_SIGNATURE_HTML = 400_000;
export const MAX_NAME = 80;
export const MAX_DEFAULT_KEY = 320;
export const MAX_PROFILE_FIELD = 200;
/** The ids of the company's locked entries; no library signature may take them. */
export const COMPANY_ID = 'firma';
export const COMPANY_REPLY_ID = 'firma-antwort';
export const ALL_ADDRESSES = '*';

export const TEXT_LIBRARY_FULL = markText('Höchstens {n} Signaturen – bitte zuerst eine löschen.');

const ID = /^[a-z0-9][a-z0-9_-]{0,39}$/;

export type SignatureKind = 'new' | 'reply';

export interface LibrarySignature {
  id: string;
  name: string;
  html: string;
  vcard?: true;
}

/** Per kind: a signature id, null for "no signature"; absent defers to the next level. */
export interface SignatureDefault {
  new?: string | null;
  reply?: string | null;
}

export interface SignatureLibrary {
  v: 1;
  signatures: LibrarySignature[];
  /** Key: a sender address in lower case, or "*" for all other addresses. */
  defaults: Record<string, SignatureDefault>;
}

export const PROFILE_FIELDS = [
  'firstName', 'lastName', 'displayName', 'jobTitle', 'department', 'phone', 'mobile', 'email', 'company', 'street',
  'postalCode', 'city', 'website',
] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];
export type SignatureProfile = Partial<Record<ProfileField, string>>;

export const DIRECTORY_FIELDS = [...PROFILE_FIELDS, 'office'] as const;
export type DirectoryField = (typeof DIRECTORY_FIELDS)[number];
export type DirectoryDetails = Partial<Record<DirectoryField, string>>;

export function emptyLibrary(): SignatureLibrary {
  return { v: 1, signatures: [], defaults: {} };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isSignatureId(value: unknown): value is string {
  return typeof value === 'string' && ID.test(value);
}

export function isReservedId(id: string): boolean {
  return id === COMPANY_ID || id === COMPANY_REPLY_ID;
}

/** Control characters become blanks, blank runs one blank, trimmed, at most 80 characters; "Signatur" when empty. */
export function cleanSignatureName(value: unknown): string {
  const text = typeof value === 'string' ? value : '';
  const cleaned = text
    .replace(/[\u0000-\u001F\u007F-\u009F]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, MAX_NAME)
    .trim();
  return cleaned === '' ? t('Signatur') : cleaned;
}

/** The name, or the name with " (2)", " (3)" … when another signature has it (ignoring case). */
export function uniqueSignatureName(name: string, signatures: readonly LibrarySignature[], exceptId?: string): string {
  const taken = new Set(signatures.filter((s) => s.id !== exceptId).map((s) => s.name.toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}

function readDefault(value: unknown): SignatureDefault | undefined {
  if (!isObject(value)) return undefined;
  const out: SignatureDefault = {};
  for (const kind of ['new', 'reply'] as const) {
    const entry = value[kind];
    if (entry === null || isSignatureId(entry)) out[kind] = entry;
  }
  return out.new === undefined && out.reply === undefined ? undefined : out;
}

/**
 * A stored library as far as it is sound: entries without a valid id,
 * repeated or reserved ids and html that is not text or too long are
 * skipped; reading stops at 100 entries. Default keys are trimmed and put
 * in lower case; empty and over-long keys, values other than an id or null
 * and empty entries are dropped.
 */
export function readSignatureLibrary(input: unknown): SignatureLibrary {
  const library = emptyLibrary();
  if (!isObject(input)) return library;
  const seen = new Set<string>();
  for (const entry of Array.isArray(input.signatures) ? input.signatures : []) {
    if (library.signatures.length >= MAX_SIGNATURES) break;
    if (!isObject(entry)) continue;
    const { id, html } = entry;
    if (!isSignatureId(id) || isReservedId(id) || seen.has(id)) continue;
    if (typeof html !== 'string' || html.length > MAX_SIGNATURE_HTML) continue;
    seen.add(id);
    const signature: LibrarySignature = { id, name: cleanSignatureName(entry.name), html };
    if (entry.vcard === true) signature.vcard = true;
    library.signatures.push(signature);
  }
  if (isObject(input.defaults)) {
    for (const [rawKey, value] of Object.entries(input.defaults)) {
      const key = rawKey.trim().toLowerCase();
      if (key === '' || key.length > MAX_DEFAULT_KEY) continue;
      const entry = readDefault(value);
      if (entry) library.defaults[key] = { ...library.defaults[key], ...entry };
    }
  }
  return library;
}

/** A library from stored JSON text; unreadable text gives the empty library. */
export function parseSignatureLibrary(text: string | null | undefined): SignatureLibrary {
  if (!text) return emptyLibrary();
  try {
    return readSignatureLibrary(JSON.parse(text));
  } catch {
    return emptyLibrary();
  }
}

/** "s" and 6 base-36 characters, not yet in the library. */
export function newSignatureId(library: SignatureLibrary, random: () => number = Math.random): string {
  const used = new Set(library.signatures.map((s) => s.id));
  for (;;) {
    const n = Math.floor(random() * 36 ** 6);
    const id = 's' + n.toString(36).padStart(6, '0');
    if (!used.has(id) && !isReservedId(id)) return id;
  }
}

// --- edits ---------------------------------------------------------------------------

function copy(library: SignatureLibrary): SignatureLibrary {
  return {
    v: 1,
    signatures: library.signatures.map((s) => ({ ...s })),
    defaults: Object.fromEntries(Object.entries(library.defaults).map(([key, value]) => [key, { ...value }])),
  };
}

function full(): Error {
  return withText(new Error('signature library full'), TEXT_LIBRARY_FULL, { n: MAX_SIGNATURES });
}

/** Appends a signature with a unique name; a full library refuses. */
export function addSignature(library: SignatureLibrary, name: string, html: string): { library: SignatureLibrary; id: string } {
  if (library.signatures.length >= MAX_SIGNATURES) throw full();
  const next = copy(library);
  const id = newSignatureId(library);
  next.signatures.push({ id, name: uniqueSignatureName(cleanSignatureName(name), next.signatures), html: html.slice(0, MAX_SIGNATURE_HTML) });
  return { library: next, id };
}

export interface SignatureChanges {
  name?: string;
  html?: string;
  vcard?: boolean;
}

/** Changes one signature; a new name is cut to 80 characters and kept even when another signature has it. */
export function updateSignature(library: SignatureLibrary, id: string, changes: SignatureChanges): SignatureLibrary {
  const next = copy(library);
  const signature = next.signatures.find((s) => s.id === id);
  if (!signature) return next;
  if (changes.name !== undefined) signature.name = cleanSignatureName(changes.name);
  if (changes.html !== undefined) signature.html = changes.html.slice(0, MAX_SIGNATURE_HTML);
  if (changes.vcard === true) signature.vcard = true;
  else if (changes.vcard === false) delete signature.vcard;
  return next;
}

/** A copy right after the original, with a new id and a unique name; nothing when the id is unknown. */
export function duplicateSignature(
  library: SignatureLibrary,
  id: string,
  rename: (name: string) => string = (name) => t('Kopie von {name}', { name }),
): { library: SignatureLibrary; id: string } | undefined {
  const index = library.signatures.findIndex((s) => s.id === id);
  if (index < 0) return undefined;
  if (library.signatures.length >= MAX_SIGNATURES) throw full();
  const next = copy(library);
  const original = next.signatures[index]!;
  const newId = newSignatureId(library);
  const name = uniqueSignatureName(cleanSignatureName(rename(original.name)), next.signatures);
  const duplicate: LibrarySignature = { id: newId, name, html: original.html };
  if (original.vcard) duplicate.vcard = true;
  next.signatures.splice(index + 1, 0, duplicate);
  return { library: next, id: newId };
}

function dropDefaultsTo(defaults: Record<string, SignatureDefault>, gone: (id: string) => boolean): void {
  for (const [key, entry] of Object.entries(defaults)) {
    for (const kind of ['new', 'reply'] as const) {
      const value = entry[kind];
      if (typeof value === 'string' && gone(value)) delete entry[kind];
    }
    if (entry.new === undefined && entry.reply === undefined) delete defaults[key];
  }
}

/** Removes a signature and every default that pointed to it. */
export function removeSignature(library: SignatureLibrary, id: string): SignatureLibrary {
  const next = copy(library);
  next.signatures = next.signatures.filter((s) => s.id !== id);
  dropDefaultsTo(next.defaults, (value) => value === id);
  return next;
}

/** Swaps with the neighbour; a move past either end changes nothing. */
export function moveSignature(library: SignatureLibrary, id: string, step: -1 | 1): SignatureLibrary {
  const next = copy(library);
  const index = next.signatures.findIndex((s) => s.id === id);
  const other = index + step;
  if (index < 0 || other < 0 || other >= next.signatures.length) return next;
  [next.signatures[index], next.signatures[other]] = [next.signatures[other]!, next.signatures[index]!];
  return next;
}

/** Sets (an id), switches off (null) or removes (undefined) the default of an address ("*": all others). */
export function setSignatureDefault(
  library: SignatureLibrary,
  address: string,
  kind: SignatureKind,
  id: string | null | undefined,
): SignatureLibrary {
  const next = copy(library);
  const key = address.trim().toLowerCase();
  if (key === '' || key.length > MAX_DEFAULT_KEY) return next;
  const entry: SignatureDefault = { ...next.defaults[key] };
  if (id === undefined) delete entry[kind];
  else entry[kind] = id;
  if (entry.new === undefined && entry.reply === undefined) delete next.defaults[key];
  else next.defaults[key] = entry;
  return next;
}

// --- merge ---------------------------------------------------------------------------

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The library that the manager saves when it edited `base` while another
 * window stored `theirs`: mine's order and changes win; signatures mine left
 * alone take theirs' version; signatures only theirs knows are appended;
 * defaults mine changed win, others are theirs'; nothing points to a
 * signature that mine deleted.
 */
export function mergeSignatureLibraries(base: SignatureLibrary, mine: SignatureLibrary, theirs: SignatureLibrary): SignatureLibrary {
  if (same(mine, base)) return copy(theirs);
  if (same(theirs, base)) return copy(mine);
  const baseById = new Map(base.signatures.map((s) => [s.id, s]));
  const theirsById = new Map(theirs.signatures.map((s) => [s.id, s]));
  const mineIds = new Set(mine.signatures.map((s) => s.id));
  const signatures = mine.signatures.map((s) => {
    const original = baseById.get(s.id);
    const their = theirsById.get(s.id);
    return original && their && same(s, original) ? { ...their } : { ...s };
  });
  for (const s of theirs.signatures) {
    if (!baseById.has(s.id) && !mineIds.has(s.id)) signatures.push({ ...s });
  }
  const deletedByMine = (id: string) => baseById.has(id) && !mineIds.has(id);
  const defaults: Record<string, SignatureDefault> = {};
  const keys = new Set([...Object.keys(mine.defaults), ...Object.keys(theirs.defaults), ...Object.keys(base.defaults)]);
  for (const key of keys) {
    const chosen = same(mine.defaults[key], base.defaults[key]) ? theirs.defaults[key] : mine.defaults[key];
    if (chosen) defaults[key] = { ...chosen };
  }
  dropDefaultsTo(defaults, deletedByMine);
  return { v: 1, signatures: signatures.slice(0, MAX_SIGNATURES), defaults };
}

// --- personal details ----------------------------------------------------------------

/** The known fields, trimmed, at most 200 characters, empty ones left out. */
export function readProfile<F extends string>(input: unknown, fields: readonly F[]): Partial<Record<F, string>> {
  const out: Partial<Record<F, string>> = {};
  if (!isObject(input)) return out;
  for (const field of fields) {
    const value = input[field];
    if (typeof value !== 'string') continue;
    const cleaned = value.trim().slice(0, MAX_PROFILE_FIELD).trim();
    if (cleaned !== '') out[field] = cleaned;
  }
  return out;
}
