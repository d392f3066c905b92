/**
 * Google sign-in: access tokens for Gmail (main and extra mailboxes), Google
 * Chat and Google Drive, the stored profiles and sign-out.
 *
 * Two ways to a token:
 * - In the web build, Google Identity Services' token client (a pop-up,
 *   short-lived tokens, no refresh token), loaded once behind a loader
 *   interface so tests can hand in a fake.
 * - On the desktop, the authorization-code flow with PKCE (S256) in the
 *   system browser, whose redirect to http://127.0.0.1:<port> the native
 *   loopback listener catches. The pop-up cannot work there: the shell sends
 *   every new-window request to the system browser, so the page would never
 *   see the token client's answer. The desktop therefore signs Gmail in by
 *   this flow too (Gmail scopes, the desktop client id), exactly like Chat
 *   and Drive. Token requests go through the shell's HTTP fetch.
 *
 * Access tokens live only in session storage (gone with the window), refresh
 * tokens only in the secrets store ("google-gmail-refresh:", "google-chat-
 * refresh:", "google-drive-refresh:" + address). Hosts come from
 * core/endpoints.ts, client ids and the desktop secret from the build
 * configuration and settings.
 */
import { markText, withText } from '../../core/errors.ts';
import { endpoint, googleDesktopClient } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { loopbackAuthorize } from '../../core/oauthLoopback.ts';
import { AppConfig, getSetting } from '../../core/prefs.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { invoke } from '../../shell/transport.ts';

import {
  GOOGLE_ACCOUNT_KEY,
  GOOGLE_SHARED_KEY,
  gmailClientOverride,
  googleSharedAccounts,
  loadGoogleAccount,
  type GoogleProfile,
} from './googleAccounts.ts';

export type { GoogleProfile } from './googleAccounts.ts';

export const TEXT_GSI_LOAD_FAILED = markText('Google-Anmeldung konnte nicht geladen werden – Internetverbindung prüfen');
export const TEXT_NOT_CONFIGURED = markText('Google-Anmeldung ist nicht eingerichtet.');
export const TEXT_CANCELLED = markText('Google-Anmeldung abgebrochen');
export const TEXT_SIGN_IN_ERROR = markText('Google-Anmeldung: {details}');
export const TEXT_PROFILE_FAILED = markText('Google-Profil konnte nicht gelesen werden ({status})');

export const GOOGLE_TOKENS_KEY = 'tarvik-mail.google-tokens';
const MARGIN_MS = 60_000;
const DEFAULT_EXPIRES_S = 3600;

export type Purpose = 'gmail' | 'chat' | 'drive';
const scope = (name: string): string => endpoint('googleScopePrefix') + name;
export function scopesFor(purpose: Purpose): string {
  if (purpose === 'gmail') return ['openid', 'email', 'profile', scope('gmail.modify')].join(' ');
  if (purpose === 'drive') return ['openid', 'email', scope('drive.file')].join(' ');
  return [
    'openid', 'email', 'profile',
    ...['chat.spaces.readonly', 'chat.memberships.readonly', 'chat.messages.readonly', 'chat.messages.create', 'chat.messages.reactions', 'chat.users.readstate'].map(scope),
  ].join(' ');
}

// --- the pieces tests replace ------------------------------------------------------------

export interface TokenResponse {
  access_token?: string;
  expires_in?: number;
  error?: string;
  error_description?: string;
}

/** The part of Google Identity Services' OAuth 2 object used here. */
export interface GoogleOauth2 {
  initTokenClient(config: {
    client_id: string;
    scope: string;
    callback: (response: TokenResponse) => void;
    error_callback?: (error: { type?: string; message?: string }) => void;
  }): { requestAccessToken(overrides?: { prompt?: string; login_hint?: string }): void };
  revoke(token: string, done?: () => void): void;
}

export interface GoogleSignInDeps {
  loadIdentity(): Promise<GoogleOauth2>;
  /** The already loaded object, if any (sign-out revokes only through a loaded one). */
  loadedIdentity(): GoogleOauth2 | undefined;
  /** Whether the desktop loopback flow is available. */
  desktop(): boolean;
  /** The desktop client id and secret (build configuration). */
  desktopClient(): { id: string; secret: string };
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Token, userinfo and revoke requests. */
  fetch(url: string, init?: RequestInit): Promise<Response>;
  randomBytes(n: number): Uint8Array;
  now(): number;
  reload(): void;
}

type GoogleWindow = { google?: { accounts?: { oauth2?: GoogleOauth2 } } };
let pendingLoad: Promise<GoogleOauth2> | undefined;

