/**
 * The Microsoft sign-in wrapper: the main Microsoft 365 account and an
 * optional second account for calendar and contacts, with access tokens for
 * Graph handed out in one fixed order of silent attempts, an automatic
 * renewal by redirect at most once per two minutes, and typed errors the
 * views turn into "sign in again" or "grant access" prompts.
 *
 * It drives a `MsalAdapter` (msalAdapter.ts), created once per page by the
 * factory in `setMsSignInDeps` (tests hand in a fake). The redirect flow is
 * the model even on the desktop: an interactive step ends with a reload, and
 * `initMsal` then picks the result up.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';
import { setSetting } from '../../core/prefs.ts';
import {
  CALENDAR_ACCOUNT_SETTING,
  CALENDAR_PENDING_KEY,
  calendarSignInPending as pendingAt,
  readCalendarAccount,
  type CalendarAccount,
} from './calendarAccount.ts';
import type { MsAccountInfo, MsalAdapter, MsTokenResult } from './msalAdapter.ts';

export { CALENDAR_ACCOUNT_SETTING, CALENDAR_PENDING_KEY } from './calendarAccount.ts';

export const GRAPH_SCOPES: readonly string[] = [
  'User.Read',
  'Mail.ReadWrite',
  'Mail.Send',
  'Calendars.ReadWrite',
  'OnlineMeetings.ReadWrite',
  'MailboxSettings.ReadWrite',
];
export const CONTACT_SCOPES: readonly string[] = ['Contacts.ReadWrite'];
export const SHARED_MAILBOX_SCOPES: readonly string[] = ['Mail.ReadWrite.Shared', 'Mail.Send.Shared'];
export const CALENDAR_ACCOUNT_SCOPES: readonly string[] = ['User.Read', 'Calendars.ReadWrite', 'Contacts.ReadWrite'];
export const FIRST_CONSENT_SCOPES: readonly string[] = ['Files.ReadWrite.AppFolder'];
export const PRESENCE_SCOPES: readonly string[] = ['Presence.ReadWrite'];

export const MSAL_RENEW_EVENT = 'quorvel.msal-renew';
export const CALENDAR_ACCOUNT_EVENT = 'quorvel:ms-calendar-account';
export const RENEW_AT_KEY = 'quorvel.msal-renew-at';
const RENEW_INTERVAL_MS = 120_000;
const START_CHECK_MS = 4000;

export const TEXT_NOT_CONFIGURED = markText('Anmeldung ist nicht eingerichtet');
export const TEXT_NOT_SIGNED_IN = markText('Nicht angemeldet');
export const TEXT_CONSENT = markText('Microsoft muss diese Funktion einmalig freigeben.');
export const TEXT_RENEW = markText('Microsoft-Anmeldung abgelaufen – bitte „Neu anmelden“ tippen.');
export const TEXT_CALENDAR_SIGN_IN = markText(
  'Microsoft-Konto für Kalender und Kontakte: bitte in den Einstellungen › Kalender neu anmelden.',
);

export class ConsentRequiredError extends Error {
  constructor(readonly scopes: readonly string[]) {
    super(TEXT_CONSENT);
    this.name = 'ConsentRequiredError';
    withText(this, TEXT_CONSENT);
  }
}

export class AuthRenewalRequiredError extends TransientError {
  constructor() {
    super(TEXT_RENEW);
    this.name = 'AuthRenewalRequiredError';
    withText(this, TEXT_RENEW);
  }
}

export class CalendarAccountSignInError extends TransientError {
  constructor() {
    super(TEXT_CALENDAR_SIGN_IN);
    this.name = 'CalendarAccountSignInError';
    withText(this, TEXT_CALENDAR_SIGN_IN);
  }
}

// --- the pieces tests replace ---------------------------------------------------------------

export interface MsSignInDeps {
  create(clientId: string, tenant: string): MsalAdapter;
  now(): number;
  online(): boolean;
  userAgent(): string;
  log(text: string, err?: unknown): void;
  /** Waits for the given time (the start-up check's limit). */
  sleep(ms: number): Promise<void>;
}

