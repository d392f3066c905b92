/**
 * Value counters: how often the features saved the user time or spared them
 * an interruption or a tracker, counted per local day on this device only.
 * The weekly card and the value report read the record; nothing here is sent
 * anywhere.
 */
import { useSyncExternalStore } from 'react';
import { markText } from './errors.ts';

export type ValueGroup = 'time' | 'calm' | 'privacy';

export interface ValueCounterKind {
  kind: string;
  group: ValueGroup;
  /** Seconds saved per event, lower and upper estimate (0 for calm and privacy). */
  low: number;
  high: number;
  /** German source texts, translated where they are shown. */
  label: string;
  assumption: string;
  source: string;
}

const KLM = markText('Keystroke-Level-Modell (Card, Moran & Newell, 1980)');
const TYPING = markText('Tippgeschwindigkeit nach einer Studie mit 136 Millionen Tastenanschlägen (Dhakal u. a., 2018)');
const OWN = markText('Eigene Schätzung (Annahme)');
const PRIVACY = markText('Schutz der Privatsphäre, keine Zeitschätzung');

export const VALUE_COUNTERS = [
  {
    kind: 'adsCleaned', group: 'time', low: 3, high: 6,
    label: markText('Werbemails und Newsletter aufgeräumt'),
    assumption: markText('Von Hand: Absender erkennen, auswählen, archivieren – etwa 3 bis 6 Sekunden je Mail.'),
    source: KLM,
  },
  {
    kind: 'swept', group: 'time', low: 3, high: 6,
    label: markText('Mails mit „Aufräumen“ weggeräumt'),
    assumption: markText('Wie oben: etwa 3 bis 6 Sekunden je Mail, die Sie nicht einzeln anfassen mussten.'),
    source: KLM,
  },
  {
    kind: 'unsubscribed', group: 'time', low: 20, high: 60,
    label: markText('Newsletter abbestellt'),
    assumption: markText(
      'Von Hand: Abmelde-Link suchen, Seite öffnen, bestätigen – etwa 20 bis 60 Sekunden. Künftige Mails sind nicht mitgerechnet.',
    ),
    source: OWN,
  },
  {
    kind: 'snippets', group: 'time', low: 20, high: 45,
    label: markText('Textbausteine eingefügt'),
    assumption: markText('Ein Baustein hat etwa 20 bis 40 Wörter; Tippen mit rund 52 Wörtern je Minute.'),
    source: TYPING,
  },
  {
    kind: 'templates', group: 'time', low: 30, high: 90,
    label: markText('Mails aus einer Vorlage begonnen'),
    assumption: markText('Eine Vorlage ersetzt Betreff und etwa 30 bis 80 Wörter Text.'),
    source: TYPING,
  },
  {
    kind: 'aiDrafts', group: 'time', low: 30, high: 60,
    label: markText('KI-Antwortentwürfe übernommen'),
    assumption: markText('Etwa 60 Wörter nicht selbst getippt (≈ 70 s), abzüglich Lesen und Prüfen des Entwurfs.'),
    source: markText(
      'Tippgeschwindigkeit nach einer Studie mit 136 Millionen Tastenanschlägen (Dhakal u. a., 2018); Lesezeit abgezogen',
    ),
  },
  {
    kind: 'crmContext', group: 'time', low: 20, high: 45,
    label: markText('Antworten mit Kundenkontext aus CRM/ERP'),
    assumption: markText(
      'Ohne: ins CRM wechseln, Kunden suchen, offene Rechnungen nachsehen – etwa 20 bis 45 Sekunden.',
    ),
    source: markText('Studie zu den Kosten des Wechsels zwischen Programmen (2009) und eigene Schätzung'),
  },
  {
    kind: 'meetingSlots', group: 'time', low: 60, high: 180,
    label: markText('Termine über Zeitvorschläge gefunden'),
    assumption: markText(
      'Ohne: Kalender der Teilnehmenden einzeln vergleichen oder per Mail abstimmen – mindestens 1 bis 3 Minuten.',
    ),
    source: OWN,
  },
  {
    kind: 'availability', group: 'time', low: 30, high: 90,
    label: markText('Freie Zeiten in eine Mail eingefügt'),
    assumption: markText('Ohne: Kalender öffnen, freie Zeiten heraussuchen und abtippen – etwa 30 bis 90 Sekunden.'),
    source: OWN,
  },
  {
    kind: 'contactsFromSignature', group: 'time', low: 60, high: 120,
    label: markText('Kontakte aus der Signatur angelegt'),
    assumption: markText('Etwa 8 Felder (Name, Firma, Telefon, Adresse …) nicht abgetippt – 1 bis 2 Minuten.'),
    source: markText(
      'Tippgeschwindigkeit nach einer Studie mit 136 Millionen Tastenanschlägen (Dhakal u. a., 2018); Usability-Bericht, Abschnitt 8.1',
    ),
  },
  {
    kind: 'invoicesToAccounting', group: 'time', low: 20, high: 40,
    label: markText('Rechnungen an die Buchhaltung übergeben'),
    assumption: markText('Ohne: weiterleiten, Beleg-Adresse heraussuchen, senden – etwa 20 bis 40 Sekunden.'),
    source: markText('Keystroke-Level-Modell; Schätzung'),
  },
  {
    kind: 'notifyHeld', group: 'calm', low: 0, high: 0,
    label: markText('Meldungen gebündelt statt sofort'),
    assumption: markText(
      'Nicht dringende Mails melden sich nur zu festen Zeiten. Keine Zeitschätzung – nicht jede Meldung hätte Sie unterbrochen.',
    ),
    source: markText('Studien zu Unterbrechungen durch Benachrichtigungen (2015 und 2003)'),
  },
  {
    kind: 'muted', group: 'calm', low: 0, high: 0,
    label: markText('Unterhaltungen stummgeschaltet'),
    assumption: markText('Neue Antworten darin landen still im Archiv. Keine Zeitschätzung.'),
    source: markText('Studie zu den Kosten unterbrochener Arbeit (Mark, Gudith & Klocke, 2008)'),
  },
  {
    kind: 'snoozed', group: 'calm', low: 0, high: 0,
    label: markText('Mails zurückgestellt'),
    assumption: markText('Sie kommen zur gewählten Zeit wieder, statt den Posteingang zu füllen. Keine Zeitschätzung.'),
    source: markText('Studie zur Kapazität des Arbeitsgedächtnisses (Cowan, 2001)'),
  },
  {
    kind: 'trackersBlocked', group: 'privacy', low: 0, high: 0,
    label: markText('Zählpixel blockiert'),
    assumption: markText('Absender erfahren nicht, wann und wo Sie die Mail geöffnet haben.'),
    source: PRIVACY,
  },
  {
    kind: 'linksCleaned', group: 'privacy', low: 0, high: 0,
    label: markText('Links von Verfolgungszusätzen befreit'),
    assumption: markText('Kennungen wie utm_… oder Klick-Weiterleitungen wurden vor dem Öffnen entfernt.'),
    source: PRIVACY,
  },
] as const satisfies readonly ValueCounterKind[];