function loadedGis(): GoogleOauth2 | undefined {
  return (globalThis as GoogleWindow).google?.accounts?.oauth2;
}

function loadGis(): Promise<GoogleOauth2> {
  const present = loadedGis();
  if (present) return Promise.resolve(present);
  pendingLoad ??= new Promise<GoogleOauth2>((resolve, reject) => {
    const script = document.createElement('script');
    script.src = endpoint('googleScript') + '/gsi/client';
    script.async = true;
    script.onload = () => {
      const loaded = loadedGis();
      if (loaded) resolve(loaded);
      else script.onerror?.(new Event('error'));
    };
    script.onerror = () => {
      pendingLoad = undefined;
      script.remove();
      reject(withText(new Error(TEXT_GSI_LOAD_FAILED), TEXT_GSI_LOAD_FAILED));
    };
    document.head.appendChild(script);
  });
  return pendingLoad;
}

const defaultDeps: GoogleSignInDeps = {
  loadIdentity: loadGis,
  loadedIdentity: loadedGis,
  desktop: () => isDesktop() && googleDesktopClient().id !== '',
  desktopClient: () => googleDesktopClient(),
  invoke: (command, args) => invoke(command, args),
  fetch: (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init)),
  randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
  now: () => Date.now(),
  reload: () => location.reload(),
};
let deps = defaultDeps;

/**
 * Tests: replace some of the pieces; without an argument back to the real ones.
 * @internal test seam
 */
export function setGoogleSignInDeps(replacement?: Partial<GoogleSignInDeps>): void {
  deps = replacement ? { ...defaultDeps, ...replacement } : defaultDeps;
}

// --- client ids ---------------------------------------------------------------------------

function gmailClientId(): string {
  const override = gmailClientOverride();
  if (override) return override;
  const stored = getSetting('google-client-id').trim();
  return stored || AppConfig.googleClientId;
}

function chatClientId(): string {
  return getSetting('google-chat-client-id').trim() || AppConfig.googleChatClientId;
}

// --- the token cache (session storage) -----------------------------------------------------

type Cache = Record<string, { token: string; expiresAt: number }>;

function readCache(): Cache {
  try {
    const value: unknown = JSON.parse(sessionStorage.getItem(GOOGLE_TOKENS_KEY) ?? '{}');
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Cache) : {};
  } catch {
    return {};
  }
}

function cacheKey(purpose: Purpose, address: string): string {
  return (purpose === 'gmail' ? '' : purpose + '|') + address.toLowerCase();
}

export function cachedToken(key: string): string | undefined {
  const entry = readCache()[key.toLowerCase()];
  return entry && typeof entry.token === 'string' && deps.now() < entry.expiresAt - MARGIN_MS ? entry.token : undefined;
}

export function cacheToken(key: string, token: string, expiresIn?: number): void {
  const cache = readCache();
  cache[key.toLowerCase()] = { token, expiresAt: deps.now() + (expiresIn && expiresIn > 0 ? expiresIn : DEFAULT_EXPIRES_S) * 1000 };
  try {
    sessionStorage.setItem(GOOGLE_TOKENS_KEY, JSON.stringify(cache));
  } catch {
    // the token still serves this call
  }
}

function dropToken(key: string): void {
  const cache = readCache();
  delete cache[key.toLowerCase()];
  try {
    sessionStorage.setItem(GOOGLE_TOKENS_KEY, JSON.stringify(cache));
  } catch {
    // nothing cached then either
  }
}

// --- token client (web) ---------------------------------------------------------------------

function failure(text: string, vars?: Record<string, unknown>): Error {
  return withText(new Error(text), text, vars);
}

function answerError(answer: TokenResponse): Error {
  if (answer.error_description) return new Error(answer.error_description);
  if (answer.error) return new Error(answer.error);
  return failure(TEXT_CANCELLED);
}

async function tokenClient(options: { prompt: string; loginHint?: string; scopes: string; clientId: string; cacheKey?: string }): Promise<string> {
  const gis = await deps.loadIdentity();
  if (!options.clientId) throw failure(TEXT_NOT_CONFIGURED);
  const answer = await new Promise<TokenResponse>((resolve, reject) => {
    const client = gis.initTokenClient({
      client_id: options.clientId,
      scope: options.scopes,
      callback: resolve,
      error_callback: (error) =>
        reject(error.type === 'popup_closed' ? failure(TEXT_CANCELLED) : failure(TEXT_SIGN_IN_ERROR, { details: error.message || error.type || '' })),
    });
    client.requestAccessToken(options.loginHint ? { prompt: options.prompt, login_hint: options.loginHint } : { prompt: options.prompt });
  });
  if (!answer.access_token) throw answerError(answer);
  if (options.cacheKey) cacheToken(options.cacheKey, answer.access_token, answer.expires_in);
  return answer.access_token;
}

