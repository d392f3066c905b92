/**
 * How the store tells errors apart. Classes are recognised by name as well,
 * so errors from another copy of the error module (a second bundle, a test
 * that reloads modules) count the same.
 */
import { UnsupportedError, errorText, withText } from '../core/errors.ts';
import type { OutboxEntry } from './types.ts';

function nameOf(value: unknown): string | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const name = (value as { name?: unknown }).name;
  return typeof name === 'string' ? name : undefined;
}

export function isTransient(value: unknown): value is Error & { retryAfterMs?: number } {
  return nameOf(value) === 'TransientError';
}

/**
 * A send failure after which the mail may have gone out: the outcome was
 * unknown, or the native side could not be reached (it may have died while
 * sending).
 */
export function mayHaveBeenSent(value: unknown): boolean {
  const name = nameOf(value);
  if (name === 'OutcomeUnknownError') return true;
  // "route:…" is a route the native side does not serve: nothing was sent.
  return name === 'NativeUnavailableError' && !messageOf(value).startsWith('route:');
}

export function isNotFound(value: unknown): boolean {
  return nameOf(value) === 'NotFoundError';
}

export function isUnsupported(value: unknown): boolean {
  return nameOf(value) === 'UnsupportedError';
}

export function isAborted(value: unknown): boolean {
  return nameOf(value) === 'AbortedError';
}

/** The message of any thrown value. */
export function messageOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'object' && value !== null) {
    const message = (value as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(value);
}

/** The retry wait a transient error asks for, in ms, or undefined. */
export function retryAfterOf(value: unknown): number | undefined {
  if (!isTransient(value)) return undefined;
  const ms = value.retryAfterMs;
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : undefined;
}

export const TEXT_SERVER_UNSUPPORTED = 'Der Server unterstützt diese Änderung nicht: {error}';

/**
 * An error as the outbox files it. A mail-command rejection of kind
 * "unsupported" (status 404: the route does not exist) means the server
 * cannot do this, not that the item is gone: it becomes an
 * `UnsupportedError`, so the change waits for the user instead of being
 * dropped as not found.
 */
export function classifyFailure(value: unknown): unknown {
  if (typeof value !== 'object' || value === null || value instanceof Error) return value;
  const { kind, status } = value as { kind?: unknown; status?: unknown };
  if (kind === 'unsupported' || (typeof kind === 'string' && status === 404)) {
    const message = messageOf(value);
    return withText(new UnsupportedError(message), TEXT_SERVER_UNSUPPORTED, { error: message });
  }
  return value;
}

/** The failure fields of an entry for the error. */
export function failureFields(value: unknown): Pick<OutboxEntry, 'lastError' | 'lastErrorText' | 'lastErrorName'> {
  const fields: Pick<OutboxEntry, 'lastError' | 'lastErrorText' | 'lastErrorName'> = {
    lastError: messageOf(value),
    lastErrorText: errorText(value),
  };
  const name = nameOf(value);
  if (name) fields.lastErrorName = name;
  return fields;
}

const WORD_404 = /(?:^|[^0-9A-Za-z])404(?:$|[^0-9A-Za-z])/;

/**
 * Whether a failed change was refused because its item no longer exists on
 * the server, so that it can be dropped. An entry filed as unsupported never
 * counts, whatever its text says.
 */
export function countsAsNotFound(entry: OutboxEntry): boolean {
  if (entry.lastErrorName === 'UnsupportedError') return false;
  if (entry.lastErrorName === 'NotFoundError') return true;
  const vars = entry.lastErrorText?.vars;
  if (vars && (vars.status === 404 || vars.status === '404')) return true;
  const text = entry.lastError ?? '';
  if (WORD_404.test(text)) return true;
  const lower = text.toLowerCase();
  return lower.includes('erroritemnotfound') || lower.includes('not found in the store');
}