const defaultDeps: MsSignInDeps = {
  create: () => {
    throw withText(new Error(TEXT_NOT_CONFIGURED), TEXT_NOT_CONFIGURED);
  },
  now: () => Date.now(),
  online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  userAgent: () => (typeof navigator === 'undefined' ? '' : navigator.userAgent),
  log: (text, err) => console.warn(text, err),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};
let deps = defaultDeps;

interface PageState {
  app: MsalAdapter | undefined;
  config: { clientId: string; tenant: string } | undefined;
  ready: Promise<void> | undefined;
  renewNeeded: boolean;
  redirectFailed: boolean;
  calendarNeedsSignIn: boolean;
  calendarFailed: boolean;
  mobile: boolean;
}

function freshState(): PageState {
  return {
    app: undefined,
    config: undefined,
    ready: undefined,
    renewNeeded: false,
    redirectFailed: false,
    calendarNeedsSignIn: false,
    calendarFailed: false,
    mobile: /Android|iPhone|iPad|iPod|Mobile/.test(deps.userAgent()),
  };
}
let page = freshState();

/** Tests: replace some pieces and start a fresh page; without an argument back to the real ones. */
export function setMsSignInDeps(replacement?: Partial<MsSignInDeps>): void {
  deps = replacement ? { ...defaultDeps, ...replacement } : defaultDeps;
  page = freshState();
}

/** The factory and configuration of the real build (web library or desktop flow). */
export function setMsalFactory(create: MsSignInDeps['create'], config: { clientId: string; tenant: string }): void {
  deps = { ...deps, create };
  if (!page.app) page.config = config;
}

function createApp(clientId: string, tenant: string): void {
  page.config = { clientId, tenant };
  page.app = deps.create(clientId, tenant);
  page.ready = page.app.initialize();
}

// --- small helpers --------------------------------------------------------------------------

function plain(text: string): Error {
  return withText(new Error(text), text);
}

function session(): Storage | undefined {
  try {
    return sessionStorage;
  } catch {
    return undefined;
  }
}

function fire(name: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(name));
}

interface LibraryError {
  name?: string;
  errorCode?: string;
  subError?: string;
  message?: string;
}

function asLibraryError(err: unknown): LibraryError {
  return typeof err === 'object' && err !== null ? (err as LibraryError) : {};
}

const BROWSER_CODES = ['monitor_window_timeout', 'timed_out', 'iframe', 'popup_window_error', 'block_iframe'];
const PLATFORM_CODES = ['invalid_grant', 'AADSTS70000', 'AADSTS70008', 'AADSTS65001', 'AADSTS50076', 'AADSTS50079', 'AADSTS50173', 'AADSTS700082'];

function isBrowserError(err: unknown): boolean {
  return asLibraryError(err).name === 'BrowserAuthError';
}

/** Whether only an interactive step can get past this failure. */
export function interactionNeeded(err: unknown): boolean {
  const e = asLibraryError(err);
  if (e.name === 'InteractionRequiredAuthError') return true;
  const code = e.errorCode ?? '';
  if (e.name === 'BrowserAuthError' && BROWSER_CODES.some((c) => code.includes(c))) return true;
  if (typeof e.errorCode !== 'string') return false;
  const text = code + ' ' + (e.message ?? '');
  return PLATFORM_CODES.some((c) => text.includes(c));
}

export function sameAccount(a: { homeAccountId?: string; username: string }, b: { homeAccountId?: string; username: string }): boolean {
  if (a.homeAccountId && b.homeAccountId) return a.homeAccountId === b.homeAccountId;
  return a.username.trim().toLowerCase() === b.username.trim().toLowerCase();
}

// --- calendar account record ----------------------------------------------------------------

