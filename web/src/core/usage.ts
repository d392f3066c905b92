/**
 * Usage statistics: with the user's consent, one count per feature and
 * calendar day, sent once a day (finished days only) to the gateway's
 * POST /v1/usage. Nothing but the ids of `USAGE_EVENTS` is counted; counts
 * stay on this device for at most `USAGE_KEEP_DAYS` days.
 *
 * The company policy switch "usageStats" and the gateway address of the
 * feature "usage" decide; `configureUsage` replaces them in tests.
 */
import { useSyncExternalStore } from 'react';
import { isDesktop } from '../shell/transport.ts';
import { appVersion } from '../version.ts';
import { markText, uiLanguage } from './i18n.ts';
import { policySwitch } from './companyPolicy.ts';
import { serverFeatureUrl } from './gateway.ts';
import { AppConfig } from './prefs.ts';

export type UsageConsent = 'on' | 'off' | 'unset';

export interface UsageStats {
  consent: UsageConsent;
  days: Record<string, Record<string, number>>;
  decided?: string;
  sentThrough?: string;
  lastTry?: string;
}

export interface UsageDims {
  version: string;
  platform: 'desktop' | 'mobile' | 'tablet' | 'web';
  language: string;
  screen: 's' | 'm' | 'l' | 'xl';
}

export type SendResult = 'sent' | 'failed' | 'nothing' | 'skipped';

export const USAGE_KEY = 'qvllocal.usage.v1';
export const INSTALL_KEY = 'qvllocal.install.v1';
export const USAGE_CHANGED_EVENT = 'quorvel:usage-changed';
export const USAGE_KEEP_DAYS = 30;
const MAX_COUNT = 9999;
const MAX_SENT_DAYS = 31;
const SEND_LIMIT_MS = 15_000;

export const USAGE_EVENTS: Readonly<Record<string, string>> = Object.freeze({
  'MAIL-001': markText('Antworten'),
  'MAIL-002': markText('Allen antworten'),
  'MAIL-003': markText('Weiterleiten'),
  'MAIL-006': markText('Archivieren'),
  'MAIL-007': markText('Löschen'),
  'MAIL-010': markText('Kennzeichnen'),
  'MAIL-012': markText('Zurückstellen'),
  'MAIL-018': markText('Verschieben in Ordner'),
  'SCHREIBEN-001': markText('Neue E-Mail'),
  'SCHREIBEN-002': markText('Senden'),
  'SUCHE-001': markText('Suche'),
  'SUCHE-003': markText('Suche beim Tippen'),
  'KAL-001': markText('Kalender öffnen'),
  'KONT-001': markText('Kontakte öffnen'),
  'AUFG-001': markText('Aufgaben öffnen'),
  'CHAT-001': markText('Chat öffnen'),
  'HEUTE-001': markText('Tagesüberblick öffnen'),
  'ERINN-001': markText('Erinnerungen öffnen'),
  'MARKETING-001': markText('E-Mail-Marketing öffnen'),
  'SONST-001': markText('Alle Anhänge öffnen'),
  'TASTE-001': markText('Befehlspalette (Strg+K)'),
  'KONTEXT-001': markText('Kontextmenü'),
  'EINST-001': markText('Einstellungen öffnen'),
  'RUECK-001': markText('Feedback gesendet'),
  'RUECK-002': markText('Kurzumfrage beantwortet'),
});

const VIEW_IDS: Readonly<Record<string, string>> = {
  calendar: 'KAL-001',
  contacts: 'KONT-001',
  tasks: 'AUFG-001',
  chat: 'CHAT-001',
  today: 'HEUTE-001',
  reminders: 'ERINN-001',
  marketing: 'MARKETING-001',
  attachments: 'SONST-001',
};

/** The usage id of a main-area view kind, or null (the mail folders have none). */
export function viewUsageId(kind: string, live: boolean): string | null {
  if (kind === 'search') return live ? 'SUCHE-003' : 'SUCHE-001';
  return Object.hasOwn(VIEW_IDS, kind) ? VIEW_IDS[kind]! : null;
}

// ---------------------------------------------------------------------------
// Surroundings