// --- loopback flow (desktop) -----------------------------------------------------------------

interface LoopbackResult {
  token: string;
  refresh?: string;
  expiresIn: number;
}

async function tokenRequest(params: Record<string, string>): Promise<TokenResponse & { refresh_token?: string }> {
  const body = new URLSearchParams({
    client_id: deps.desktopClient().id,
    client_secret: deps.desktopClient().secret,
    ...params,
  });
  const response = await deps.fetch(endpoint('googleOauth') + '/token', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: body.toString(),
  });
  // Google's error answers carry JSON too: they are recognised by the missing token.
  return (await response.json().catch(() => ({}))) as TokenResponse & { refresh_token?: string };
}

async function loopbackSignIn(scopes: string, loginHint?: string): Promise<LoopbackResult> {
  const params: Record<string, string> = {
    client_id: deps.desktopClient().id,
    scope: scopes,
    access_type: 'offline',
    prompt: loginHint ? 'consent' : 'select_account consent',
  };
  if (loginHint) params.login_hint = loginHint;
  const { code, verifier, redirect } = await loopbackAuthorize(deps, endpoint('googleAccounts') + '/o/oauth2/v2/auth', params, () =>
    failure(TEXT_CANCELLED),
  );
  const answer = await tokenRequest({ grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: redirect });
  if (!answer.access_token) throw answerError(answer);
  const result: LoopbackResult = { token: answer.access_token, expiresIn: answer.expires_in || DEFAULT_EXPIRES_S };
  if (answer.refresh_token) result.refresh = answer.refresh_token;
  return result;
}

function refreshSecret(purpose: Purpose, address: string): string {
  return 'google-' + purpose + '-refresh:' + address.toLowerCase();
}

/** A loopback sign-in with its profile, token cached and refresh token kept. */
async function loopbackProfile(purpose: Purpose, loginHint?: string): Promise<{ profile: GoogleProfile; token: string }> {
  const result = await loopbackSignIn(scopesFor(purpose), loginHint);
  const profile = await fetchProfile(result.token);
  cacheToken(cacheKey(purpose, profile.email), result.token, result.expiresIn);
  if (result.refresh) await setSecret(refreshSecret(purpose, profile.email), result.refresh);
  return { profile, token: result.token };
}

/** A desktop token: cache, then the refresh grant, then a browser sign-in naming the address. */
async function loopbackToken(purpose: Purpose, address: string, fresh = false): Promise<string> {
  const key = cacheKey(purpose, address);
  if (fresh) dropToken(key);
  const cached = cachedToken(key);
  if (cached) return cached;
  const refresh = getSecret(refreshSecret(purpose, address));
  if (refresh) {
    const answer = await tokenRequest({ grant_type: 'refresh_token', refresh_token: refresh });
    if (answer.access_token) {
      cacheToken(key, answer.access_token, answer.expires_in);
      return answer.access_token;
    }
  }
  const result = await loopbackSignIn(scopesFor(purpose), address);
  cacheToken(key, result.token, result.expiresIn);
  if (result.refresh) await setSecret(refreshSecret(purpose, address), result.refresh);
  return result.token;
}

// --- profile and stored accounts ---------------------------------------------------------------

export async function fetchProfile(token: string): Promise<GoogleProfile> {
  const response = await deps.fetch(endpoint('googleUserinfo') + '/v1/userinfo', { headers: { Authorization: 'Bearer ' + token } });
  if (!response.ok) throw failure(TEXT_PROFILE_FAILED, { status: response.status });
  const info = (await response.json()) as { sub?: string; email?: string; name?: string };
  const email = String(info.email ?? '');
  return { id: String(info.sub ?? ''), email, name: info.name || email };
}

function writeLocal(key: string, value: unknown): void {
  localStorage.setItem(key, JSON.stringify(value));
}

// --- Gmail ---------------------------------------------------------------------------------------

async function interactiveGmail(): Promise<GoogleProfile> {
  if (deps.desktop()) return (await loopbackProfile('gmail')).profile;
  const token = await tokenClient({ prompt: 'select_account', scopes: scopesFor('gmail'), clientId: gmailClientId() });
  const profile = await fetchProfile(token);
  cacheToken(profile.email, token, DEFAULT_EXPIRES_S);
  return profile;
}