export { readCalendarAccount, type CalendarAccount } from './calendarAccount.ts';

function writeCalendarAccount(account: CalendarAccount | null): void {
  setSetting(CALENDAR_ACCOUNT_SETTING, account ? JSON.stringify(account) : '');
  fire(CALENDAR_ACCOUNT_EVENT);
}

/** True while a sign-in of the calendar account started less than 15 minutes ago. */
export function calendarSignInPending(now = deps.now()): boolean {
  return pendingAt(now);
}

function clearCalendarPending(): void {
  session()?.removeItem(CALENDAR_PENDING_KEY);
}

function setCalendarNeedsSignIn(value: boolean): void {
  if (page.calendarNeedsSignIn === value) return;
  page.calendarNeedsSignIn = value;
  fire(CALENDAR_ACCOUNT_EVENT);
}

// --- the application and silent tokens ------------------------------------------------------

function app(): MsalAdapter {
  if (!page.app) throw plain(TEXT_NOT_CONFIGURED);
  return page.app;
}

async function silentToken(account: MsAccountInfo, scopes: readonly string[], forceRefresh = false): Promise<string> {
  const client = app();
  try {
    return (await client.acquireTokenSilent(forceRefresh ? { scopes, account, cacheOnly: true, forceRefresh } : { scopes, account, cacheOnly: true })).accessToken;
  } catch (err) {
    if (!interactionNeeded(err) || page.mobile) throw err;
  }
  try {
    return (await client.acquireTokenSilent({ scopes, account, cacheOnly: false })).accessToken;
  } catch (err) {
    if (isBrowserError(err) && interactionNeeded(err)) page.mobile = true;
    throw err;
  }
}

function flagRenewal(): void {
  if (page.renewNeeded) return;
  page.renewNeeded = true;
  fire(MSAL_RENEW_EVENT);
}

/** Starts a renewal redirect unless offline or one started less than two minutes ago. */
async function autoRenew(account: MsAccountInfo, scopes: readonly string[]): Promise<boolean> {
  if (!deps.online()) return false;
  const store = session();
  const last = Number(store?.getItem(RENEW_AT_KEY));
  const now = deps.now();
  if (Number.isFinite(last) && last > 0 && now - last < RENEW_INTERVAL_MS) return false;
  store?.setItem(RENEW_AT_KEY, String(now));
  try {
    await app().acquireTokenRedirect({ scopes, account, loginHint: account.username });
    return true;
  } catch (err) {
    deps.log('Microsoft-Umleitung nicht gestartet', err);
    return false;
  }
}

function stripAuthFragment(): void {
  try {
    const hash = window.location.hash;
    if (/code=|error=|state=/.test(hash)) history.replaceState(history.state, '', window.location.pathname + window.location.search);
  } catch {
    // the address keeps its fragment; the boot goes on
  }
}

/** The application for the configured client id and tenant. */
export async function ensureMsal(): Promise<MsalAdapter> {
  if (!page.app) {
    if (!page.config?.clientId) throw plain(TEXT_NOT_CONFIGURED);
    createApp(page.config.clientId, page.config.tenant);
  }
  await page.ready;
  return page.app!;
}