export interface UsageEnvironment {
  /** False when the company policy switches usage statistics off. */
  policyAllows(): boolean;
  /** The gateway address for the feature "usage" ('' when none). */
  gatewayUrl(): string;
  fetch(url: string, init: RequestInit): Promise<Response>;
}

const defaultEnvironment: UsageEnvironment = {
  policyAllows: () => policySwitch('usageStats'),
  gatewayUrl: () => serverFeatureUrl('usage').replace(/\/+$/, ''),
  fetch: (url, init) => globalThis.fetch(url, init),
};
let environment: UsageEnvironment = { ...defaultEnvironment };

/**
 * Replaces parts of the surroundings (policy client, gateway features, tests).
 * @internal test seam
 */
export function configureUsage(parts: Partial<UsageEnvironment>): void {
  environment = { ...environment, ...parts };
}

/**
 * Back to the default surroundings and the stored record (tests).
 * @internal test seam
 */
export function resetUsageForTests(): void {
  environment = { ...defaultEnvironment };
  memory = readRecord();
  notify();
}

// ---------------------------------------------------------------------------
// The record

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Reads a stored value into a clean record; anything unusable is dropped. */
export function parseUsageStats(text: string | null | undefined): UsageStats {
  let value: unknown;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  if (!isObject(value)) return { consent: 'unset', days: {} };
  const consent: UsageConsent = value.consent === 'on' || value.consent === 'off' ? value.consent : 'unset';
  const days: UsageStats['days'] = {};
  if (isObject(value.days)) {
    for (const [day, counts] of Object.entries(value.days)) {
      if (!DAY.test(day) || !isObject(counts)) continue;
      const clean: Record<string, number> = {};
      for (const [id, count] of Object.entries(counts)) {
        if (!Object.hasOwn(USAGE_EVENTS, id)) continue;
        if (typeof count !== 'number' || !Number.isInteger(count) || count <= 0) continue;
        clean[id] = Math.min(count, MAX_COUNT);
      }
      days[day] = clean;
    }
  }
  const record: UsageStats = { consent, days };
  for (const key of ['decided', 'sentThrough', 'lastTry'] as const) {
    if (typeof value[key] === 'string') record[key] = value[key];
  }
  return record;
}

function readRecord(): UsageStats {
  try {
    return parseUsageStats(storage()?.getItem(USAGE_KEY));
  } catch {
    return { consent: 'unset', days: {} };
  }
}

let memory: UsageStats = readRecord();
const subscribers = new Set<() => void>();