export async function signInGoogle(): Promise<GoogleProfile> {
  const profile = await interactiveGmail();
  writeLocal(GOOGLE_ACCOUNT_KEY, profile);
  return profile;
}

export async function addGoogleSharedAccount(): Promise<GoogleProfile> {
  const profile = await interactiveGmail();
  writeLocal(GOOGLE_SHARED_KEY, [...googleSharedAccounts().filter((p) => p.id !== profile.id), profile]);
  return profile;
}

/** Removes an extra mailbox, with its cached token and its refresh token. */
export async function removeGoogleSharedAccount(id: string): Promise<void> {
  const gone = googleSharedAccounts().find((p) => p.id === id);
  writeLocal(GOOGLE_SHARED_KEY, googleSharedAccounts().filter((p) => p.id !== id));
  if (!gone) return;
  dropToken(gone.email);
  if (getSecret(refreshSecret('gmail', gone.email))) await setSecret(refreshSecret('gmail', gone.email), '');
}

/** The Gmail token of an address; `fresh` after the API refused the cached one. */
export function gmailTokenFor(address: string, options?: { fresh?: boolean }): Promise<string> {
  if (deps.desktop()) return loopbackToken('gmail', address, options?.fresh);
  if (options?.fresh) dropToken(address);
  const cached = cachedToken(address);
  if (cached) return Promise.resolve(cached);
  return tokenClient({ prompt: '', loginHint: address, scopes: scopesFor('gmail'), clientId: gmailClientId(), cacheKey: address });
}

export function gmailToken(options?: { fresh?: boolean }): Promise<string> {
  const account = loadGoogleAccount();
  if (!account) return Promise.reject(failure(TEXT_NOT_CONFIGURED));
  return gmailTokenFor(account.email, options);
}

/** Forgets the main account and every cached token, revokes the token, reloads. */
export async function signOutGoogle(): Promise<void> {
  const account = loadGoogleAccount();
  const token = account ? cachedToken(account.email) : undefined;
  try {
    localStorage.removeItem(GOOGLE_ACCOUNT_KEY);
    sessionStorage.removeItem(GOOGLE_TOKENS_KEY);
  } catch {
    // storage unavailable: nothing was kept there either
  }
  if (account) {
    const secret = refreshSecret('gmail', account.email);
    const refresh = getSecret(secret);
    if (refresh) {
      await setSecret(secret, '');
      await deps
        .fetch(endpoint('googleOauth') + '/revoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ token: refresh }).toString(),
        })
        .catch(() => undefined);
    }
  }
  const gis = deps.loadedIdentity();
  if (gis && token) await new Promise<void>((resolve) => gis.revoke(token, resolve));
  deps.reload();
}

// --- Chat and Drive --------------------------------------------------------------------------------

export function googleChatConfigured(): boolean {
  return chatClientId() !== '' || deps.desktop();
}
/** Drive signs in through the same client as the chat. */
export function googleDriveConfigured(): boolean {
  return googleChatConfigured();
}

async function signInOther(purpose: 'chat' | 'drive'): Promise<GoogleProfile> {
  if (deps.desktop()) return (await loopbackProfile(purpose)).profile;
  const token = await tokenClient({ prompt: 'select_account', scopes: scopesFor(purpose), clientId: chatClientId() });
  const profile = await fetchProfile(token);
  cacheToken(cacheKey(purpose, profile.email), token, DEFAULT_EXPIRES_S);
  return profile;
}

function otherToken(purpose: 'chat' | 'drive', address: string): Promise<string> {
  if (deps.desktop()) return loopbackToken(purpose, address);
  const key = cacheKey(purpose, address);
  const cached = cachedToken(key);
  if (cached) return Promise.resolve(cached);
  return tokenClient({ prompt: '', loginHint: address, scopes: scopesFor(purpose), clientId: chatClientId(), cacheKey: key });
}

export const signInGoogleChat = (): Promise<GoogleProfile> => signInOther('chat');
export const googleChatToken = (address: string): Promise<string> => otherToken('chat', address);
export const signInGoogleDrive = (): Promise<GoogleProfile> => signInOther('drive');
export const googleDriveToken = (address: string): Promise<string> => otherToken('drive', address);

export async function disconnectGoogleDrive(address: string): Promise<void> {
  await setSecret(refreshSecret('drive', address), '');
}
