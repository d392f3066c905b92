/**
 * Read-only calendar subscriptions: the list the user keeps (setting
 * "ics-subscriptions", which the settings bundle carries only sealed), the
 * address rules, the fetch through the desktop shell or the web gateway
 * with a 5 MiB ceiling, the 6-hour cache in Cache Storage with one shared
 * fetch per address, and `IcsCalendar`, one subscription as a calendar
 * back-end.
 *
 * The cache sits behind a small interface so that tests and pages without
 * Cache Storage use memory alone; a failed fetch falls back to the cached
 * text however old, so a calendar stays visible offline.
 */
import { isDesktop, desktopFetch, requireServerFeature } from '../../core/gateway.ts';
import { getSetting, setSetting } from '../../core/prefs.ts';
import { markText, withText } from '../../core/errors.ts';
import { icsCalendarName, isIcsText } from './icsCodec.ts';
import { expandIcs } from './icsExpand.ts';
import type { CalendarBackend, CalendarEvent, CalendarInfo } from './types.ts';

export interface IcsSubscription {
  id: string;
  name: string;
  url: string;
  color: string;
  enabled: boolean;
  tidyTitles?: boolean;
}

export const ICS_COLORS = ['#8e44ad', '#2e86de', '#16a085', '#c0392b', '#d35490', '#6d8b1e', '#7f8c8d', '#b7950b'] as const;
export const ICS_CHANGED_EVENT = 'tarvik-mail.ics-changed';
const SETTING = 'ics-subscriptions';
export const ICS_MAX_BYTES = 5 * 1024 * 1024;
const FRESH_MS = 6 * 3_600_000;
/** The Cache Storage of subscription texts: data of the user, kept when worker caches go. */
export const ICS_CACHE_NAME = 'tarvik-mail-ics';

export const TEXT_NOT_A_CALENDAR = markText('Unter dieser Adresse liegt kein Kalender (ICS)');
export const TEXT_TOO_LARGE = markText('Kalender ist zu groß (höchstens 5 MB)');
export const TEXT_READ_ONLY = markText('Abonnierte Kalender sind schreibgeschützt.');

function textError(text: string, vars?: Record<string, unknown>): Error {
  return withText(new Error(text), text, vars);
}

// --- the list -------------------------------------------------------------------------------

/** The stored subscriptions; entries without a text id or address are dropped. */
export function icsSubscriptionList(): IcsSubscription[] {
  let value: unknown;
  try {
    value = JSON.parse(getSetting(SETTING) || '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.flatMap((item: unknown): IcsSubscription[] => {
    if (typeof item !== 'object' || item === null) return [];
    const entry = item as Record<string, unknown>;
    if (typeof entry.id !== 'string' || !entry.id || typeof entry.url !== 'string' || !entry.url) return [];
    const subscription: IcsSubscription = {
      id: entry.id,
      name: typeof entry.name === 'string' ? entry.name.slice(0, 80) : '',
      url: entry.url,
      color: typeof entry.color === 'string' ? entry.color : ICS_COLORS[0],
      enabled: entry.enabled !== false,
    };
    if (entry.tidyTitles === true) subscription.tidyTitles = true;
    return [subscription];
  });
}

export function saveIcsSubscriptions(list: readonly IcsSubscription[]): void {
  setSetting(SETTING, JSON.stringify(list));
  try {
    globalThis.dispatchEvent?.(new Event(ICS_CHANGED_EVENT));
  } catch {
    // no window: nothing listens
  }
}

export function newIcsSubscriptionId(now = Date.now()): string {
  const random = Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return 'ics:' + now.toString(36) + random;
}

// --- addresses ------------------------------------------------------------------------------

/** The address with the year placeholders filled for a moment. */
export function withYears(url: string, now = new Date()): string {
  const year = now.getFullYear();
  return url.replace(/\{year\}/g, String(year)).replace(/\{lastYear\}/g, String(year - 1)).replace(/\{nextYear\}/g, String(year + 1));
}