/** Signs in from the result of a redirect or the cache; the main account or null. */
export async function initMsal(clientId: string, tenant: string): Promise<MsAccountInfo | null> {
  if (clientId === '') return null;
  if (!page.app) createApp(clientId, tenant);
  await page.ready;
  const client = page.app!;
  let result: MsTokenResult | { account: null } | null = null;
  const pending = calendarSignInPending();
  try {
    result = await client.handleRedirectPromise();
  } catch (err) {
    deps.log('Microsoft-Rücksprung nicht verarbeitet', err);
    page.redirectFailed = true;
    if (pending) page.calendarFailed = true;
    stripAuthFragment();
  }
  let resultAccount = result?.account ?? null;
  const calendar = readCalendarAccount();
  if (pending) {
    clearCalendarPending();
    if (resultAccount) {
      const record: CalendarAccount = { username: resultAccount.username, homeAccountId: resultAccount.homeAccountId };
      if (resultAccount.name) record.name = resultAccount.name;
      writeCalendarAccount(record);
      setCalendarNeedsSignIn(false);
      resultAccount = null;
      result = null;
    }
  } else if (resultAccount && calendar && sameAccount(resultAccount, calendar)) {
    writeCalendarAccount(null);
  }
  const currentCalendar = readCalendarAccount();
  const notCalendar = (a: MsAccountInfo): boolean => !currentCalendar || !sameAccount(a, currentCalendar);
  let main: MsAccountInfo | null = resultAccount && notCalendar(resultAccount) ? resultAccount : null;
  if (!main) main = client.getAllAccounts().find(notCalendar) ?? null;
  client.setActiveAccount(main);
  if (main && !result && deps.online()) await startupCheck(main);
  return main;
}

/** The start-up silent check: renewal by redirect within the first 4 s, else only flagged. */
async function startupCheck(account: MsAccountInfo): Promise<void> {
  const started = deps.now();
  const check = (async () => {
    try {
      await app().acquireTokenSilent({ scopes: GRAPH_SCOPES, account, cacheOnly: true });
    } catch (err) {
      if (!interactionNeeded(err)) return;
      const early = deps.now() - started < START_CHECK_MS;
      if (!early || !(await autoRenew(account, GRAPH_SCOPES))) flagRenewal();
    }
  })();
  await Promise.race([check, deps.sleep(START_CHECK_MS)]);
}

// --- tokens ---------------------------------------------------------------------------------

function activeAccount(): MsAccountInfo {
  const account = app().getActiveAccount();
  if (!account) throw plain(TEXT_NOT_SIGNED_IN);
  return account;
}

/** The Graph token of the main account; `fresh` after Graph refused the last one. */
export async function getAccessToken(options?: { fresh?: boolean }): Promise<string> {
  const account = activeAccount();
  try {
    const token = await silentToken(account, GRAPH_SCOPES, options?.fresh === true);
    if (page.renewNeeded) {
      page.renewNeeded = false;
      fire(MSAL_RENEW_EVENT);
    }
    return token;
  } catch (err) {
    if (!interactionNeeded(err)) throw err;
    flagRenewal();
    throw new AuthRenewalRequiredError();
  }
}

/** A token for further scopes of the main account; consent or renewal errors say which prompt helps. */
export async function getExtraToken(scopes: readonly string[]): Promise<string> {
  const account = activeAccount();
  try {
    return await silentToken(account, scopes);
  } catch (err) {
    if (!interactionNeeded(err)) throw err;
    const e = asLibraryError(err);
    const text = [e.errorCode ?? '', e.subError ?? '', e.message ?? ''].join(' ');
    const expired =
      page.renewNeeded ||
      isBrowserError(err) ||
      ['login_required', 'refresh_token', 'expired', 'AADSTS700082', 'AADSTS50173', 'AADSTS50078'].some((c) => text.includes(c));
    if (['consent_required', 'AADSTS65001', 'AADSTS70000'].some((c) => text.includes(c)) || !expired) {
      throw new ConsentRequiredError(scopes);
    }
    flagRenewal();
    throw new AuthRenewalRequiredError();
  }
}

export function msalRenewNeeded(): boolean {
  return page.renewNeeded;
}

export function msRedirectFailed(): boolean {
  return page.redirectFailed;
}

// --- interactive steps ----------------------------------------------------------------------

export async function signIn(loginHint?: string): Promise<void> {
  const client = await ensureMsal();
  clearCalendarPending();
  await client.loginRedirect(
    loginHint
      ? { scopes: GRAPH_SCOPES, extraScopesToConsent: FIRST_CONSENT_SCOPES, loginHint }
      : { scopes: GRAPH_SCOPES, extraScopesToConsent: FIRST_CONSENT_SCOPES, prompt: 'select_account' },
  );
}

