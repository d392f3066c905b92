/**
 * The company policy: what a company switches off for its staff. Two sources
 * restrict the program: the machine's policy file (desktop only, through the
 * native command read_policy_file) and the gateway's policy for each mail
 * domain of the signed-in accounts (GET /v1/policy?domain=). Both are parsed
 * and validated here, cached in local storage for a day, merged, and asked
 * by the views.
 *
 * A policy only restricts: a value that would turn a feature on is dropped
 * while parsing, and merging keeps every restriction of every source. A
 * source that cannot be read, fetched or validated leaves the last known
 * policy of that source in force, so a broken source never lifts a
 * restriction silently. Nothing here throws or reports to the user.
 *
 * Signature HTML is only ever kept cleaned. The cleaner (with its HTML
 * sanitizer) is loaded on demand, since most starts have no company
 * signature: a signature met before the cleaner is there is left out and not
 * offered; a cached one comes back once the cleaner has loaded, and an answer
 * from a source that holds one waits for it (or counts as unreadable when it
 * cannot be loaded, so the last known policy stays).
 *
 * Lengths count UTF-16 code units, as the page's strings do.
 */
import { useSyncExternalStore } from 'react';
import { afterPaint } from './firstPaint.ts';
import { isDesktop, serverFeatureUrl } from './gateway.ts';
import { AppConfig } from './prefs.ts';
import { signatureCleaner } from './signatureCleaner.ts';
import { invoke } from '../shell/transport.ts';

export const POLICY_EVENT = 'quorvel:policy';
export const POLICY_CACHE_KEY = 'quorvel.policy';

export const POLICY_SWITCHES = [
  'ai', 'openTracking', 'readReceiptRequests', 'marketing', 'crmAutoLog', 'collisionHints', 'usageStats', 'feedback',
] as const;
export type PolicySwitch = (typeof POLICY_SWITCHES)[number];

export interface CompanySignature {
  html: string;
  name?: string;
  replyHtml?: string;
  enforced?: true;
}

export type SettingsSyncPolicy = 'off' | 'no-secrets';
export type SettingsSyncTargetPolicy = 'off' | 'webdav' | 'onedrive';

export interface CompanyPolicy {
  name?: string;
  ai?: false;
  openTracking?: false;
  readReceiptRequests?: false;
  marketing?: false;
  crmAutoLog?: false;
  collisionHints?: false;
  usageStats?: false;
  feedback?: false;
  aiProviders?: string[];
  signature?: CompanySignature;
  settingsSync?: SettingsSyncPolicy;
  googleClientId?: string;
  settingsSyncTarget?: SettingsSyncTargetPolicy;
  settingsSyncUrl?: string;
}

export interface PolicyEntry {
  policy: CompanyPolicy | null;
  /** When the answer came, in milliseconds since the epoch. */
  at: number;
}

const MAX_TEXT = 64_000;
const MAX_HTML = 60_000;
const DAY_MS = 86_400_000;
const FETCH_LIMIT_MS = 15_000;
const SETTLE_MS = 5_000;

// ---------------------------------------------------------------------------
// Parsing

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const OFF_WORDS = new Set(['false', '0', 'off', 'no', 'nein', 'aus']);
const ON_WORDS = new Set(['true', '1', 'on', 'yes', 'ja', 'an']);

/** Whether a value switches something off: false, 0, or "false", "0", "off", "no", "nein", "aus". */
export function isOffValue(value: unknown): boolean {
  if (value === false || value === 0) return true;
  return typeof value === 'string' && OFF_WORDS.has(value.trim().toLowerCase());
}

function cleanName(value: unknown, max: number): string | undefined {
  if (typeof value !== 'string') return undefined;
  const cleaned = value
    .replace(/[\u0000-\u001F\u007F<>]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, max);
  return cleaned === '' ? undefined : cleaned;
}

const PROVIDER_ID = /^[a-z0-9][a-z0-9_-]{0,39}$/;