export type ValueKind = (typeof VALUE_COUNTERS)[number]['kind'];
export const VALUE_KINDS: readonly ValueKind[] = VALUE_COUNTERS.map((row) => row.kind);

const BY_KIND = new Map<string, ValueCounterKind>(VALUE_COUNTERS.map((row) => [row.kind, row]));

export interface ValueCounters {
  days: Record<string, Partial<Record<ValueKind, number>>>;
  off?: true;
  since?: string;
  custom?: Partial<Record<ValueKind, number>>;
  cardHidden?: true;
  cardCollapsed?: string;
}

export const VALUE_STORAGE_KEY = 'qvllocal.value.v1';
export const VALUE_CHANGED_EVENT = 'quorvel:value-changed';
export const VALUE_OPEN_EVENT = 'quorvel:value-open';
/** The weekly card stays hidden while the week has fewer events. */
export const valueCardMinEvents = 3;

const MAX_PER_DAY = 99_999;
const MAX_CUSTOM = 3_600;
const DAYS_KEPT = 93;
const DAY_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

function isKind(kind: unknown): kind is ValueKind {
  return typeof kind === 'string' && BY_KIND.has(kind);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The stored text as a clean record; anything unreadable gives an empty one. */
export function normalizeValueCounters(text: string | null | undefined): ValueCounters {
  let raw: unknown;
  try {
    raw = text ? JSON.parse(text) : undefined;
  } catch {
    raw = undefined;
  }
  const record: ValueCounters = { days: {} };
  if (!isPlainObject(raw)) return record;
  if (isPlainObject(raw.days)) {
    for (const [day, counts] of Object.entries(raw.days)) {
      if (!DAY_PATTERN.test(day) || !isPlainObject(counts)) continue;
      const kept: Partial<Record<ValueKind, number>> = {};
      let any = false;
      for (const [kind, value] of Object.entries(counts)) {
        if (!isKind(kind) || typeof value !== 'number' || !Number.isFinite(value) || value <= 0) continue;
        const count = Math.min(Math.round(value), MAX_PER_DAY);
        if (count <= 0) continue;
        kept[kind] = count;
        any = true;
      }
      if (any) record.days[day] = kept;
    }
  }
  if (raw.off === true) record.off = true;
  if (typeof raw.since === 'string' && DAY_PATTERN.test(raw.since)) record.since = raw.since;
  if (isPlainObject(raw.custom)) {
    const custom: Partial<Record<ValueKind, number>> = {};
    let any = false;
    for (const [kind, value] of Object.entries(raw.custom)) {
      if (!isKind(kind) || typeof value !== 'number' || !Number.isFinite(value) || value < 0) continue;
      custom[kind] = Math.min(Math.round(value), MAX_CUSTOM);
      any = true;
    }
    if (any) record.custom = custom;
  }
  if (raw.cardHidden === true) record.cardHidden = true;
  if (typeof raw.cardCollapsed === 'string' && DAY_PATTERN.test(raw.cardCollapsed)) {
    record.cardCollapsed = raw.cardCollapsed;
  }
  return record;
}

function readStored(): ValueCounters {
  try {
    return normalizeValueCounters(globalThis.localStorage?.getItem(VALUE_STORAGE_KEY));
  } catch {
    return { days: {} };
  }
}

let snapshot: ValueCounters = readStored();

if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key !== VALUE_STORAGE_KEY && event.key !== null) return;
    snapshot = readStored();
  });
}

