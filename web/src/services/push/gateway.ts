/**
 * The gateway's push routes (POST "<gateway>/v1/<route>" with JSON) and
 * their one error type. A missing answer, a failure status and an answer
 * that is not JSON all become a `PushError` with a German text, so every
 * caller shows one message box and nothing else.
 */
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';

export class PushError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'PushError';
  }
}

export const TEXT_NO_PUSH_SERVER = 'Push-Benachrichtigungen sind auf dem Server noch nicht eingerichtet.';
export const TEXT_NO_CONNECTION = 'Keine Verbindung zum Server – bitte später erneut versuchen.';

export interface GroupSummary {
  devices: number;
  registered: boolean;
  subs: { id: string; rich: boolean; exp: number }[];
  flags: { reauth?: string[]; removed?: string[]; missed?: number };
  lastPush?: number;
}

export type PushRoute = 'pushconfig' | 'pushregister' | 'pushupdate' | 'pushunregister' | 'pushdelete' | 'pushtest' | 'pushstatus';

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

/** The desktop program goes through its own HTTP facility (its trust store, no browser origin rule). */
export const platformFetch: Fetch = (input, init) => (isDesktop() ? desktopFetch(input, init) : fetch(input, init));
let fetcher: Fetch = platformFetch;

/**
 * Tests put a fake in front of the gateway.
 * @internal test seam
 */
export function setPushFetch(replacement?: Fetch): void {
  fetcher = replacement ?? platformFetch;
}

export function gatewayRoot(): string {
  return endpoint('gateway').replace(/\/+$/, '');
}

export async function pushCall<T = Record<string, unknown>>(route: PushRoute, body: unknown): Promise<T> {
  const root = gatewayRoot();
  if (!root) throw new PushError(t(TEXT_NO_PUSH_SERVER), 0);
  let response: Response;
  try {
    response = await fetcher(`${root}/v1/${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
  } catch {
    throw new PushError(t(TEXT_NO_CONNECTION), 0);
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    answer = undefined;
  }
  if (!response.ok) {
    const text = answer && typeof answer === 'object' && typeof (answer as { error?: unknown }).error === 'string' ? (answer as { error: string }).error : '';
    throw new PushError(text || t('Server antwortet nicht wie erwartet ({status})', { status: String(response.status) }), response.status);
  }
  if (!answer || typeof answer !== 'object') throw new PushError(t('Server antwortet nicht wie erwartet ({status})', { status: String(response.status) }), response.status);
  return answer as T;
}

/** A summary from an answer, with missing parts filled in. */
export function groupSummary(answer: Record<string, unknown>): GroupSummary {
  const subs = Array.isArray(answer.subs)
    ? answer.subs.flatMap((s: unknown) => {
        const entry = s as Record<string, unknown>;
        return entry && typeof entry.id === 'string' && typeof entry.exp === 'number' ? [{ id: entry.id, rich: entry.rich === true, exp: entry.exp }] : [];
      })
    : [];
  const rawFlags = (answer.flags && typeof answer.flags === 'object' ? answer.flags : {}) as Record<string, unknown>;
  const ids = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
  const flags: GroupSummary['flags'] = { reauth: ids(rawFlags.reauth), removed: ids(rawFlags.removed) };
  if (typeof rawFlags.missed === 'number') flags.missed = rawFlags.missed;
  const summary: GroupSummary = {
    devices: typeof answer.devices === 'number' ? answer.devices : 0,
    registered: answer.registered === true,
    subs,
    flags,
  };
  if (typeof answer.lastPush === 'number') summary.lastPush = answer.lastPush;
  return summary;
}

let config: Promise<{ enabled: boolean; vapidPublic?: string }> | undefined;

/** The gateway's push configuration, asked once; a failure is not kept. */
export function pushServerConfig(): Promise<{ enabled: boolean; vapidPublic?: string }> {
  if (!gatewayRoot()) return Promise.resolve({ enabled: false });
  config ??= pushCall<{ enabled?: unknown; vapidPublic?: unknown }>('pushconfig', {}).then(
    (answer) => {
      const out: { enabled: boolean; vapidPublic?: string } = { enabled: answer.enabled === true };
      if (typeof answer.vapidPublic === 'string' && answer.vapidPublic !== '') out.vapidPublic = answer.vapidPublic;
      return out;
    },
    () => {
      config = undefined;
      return { enabled: false };
    },
  );
  return config;
}