function parseProviders(value: unknown): string[] | undefined {
  let entries: unknown[];
  if (typeof value === 'string') entries = value.split(/[,;\s]+/);
  else if (Array.isArray(value)) entries = value;
  else return undefined;
  const ids: string[] = [];
  for (const entry of entries) {
    if (ids.length >= 50) break;
    if (typeof entry !== 'string') continue;
    const id = entry.trim().toLowerCase();
    if (PROVIDER_ID.test(id) && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

function signatureHtml(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  if (trimmed.length < 1 || trimmed.length > MAX_HTML) return undefined;
  // Company signature HTML reaches the composer and sent mail: only clean HTML is kept.
  const cleaner = signatureCleaner();
  if (!cleaner) {
    signatureLeftOut = true;
    return undefined;
  }
  const clean = cleaner(trimmed);
  return clean === '' ? undefined : clean;
}

/** Set by a parse that met signature HTML before the cleaner was there. */
let signatureLeftOut = false;
let cleanerLoad: Promise<boolean> | null = null;

/** Loads the signature cleaner once; false when its chunk did not load (the next call tries again). */
function loadCleaner(): Promise<boolean> {
  if (signatureCleaner()) return Promise.resolve(true);
  cleanerLoad ??= import('./signatureHtml.ts').then(
    () => true,
    (err: unknown) => {
      cleanerLoad = null;
      console.warn('Der Bereiniger für Firmensignaturen ließ sich nicht laden.', err);
      return false;
    },
  );
  return cleanerLoad;
}

function parseSignature(value: unknown): CompanySignature | undefined {
  const input = typeof value === 'string' ? { html: value } : isObject(value) ? value : undefined;
  if (!input) return undefined;
  const html = signatureHtml(input.html);
  if (html === undefined) return undefined;
  const signature: CompanySignature = { html };
  const name = cleanName(input.name, 80);
  if (name !== undefined) signature.name = name;
  const replyHtml = signatureHtml(input.replyHtml);
  if (replyHtml !== undefined) signature.replyHtml = replyHtml;
  const enforced = input.enforced;
  if (enforced === true || enforced === 1 || (typeof enforced === 'string' && ON_WORDS.has(enforced.trim().toLowerCase()))) {
    signature.enforced = true;
  }
  return signature;
}

const NO_SECRETS = new Set(['no-secrets', 'nosecrets', 'without-secrets', 'ohne-zugangsdaten', 'keine-zugangsdaten']);

function parseSettingsSync(value: unknown): SettingsSyncPolicy | undefined {
  if (isOffValue(value)) return 'off';
  if (typeof value !== 'string') return undefined;
  const word = value.trim().toLowerCase().replace(/[\s_]+/g, '-');
  return NO_SECRETS.has(word) ? 'no-secrets' : undefined;
}

const SYNC_TARGETS: Record<string, SettingsSyncTargetPolicy> = {
  webdav: 'webdav', nextcloud: 'webdav', dav: 'webdav',
  onedrive: 'onedrive', microsoft: 'onedrive', microsoft365: 'onedrive', m365: 'onedrive',
};

function parseSyncTarget(value: unknown): SettingsSyncTargetPolicy | undefined {
  if (isOffValue(value)) return 'off';
  if (typeof value !== 'string') return undefined;
  const word = value.trim().toLowerCase().replace(/[\s_-]/g, '');
  return Object.prototype.hasOwnProperty.call(SYNC_TARGETS, word) ? SYNC_TARGETS[word] : undefined;
}

function parseSyncUrl(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text.length < 1 || text.length > 500 || /[\s<>"']/.test(text) || /[?#]/.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || !url.hostname.includes('.')) {
    return undefined;
  }
  return (url.origin + url.pathname).replace(/\/+$/, '');
}

const GOOGLE_CLIENT_ID = /^[A-Za-z0-9_-]{10,120}\.apps\.googleusercontent\.com$/;

function isUnrestricted(policy: CompanyPolicy): boolean {
  return (
    POLICY_SWITCHES.every((name) => policy[name] !== false) &&
    policy.aiProviders === undefined &&
    policy.settingsSync === undefined &&
    policy.settingsSyncTarget === undefined
  );
}

/** null for a policy that neither restricts nor prescribes anything. */
function orNull(policy: CompanyPolicy): CompanyPolicy | null {
  const empty =
    isUnrestricted(policy) &&
    policy.name === undefined &&
    policy.signature === undefined &&
    policy.googleClientId === undefined &&
    policy.settingsSyncUrl === undefined;
  return empty ? null : policy;
}

function parseJsonText(text: string): { ok: true; value: unknown } | { ok: false; empty: boolean } {
  const trimmed = text.replace(/^\uFEFF/, '').trim();
  if (trimmed === '') return { ok: false, empty: true };
  if (trimmed.length > MAX_TEXT) return { ok: false, empty: false };
  try {
    return { ok: true, value: JSON.parse(trimmed) };
  } catch {
    return { ok: false, empty: false };
  }
}

/** The normalised policy of a text or object, or null when it holds nothing that counts. */
export function parsePolicy(input: unknown): CompanyPolicy | null {
  try {
    let value = input;
    if (typeof value === 'string') {
      const parsed = parseJsonText(value);
      if (!parsed.ok) return null;
      value = parsed.value;
    }
    if (!isObject(value)) return null;
    // The policy itself, or carried under the key "policy" (outer keys then ignored).
    let source: Record<string, unknown> = value;
    while (isObject(source.policy)) source = source.policy;

    const policy: CompanyPolicy = {};
    const name = cleanName(source.name, 100);
    if (name !== undefined) policy.name = name;
    for (const key of POLICY_SWITCHES) if (isOffValue(source[key])) policy[key] = false;
    const providers = parseProviders(source.aiProviders);
    if (providers !== undefined) policy.aiProviders = providers;
    const signature = parseSignature(source.signature);
    if (signature !== undefined) policy.signature = signature;
    const settingsSync = parseSettingsSync(source.settingsSync);
    if (settingsSync !== undefined) policy.settingsSync = settingsSync;
    if (typeof source.googleClientId === 'string' && GOOGLE_CLIENT_ID.test(source.googleClientId.trim())) {
      policy.googleClientId = source.googleClientId.trim();
    }
    const target = parseSyncTarget(source.settingsSyncTarget);
    if (target !== undefined) policy.settingsSyncTarget = target;
    const syncUrl = parseSyncUrl(source.settingsSyncUrl);
    if (syncUrl !== undefined) policy.settingsSyncUrl = syncUrl;
    return orNull(policy);
  } catch {
    return null;
  }
}

export interface PolicyValidation {
  valid: boolean;
  policy: CompanyPolicy | null;
}

/** Checks what arrives from outside (the file, the gateway): invalid input changes nothing. */
export function validatePolicy(input: unknown): PolicyValidation {
  let value = input;
  if (typeof value === 'string') {
    const parsed = parseJsonText(value);
    if (!parsed.ok) return parsed.empty ? { valid: true, policy: null } : { valid: false, policy: null };
    value = parsed.value;
  }
  if (!isObject(value)) return { valid: false, policy: null };
  const inner = value.policy;
  if (inner !== undefined && inner !== null && !isObject(inner)) return { valid: false, policy: null };
  return { valid: true, policy: parsePolicy(value) };
}

// ---------------------------------------------------------------------------
// Merging and questions

/** One policy holding every restriction of all given policies; the first that has a value prescribes. */
export function mergePolicies(...policies: (CompanyPolicy | null | undefined)[]): CompanyPolicy | null {
  const present = policies.filter((policy): policy is CompanyPolicy => !!policy);
  if (present.length === 0) return null;
  const merged: CompanyPolicy = {};
  const names = [...new Set(present.map((policy) => policy.name).filter((name): name is string => !!name))];
  if (names.length > 0) merged.name = names.join(' · ').slice(0, 200);
  for (const key of POLICY_SWITCHES) if (present.some((policy) => policy[key] === false)) merged[key] = false;
  let providers: string[] | undefined;
  for (const policy of present) {
    if (!policy.aiProviders) continue;
    providers = providers === undefined ? [...policy.aiProviders] : providers.filter((id) => policy.aiProviders!.includes(id));
  }
  if (providers !== undefined) merged.aiProviders = providers;
  const firstSignature = present.find((policy) => policy.signature)?.signature;
  if (firstSignature) {
    merged.signature = { ...firstSignature };
    if (present.some((policy) => policy.signature?.enforced)) merged.signature.enforced = true;
  }
  if (present.some((policy) => policy.settingsSync === 'off')) merged.settingsSync = 'off';
  else if (present.some((policy) => policy.settingsSync === 'no-secrets')) merged.settingsSync = 'no-secrets';
  const clientId = present.find((policy) => policy.googleClientId)?.googleClientId;
  if (clientId) merged.googleClientId = clientId;
  if (present.some((policy) => policy.settingsSyncTarget === 'off')) merged.settingsSyncTarget = 'off';
  else {
    const target = present.find((policy) => policy.settingsSyncTarget)?.settingsSyncTarget;
    if (target) merged.settingsSyncTarget = target;
  }
  const syncUrl = present.find((policy) => policy.settingsSyncUrl)?.settingsSyncUrl;
  if (syncUrl) merged.settingsSyncUrl = syncUrl;
  return orNull(merged);
}

/** Whether the policy lets a switched feature run. */
export function policyAllows(policy: CompanyPolicy | null | undefined, name: PolicySwitch): boolean {
  if (!policy) return true;
  if (name === 'ai' && policy.aiProviders !== undefined && policy.aiProviders.length === 0) return false;
  return policy[name] !== false;
}

export function disabledSwitches(policy: CompanyPolicy | null | undefined): PolicySwitch[] {
  return POLICY_SWITCHES.filter((name) => !policyAllows(policy, name));
}

export function aiProviderAllowed(policy: CompanyPolicy | null | undefined, providerId: string): boolean {
  if (!policyAllows(policy, 'ai')) return false;
  if (!policy?.aiProviders) return true;
  return policy.aiProviders.includes(String(providerId).toLowerCase());
}

export function policySyncTarget(policy: CompanyPolicy | null | undefined): SettingsSyncTargetPolicy | undefined {
  if (policy?.settingsSync === 'off') return 'off';
  return policy?.settingsSyncTarget;
}

export function policySyncMode(policy: CompanyPolicy | null | undefined): 'off' | 'no-secrets' | 'allowed' {
  if (policy?.settingsSyncTarget === 'off') return 'off';
  return policy?.settingsSync ?? 'allowed';
}

const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;
const TOP_LABEL = /^(?:[a-z]{2,63}|xn--[a-z0-9-]{1,59})$/;

/** The mail domain of an address ("Name <a@b.example>" too), lower case; null when there is none. */
export function mailDomain(address: unknown): string | null {
  if (typeof address !== 'string') return null;
  const bracketed = /<([^>]*)>/.exec(address);
  const text = (bracketed ? bracketed[1]! : address).trim();
  const at = text.lastIndexOf('@');
  if (at <= 0) return null;
  let domain = text.slice(at + 1).trim().toLowerCase();
  if (domain.endsWith('.')) domain = domain.slice(0, -1);
  if (domain.length < 3 || domain.length > 253) return null;
  const labels = domain.split('.');
  if (labels.length < 2 || !labels.every((label) => LABEL.test(label))) return null;
  if (!TOP_LABEL.test(labels[labels.length - 1]!)) return null;
  return domain;
}

/** The distinct mail domains of the addresses, sorted. */
export function mailDomains(addresses: readonly unknown[]): string[] {
  const domains = new Set<string>();
  for (const address of addresses ?? []) {
    const domain = mailDomain(address);
    if (domain) domains.add(domain);
  }
  return [...domains].sort();
}

// ---------------------------------------------------------------------------
// Module state

interface PolicyCache {
  domains: Map<string, PolicyEntry>;
  file?: PolicyEntry;
}

function toEntry(value: unknown): PolicyEntry {
  const stored = value as { policy?: unknown; at?: unknown };
  return { policy: parsePolicy(stored.policy ?? null), at: typeof stored.at === 'number' ? stored.at : 0 };
}

function loadCache(): PolicyCache {
  try {
    const text = globalThis.localStorage?.getItem(POLICY_CACHE_KEY);
    if (!text) return { domains: new Map() };
    const stored = JSON.parse(text) as { domains?: unknown; file?: unknown };
    const domains = new Map<string, PolicyEntry>();
    if (isObject(stored.domains)) {
      for (const [domain, entry] of Object.entries(stored.domains)) domains.set(domain, toEntry(entry));
    }
    const cache: PolicyCache = { domains };
    if (stored.file !== undefined && stored.file !== null) cache.file = toEntry(stored.file);
    return cache;
  } catch {
    return { domains: new Map() };
  }
}

function storeCache(cache: PolicyCache): void {
  // The stored cache holds a signature this copy could not read yet: keep it.
  if (cacheLacksSignature) return;
  try {
    const stored: { domains: Record<string, PolicyEntry>; file?: PolicyEntry } = {
      domains: Object.fromEntries(cache.domains),
    };
    if (cache.file) stored.file = cache.file;
    globalThis.localStorage?.setItem(POLICY_CACHE_KEY, JSON.stringify(stored));
  } catch {
    // Full or blocked storage: the cache in memory still applies for this page.
  }
}

/** Whether the cache in memory lacks a stored signature that waits for the cleaner. */
let cacheLacksSignature = false;

/** The stored cache; a signature in it starts the cleaner's load and comes back when it is there. */
function readCache(): PolicyCache {
  signatureLeftOut = false;
  const read = loadCache();
  cacheLacksSignature = signatureLeftOut;
  signatureLeftOut = false;
  if (cacheLacksSignature) {
    // Not before the first screen is painted; a refresh pass or the composer takes it earlier.
    afterPaint(() => {
      void loadCleaner().then((loaded) => {
        if (loaded) restoreSignatures(announce);
      });
    });
  }
  return read;
}

/**
 * Reads the stored cache again once the cleaner is there, so the signatures
 * left out come back (cleaned); `tell` announces the change.
 */
function restoreSignatures(tell: () => void): void {
  if (!cacheLacksSignature || !signatureCleaner()) return;
  cache = readCache();
  merged = mergeCache(cache);
  mergedJson = JSON.stringify(merged);
  tell();
}

function mergeCache(cache: PolicyCache): CompanyPolicy | null {
  return mergePolicies(...[...cache.domains.values()].map((entry) => entry.policy), cache.file?.policy);
}

let cache: PolicyCache = readCache();
let merged: CompanyPolicy | null = mergeCache(cache);
let mergedJson = JSON.stringify(merged);
/** The domains of the last refresh; null before the first. */
let domainList: string[] | null = null;
let lastAddresses: string[] = [];
const answered = new Set<string>();
let fileRead = false;
const startCache = cache.domains.size > 0 || cache.file !== undefined;
let settleTimerStarted = false;
let settleTimerFired = false;
let settled = false;
let running: Promise<void> | null = null;
let pending: { addresses: string[]; force: boolean } | null = null;
/** Grows with every announced change; the hooks re-render on it. */
let version = 0;

function announce(): void {
  version++;
  try {
    window.dispatchEvent(new Event(POLICY_EVENT));
  } catch {
    // no window
  }
}

function computeSettled(): boolean {
  if (domainList === null) return false;
  if (isDesktop() && !fileRead) return false;
  return domainList.every((domain) => answered.has(domain) || cache.domains.has(domain));
}

function recomputeSettled(): void {
  const next = computeSettled();
  if (next !== settled) {
    settled = next;
    announce();
  }
}

function setCache(next: PolicyCache): void {
  cache = next;
  storeCache(next);
  merged = mergeCache(next);
  const json = JSON.stringify(merged);
  if (json !== mergedJson) {
    mergedJson = json;
    announce();
  }
}

if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key !== POLICY_CACHE_KEY && event.key !== null) return;
    cache = readCache();
    merged = mergeCache(cache);
    mergedJson = JSON.stringify(merged);
    announce();
  });
}