/** The address as stored (webcal becomes https); throws with the user's text otherwise. */
export function normalizeIcsUrl(text: string): string {
  let url = text.trim();
  if (/^webcals?:\/\//i.test(url)) url = 'https://' + url.replace(/^webcals?:\/\//i, '');
  if (/^http:\/\//i.test(url)) throw textError(markText('Nur verschlüsselte Adressen (https:// oder webcal://) sind möglich.'));
  if (!/^https:\/\//i.test(url)) throw textError(markText('Bitte eine Adresse mit https:// oder webcal:// angeben.'));
  if (url.length > 2000) throw textError(markText('Die Adresse ist zu lang.'));
  let parsed: URL;
  try {
    parsed = new URL(url.replace(/\{(year|lastYear|nextYear)\}/g, '2000'));
  } catch {
    throw textError(markText('Die Adresse ist ungültig.'));
  }
  // eslint-disable-next-line no-control-regex
  if (parsed.username || parsed.password || /[\u0000-\u0020\u007f]/.test(url)) throw textError(markText('Die Adresse ist ungültig.'));
  return url;
}

/** The address as the list shows it: without "https://", a Google secret address with its private part masked. */
export function shownIcsAddress(url: string): string {
  return url
    .replace(/^https:\/\//i, '')
    .replace(/(\/calendar\/ical\/[^/]+\/)private-[^/]+/i, '$1private-…');
}

// --- fetching -------------------------------------------------------------------------------

async function readLimited(response: Response): Promise<string> {
  const length = Number(response.headers.get('content-length') ?? '');
  if (Number.isFinite(length) && length > ICS_MAX_BYTES) {
    void response.body?.cancel().catch(() => undefined);
    throw textError(TEXT_TOO_LARGE);
  }
  if (!response.body) return '';
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > ICS_MAX_BYTES) {
      void reader.cancel().catch(() => undefined);
      throw textError(TEXT_TOO_LARGE);
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    all.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(all);
}

async function failure(response: Response): Promise<Error> {
  let error = '';
  try {
    const body = (await response.json()) as { error?: unknown };
    if (typeof body.error === 'string') error = body.error;
  } catch {
    // no JSON answer
  }
  return error ? new Error(error) : textError(markText('Kalender nicht erreichbar ({status})'), { status: response.status });
}

/** The calendar text at an address (placeholders already filled). */
export async function fetchIcsText(url: string): Promise<string> {
  let response: Response;
  if (isDesktop()) {
    try {
      response = await desktopFetch(url, {
        headers: { Accept: 'text/calendar, application/ics;q=0.9, text/plain;q=0.5' },
        connectTimeout: 10_000,
        maxRedirections: 3,
        maxBodyBytes: ICS_MAX_BYTES,
      });
    } catch (err) {
      if (err instanceof Error && err.message.startsWith('Antwort zu groß')) throw textError(TEXT_TOO_LARGE);
      throw err;
    }
  } else {
    const base = requireServerFeature('ics');
    response = await fetch(base + '/v1/ics', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ url }),
    });
  }
  if (!response.ok) throw await failure(response);
  const text = await readLimited(response);
  if (!isIcsText(text)) throw textError(TEXT_NOT_A_CALENDAR);
  return text;
}

// --- the cache ------------------------------------------------------------------------------

export interface IcsCacheEntry {
  at: number;
  text: string;
}

/** Where fetched texts are kept across reloads. */
export interface IcsTextCache {
  read(key: string): Promise<IcsCacheEntry | undefined>;
  write(key: string, entry: IcsCacheEntry): Promise<void>;
  remove(key: string): Promise<void>;
}

/** Cache Storage "tarvik-mail-ics"; nothing when the page has none. */
function cacheStorage(): IcsTextCache {
  const open = async () => {
    try {
      return (await globalThis.caches?.open(ICS_CACHE_NAME)) ?? null;
    } catch {
      return null;
    }
  };
  return {
    async read(key) {
      const cache = await open();
      const answer = await cache?.match(key).catch(() => undefined);
      if (!answer) return undefined;
      return { at: Number(answer.headers.get('x-fetched-at')) || 0, text: await answer.text() };
    },
    async write(key, entry) {
      const cache = await open();
      await cache
        ?.put(key, new Response(entry.text, { headers: { 'Content-Type': 'text/calendar', 'x-fetched-at': String(entry.at) } }))
        .catch(() => undefined);
    },
    async remove(key) {
      const cache = await open();
      await cache?.delete(key).catch(() => undefined);
    },
  };
}

export interface IcsLoaderDeps {
  cache?: IcsTextCache;
  fetchText?: (url: string) => Promise<string>;
  now?: () => number;
}

/** @internal test seam: a loader over the given cache and fetch; the program uses the one below. */
export function createIcsLoader(deps: IcsLoaderDeps = {}) {
  const cache = deps.cache ?? cacheStorage();
  const fetchText = deps.fetchText ?? fetchIcsText;
  const now = deps.now ?? Date.now;
  const memory = new Map<string, IcsCacheEntry>();
  const running = new Map<string, Promise<string>>();

  const cached = async (key: string) => {
    const known = memory.get(key);
    if (known) return known;
    const stored = await cache.read(key).catch(() => undefined);
    if (stored) memory.set(key, stored);
    return stored;
  };

  return {
    async load(url: string, options: { force?: boolean } = {}): Promise<string> {
      const key = withYears(url, new Date(now()));
      const entry = await cached(key);
      if (!options.force && entry && now() - entry.at < FRESH_MS) return entry.text;
      const shared = running.get(key);
      if (shared) return shared;
      const fetching = (async () => {
        try {
          const text = await fetchText(key);
          const fresh = { at: now(), text };
          memory.set(key, fresh);
          await cache.write(key, fresh).catch(() => undefined);
          return text;
        } catch (err) {
          const stale = memory.get(key) ?? (await cache.read(key).catch(() => undefined));
          if (stale) return stale.text;
          throw err;
        } finally {
          running.delete(key);
        }
      })();
      running.set(key, fetching);
      return fetching;
    },
    async forget(url: string): Promise<void> {
      const key = withYears(url, new Date(now()));
      memory.delete(key);
      await cache.remove(key).catch(() => undefined);
    },
  };
}

const loader = createIcsLoader();

/** The text of a subscription: cached for 6 hours, one fetch per address at a time, the stale text when a fetch fails. */
export function loadIcsText(url: string, options: { force?: boolean } = {}): Promise<string> {
  return loader.load(url, options);
}

export function forgetIcsText(url: string): Promise<void> {
  return loader.forget(url);
}

// --- one subscription as a calendar ---------------------------------------------------------

export class IcsCalendar implements CalendarBackend {
  readonly kind = 'ics';
  readonly ownerId = 'ics';
  constructor(
    readonly subscription: IcsSubscription,
    private readonly load: (url: string) => Promise<string> = loadIcsText,
  ) {}

  listCalendars(): Promise<CalendarInfo[]> {
    const { id, name, color } = this.subscription;
    return Promise.resolve([{ id, name, color, canEdit: false, owner: 'Abonnement' }]);
  }

  async listEvents(fromIso: string, toIso: string): Promise<CalendarEvent[]> {
    const text = await this.load(this.subscription.url);
    if (!isIcsText(text)) throw textError(TEXT_NOT_A_CALENDAR + '.');
    return expandIcs(text, fromIso, toIso, {
      calendarId: this.subscription.id,
      ...(this.subscription.tidyTitles ? { tidyTitles: true } : {}),
    });
  }

  createEvent(): Promise<CalendarEvent> {
    return Promise.reject(textError(TEXT_READ_ONLY));
  }
}

export function icsCalendar(subscription: IcsSubscription): IcsCalendar {
  return new IcsCalendar(subscription);
}

// --- adding ---------------------------------------------------------------------------------

/** A new subscription's text did not load; `cause` says why. */
export class IcsLoadError extends Error {
  constructor(readonly reason: unknown) {
    super(reason instanceof Error ? reason.message : String(reason));
    this.name = 'IcsLoadError';
  }
}

export interface NewSubscription {
  url: string;
  name?: string;
  color: string;
  tidyTitles?: boolean;
}

/**
 * Checks and adds a subscription: the address rules, a fresh load, the events
 * of the next 365 days counted; stores the list and answers the new entry
 * with that count. Throws the address errors with the user's text, and
 * `IcsLoadError` when the calendar could not be loaded.
 */
export async function addIcsSubscription(
  input: NewSubscription,
  load: (url: string, options: { force?: boolean }) => Promise<string> = loadIcsText,
  now = new Date(),
): Promise<{ subscription: IcsSubscription; count: number }> {
  const url = normalizeIcsUrl(input.url);
  const list = icsSubscriptionList();
  if (list.some((entry) => entry.url.toLowerCase() === url.toLowerCase())) throw textError(markText('Dieser Kalender ist schon abonniert.'));
  let text: string;
  try {
    text = await load(url, { force: true });
    if (!isIcsText(text)) throw textError(TEXT_NOT_A_CALENDAR);
  } catch (err) {
    throw new IcsLoadError(err);
  }
  const count = expandIcs(text, now.toISOString(), new Date(now.getTime() + 365 * 86_400_000).toISOString(), {
    calendarId: 'probe',
    maxEvents: 2000,
  }).length;
  let host = '';
  try {
    host = new URL(url.replace(/\{(year|lastYear|nextYear)\}/g, '0')).host;
  } catch {
    // the address was checked above
  }
  const name = (input.name?.trim() || icsCalendarName(text) || host).slice(0, 80);
  const subscription: IcsSubscription = { id: newIcsSubscriptionId(now.getTime()), name, url, color: input.color, enabled: true };
  if (input.tidyTitles) subscription.tidyTitles = true;
  saveIcsSubscriptions([...list, subscription]);
  return { subscription, count };
}
