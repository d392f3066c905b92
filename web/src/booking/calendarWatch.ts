/**
 * The Microsoft 365 change subscription of the booking page: Graph tells
 * the gateway's watch address when the owner's events change, the gateway
 * checks the clientState against the hash this device published and marks
 * the page stale, and the next poll republishes. The watch state is made
 * here once per device (never synced) and the subscription is renewed only
 * when it has two days or less left.
 */
import { endpoint } from '../core/endpoints.ts';
import { t } from '../core/i18n.ts';
import { desktopFetch, isDesktop } from '../core/gateway.ts';
import { randomId, sha256Hex, WATCH_HASH_LABEL } from './model/records.ts';
import { WATCH_KEY, writeBookingStatus } from './store.ts';

export interface CalendarWatchState {
  state: string;
  subId?: string;
  exp?: number;
  url?: string;
}

const RENEW_MINUTES = 10070;
const KEEP_MS = 2 * 86_400_000;

export interface GraphWatchAccess {
  token(): Promise<string>;
  fetch(input: string, init: RequestInit): Promise<Response>;
}

const defaultAccess: GraphWatchAccess = {
  // the sign-in code loads with the first watch, not with the main screen
  token: async () => (await import('../backends/graph/msSignIn.ts')).getAccessToken(),
  fetch: (input, init) => (isDesktop() ? desktopFetch(input, init) : fetch(input, init)),
};
let access = defaultAccess;

/**
 * Tests give their own Graph.
 * @internal test seam
 */
export function setWatchGraphAccess(replacement?: GraphWatchAccess): void {
  access = replacement ?? defaultAccess;
}

/** The stored state; one shorter than 32 characters counts as none. */
export function readWatchState(): CalendarWatchState | undefined {
  try {
    const value = JSON.parse(localStorage.getItem(WATCH_KEY) ?? 'null') as CalendarWatchState | null;
    return value && typeof value.state === 'string' && value.state.length >= 32 ? value : undefined;
  } catch {
    return undefined;
  }
}

function storeWatchState(state: CalendarWatchState): void {
  try {
    localStorage.setItem(WATCH_KEY, JSON.stringify(state));
  } catch {
    // a new state is made next time
  }
}

/** The state to publish (made and stored on first use) and its hash. */
export function watchStateForPublish(): { state: CalendarWatchState; hash: Promise<string> } {
  let state = readWatchState();
  if (!state) {
    state = { state: randomId(40) };
    storeWatchState(state);
  }
  return { state, hash: sha256Hex(`${WATCH_HASH_LABEL}|${state.state}`) };
}

async function graph(method: string, path: string, body?: unknown): Promise<{ status: number; answer: Record<string, unknown> }> {
  const token = await access.token();
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await access.fetch(`${endpoint('graphApi').replace(/\/+$/, '')}/v1.0/${path}`, {
    method,
    headers,
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  });
  let answer: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(await response.text());
    if (value && typeof value === 'object') answer = value as Record<string, unknown>;
  } catch {
    // no body
  }
  return { status: response.status, answer };
}

const expOf = (answer: Record<string, unknown>, fallback: number) => {
  const exp = typeof answer.expirationDateTime === 'string' ? Date.parse(answer.expirationDateTime) : NaN;
  return Number.isFinite(exp) ? exp : fallback;
};

export async function ensureCalendarWatch(state: CalendarWatchState, watchUrl: string, now: number): Promise<CalendarWatchState> {
  if (state.subId && state.url === watchUrl && (state.exp ?? 0) - now > KEEP_MS) return state;
  const expiry = now + RENEW_MINUTES * 60_000;
  const expirationDateTime = new Date(expiry).toISOString();
  if (state.subId && state.url === watchUrl) {
    const { status, answer } = await graph('PATCH', `subscriptions/${encodeURIComponent(state.subId)}`, { expirationDateTime });
    if (status >= 200 && status < 300) {
      const next = { ...state, exp: expOf(answer, expiry) };
      storeWatchState(next);
      writeBookingStatus({ watchError: '' });
      return next;
    }
    if (status !== 404) throw new Error(t('Microsoft: Kalender-Benachrichtigung nicht erneuert ({status})', { status: String(status) }));
  } else if (state.subId) {
    await graph('DELETE', `subscriptions/${encodeURIComponent(state.subId)}`).catch(() => undefined);
  }
  const { status, answer } = await graph('POST', 'subscriptions', {
    changeType: 'created,updated,deleted',
    notificationUrl: watchUrl,
    resource: 'me/events',
    expirationDateTime,
    clientState: state.state,
    latestSupportedTlsVersion: 'v1_2',
  });
  const subId = answer.id;
  if (status < 200 || status > 299 || typeof subId !== 'string') {
    const message = (answer.error as { message?: unknown } | undefined)?.message;
    throw new Error(
      typeof message === 'string' && message !== ''
        ? t('Microsoft: {text}', { text: message })
        : t('Microsoft: Kalender-Benachrichtigung nicht angelegt ({status})', { status: String(status) }),
    );
  }
  const next: CalendarWatchState = { state: state.state, subId, exp: expOf(answer, expiry), url: watchUrl };
  storeWatchState(next);
  writeBookingStatus({ watchError: '' });
  return next;
}
