/**
 * The user's own verdicts per sender ("quorvel.mail-class-feedback"):
 * {address: {c: class or "ok", at}}. A change fires "quorvel:mail-class"
 * at once (views re-classify) and asks for one settings sync 5 s after the
 * last change, so the engine's rules run again with it.
 */
import { parseJsonObject, storageOr, readStorage, realTimers, syncOnceDebouncer, writeStorage, type TimerFunctions } from '../core/syncedKeys.ts';
import type { MailClassName } from './classify.ts';

export const FEEDBACK_KEY = 'quorvel.mail-class-feedback';
export const MAIL_CLASS_EVENT = 'quorvel:mail-class';

export type SenderFeedback = Record<string, { c: MailClassName | 'ok'; at: string }>;

const VALUES = new Set(['werbung', 'newsletter', 'benachrichtigung', 'transaktion', 'persoenlich', 'ok']);

/** The feedback in a text; entries of other values are dropped. */
export function readFeedback(text: string | null | undefined): SenderFeedback {
  const value = parseJsonObject(text);
  const out: SenderFeedback = {};
  if (!value) return out;
  for (const [address, raw] of Object.entries(value)) {
    if (typeof raw !== 'object' || raw === null) continue;
    const entry = raw as { c?: unknown; at?: unknown };
    const key = address.trim().toLowerCase();
    if (key === '' || typeof entry.c !== 'string' || !VALUES.has(entry.c)) continue;
    out[key] = { c: entry.c as MailClassName | 'ok', at: typeof entry.at === 'string' ? entry.at : '' };
  }
  return out;
}

export interface FeedbackOptions {
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  timers?: TimerFunctions;
  syncOnce?: () => void;
  changed?: () => void;
  now?: () => string;
}

function fireChanged(): void {
  try {
    globalThis.dispatchEvent?.(new Event(MAIL_CLASS_EVENT));
  } catch {
    // no window
  }
}

/** The feedback store; `set` with null removes the sender's entry. */
export function feedbackStore(options: FeedbackOptions = {}) {
  const storage = () => storageOr(options.storage);
  const requestSync = syncOnceDebouncer(options.timers ?? realTimers, options.syncOnce);
  const load = () => readFeedback(readStorage(FEEDBACK_KEY, storage()));
  return {
    load,
    get(address: string): MailClassName | 'ok' | undefined {
      return load()[address.trim().toLowerCase()]?.c;
    },
    set(address: string, cls: MailClassName | 'ok' | null): void {
      const key = address.trim().toLowerCase();
      if (key === '') return;
      const map = load();
      if (cls === null) delete map[key];
      else map[key] = { c: cls, at: options.now?.() ?? new Date().toISOString() };
      writeStorage(FEEDBACK_KEY, Object.keys(map).length === 0 ? null : JSON.stringify(map), storage());
      (options.changed ?? fireChanged)();
      requestSync();
    },
  };
}

const shared = feedbackStore();

export function setSenderClass(address: string, cls: MailClassName | 'ok' | null): void {
  shared.set(address, cls);
}