function notify(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

function writeRecord(record: UsageStats): void {
  try {
    storage()?.setItem(USAGE_KEY, JSON.stringify(record));
  } catch {
    // The change is lost on this device; memory and listeners still see it.
  }
  memory = record;
  notify();
  try {
    window.dispatchEvent(new Event(USAGE_CHANGED_EVENT));
  } catch {
    // no window
  }
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local calendar date YYYY-MM-DD of a moment. */
export function localDay(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// ---------------------------------------------------------------------------
// Consent and counting

export function usageConsent(): UsageConsent {
  return memory.consent;
}

export function usageStatsAllowed(): boolean {
  try {
    return environment.policyAllows();
  } catch {
    return true;
  }
}

export function setUsageConsent(on: boolean, now: Date = new Date()): void {
  const today = localDay(now);
  if (on) writeRecord({ ...readRecord(), consent: 'on', decided: today });
  else writeRecord({ consent: 'off', decided: today, days: {} });
}

/** Counts one event for today, when the user agreed and the policy allows it. */
export function recordUsage(id: string, now: Date = new Date()): void {
  if (memory.consent !== 'on' || !usageStatsAllowed()) return;
  const record = readRecord();
  if (record.consent === 'on' && Object.hasOwn(USAGE_EVENTS, id)) {
    const today = localDay(now);
    const counts = { ...(record.days[today] ?? {}) };
    counts[id] = Math.min((counts[id] ?? 0) + 1, MAX_COUNT);
    record.days = { ...record.days, [today]: counts };
  }
  writeRecord(record);
}

// ---------------------------------------------------------------------------
// Dimensions and the install id

function matches(query: string): boolean {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function usageDims(): UsageDims {
  const width = typeof window !== 'undefined' ? window.innerWidth : 1366;
  let platform: UsageDims['platform'] = 'web';
  if (isDesktop()) platform = 'desktop';
  else if (matches('(pointer: coarse)')) platform = width < 768 ? 'mobile' : width < 1400 ? 'tablet' : 'web';
  const screen: UsageDims['screen'] = width < 768 ? 's' : width < 1024 ? 'm' : width < 1600 ? 'l' : 'xl';
  return { version: appVersion, platform, language: uiLanguage, screen };
}

function quarterOf(date: Date): string {
  return `${date.getFullYear()}-Q${Math.floor(date.getMonth() / 3) + 1}`;
}

function randomId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The install id of the calendar quarter of `date`; a new one each quarter. */
export function installId(date: Date): string {
  const q = quarterOf(date);
  try {
    const stored: unknown = JSON.parse(storage()?.getItem(INSTALL_KEY) ?? 'null');
    if (isObject(stored) && stored.q === q && typeof stored.id === 'string' && /^[0-9a-f]{32}$/.test(stored.id))
      return stored.id;
  } catch {
    // a new id below
  }
  const id = randomId();
  try {
    storage()?.setItem(INSTALL_KEY, JSON.stringify({ q, id }));
  } catch {
    // then the id is new on every send
  }
  return id;
}

// ---------------------------------------------------------------------------
// Sending

/** Sends the counts of finished days, at most one attempt per day. */
export async function sendUsage(now: Date = new Date()): Promise<SendResult> {
  const record = readRecord();
  if (record.consent === 'on' && !usageStatsAllowed()) {
    if (Object.keys(record.days).length > 0) writeRecord({ ...record, days: {} });
    return 'skipped';
  }
  if (record.consent !== 'on') return 'skipped';

  const today = localDay(now);
  const cutoff = localDay(new Date(now.getFullYear(), now.getMonth(), now.getDate() - USAGE_KEEP_DAYS, 12));
  const days: UsageStats['days'] = {};
  for (const [day, counts] of Object.entries(record.days)) if (day > cutoff) days[day] = counts;
  const pruned: UsageStats = { ...record, days };

  const gateway = environment.gatewayUrl();
  if (gateway === '' || AppConfig.demoMode || record.lastTry === today) {
    writeRecord(pruned);
    return 'skipped';
  }
  const collected = Object.keys(days)
    .filter((day) => day < today && (!record.sentThrough || day > record.sentThrough))
    .filter((day) => Object.keys(days[day]!).length > 0)
    .sort()
    .slice(-MAX_SENT_DAYS)
    .map((day) => ({ day, counts: days[day]! }));
  writeRecord({ ...pruned, lastTry: today });
  if (collected.length === 0) return 'nothing';

  const body = JSON.stringify({ v: 1, id: installId(now), days: collected, dims: usageDims() });
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SEND_LIMIT_MS);
  try {
    const response = await environment.fetch(gateway + '/v1/usage', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'omit',
      body,
      signal: controller.signal,
    });
    if (!response.ok) return 'failed';
  } catch {
    return 'failed';
  } finally {
    clearTimeout(timer);
  }
  // Counts made while the report was on its way stay.
  writeRecord({ ...readRecord(), sentThrough: collected[collected.length - 1]!.day });
  return 'sent';
}

// ---------------------------------------------------------------------------
// Hook

function onStorage(event: StorageEvent): void {
  if (event.key !== USAGE_KEY && event.key !== null) return;
  memory = readRecord();
  notify();
}

function subscribe(callback: () => void): () => void {
  subscribers.add(callback);
  if (subscribers.size === 1 && typeof window !== 'undefined') window.addEventListener('storage', onStorage);
  return () => {
    subscribers.delete(callback);
    if (subscribers.size === 0 && typeof window !== 'undefined') window.removeEventListener('storage', onStorage);
  };
}

/** The current record, re-rendering on every change (also from other windows). */
export function useUsageStats(): UsageStats {
  return useSyncExternalStore(subscribe, () => memory, () => memory);
}
