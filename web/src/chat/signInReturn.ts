/**
 * What the Slack and Webex sign-ins share on the way back: taking "code"
 * and "state" off the address (the history entry replaced, so a reload
 * does not use a code twice), the one-time state in the session, and the
 * code exchange at a gateway route, whose error body carries its German
 * text under "error".
 */
import { withText } from '../core/errors.ts';
import { requireServerFeature } from '../core/gateway.ts';

const EXCHANGE_LIMIT_MS = 25_000;

export function session(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

/** Where the service sends the browser back: the page's origin, with "/" on the web. */
export function returnAddress(): string {
  return window.location.origin + '/';
}

/** Removes "code" and "state" from the address in place. */
export function dropReturnParams(): void {
  try {
    const url = new URL(window.location.href);
    url.searchParams.delete('code');
    url.searchParams.delete('state');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // the address stays
  }
}

/** The stored state of `key`, read and removed in one go. */
export function takeState(key: string): string | null {
  const stored = session()?.getItem(key) ?? null;
  session()?.removeItem(key);
  return stored;
}

/** POST <gateway>/v1/<route> with a JSON body; the answer's JSON, or the route's error text (else `failed`). */
export async function exchangeAtGateway<T>(route: string, body: unknown, failed: string): Promise<T> {
  const base = requireServerFeature(route);
  let answer: Response;
  try {
    answer = await fetch(base + '/v1/' + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: AbortSignal.timeout(EXCHANGE_LIMIT_MS),
    });
  } catch {
    throw withText(new Error(''), failed);
  }
  const data = (await answer.json().catch(() => null)) as (T & { error?: unknown }) | null;
  if (answer.ok && data && typeof data === 'object') return data;
  const error = typeof data?.error === 'string' && data.error !== '' ? data.error : failed;
  throw Object.assign(withText(new Error(''), error), { status: answer.status });
}
