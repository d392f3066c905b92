/**
 * What the boot needs to decide which account is signed in and which
 * sign-in to offer, without the sign-in libraries: the configured client
 * ids, the stored Google profiles, the Microsoft calendar account record and
 * the consent to a client id handed in by link. signIn.ts re-exports all of
 * it next to the sign-in flows, which load only when a sign-in runs.
 */
import { ask } from '../ui/dialogs.tsx';
import { markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { googleDesktopClient, testMsClientId } from '../core/endpoints.ts';
import { isDesktop } from '../core/gateway.ts';
import { AppConfig, getSetting, setSetting } from '../core/prefs.ts';
import * as google from '../backends/gmail/googleAccounts.ts';
import type { GoogleAccount } from './contracts.ts';

export { calendarSignInPending, readCalendarAccount, type CalendarAccount } from '../backends/graph/calendarAccount.ts';
export { GOOGLE_ACCOUNT_KEY, GOOGLE_SHARED_KEY } from '../backends/gmail/googleAccounts.ts';

// --- Microsoft ------------------------------------------------------------------

/** The Microsoft client id of the build (or of the end-to-end harness). */
export function microsoftClientId(): string {
  return AppConfig.clientId || testMsClientId();
}

/** Whether a Microsoft client id is configured. */
export function microsoftConfigured(): boolean {
  return microsoftClientId() !== '';
}

// --- Google ---------------------------------------------------------------------

export const GOOGLE_CLIENT_SUFFIX = '.apps.googleusercontent.com';
export const GOOGLE_CLIENT_SETTING = 'google-client-id';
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

