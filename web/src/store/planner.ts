/**
 * When mail is pulled: `SyncPlanner` arms one timer for the next full sync
 * from whether the window has focus, whether push covers the account, how
 * the last runs went and what the server asked for; kicks (focus, push, wake,
 * reconnect) run a sync at once. Also the timing helpers shared with the
 * HTTP back-ends: Retry-After, back-off with jitter, and a per-key throttle
 * in front of every request.
 */
import { errorText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { beginProbe, noteServersAnswered, noteServersUnreachable } from '../core/reachability.ts';
import { isTransient, messageOf, retryAfterOf } from './failures.ts';

const SECOND = 1000;
const MINUTE = 60 * SECOND;

export const FOCUSED_POLL_MS = 60 * SECOND;
export const BACKGROUND_POLL_MS = 5 * MINUTE;
export const FAILURE_BACKOFF_BASE_MS = 60 * SECOND;
export const FAILURE_BACKOFF_MAX_MS = 30 * MINUTE;
export const RETRY_AFTER_CAP_MS = 15 * MINUTE;
export const THROTTLE_BASE_MS = 2 * SECOND;
export const THROTTLE_MAX_MS = 5 * MINUTE;
/** The lower bound of a background window's interval while push covers the account. */
export const PUSH_BACKGROUND_MS = 10 * MINUTE;
export const OVERLOAD_STATUSES: ReadonlySet<number> = new Set([429, 502, 503, 504]);

export type Random = () => number;

// --- Retry-After ---------------------------------------------------------------

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
// Zones of mail and HTTP dates (RFC 5322 obsolete names included), in minutes east of UTC.
const ZONES: Record<string, number> = {
  gmt: 0, ut: 0, utc: 0, z: 0,
  est: -300, edt: -240, cst: -360, cdt: -300, mst: -420, mdt: -360, pst: -480, pdt: -420,
};

function zoneOffset(zone: string | undefined): number | undefined {
  if (zone === undefined) return 0;
  const numeric = /^([+-])(\d{2}):?(\d{2})$/.exec(zone);
  if (numeric) {
    const minutes = Number(numeric[2]) * 60 + Number(numeric[3]);
    if (Number(numeric[3]) > 59) return undefined;
    return numeric[1] === '-' ? -minutes : minutes;
  }
  return ZONES[zone.toLowerCase()];
}

function utcMs(year: number, month: number, day: number, hh: number, mm: number, ss: number, offset: number): number | undefined {
  if (month < 0 || month > 11 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return undefined;
  const ms = Date.UTC(year, month, day, hh, mm, Math.min(ss, 59));
  // Reject dates like 31 Feb, which Date.UTC would roll over.
  if (new Date(ms).getUTCDate() !== day) return undefined;
  return ms - offset * MINUTE;
}

/**
 * An HTTP date: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete
 * RFC 850 and asctime forms, and the same with a numeric or named zone.
 * Anything else is unreadable: the platform's date parser accepts far too
 * much ("5", "-5").
 */
export function parseHttpDate(text: string): number | undefined {
  const imf =
    /^(?:[a-z]{3,9},?\s+)?(\d{1,2})[\s-]([a-z]{3})[\s-](\d{2}|\d{4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s+([a-z]{1,3}|[+-]\d{2}:?\d{2}))?$/i.exec(
      text,
    );
  if (imf) {
    const month = MONTHS.indexOf(imf[2]!.toLowerCase());
    let year = Number(imf[3]);
    if (imf[3]!.length === 2) year += year < 50 ? 2000 : 1900;
    const offset = zoneOffset(imf[7]);
    if (month < 0 || offset === undefined) return undefined;
    return utcMs(year, month, Number(imf[1]), Number(imf[4]), Number(imf[5]), Number(imf[6] ?? 0), offset);
  }
  const asctime = /^[a-z]{3}\s+([a-z]{3})\s+(\d{1,2})\s+(\d{2}):(\d{2}):(\d{2})\s+(\d{4})$/i.exec(text);
  if (asctime) {
    const month = MONTHS.indexOf(asctime[1]!.toLowerCase());
    if (month < 0) return undefined;
    return utcMs(Number(asctime[6]), month, Number(asctime[2]), Number(asctime[3]), Number(asctime[4]), Number(asctime[5]), 0);
  }
  return undefined;
}

/**
 * A Retry-After value in ms, 0 to 15 min: seconds (a fraction allowed) or an
 * HTTP date counted from now. Nothing for no value or an unreadable one
 * ("-5", "1e9", "soon", the empty text).
 */
export function parseRetryAfter(value: string | null | undefined, now: number = Date.now()): number | undefined {
  if (value === undefined || value === null) return undefined;
  const text = value.trim();
  if (text === '') return undefined;
  let ms: number;
  if (/^\d+(?:\.\d+)?$/.test(text)) {
    ms = Number(text) * SECOND;
  } else {
    const date = parseHttpDate(text);
    if (date === undefined) return undefined;
    ms = date - now;
  }
  if (!Number.isFinite(ms)) ms = RETRY_AFTER_CAP_MS;
  return Math.min(RETRY_AFTER_CAP_MS, Math.max(0, Math.round(ms)));
}

// --- back-off and intervals -----------------------------------------------------------

export interface BackoffOptions {
  baseMs?: number;
  maxMs?: number;
  random?: Random;
}

/** Exponential back-off for attempt n (1 = first): evenly between half of r and r, r = min(max, base × 2^(n−1)). */
export function backoffDelay(attempt: number, options: BackoffOptions = {}): number {
  const base = options.baseMs ?? SECOND;
  const max = options.maxMs ?? 5 * MINUTE;
  const random = options.random ?? Math.random;
  const exponent = Math.max(0, attempt - 1);
  // 2^exponent overflows to Infinity for huge attempts; min() still caps it.
  const r = Math.min(max, base * 2 ** exponent);
  return Math.round(r / 2 + random() * (r / 2));
}

export interface PollIntervalInput {
  focused: boolean;
  pushActive: boolean;
  pushBackgroundMs?: number;
  failures?: number;
  retryAfterMs?: number;
  random?: Random;
}

/** The time to the next regular sync, with ±10 % jitter. */
export function pollInterval(input: PollIntervalInput): number {
  const random = input.random ?? Math.random;
  let interval = input.focused && !input.pushActive ? FOCUSED_POLL_MS : BACKGROUND_POLL_MS;
  if (input.pushActive && !input.focused && input.pushBackgroundMs !== undefined) {
    interval = Math.max(interval, input.pushBackgroundMs);
  }
  if ((input.failures ?? 0) > 0) {
    interval = Math.max(
      interval,
      backoffDelay(input.failures!, { baseMs: FAILURE_BACKOFF_BASE_MS, maxMs: FAILURE_BACKOFF_MAX_MS, random }),
    );
  }
  if (input.retryAfterMs) interval = Math.max(interval, input.retryAfterMs);
  return Math.round(interval * (0.9 + random() * 0.2));
}

// --- the planner ----------------------------------------------------------------------

export interface SyncHealth {
  /** Consecutive failed runs; 0 after a success. */
  failures: number;
  /** The last failure's retry wait when it was transient, else 0. */
  retryAfterMs: number;
  /** Start time (ms) of the last run; 0 before the first. */
  lastAt: number;
}

export type TimerHandle = unknown;

export interface SyncPlannerOptions {
  online: () => boolean;
  focused: () => boolean;
  pushActive: () => boolean;
  health: () => SyncHealth;
  pushBackgroundMs?: number;
  random?: Random;
  now?: () => number;
  setTimer?: (callback: () => void, ms: number) => TimerHandle;
  clearTimer?: (handle: TimerHandle) => void;
}

/** The reasons the app kicks a sync with; they do not change what a kick does. */
export type KickReason = 'takt' | 'rückkehr' | 'push' | 'aufgewacht' | 'online' | (string & {});

export class SyncPlanner {
  private timer: TimerHandle = 0;
  private stopped = false;
  private readonly random: Random;
  private readonly now: () => number;
  private readonly setTimer: (callback: () => void, ms: number) => TimerHandle;
  private readonly clearTimer: (handle: TimerHandle) => void;

  constructor(
    private readonly sync: () => Promise<unknown>,
    private readonly options: SyncPlannerOptions,
  ) {
    this.random = options.random ?? Math.random;
    this.now = options.now ?? (() => Date.now());
    this.setTimer = options.setTimer ?? ((callback, ms) => setTimeout(callback, ms));
    this.clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  }

  private disarm(): void {
    if (this.timer) this.clearTimer(this.timer);
    this.timer = 0;
  }

  /** (Re)arms the timer for the next regular run, counted from the start of the last one. */
  plan(): void {
    this.disarm();
    if (this.stopped || !this.options.online()) return;
    const health = this.options.health();
    const interval = pollInterval({
      focused: this.options.focused(),
      pushActive: this.options.pushActive(),
      pushBackgroundMs: this.options.pushBackgroundMs,
      failures: health.failures,
      retryAfterMs: health.retryAfterMs,
      random: this.random,
    });
    const delay = health.lastAt > 0 ? Math.max(0, health.lastAt + interval - this.now()) : interval;
    this.timer = this.setTimer(() => {
      this.timer = 0;
      void this.kick('takt');
    }, delay);
  }

  /** Runs a sync now; a failure only raises the next wait. */
  async kick(_reason: KickReason): Promise<void> {
    if (this.stopped) return;
    this.disarm();
    if (!this.options.online()) return;
    try {
      await this.sync();
    } catch {
      // The health the sync driver keeps makes the next plan wait longer.
    }
    this.plan();
  }

  /** The window regained focus or became visible. */
  active(): void {
    if (this.stopped) return;
    const health = this.options.health();
    if (this.options.focused() && this.now() - health.lastAt >= FOCUSED_POLL_MS && health.failures === 0) {
      void this.kick('rückkehr');
    } else {
      this.plan();
    }
  }

  stop(): void {
    this.stopped = true;
    this.disarm();
  }
}

// --- the sync driver --------------------------------------------------------------------

export const TEXT_SYNC_STRUGGLING =
  'Der Abgleich klappt gerade nicht – Quorvel.app versucht es automatisch weiter. Ihre Mails auf diesem Gerät bleiben verfügbar.';
export const TEXT_SYNC_FAILED = 'Abgleich fehlgeschlagen: {error}';

export interface SyncDriverOptions {
  syncAll: () => Promise<void>;
  online: () => boolean;
  now?: () => number;
  /** Shows a translated text to the user (a toast). */
  notify?: (text: string) => void;
}

export interface SyncDriver {
  /** The sync function of the planner and of the "Synchronisieren" command; failures are told, not thrown. */
  run(): Promise<void>;
  health(): SyncHealth;
}

/**
 * Whether a failed run still had an answer from a server: a refusal, a
 * throttled or busy answer (its HTTP status or busy time is in the text).
 * A transient failure without either means the servers could not be reached.
 */
function serversAnsweredIn(err: unknown): boolean {
  if (!isTransient(err)) return true;
  const vars = errorText(err).vars ?? {};
  return typeof vars.status === 'number' || vars.seconds !== undefined;
}

/**
 * The one way the app runs `syncAll`: it keeps the `SyncHealth` the planner
 * reads, tells the user about failures (a transient one from the third in a
 * row on, any other at once), and reports whether the servers answered
 * (core/reachability.ts): while they did not, each run is a probe.
 */
export function createSyncDriver(options: SyncDriverOptions): SyncDriver {
  const health: SyncHealth = { failures: 0, retryAfterMs: 0, lastAt: 0 };
  const now = options.now ?? (() => Date.now());
  return {
    health: () => ({ ...health }),
    async run() {
      if (!options.online()) return;
      health.lastAt = now();
      beginProbe();
      try {
        await options.syncAll();
        health.failures = 0;
        health.retryAfterMs = 0;
        noteServersAnswered();
      } catch (err) {
        if (serversAnsweredIn(err)) noteServersAnswered();
        else noteServersUnreachable();
        health.failures += 1;
        health.retryAfterMs = retryAfterOf(err) ?? 0;
        if (isTransient(err)) {
          if (health.failures >= 3) options.notify?.(t(TEXT_SYNC_STRUGGLING));
        } else {
          options.notify?.(t(TEXT_SYNC_FAILED, { error: messageOf(err) }));
        }
      }
    },
  };
}

// --- throttling -----------------------------------------------------------------------

/** A request not sent because its key is blocked; `retryAfterMs` is the wait still to go. */
export class ThrottledError extends Error {
  readonly retryAfterMs: number;
  declare readonly status?: number;
  constructor(retryAfterMs: number, status?: number) {
    super('throttled');
    this.name = 'ThrottledError';
    this.retryAfterMs = retryAfterMs;
    if (status !== undefined) this.status = status;
  }
}

/** Per-key blocking after throttled answers: the server's Retry-After, else a growing back-off. */
export class ThrottleGate {
  private readonly keys = new Map<string, { until: number; streak: number }>();

  constructor(private readonly clock: () => number = () => Date.now()) {}

  /** The ms the key is still blocked; 0 = go. */
  wait(key = ''): number {
    const entry = this.keys.get(key);
    if (!entry) return 0;
    const left = entry.until - this.clock();
    if (left <= 0) {
      // Only the block ends; the streak stays until a success.
      entry.until = 0;
      if (entry.streak === 0) this.keys.delete(key);
      return 0;
    }
    return left;
  }

  /** Records a throttled answer; the ms the key is now blocked. */
  throttled(key = '', retryAfterMs?: number, random?: Random): number {
    const entry = this.keys.get(key) ?? { until: 0, streak: 0 };
    entry.streak += 1;
    const block =
      retryAfterMs ?? backoffDelay(entry.streak, { baseMs: THROTTLE_BASE_MS, maxMs: THROTTLE_MAX_MS, random });
    if (block > 0) entry.until = Math.max(entry.until, this.clock() + block);
    this.keys.set(key, entry);
    return block;
  }

  /** A success: the key's streak and block end. */
  ok(key = ''): void {
    this.keys.delete(key);
  }
}

export interface ThrottledFetchOptions {
  key?: string;
  /** Treat 502, 503 and 504 like 429 (default true). */
  overload?: boolean;
  random?: Random;
  now?: () => number;
}

export type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

/**
 * One request through the gate: refused with `ThrottledError` while the key
 * is blocked; a 429 (or an overload status with Retry-After) blocks the key
 * and answers the block time with the response.
 */
export async function throttledFetch(
  fetchFn: FetchFn,
  url: string,
  init: RequestInit | undefined,
  gate: ThrottleGate,
  options: ThrottledFetchOptions = {},
): Promise<{ response: Response; retryAfterMs?: number }> {
  const key = options.key ?? '';
  const overload = options.overload ?? true;
  const blocked = gate.wait(key);
  if (blocked > 0) throw new ThrottledError(blocked);
  const response = await fetchFn(url, init);
  const status = response.status;
  if (status !== 429 && !(overload && OVERLOAD_STATUSES.has(status))) {
    if (status >= 200 && status < 300) gate.ok(key);
    return { response };
  }
  const retryAfter = parseRetryAfter(response.headers.get('Retry-After'), options.now ? options.now() : undefined);
  if (retryAfter === undefined && status !== 429) return { response };
  const block = gate.throttled(key, retryAfter, options.random);
  return { response, retryAfterMs: block };
}