function write(record: ValueCounters): void {
  snapshot = record;
  try {
    globalThis.localStorage?.setItem(VALUE_STORAGE_KEY, JSON.stringify(record));
  } catch {
    // Full or blocked storage: the counts of this page stay in memory only.
  }
  try {
    window.dispatchEvent(new Event(VALUE_CHANGED_EVENT));
  } catch {
    // no window
  }
}

// ---------------------------------------------------------------------------
// Days

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local calendar day of a date as YYYY-MM-DD. */
export function localDay(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** A day at noon local time, so that daylight-saving changes never move it. */
function noonOf(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!, 12);
}

export function addDays(day: string, n: number): string {
  const date = noonOf(day);
  date.setDate(date.getDate() + n);
  return localDay(date);
}

/** The Monday of the day's week. */
export function weekStart(day: string): string {
  const weekday = noonOf(day).getDay(); // 0 = Sunday
  return addDays(day, -((weekday + 6) % 7));
}

export type ValuePeriod = 'week' | 'month' | 'lastMonth';

/** [first day, last day] of the period around `today`. */
export function valuePeriod(period: ValuePeriod | string, today: string = localDay()): [string, string] {
  if (period === 'week') return [weekStart(today), today];
  if (period === 'month') return [today.slice(0, 8) + '01', today];
  const lastOfPrevious = addDays(today.slice(0, 8) + '01', -1);
  return [lastOfPrevious.slice(0, 8) + '01', lastOfPrevious];
}

// ---------------------------------------------------------------------------
// Reading and summing

export function readValueCounters(): ValueCounters {
  return snapshot;
}

export type ValueTotals = Record<ValueKind, number>;

/** Counts per kind over the days from `from` to `to`, both included. */
export function valueTotals(record: ValueCounters, from: string, to: string): ValueTotals {
  const totals = Object.fromEntries(VALUE_KINDS.map((kind) => [kind, 0])) as ValueTotals;
  for (const [day, counts] of Object.entries(record.days)) {
    if (day < from || day > to) continue;
    for (const kind of VALUE_KINDS) totals[kind] += counts[kind] ?? 0;
  }
  return totals;
}

export interface ValueSummaryRow {
  kind: ValueKind;
  n: number;
  low: number;
  high: number;
  custom: boolean;
}

export interface ValueSummary {
  rows: ValueSummaryRow[];
  low: number;
  high: number;
  events: number;
}

export function valueSummary(
  totals: Partial<Record<ValueKind, number>>,
  custom: Partial<Record<ValueKind, number>> = {},
): ValueSummary {
  const summary: ValueSummary = { rows: [], low: 0, high: 0, events: 0 };
  for (const row of VALUE_COUNTERS) {
    const n = totals[row.kind] ?? 0;
    if (!(n > 0)) continue;
    summary.events += n;
    const own = row.group === 'time' ? custom[row.kind] : undefined;
    const hasOwn = typeof own === 'number' && Number.isFinite(own);
    const low = n * (hasOwn ? own : row.low);
    const high = n * (hasOwn ? own : row.high);
    summary.rows.push({ kind: row.kind, n, low, high, custom: hasOwn });
    summary.low += low;
    summary.high += high;
  }
  return summary;
}

