/**
 * The Microsoft and Google sign-in as the boot sees them. The stored-state
 * helpers (client ids, stored accounts, the pending calendar sign-in) are
 * complete. Google signs in through backends/gmail/googleSignIn.ts; the
 * Microsoft sign-in and tokens are still stand-ins that say in German that
 * the sign-in is not available in this version, until the Microsoft
 * back-ends bring their sign-in library.
 */
import { ask } from '../core/dialogs.tsx';
import { markText, withText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { googleDesktopClient } from '../core/endpoints.ts';
import { isDesktop } from '../core/gateway.ts';
import { pageControl } from '../core/page.ts';
import { AppConfig, getSetting, setSetting } from '../core/prefs.ts';
import * as google from '../backends/gmail/googleSignIn.ts';
import type { GoogleAccount, MicrosoftAccount } from './contracts.ts';

export const TEXT_MICROSOFT_UNAVAILABLE = markText('Die Anmeldung mit Microsoft ist in dieser Version noch nicht verfügbar.');

function unavailable(text: string): Error {
  return withText(new Error(text), text);
}

function readStorage(kind: 'local' | 'session', key: string): string | null {
  try {
    return (kind === 'local' ? localStorage : sessionStorage).getItem(key);
  } catch {
    return null;
  }
}

function readJsonObject(text: string | null): Record<string, unknown> | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// --- Microsoft ------------------------------------------------------------------

export const SHARED_MAILBOX_SCOPES: readonly string[] = ['Mail.ReadWrite.Shared', 'Mail.Send.Shared'];
export const CONTACT_SCOPES: readonly string[] = ['Contacts.Read'];
export const CALENDAR_PENDING_KEY = 'quorvel.ms-calendar-pending';
const CALENDAR_PENDING_MS = 15 * 60_000;

/** Whether a Microsoft client id is configured. */
export function microsoftConfigured(): boolean {
  return AppConfig.clientId !== '';
}

/**
 * The signed-in Microsoft account, or null. Without a client id nobody can
 * be signed in; with one, the missing sign-in library is a failure.
 */
export function initMsal(clientId: string, _tenant: string): Promise<MicrosoftAccount | null> {
  if (clientId === '') return Promise.resolve(null);
  return Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE));
}

/** The sign-in library for the configured client id. */
export function ensureMsal(): Promise<void> {
  return microsoftConfigured() ? Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE)) : Promise.resolve();
}

/** Starts the Microsoft sign-in by redirect; the stand-in fails at once. */
export function signIn(_loginHint?: string): Promise<void> {
  return Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE));
}

/** Signs out of Microsoft; with nobody signed in, the page starts again. */
export function signOut(): Promise<void> {
  pageControl.reload();
  return Promise.resolve();
}

export function getAccessToken(): Promise<string> {
  return Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE));
}

export function getExtraToken(_scopes: readonly string[]): Promise<string> {
  return Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE));
}

export function getCalendarAccountToken(): Promise<string> {
  return Promise.reject(unavailable(TEXT_MICROSOFT_UNAVAILABLE));
}

export interface CalendarAccount {
  username: string;
  name?: string;
  homeAccountId?: string;
}

/** The separate Microsoft calendar account of setting "ms-calendar-account", or null. */
export function readCalendarAccount(): CalendarAccount | null {
  const record = readJsonObject(getSetting('ms-calendar-account'));
  if (!record || typeof record.username !== 'string' || record.username === '') return null;
  const account: CalendarAccount = { username: record.username };
  if (typeof record.name === 'string') account.name = record.name;
  if (typeof record.homeAccountId === 'string') account.homeAccountId = record.homeAccountId;
  return account;
}

/** True while a sign-in of the calendar account started less than 15 minutes ago. */
export function calendarSignInPending(now = Date.now()): boolean {
  const at = Number(readStorage('session', CALENDAR_PENDING_KEY));
  return Number.isFinite(at) && at > 0 && now - at < CALENDAR_PENDING_MS;
}

// --- Google ---------------------------------------------------------------------

export const GOOGLE_CLIENT_SUFFIX = '.apps.googleusercontent.com';
export const GOOGLE_CLIENT_SETTING = 'google-client-id';
export { GOOGLE_ACCOUNT_KEY, GOOGLE_SHARED_KEY } from '../backends/gmail/googleSignIn.ts';
const GOOGLE_CLIENT_PARAM = 'google_client_id';
const GOOGLE_ID = /^[A-Za-z0-9_-]{10,120}\.apps\.googleusercontent\.com$/;

