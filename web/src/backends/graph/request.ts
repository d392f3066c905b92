/**
 * What the Graph mail modules share below the connector: the API root, the
 * error kinds and texts of the one request path (429 and 5xx are
 * `TransientError`s, 404 `NotFoundError`, other refusals plain errors with
 * Graph's error message), and the context through which each module uses
 * the connector's request path. The connector class owns that path (token,
 * throttle gate, the check that a link names the Graph origin); the modules
 * only build requests and read answers.
 */
import { NotFoundError, TransientError, markText, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import type { MailAccount } from '../../store/types.ts';

export const PROVIDER = 'Microsoft Graph';
export const TEXT_PROVIDER_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_NETWORK = markText('Netzwerkfehler: {details}');
export const TEXT_PROVIDER_ERROR = markText('{provider}-Fehler {status}: {details}');
export const TEXT_FOREIGN_LINK = markText('{provider} verweist auf einen fremden Server ({host}); die Anfrage wurde nicht gesendet.');

/** Pages one listing or delta follows at most. */
export const MAX_PAGES = 1000;

/** The access token; `fresh` after Graph refused the last one. */
export type GraphTokenFn = (options?: { fresh?: boolean }) => Promise<string>;

export function graphRoot(): string {
  return endpoint('graphApi') + '/v1.0';
}

export function transient(text: string, vars: Record<string, unknown>, retryAfterMs?: number): TransientError {
  return withText(new TransientError(text, retryAfterMs), text, vars);
}

export function providerError(status: number, details: string, notFound = true): Error {
  const vars = { provider: PROVIDER, status, details };
  const message = PROVIDER + '-Fehler ' + status + ': ' + details;
  return withText(status === 404 && notFound ? new NotFoundError(message) : new Error(message), TEXT_PROVIDER_ERROR, vars);
}

export function graphErrorMessage(text: string): string {
  try {
    const message = (JSON.parse(text) as { error?: { message?: unknown } }).error?.message;
    if (typeof message === 'string' && message !== '') return message;
  } catch {
    // not JSON: the body itself
  }
  return text.slice(0, 300);
}

export function detailsOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export const enc = encodeURIComponent;

/** What the mail modules need of the connector. */
export interface GraphContext {
  readonly account: MailAccount;
  /** The mailbox's path: "/me" or "/users/<address>". */
  readonly base: string;
  /** The absolute address of a path (relative to the mailbox unless it begins with "/" or "http"). */
  url(path: string): string;
  /** The answer of one request, unread. */
  raw(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<Response>;
  /** The parsed answer of one request; undefined for an empty one. */
  request<T>(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<T | undefined>;
  /** Every value of a listing, following "@odata.nextLink". */
  all<T>(path: string): Promise<T[]>;
}

export function graphGet<T>(ctx: GraphContext, path: string): Promise<T | undefined> {
  return ctx.request<T>('GET', path);
}
