/**
 * The Microsoft and Google sign-in as the boot sees them. Google signs in
 * through backends/gmail/googleSignIn.ts, Microsoft through
 * backends/graph/msSignIn.ts over the adapter of this host: the sign-in
 * library in the web build, the loopback flow on the desktop.
 */
import { ask } from '../core/dialogs.tsx';
import { markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { googleDesktopClient, testMsClientId } from '../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../core/gateway.ts';
import { pageControl } from '../core/page.ts';
import { AppConfig, getSetting, setSetting } from '../core/prefs.ts';
import { invoke } from '../shell/transport.ts';
import { createDesktopMsal } from '../backends/graph/desktopMsal.ts';
import * as ms from '../backends/graph/msSignIn.ts';
import { createWebMsal } from '../backends/graph/webMsal.ts';
import { onMicrosoftSignOut } from '../settings/push.ts';
import * as google from '../backends/gmail/googleSignIn.ts';
import type { GoogleAccount, MicrosoftAccount } from './contracts.ts';

// --- Microsoft ------------------------------------------------------------------

export {
  AuthRenewalRequiredError,
  CALENDAR_ACCOUNT_EVENT,
  CALENDAR_ACCOUNT_SCOPES,
  CALENDAR_PENDING_KEY,
  CONTACT_SCOPES,
  CalendarAccountSignInError,
  ConsentRequiredError,
  GRAPH_SCOPES,
  MSAL_RENEW_EVENT,
  PRESENCE_SCOPES,
  SHARED_MAILBOX_SCOPES,
  calendarAccountStatus,
  calendarSignInPending,
  disconnectCalendarAccount,
  getAccessToken,
  getCalendarAccountToken,
  getExtraToken,
  msRedirectFailed,
  msalRenewNeeded,
  readCalendarAccount,
  renewSignIn,
  requestConsent,
  signIn,
  signInCalendarAccount,
  type CalendarAccount,
} from '../backends/graph/msSignIn.ts';

/** The Microsoft client id of the build (or of the end-to-end harness). */
export function microsoftClientId(): string {
  return AppConfig.clientId || testMsClientId();
}

/** Whether a Microsoft client id is configured. */
export function microsoftConfigured(): boolean {
  return microsoftClientId() !== '';
}

let factoryInstalled = false;

/** The desktop signs in through the loopback flow, the web build through the sign-in library. */
function installMsalFactory(clientId: string, tenant: string): void {
  if (factoryInstalled) return;
  factoryInstalled = true;
  const create = isDesktop()
    ? (id: string, t: string) =>
        createDesktopMsal(id, t, {
          invoke: (command, args) => invoke(command, args),
          randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
          fetch: (url, init) => desktopFetch(url, init),
          now: () => Date.now(),
          reload: () => pageControl.reload(),
        })
    : createWebMsal;
  ms.setMsalFactory(create, { clientId, tenant });
}

/** The signed-in Microsoft account (after a sign-in's return or from the cache), or null. */
export function initMsal(clientId: string, tenant: string): Promise<MicrosoftAccount | null> {
  if (clientId === '') return Promise.resolve(null);
  installMsalFactory(clientId, tenant);
  return ms.initMsal(clientId, tenant);
}

let prepared: Promise<unknown> | undefined;

/** Lets the sign-in library finish a pending return (the calendar account of another main account). */
export function ensureMsal(): Promise<void> {
  if (!microsoftConfigured()) return Promise.resolve();
  prepared ??= initMsal(microsoftClientId(), AppConfig.tenant);
  return prepared.then(() => undefined);
}

/** Signs out of Microsoft after this device's Microsoft push was unsubscribed (at most 5 s). */
export async function signOut(): Promise<void> {
  if (!microsoftConfigured()) {
    pageControl.reload();
    return;
  }
  installMsalFactory(microsoftClientId(), AppConfig.tenant);
  await ms.signOut(onMicrosoftSignOut);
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
