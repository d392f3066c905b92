/**
 * The Microsoft and Google sign-in as the boot sees them. Google signs in
 * through backends/gmail/googleSignIn.ts, Microsoft through
 * backends/graph/msSignIn.ts over the adapter of this host: the sign-in
 * library in the web build, the loopback flow on the desktop. The boot loads
 * this module only when a sign-in runs or an account needs a token; what it
 * needs to decide on the account comes from signInState.ts, re-exported here.
 */
import { isDesktop, desktopFetch } from '../core/gateway.ts';
import { pageControl } from '../core/page.ts';
import { AppConfig } from '../core/prefs.ts';
import { invoke } from '../shell/transport.ts';
import { createDesktopMsal } from '../backends/graph/desktopMsal.ts';
import * as ms from '../backends/graph/msSignIn.ts';
import { createWebMsal } from '../backends/graph/webMsal.ts';
import { onMicrosoftSignOut } from './push/microsoftSignOut.ts';
import * as google from '../backends/gmail/googleSignIn.ts';
import type { GoogleAccount, MicrosoftAccount } from './contracts.ts';
import { microsoftClientId, microsoftConfigured } from './signInState.ts';

export * from './signInState.ts';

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
  disconnectCalendarAccount,
  getAccessToken,
  getCalendarAccountToken,
  getExtraToken,
  msRedirectFailed,
  msalRenewNeeded,
  renewSignIn,
  requestConsent,
  signIn,
  signInCalendarAccount,
} from '../backends/graph/msSignIn.ts';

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
