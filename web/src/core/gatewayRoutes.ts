/**
 * The gateway's JSON routes as the booking and poll features call them: one
 * POST of JSON to "<gateway>/v1/<route>" for every route. Without a gateway
 * the call fails at once with the feature error; a status outside 200-299
 * rejects with the answer's own error text (else "Server-Fehler {status}")
 * through the feature's error class, so its callers keep their `instanceof`.
 * Each feature gets its own fetch slot, which its tests fill with a fake.
 */
import { desktopFetch, isDesktop, requireServerFeature, type ServerFeature } from './gateway.ts';
import { t } from './i18n.ts';

export type RouteFetch = (input: string, init: RequestInit) => Promise<Response>;

const platformFetch: RouteFetch = (input, init) => (isDesktop() ? desktopFetch(input, init) : fetch(input, init));

export interface GatewayRoutes {
  call<T = Record<string, unknown>>(route: string, body: unknown): Promise<T>;
  /** Puts a fake gateway in front; no argument restores the platform's fetch. */
  setFetch(replacement?: RouteFetch): void;
}

export function gatewayRoutes(feature: ServerFeature, fail: (message: string, status: number) => Error): GatewayRoutes {
  let fetcher = platformFetch;
  return {
    async call<T>(route: string, body: unknown): Promise<T> {
      const base = requireServerFeature(feature);
      const response = await fetcher(`${base}/v1/${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body ?? {}),
      });
      let answer: unknown;
      try {
        answer = JSON.parse(await response.text());
      } catch {
        answer = {};
      }
      if (!answer || typeof answer !== 'object') answer = {};
      if (response.status < 200 || response.status > 299) {
        const error = (answer as { error?: unknown }).error;
        throw fail(typeof error === 'string' && error !== '' ? error : t('Server-Fehler {status}', { status: String(response.status) }), response.status);
      }
      return answer as T;
    },
    setFetch(replacement) {
      fetcher = replacement ?? platformFetch;
    },
  };
}