export const TEXT_ASK_CLIENT_ID_TITLE = markText('Google-Client-ID übernehmen?');
export const TEXT_ASK_CLIENT_ID = markText(
  'Diese Adresse möchte die Google-Anmeldung auf die Client-ID {id} umstellen. Übernehmen Sie sie nur, wenn Ihre Firma Ihnen diesen Link gegeben hat – sonst könnte eine fremde Anwendung Zugriff auf Ihr Postfach erbitten.',
);
export const TEXT_ASK_CLIENT_ID_CONFIRM = markText('Client-ID übernehmen');
export const TEXT_ASK_CLIENT_ID_CANCEL = markText('Nicht übernehmen');

/** Whether the trimmed text is a Google OAuth client id. */
export function isGoogleClientId(text: string): boolean {
  return GOOGLE_ID.test(text.trim());
}

/**
 * The company's client id of the settings, else the built-in one, else (on
 * the desktop, which signs Gmail in through the system browser) the desktop
 * client id; "" when none exists.
 */
export function googleClientId(): string {
  const stored = getSetting(GOOGLE_CLIENT_SETTING).trim();
  if (stored !== '') return stored;
  if (AppConfig.googleClientId !== '') return AppConfig.googleClientId;
  return isDesktop() ? googleDesktopClient().id : '';
}

let activeGoogleClientId = '';

/** The client id that the Google sign-in uses from now on. */
export function setGoogleClientId(clientId: string): void {
  activeGoogleClientId = clientId;
  google.setGmailClientId(clientId);
}

export function activeGoogleClient(): string {
  return activeGoogleClientId;
}

/**
 * Takes the address parameter "google_client_id" off the address (the history
 * entry is replaced) and, when it is a valid client id, asks the user before
 * storing it: a link must not be able to send later Google consent to another
 * application unnoticed. Without consent nothing is stored.
 */
export async function takeGoogleClientIdParam(): Promise<void> {
  let url: URL;
  try {
    url = new URL(window.location.href);
  } catch {
    return;
  }
  if (!url.searchParams.has(GOOGLE_CLIENT_PARAM)) return;
  const value = (url.searchParams.get(GOOGLE_CLIENT_PARAM) ?? '').trim();
  url.searchParams.delete(GOOGLE_CLIENT_PARAM);
  try {
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // the address keeps the parameter; nothing is stored without consent all the same
  }
  if (!isGoogleClientId(value) || value === googleClientId()) return;
  const agreed = await ask({
    title: t(TEXT_ASK_CLIENT_ID_TITLE),
    message: t(TEXT_ASK_CLIENT_ID, { id: value }),
    confirmLabel: t(TEXT_ASK_CLIENT_ID_CONFIRM),
    cancelLabel: t(TEXT_ASK_CLIENT_ID_CANCEL),
    danger: true,
  });
  if (agreed) setSetting(GOOGLE_CLIENT_SETTING, value);
}

/** The main Google account, or null. */
export function loadGoogleAccount(): GoogleAccount | null {
  return google.loadGoogleAccount();
}

/** The extra Google accounts in stored order. */
export function googleSharedAccounts(): GoogleAccount[] {
  return google.googleSharedAccounts();
}

/** The interactive Google sign-in; stores the profile as the main account. */
export function signInGoogle(): Promise<GoogleAccount> {
  return google.signInGoogle();
}

/** Removes the Google account and its tokens, revokes them and reloads the page. */
export function signOutGoogle(): Promise<void> {
  return google.signOutGoogle();
}

export function gmailToken(options?: { fresh?: boolean }): Promise<string> {
  return google.gmailToken(options);
}

export function gmailTokenFor(address: string, options?: { fresh?: boolean }): Promise<string> {
  return google.gmailTokenFor(address, options);
}

export {
  addGoogleSharedAccount,
  disconnectGoogleDrive,
  googleChatConfigured,
  googleChatToken,
  googleDriveConfigured,
  googleDriveToken,
  removeGoogleSharedAccount,
  signInGoogleChat,
  signInGoogleDrive,
} from '../backends/gmail/googleSignIn.ts';
