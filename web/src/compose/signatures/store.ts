/**
 * Where the signatures live: the library, "Meine Angaben" and the details
 * read from the organisation's directory, each under its own local-storage
 * key, with the window event "quorvel:signatures" after every change (also
 * when another window wrote a key).
 *
 * The library is cached after the first load. Without a stored library the
 * old per-address map "quorvel.signatures" and the old global signature
 * preference are migrated once; the old map is still written on every save
 * for older readers of it.
 */
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { useSyncExternalStore } from 'react';
import { onPolicyChange } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import { AppConfig, getPref } from '../../core/prefs.ts';
import { signatureDesignHtml } from './designs.ts';
import {
  ALL_ADDRESSES,
  DIRECTORY_FIELDS,
  PROFILE_FIELDS,
  emptyLibrary,
  newSignatureId,
  parseSignatureLibrary,
  readProfile,
  type DirectoryDetails,
  type SignatureKind,
  type SignatureLibrary,
  type SignatureProfile,
} from './library.ts';

export const LIBRARY_KEY = 'quorvel.signatureLibrary';
export const PROFILE_KEY = 'quorvel.signatureProfile';
export const DIRECTORY_KEY = 'quorvel.directoryProfile';
export const LEGACY_KEY = 'quorvel.signatures';
export const SIGNATURES_EVENT = 'quorvel:signatures';
const REPLY_SUFFIX = '#antwort';
const NO_SIGNATURE = '__keine__';
const DIRECTORY_FRESH_MS = 24 * 60 * 60 * 1000;

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, value);
  } catch {
    // Full or blocked storage: the cache still holds for this page.
  }
}

let changes = 0;

function announce(): void {
  changes++;
  try {
    window.dispatchEvent(new Event(SIGNATURES_EVENT));
  } catch {
    // no window
  }
}

// --- migration of the old map ----------------------------------------------------------

function readLegacy(): Record<string, string> {
  try {
    const value: unknown = JSON.parse(read(LEGACY_KEY) ?? '{}');
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
  } catch {
    return {};
  }
}

/**
 * The library made from the old data: the global signature as "Standard"
 * for all addresses, then one signature per distinct html of the address
 * keys (new mail) and of the "#antwort" keys (replies; "__keine__" is no
 * signature).
 */
export function migrateLegacySignatures(map: Record<string, string>, globalSignature: string): SignatureLibrary {
  let library = emptyLibrary();
  const add = (name: string, html: string): string => {
    const found = library.signatures.find((s) => s.html === html);
    if (found) return found.id;
    const id = newSignatureId(library);
    library = { ...library, signatures: [...library.signatures, { id, name, html }] };
    return id;
  };
  const setDefault = (key: string, kind: SignatureKind, id: string | null) => {
    library.defaults[key] = { ...library.defaults[key], [kind]: id };
  };
  const hasGlobal = globalSignature.trim() !== '';
  if (hasGlobal) setDefault(ALL_ADDRESSES, 'new', add(t('Standard'), globalSignature));

  const keys = Object.keys(map).sort();
  const newKeys = keys.filter((key) => !key.endsWith(REPLY_SUFFIX) && map[key]!.trim() !== '');
  const distinctNew = new Set(newKeys.map((key) => map[key]!).filter((html) => !hasGlobal || html !== globalSignature));
  for (const key of newKeys) {
    const address = key.trim().toLowerCase();
    if (address === '') continue;
    const name = distinctNew.size <= 1 && !hasGlobal ? t('Standard') : `${t('Standard')} (${address})`;
    setDefault(address, 'new', add(name, map[key]!));
  }
  const replyKeys = keys.filter((key) => key.endsWith(REPLY_SUFFIX));
  const distinctReply = new Set(replyKeys.map((key) => map[key]!).filter((html) => html !== NO_SIGNATURE && html.trim() !== ''));
  for (const key of replyKeys) {
    const address = key.slice(0, -REPLY_SUFFIX.length).trim().toLowerCase();
    const html = map[key]!;
    if (address === '') continue;
    if (html === NO_SIGNATURE) setDefault(address, 'reply', null);
    else if (html.trim() !== '') {
      setDefault(address, 'reply', add(distinctReply.size <= 1 ? t('Antwort') : `${t('Antwort')} (${address})`, html));
    }
  }
  return library;
}