export interface ValueDisplayRange {
  unit: 'none' | 'lt1' | 'min' | 'h';
  low: number;
  high: number;
}

/** A range of seconds in the unit it is shown in. */
export function valueDisplayRange(lowSeconds: number, highSeconds: number): ValueDisplayRange {
  if (!(highSeconds > 0)) return { unit: 'none', low: 0, high: 0 };
  if (highSeconds < 60) return { unit: 'lt1', low: 0, high: 1 };
  const h = highSeconds / 60;
  const l = Math.max(0, lowSeconds) / 60;
  if (h <= 90) {
    const step = (value: number) => (value < 10 ? 1 : 5);
    const high = Math.ceil(h / step(h)) * step(h);
    let low = l < 1 ? 0 : Math.max(1, Math.floor(l / step(l)) * step(l));
    low = Math.min(low, high);
    return { unit: 'min', low, high };
  }
  const high = Math.ceil((highSeconds / 3600) * 2) / 2;
  const low = Math.min(Math.floor((Math.max(0, lowSeconds) / 3600) * 2) / 2, high);
  return { unit: 'h', low, high };
}

// ---------------------------------------------------------------------------
// Writing

/** Adds n events of a kind to today. Never throws and never disturbs the caller. */
export function recordValue(kind: ValueKind | string, n = 1): void {
  try {
    const today = localDay();
    const record = readStored();
    const count = typeof n === 'number' ? Math.round(n) : NaN;
    if (record.off || !isKind(kind) || !Number.isFinite(count) || count <= 0) return;
    const days: ValueCounters['days'] = {};
    const cutoff = addDays(today, -DAYS_KEPT);
    for (const [day, counts] of Object.entries(record.days)) if (day > cutoff) days[day] = counts;
    const todays = { ...(days[today] ?? {}) };
    todays[kind] = Math.min((todays[kind] ?? 0) + count, MAX_PER_DAY);
    days[today] = todays;
    const next: ValueCounters = { ...record, days };
    if (!next.since || next.since > today) next.since = today;
    write(next);
  } catch {
    // Counting never gets in the way of the feature that counts.
  }
}

/** Off erases every count and estimate at once; on again starts from zero. */
export function setValueOff(off: boolean): void {
  if (off) {
    write({ days: {}, off: true });
    return;
  }
  const next: ValueCounters = { ...readStored(), days: {} };
  delete next.off;
  write(next);
}

export function setValueCustom(kind: ValueKind | string, seconds: number | null): void {
  if (!isKind(kind)) return;
  const record = readStored();
  const custom = { ...(record.custom ?? {}) };
  if (seconds === null || typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) delete custom[kind];
  else custom[kind] = Math.min(Math.round(seconds), MAX_CUSTOM);
  const next: ValueCounters = { ...record };
  if (Object.keys(custom).length > 0) next.custom = custom;
  else delete next.custom;
  write(next);
}

export function setValueCardHidden(hidden: boolean): void {
  const next: ValueCounters = { ...readStored() };
  if (hidden) next.cardHidden = true;
  else delete next.cardHidden;
  write(next);
}

/** Collapses the card for the week of `day` (its Monday); without a day the card opens again. */
export function setValueCardCollapsed(day?: string): void {
  const next: ValueCounters = { ...readStored() };
  if (typeof day === 'string' && DAY_PATTERN.test(day)) next.cardCollapsed = day;
  else delete next.cardCollapsed;
  write(next);
}

export function openValueReport(): void {
  window.dispatchEvent(new Event(VALUE_OPEN_EVENT));
}

// ---------------------------------------------------------------------------
// Hook

function subscribe(listener: () => void): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key === VALUE_STORAGE_KEY || event.key === null) {
      snapshot = readStored();
      listener();
    }
  };
  window.addEventListener(VALUE_CHANGED_EVENT, listener);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(VALUE_CHANGED_EVENT, listener);
    window.removeEventListener('storage', onStorage);
  };
}

/** The current record; re-renders on every change, also from other windows. */
export function useValueCounters(): ValueCounters {
  return useSyncExternalStore(subscribe, readValueCounters, readValueCounters);
}
