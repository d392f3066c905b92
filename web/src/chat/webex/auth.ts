/**
 * The Webex sign-in and its tokens. The gateway's route "webex" holds the
 * integration's client secret and does both exchanges (code and refresh).
 * The refresh token is the connection: it lives in the secrets store
 * ("webex-refresh"). The access token is kept for this session only, in
 * the secrets store's session-only map, never in web storage, and is used
 * until 60 s before it expires; parallel callers share one refresh.
 */
import { markText, withText } from '../../core/errors.ts';
import { endpoint, webexClientId } from '../../core/endpoints.ts';
import { connectViaBrowser, isDesktop, serverFeatureAllowed } from '../../core/gateway.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { disableWebexPush } from '../../services/push/webexPush.ts';
import { chatCache } from '../cache.ts';
import { dropReturnParams, exchangeAtGateway, returnAddress, session, takeState } from '../signInReturn.ts';

export const WEBEX_REFRESH_SECRET = 'webex-refresh';
/** Session-only secret: {token, expiresAt (ms)}. */
const ACCESS_SECRET = 'webex-access';
const STATE_KEY = 'tarvik-mail.webex-oauth-state';
const ERROR_KEY = 'tarvik-mail.webex-error';
const READ_PENDING_KEY = 'quorvel.webex-readstatus-pending';
const READ_GRANTED_KEY = 'quorvel.webex-readstatus';
const MARGIN_MS = 60_000;
const SIGN_OUT_PUSH_LIMIT_MS = 5000;
const SCOPES = 'spark:all meeting:schedules_read meeting:schedules_write meeting:participants_read';

export const TEXT_WEBEX_OTHER_WINDOW = markText('Die Webex-Anmeldung wurde in einem anderen Fenster begonnen. Bitte hier noch einmal „Mit Webex anmelden“ wählen.');
export const TEXT_WEBEX_FAILED = markText('Webex-Anmeldung fehlgeschlagen');
export const TEXT_WEBEX_NOT_CONNECTED = markText('Nicht mit Webex verbunden');
export const TEXT_WEBEX_NOT_SET_UP = markText('Webex ist noch nicht eingerichtet.');

interface TokenAnswer {
  access_token?: unknown;
  expires_in?: unknown;
  refresh_token?: unknown;
}

/** A Webex client id and a gateway are configured. */
export function webexConfigured(): boolean {
  return webexClientId() !== '' && serverFeatureAllowed('webex');
}

/** Whether a Webex refresh token is stored. */
export function webexConnected(): boolean {
  return getSecret(WEBEX_REFRESH_SECRET) !== '';
}

function local(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The user has granted the read status once. */
export function webexReadStatusWanted(): boolean {
  return local()?.getItem(READ_GRANTED_KEY) === '1';
}

/** Starts the sign-in: in the system browser on the desktop, else on Webex's authorization page. */
export async function signInWebex(readStatus = false): Promise<void> {
  if (readStatus) session()?.setItem(READ_PENDING_KEY, '1');
  if (connectViaBrowser(readStatus || webexReadStatusWanted() ? 'webexread' : 'webex')) return;
  if (!webexConfigured()) throw withText(new Error(''), TEXT_WEBEX_NOT_SET_UP);
  const state = crypto.randomUUID();
  session()?.setItem(STATE_KEY, state);
  session()?.removeItem(ERROR_KEY);
  const query = new URLSearchParams({ response_type: 'code', client_id: webexClientId(), redirect_uri: isDesktop() ? window.location.origin : returnAddress(), scope: SCOPES, state });
  window.location.assign(endpoint('webexApi') + '/authorize?' + query.toString());
}

async function storeTokens(answer: TokenAnswer): Promise<string> {
  if (typeof answer.access_token !== 'string' || answer.access_token === '') throw withText(new Error(''), TEXT_WEBEX_FAILED);
  const seconds = typeof answer.expires_in === 'number' && answer.expires_in > 0 ? answer.expires_in : 3600;
  await setSecret(ACCESS_SECRET, JSON.stringify({ token: answer.access_token, expiresAt: Date.now() + seconds * 1000 }), { sessionOnly: true });
  if (typeof answer.refresh_token === 'string' && answer.refresh_token !== '' && answer.refresh_token !== getSecret(WEBEX_REFRESH_SECRET)) {
    await setSecret(WEBEX_REFRESH_SECRET, answer.refresh_token);
  }
  return answer.access_token;
}

/** Finishes a Webex return; false when the address carries none. */
export async function handleWebexRedirect(): Promise<boolean> {
  const url = new URL(window.location.href);
  if (url.searchParams.has('error')) session()?.removeItem(READ_PENDING_KEY);
  const code = url.searchParams.get('code');
  const state = url.searchParams.get('state');
  if (!code || !state) return false;
  const stored = takeState(STATE_KEY);
  try {
    if (stored === null || stored !== state) throw withText(new Error(''), TEXT_WEBEX_OTHER_WINDOW);
    const redirectUri = isDesktop() ? window.location.origin : returnAddress();
    await storeTokens(await exchangeAtGateway<TokenAnswer>('webex', { grant: 'code', code, redirectUri }, TEXT_WEBEX_FAILED));
    if (session()?.getItem(READ_PENDING_KEY) === '1') local()?.setItem(READ_GRANTED_KEY, '1');
    session()?.removeItem(READ_PENDING_KEY);
    return true;
  } finally {
    dropReturnParams();
  }
}

let refreshing: Promise<string> | undefined;

/** A valid access token: the session's while it has more than 60 s left, else a refreshed one. */
export function getWebexToken(): Promise<string> {
  try {
    const kept = JSON.parse(getSecret(ACCESS_SECRET) || 'null') as { token?: unknown; expiresAt?: unknown } | null;
    if (kept && typeof kept.token === 'string' && typeof kept.expiresAt === 'number' && kept.expiresAt - Date.now() > MARGIN_MS) return Promise.resolve(kept.token);
  } catch {
    // refreshed below
  }
  const refreshToken = getSecret(WEBEX_REFRESH_SECRET);
  if (refreshToken === '') return Promise.reject(withText(new Error(''), TEXT_WEBEX_NOT_CONNECTED));
  refreshing ??= exchangeAtGateway<TokenAnswer>('webex', { grant: 'refresh', refreshToken }, TEXT_WEBEX_FAILED)
    .then(storeTokens)
    .finally(() => {
      refreshing = undefined;
    });
  return refreshing;
}

/** Disconnects Webex on this device: push off (at most 5 s), tokens and sign-in state gone, chat cache cleared. */
export async function signOutWebex(): Promise<void> {
  await Promise.race([disableWebexPush().catch(() => undefined), new Promise((resolve) => setTimeout(resolve, SIGN_OUT_PUSH_LIMIT_MS))]);
  await setSecret(ACCESS_SECRET, '').catch(() => undefined);
  session()?.removeItem(STATE_KEY);
  await setSecret(WEBEX_REFRESH_SECRET, '').catch(() => undefined);
  await chatCache()
    .clear()
    .catch(() => undefined);
}