// ---------------------------------------------------------------------------
// Sources

/**
 * The policy file (desktop only): an entry, or null when it is unreadable or
 * invalid; on the web nothing (undefined) and the file entry stays as it is.
 */
async function readFilePolicy(): Promise<PolicyEntry | null | undefined> {
  if (!isDesktop()) return undefined;
  try {
    const text = await invoke<unknown>('read_policy_file');
    if (text === null) return { policy: null, at: Date.now() };
    if (typeof text !== 'string') return null;
    return await checkedEntry(text);
  } catch {
    return null;
  } finally {
    fileRead = true;
  }
}

/** The entry of a valid answer, null for an invalid one or one whose signature cannot be cleaned. */
async function checkedEntry(input: unknown): Promise<PolicyEntry | null> {
  signatureLeftOut = false;
  let checked = validatePolicy(input);
  if (signatureLeftOut) {
    // The answer holds signature HTML: it counts only once the cleaner has cleaned it.
    signatureLeftOut = false;
    if (!(await loadCleaner())) return null;
    checked = validatePolicy(input);
  }
  return checked.valid ? { policy: checked.policy, at: Date.now() } : null;
}

/** The gateway's policy of one mail domain; null when there is no answer that counts. */
async function fetchDomainPolicy(domain: string, force: boolean): Promise<PolicyEntry | null> {
  const base = serverFeatureUrl('policy');
  if (base === '' || AppConfig.demoMode) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), FETCH_LIMIT_MS);
  try {
    const init: RequestInit = { method: 'GET', signal: controller.signal };
    if (force) init.cache = 'no-store';
    const response = await fetch(`${base}/v1/policy?domain=${encodeURIComponent(domain)}`, init);
    if (response.status !== 200) return null;
    const body: unknown = JSON.parse(await response.text());
    if (typeof body === 'string') return null; // a JSON text inside JSON is no policy answer
    return await checkedEntry(body);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

async function runPass(addresses: string[], force: boolean): Promise<void> {
  // The pass copies the cached entries: with their signatures, once the cleaner is there.
  if (cacheLacksSignature && (await loadCleaner())) restoreSignatures(announce);
  const domains = mailDomains(addresses);
  domainList = domains;
  lastAddresses = [...addresses];
  if (!startCache && !settleTimerStarted) {
    settleTimerStarted = true;
    setTimeout(() => {
      settleTimerFired = true;
      announce();
    }, SETTLE_MS);
  }
  recomputeSettled();

  const next: PolicyCache = { domains: new Map() };
  if (cache.file) next.file = cache.file;
  for (const domain of domains) {
    const old = cache.domains.get(domain);
    if (old) next.domains.set(domain, old);
  }
  const now = Date.now();
  const toFetch = force
    ? domains
    : domains.filter((domain) => {
        const entry = next.domains.get(domain);
        return !entry || now - entry.at > DAY_MS;
      });

  const [fileResult, ...results] = await Promise.all([
    readFilePolicy(),
    ...toFetch.map((domain) => fetchDomainPolicy(domain, force)),
  ]);
  toFetch.forEach((domain, index) => {
    answered.add(domain);
    const result = results[index];
    if (result) next.domains.set(domain, result);
  });
  if (fileResult) {
    if (fileResult.policy) next.file = fileResult;
    else delete next.file;
  }
  setCache(next);
  recomputeSettled();
}

function sameDomains(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((domain, index) => domain === b[index]);
}

/**
 * Refreshes the policies of the mail domains of these addresses. Passes never
 * overlap: while one runs, a call returns its promise and leaves at most one
 * request for afterwards (forced, or for other domains).
 */
export function refreshPolicy(addresses: readonly string[], force = false): Promise<void> {
  const list = [...(addresses ?? [])].filter((address) => typeof address === 'string');
  if (running) {
    if (force || domainList === null || !sameDomains(mailDomains(list), domainList)) {
      pending = { addresses: list, force: force || (pending?.force ?? false) };
    }
    return running;
  }
  const loop = (async () => {
    try {
      await runPass(list, force);
      while (pending) {
        const request = pending;
        pending = null;
        await runPass(request.addresses, request.force);
      }
    } catch (err) {
      console.error('Die Firmenrichtlinie ließ sich nicht aktualisieren.', err);
    } finally {
      running = null;
    }
  })();
  running = loop;
  return loop;
}

/** A forced refresh for the addresses of the last refresh. */
export function refreshPolicyNow(): Promise<void> {
  return refreshPolicy(lastAddresses, true);
}

// ---------------------------------------------------------------------------
// What the views ask

export function currentPolicy(): CompanyPolicy | null {
  return merged;
}

export function policySwitch(name: PolicySwitch): boolean {
  return policyAllows(merged, name);
}

export function policySettled(): boolean {
  return settled;
}

export function policyKnown(): boolean {
  return settled || startCache || settleTimerFired;
}

export function policyProviderAllowed(providerId: string): boolean {
  return policyKnown() && aiProviderAllowed(merged, providerId);
}

export function onPolicyChange(listener: () => void): () => void {
  window.addEventListener(POLICY_EVENT, listener);
  return () => window.removeEventListener(POLICY_EVENT, listener);
}

/** The signature of the address's domain (or a parent domain), else the file's, else the merged one. */
export function companySignatureFor(address: string): CompanySignature | null {
  // The composer brings the cleaner along: a cached signature is there at once.
  restoreSignatures(() => queueMicrotask(announce));
  const domain = mailDomain(address);
  if (domain) {
    const labels = domain.split('.');
    for (let start = 0; start <= labels.length - 2; start++) {
      const signature = cache.domains.get(labels.slice(start).join('.'))?.policy?.signature;
      if (signature) return signature;
    }
  }
  return cache.file?.policy?.signature ?? merged?.signature ?? null;
}

/** The Google client id that the company prescribes for a domain: the file's, else the domain's. */
export async function policyGoogleClientId(domain: string): Promise<string | null> {
  const wanted = String(domain ?? '').trim().toLowerCase();
  const [file, fromDomain] = await Promise.all([readFilePolicy(), fetchDomainPolicy(wanted, false)]);
  return file?.policy?.googleClientId ?? fromDomain?.policy?.googleClientId ?? null;
}

/**
 * Resolves when no stored signature waits for the cleaner any more (or the cleaner did not load).
 * @internal test seam
 */
export async function signaturesReady(): Promise<void> {
  if (cacheLacksSignature && (await loadCleaner())) restoreSignatures(announce);
}

const getVersion = () => version;

export function usePolicy(): CompanyPolicy | null {
  useSyncExternalStore(onPolicyChange, getVersion, getVersion);
  return merged;
}

export function usePolicySettled(): boolean {
  return useSyncExternalStore(onPolicyChange, policySettled, policySettled);
}