// --- the library ----------------------------------------------------------------------

let cached: SignatureLibrary | null = null;

export function loadSignatureLibrary(): SignatureLibrary {
  if (cached) return cached;
  const text = read(LIBRARY_KEY);
  if (text !== null) {
    cached = parseSignatureLibrary(text);
  } else {
    cached = migrateLegacySignatures(readLegacy(), getPref('signature'));
    if (AppConfig.demoMode && cached.signatures.length === 0) cached = seedDemoSignature();
    write(LIBRARY_KEY, JSON.stringify(cached));
  }
  return cached;
}

/** The demo build starts with one designed signature and the demo user's details. */
function seedDemoSignature(): SignatureLibrary {
  if (read(PROFILE_KEY) === null) {
    write(
      PROFILE_KEY,
      JSON.stringify({
        displayName: 'Demo Nutzer', jobTitle: t('Vertrieb'), company: 'Nordwind Demo GmbH', phone: '+49 30 1234567',
        street: 'Hafenstraße 1', postalCode: '20457', city: 'Hamburg', website: 'nordwind-demo.de',
      }),
    );
  }
  return {
    v: 1,
    signatures: [{ id: 'demo', name: t('Standard'), html: signatureDesignHtml('farblinie', '#0b6e69') }],
    defaults: { [ALL_ADDRESSES]: { new: 'demo' } },
  };
}

/** The signature id the library's own defaults give (address, then "*"); null for none, undefined when unset. */
function libraryDefault(library: SignatureLibrary, address: string, kind: SignatureKind): string | null | undefined {
  const known = (id: string | null | undefined) => id === null || (id !== undefined && library.signatures.some((s) => s.id === id));
  const levels = [library.defaults[address.toLowerCase()], library.defaults[ALL_ADDRESSES]];
  const kinds: SignatureKind[] = kind === 'reply' ? ['reply', 'new'] : ['new'];
  for (const k of kinds) {
    for (const level of levels) {
      const value = level?.[k];
      if (known(value)) return value;
    }
  }
  return undefined;
}

/** The old map's entries for one address, as older readers expect them. */
function legacyEntries(library: SignatureLibrary, address: string): { html?: string; reply?: string } {
  const htmlOf = (id: string | null | undefined) => (id ? library.signatures.find((s) => s.id === id)?.html ?? '' : '');
  const newHtml = htmlOf(libraryDefault(library, address, 'new'));
  const replyId = libraryDefault(library, address, 'reply');
  const out: { html?: string; reply?: string } = {};
  if (newHtml.trim() !== '') out.html = newHtml;
  if (replyId === null) out.reply = NO_SIGNATURE;
  else {
    const replyHtml = htmlOf(replyId);
    if (replyHtml !== newHtml) out.reply = replyHtml.trim() === '' ? NO_SIGNATURE : replyHtml;
  }
  return out;
}

/** Stores the library and rewrites the old map for these sender addresses. */
export function saveSignatureLibrary(library: SignatureLibrary, addresses: readonly string[] = []): void {
  cached = library;
  write(LIBRARY_KEY, JSON.stringify(library));
  const map = readLegacy();
  for (const raw of addresses) {
    const address = raw.trim().toLowerCase();
    if (address === '') continue;
    const entries = legacyEntries(library, address);
    if (entries.html !== undefined) map[address] = entries.html;
    else delete map[address];
    if (entries.reply !== undefined) map[address + REPLY_SUFFIX] = entries.reply;
    else delete map[address + REPLY_SUFFIX];
  }
  if (addresses.length > 0) write(LEGACY_KEY, JSON.stringify(map));
  announce();
}

// --- personal and directory details -----------------------------------------------------

export function loadSignatureProfile(): SignatureProfile {
  try {
    return readProfile(JSON.parse(read(PROFILE_KEY) ?? '{}'), PROFILE_FIELDS);
  } catch {
    return {};
  }
}