export async function renewSignIn(): Promise<void> {
  const client = await ensureMsal();
  const account = client.getActiveAccount();
  if (!account) return signIn();
  clearCalendarPending();
  await client.acquireTokenRedirect({ scopes: GRAPH_SCOPES, account, loginHint: account.username });
}

export async function requestConsent(scopes: readonly string[]): Promise<void> {
  const client = await ensureMsal();
  const account = client.getActiveAccount();
  if (!account) throw plain(TEXT_NOT_SIGNED_IN);
  await client.acquireTokenRedirect({ scopes, account, loginHint: account.username });
}

/** Lets `beforeSignOut` (the push unsubscription) run for at most 5 s, then signs out. */
export async function signOut(beforeSignOut?: () => Promise<void>): Promise<void> {
  if (beforeSignOut) {
    await Promise.race([beforeSignOut().catch(() => undefined), deps.sleep(5000)]);
  }
  const client = await ensureMsal();
  await client.logoutRedirect(client.getActiveAccount());
}

// --- calendar account -----------------------------------------------------------------------

function cachedCalendarAccount(record: CalendarAccount): MsAccountInfo | undefined {
  return app().getAllAccounts().find((a) => sameAccount(a, record));
}

export function calendarAccountStatus(): { address: string | null; name?: string; needsSignIn: boolean; failed: boolean } {
  const record = readCalendarAccount();
  if (!record) return { address: null, needsSignIn: false, failed: page.calendarFailed };
  let cached = false;
  try {
    cached = cachedCalendarAccount(record) !== undefined;
  } catch {
    cached = false;
  }
  const status: { address: string; name?: string; needsSignIn: boolean; failed: boolean } = {
    address: record.username,
    needsSignIn: !cached || page.calendarNeedsSignIn,
    failed: page.calendarFailed,
  };
  if (record.name) status.name = record.name;
  return status;
}

export async function signInCalendarAccount(loginHint?: string): Promise<void> {
  const client = await ensureMsal();
  session()?.setItem(CALENDAR_PENDING_KEY, String(deps.now()));
  page.calendarFailed = false;
  const record = readCalendarAccount();
  const cached = record ? cachedCalendarAccount(record) : undefined;
  try {
    if (cached) await client.acquireTokenRedirect({ scopes: CALENDAR_ACCOUNT_SCOPES, account: cached, loginHint: cached.username });
    else
      await client.loginRedirect(
        loginHint ? { scopes: CALENDAR_ACCOUNT_SCOPES, loginHint } : { scopes: CALENDAR_ACCOUNT_SCOPES, prompt: 'select_account' },
      );
  } catch (err) {
    clearCalendarPending();
    throw err;
  }
}

export async function getCalendarAccountToken(): Promise<string> {
  const record = readCalendarAccount();
  const account = record ? cachedCalendarAccount(record) : undefined;
  if (!account) throw new CalendarAccountSignInError();
  try {
    const token = await silentToken(account, CALENDAR_ACCOUNT_SCOPES);
    setCalendarNeedsSignIn(false);
    return token;
  } catch (err) {
    if (!interactionNeeded(err)) throw err;
    setCalendarNeedsSignIn(true);
    throw new CalendarAccountSignInError();
  }
}

export async function disconnectCalendarAccount(): Promise<void> {
  const record = readCalendarAccount();
  if (record && page.app) {
    const cached = cachedCalendarAccount(record);
    const active = page.app.getActiveAccount();
    if (cached && !(active && sameAccount(active, cached))) {
      try {
        await page.app.clearCache(cached);
      } catch (err) {
        deps.log('Microsoft-Kalenderkonto nicht aus dem Zwischenspeicher entfernt', err);
      }
    }
  }
  page.calendarNeedsSignIn = false;
  writeCalendarAccount(null);
}
