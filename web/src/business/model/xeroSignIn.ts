/**
 * The Xero sign-in and its stored connection. The page goes to Xero's
 * sign-in with PKCE; the one-time state (beginning "xero-") and the
 * verifier wait in the session, never in the persistent store, and are
 * removed on the return whatever it brings. The return is finished at
 * start-up, before the main screen: the code is exchanged, the first shared
 * organisation chosen, and the connection (with its refresh token) written
 * only into the secrets store; the session keeps just the outcome for the
 * connection form, which shows it once. The address loses the return's
 * parameters without a reload, so a reload cannot use a code twice, and
 * opens the settings at the CRM section.
 */
import { endpoint } from '../../core/endpoints.ts';
import { markText, withText } from '../../core/errors.ts';
import { isDesktop } from '../../core/gateway.ts';
import { errorMessage } from '../../core/i18n.ts';
import { urlBase64 } from '../../core/oauthLoopback.ts';
import { AppConfig } from '../../core/prefs.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { createCrmFetch } from './crmFetch.ts';
import { XERO_SCOPES, parseXeroConfig, resetXeroTokens, xeroExchangeCode, xeroTenants, type XeroConfig, type XeroTenant } from './connectors/xero.ts';

export const XERO_RESULT_KEY = 'tarvik-mail.xero-result';
const PENDING_KEY = 'tarvik-mail.xero-oauth';
const SECRET = 'crm-xero';
const RETURN_PARAMS = ['code', 'state', 'scope', 'session_state', 'error', 'error_description'];

export const TEXT_XERO_NOT_SET_UP = markText('Xero ist noch nicht eingerichtet.');
export const TEXT_XERO_CANCELLED = markText('Xero hat die Anmeldung abgebrochen.');
export const TEXT_XERO_OTHER_WINDOW = markText('Die Xero-Anmeldung wurde in einem anderen Fenster begonnen. Bitte noch einmal „Mit Xero anmelden“ wählen.');
export const TEXT_XERO_NO_TENANT = markText('Für dieses Xero-Konto ist keine Organisation freigegeben.');

export type XeroResult = { ok: true; tenants: XeroTenant[] } | { ok: false; error: string };

function session(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

/** Whether this build carries a Xero client id (the form offers the sign-in only then). */
export function xeroConfigured(): boolean {
  return AppConfig.xeroClientId !== '';
}

/** Where Xero sends the browser back: the page's origin, with "/" on the web. */
export function xeroRedirectUri(): string {
  return isDesktop() ? window.location.origin : window.location.origin + '/';
}

/** Goes to Xero's sign-in (`navigate` leaves the page) with a fresh state and PKCE verifier kept in the session. */
export async function signInXero(navigate: (url: string) => void = (url) => window.location.assign(url)): Promise<void> {
  if (!xeroConfigured()) throw withText(new Error(''), TEXT_XERO_NOT_SET_UP);
  const verifier = urlBase64(crypto.getRandomValues(new Uint8Array(32)));
  const challenge = urlBase64(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
  const state = 'xero-' + urlBase64(crypto.getRandomValues(new Uint8Array(16)));
  session()?.setItem(PENDING_KEY, JSON.stringify({ state, verifier }));
  const query = new URLSearchParams({
    response_type: 'code',
    client_id: AppConfig.xeroClientId,
    redirect_uri: xeroRedirectUri(),
    scope: XERO_SCOPES,
    state,
    code_challenge: challenge,
    code_challenge_method: 'S256',
  });
  navigate(endpoint('xeroLogin') + '/identity/connect/authorize?' + query.toString());
}

/** The pending sign-in, read and removed in one go. */
function takePending(): { state: string; verifier: string } | null {
  const store = session();
  const raw = store?.getItem(PENDING_KEY) ?? null;
  store?.removeItem(PENDING_KEY);
  try {
    const value = JSON.parse(raw ?? '') as { state?: unknown; verifier?: unknown };
    return typeof value.state === 'string' && typeof value.verifier === 'string' ? { state: value.state, verifier: value.verifier } : null;
  } catch {
    return null;
  }
}

/** Finishes a Xero return; false when the address carries none. */
export async function handleXeroRedirect(): Promise<boolean> {
  const url = new URL(window.location.href);
  const state = url.searchParams.get('state') ?? '';
  if (!state.startsWith('xero-')) return false;
  const pending = takePending();
  let result: XeroResult;
  try {
    const code = url.searchParams.get('code');
    if (!code) {
      const said = url.searchParams.get('error_description') || url.searchParams.get('error');
      throw said ? new Error(said) : withText(new Error(''), TEXT_XERO_CANCELLED);
    }
    if (!pending || pending.state !== state) throw withText(new Error(''), TEXT_XERO_OTHER_WINDOW);
    const fetcher = createCrmFetch();
    const clientId = AppConfig.xeroClientId;
    const tokens = await xeroExchangeCode({ clientId, code, redirectUri: xeroRedirectUri(), codeVerifier: pending.verifier }, fetcher);
    const tenants = await xeroTenants(tokens.accessToken, fetcher);
    const first = tenants[0];
    if (!first) throw withText(new Error(''), TEXT_XERO_NO_TENANT);
    resetXeroTokens();
    await saveXero({ clientId, refreshToken: tokens.refreshToken, tenantId: first.tenantId, tenantName: first.tenantName });
    result = { ok: true, tenants };
  } catch (err) {
    result = { ok: false, error: errorMessage(err) };
  }
  session()?.setItem(XERO_RESULT_KEY, JSON.stringify(result));
  try {
    for (const name of RETURN_PARAMS) url.searchParams.delete(name);
    url.searchParams.set('einstellung', 'crm');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // the address stays
  }
  return true;
}

let kept: XeroResult | null | undefined;

/** The outcome of the last return: read from the session on the first call, kept in memory after. */
export function peekXeroResult(): XeroResult | null {
  if (kept === undefined) {
    const store = session();
    const raw = store?.getItem(XERO_RESULT_KEY) ?? null;
    store?.removeItem(XERO_RESULT_KEY);
    try {
      kept = raw ? (JSON.parse(raw) as XeroResult) : null;
    } catch {
      kept = null;
    }
  }
  return kept;
}

/** Forgets the outcome once the form has shown it. */
export function consumeXeroResult(): void {
  kept = undefined;
}

export function storedXero(): XeroConfig | null {
  return parseXeroConfig(getSecret(SECRET));
}

export async function saveXero(config: XeroConfig): Promise<void> {
  await setSecret(SECRET, JSON.stringify(config));
}

/** Stores the refresh token Xero rotated to, when a connection is stored. */
export async function saveXeroRefreshToken(token: string): Promise<void> {
  const stored = storedXero();
  if (stored) await saveXero({ ...stored, refreshToken: token });
}

export async function disconnectXero(): Promise<void> {
  resetXeroTokens();
  await setSecret(SECRET, '');
}