export function saveSignatureProfile(profile: SignatureProfile): void {
  const cleaned = readProfile(profile, PROFILE_FIELDS);
  write(PROFILE_KEY, Object.keys(cleaned).length > 0 ? JSON.stringify(cleaned) : null);
  announce();
}

export interface DirectoryProfile {
  at: number;
  profile: DirectoryDetails;
}

export function loadDirectoryProfile(): DirectoryProfile | null {
  try {
    const value = JSON.parse(read(DIRECTORY_KEY) ?? 'null') as { at?: unknown; profile?: unknown } | null;
    if (!value || typeof value.at !== 'number') return null;
    return { at: value.at, profile: readProfile(value.profile, DIRECTORY_FIELDS) };
  } catch {
    return null;
  }
}

/** How the directory's details are fetched: a Microsoft Graph access token; none without such a sign-in. */
export type DirectoryTokenSource = () => Promise<string>;
let tokenSource: DirectoryTokenSource | null = null;
let refreshing: Promise<void> | null = null;

/** Set by the Microsoft 365 back-end when its sign-in is available. */
export function setDirectoryTokenSource(source: DirectoryTokenSource | null): void {
  tokenSource = source;
}

// The Graph root of the endpoints, asked at request time: the token goes nowhere else.
const graphMe = () =>
  endpoint('graphApi').replace(/\/+$/, '') +
  '/v1.0/me?$select=givenName,surname,displayName,jobTitle,department,businessPhones,' +
  'mobilePhone,mail,companyName,streetAddress,postalCode,city,officeLocation';

type DirectoryFetch = (url: string, init: { headers: Record<string, string> }) => Promise<Response>;
// On the desktop through the shell, as every Graph call.
const directoryFetch: DirectoryFetch = (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init));

/** Reads the user's details from the directory, at most once a day unless forced; failures change nothing. */
export function refreshDirectoryProfile(force = false, fetcher: DirectoryFetch = directoryFetch): Promise<void> {
  if (refreshing) return refreshing;
  const source = tokenSource;
  if (!source) return Promise.resolve();
  const stored = loadDirectoryProfile();
  if (!force && stored && Date.now() - stored.at < DIRECTORY_FRESH_MS) return Promise.resolve();
  refreshing = (async () => {
    try {
      const token = await source();
      const response = await fetcher(graphMe(), { headers: { Authorization: `Bearer ${token}` } });
      if (!response.ok) return;
      const me = (await response.json()) as Record<string, unknown>;
      const phones = Array.isArray(me.businessPhones) ? me.businessPhones : [];
      const profile = readProfile(
        {
          firstName: me.givenName, lastName: me.surname, displayName: me.displayName, jobTitle: me.jobTitle,
          department: me.department, phone: phones[0], mobile: me.mobilePhone, email: me.mail, company: me.companyName,
          street: me.streetAddress, postalCode: me.postalCode, city: me.city, office: me.officeLocation,
        },
        DIRECTORY_FIELDS,
      );
      write(DIRECTORY_KEY, JSON.stringify({ at: Date.now(), profile }));
      announce();
    } catch {
      // no directory details this time
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

// --- changes ---------------------------------------------------------------------------

if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key === LIBRARY_KEY || event.key === null) cached = null;
    if (event.key === LIBRARY_KEY || event.key === PROFILE_KEY || event.key === DIRECTORY_KEY || event.key === null) announce();
  });
}

/** Forgets the cached library (tests, a reset of the local data). */
export function forgetSignatureCache(): void {
  cached = null;
}

function subscribe(listener: () => void): () => void {
  const onChange = () => {
    changes++;
    listener();
  };
  window.addEventListener(SIGNATURES_EVENT, listener);
  const stopPolicy = onPolicyChange(onChange);
  return () => {
    window.removeEventListener(SIGNATURES_EVENT, listener);
    stopPolicy();
  };
}

const getChanges = () => changes;

/** A counter that grows with every change of signatures, details or the company policy. */
export function useSignatureChanges(): number {
  return useSyncExternalStore(subscribe, getChanges, getChanges);
}
