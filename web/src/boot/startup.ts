/**
 * What the entry module does before the boot component renders: the
 * booking member code, the start-up tasks (secrets and language, each
 * limited to 8 s), the public paths, the sign-in returns of outside
 * services and the service-worker clean-up. The small session-state store
 * the main screen keeps its view in is core/sessionState.ts.
 */
import { isDesktop } from '../core/gateway.ts';
import { takeConnectRequest } from '../core/gateway.ts';
import { loadLanguage, t } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';
import { loadSecrets } from '../core/secrets.ts';
import { tell } from '../ui/dialogs.tsx';
import { BOOKING_PREFIX } from './publicPaths.ts';
import { parseBookingPath, type ParsedBookingPath } from '../booking/model/links.ts';
import { handleXeroRedirect } from '../services/outside.ts';
import { getWebexToken, handleWebexRedirect, signInWebex } from '../chat/webex/auth.ts';
import { endpoint } from '../core/endpoints.ts';
import { setPushWebexAccess } from '../services/push/webexPush.ts';
import { handleSlackRedirect, saveSlackToken, signInSlack } from '../chat/slackSignIn.ts';

export const BOOKING_INVITE_KEY = 'qvl-device.booking-invite';
export const WEBEX_ERROR_KEY = 'tarvik-mail.webex-error';
export const STARTUP_LIMIT_MS = 8000;
export const SIGN_IN_RETURN_LIMIT_MS = 30_000;

/** The promise's outcome, or a rejection "<name>: Zeitüberschreitung" once `ms` have passed. */
export function withTimeout<T>(promise: Promise<T>, ms: number, name: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(name + ': Zeitüberschreitung')), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err instanceof Error ? err : new Error(String(err)));
      },
    );
  });
}

function sessionSet(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

/** Keeps the booking member code of the address parameter "buchung-mitglied" for the booking views. */
export function storeBookingInvite(search: string = window.location.search): void {
  let code: string | null;
  try {
    code = new URLSearchParams(search).get('buchung-mitglied');
  } catch {
    return;
  }
  if (code !== null) sessionSet(BOOKING_INVITE_KEY, code);
}

export interface StartupTasks {
  loadSecrets(): Promise<void>;
  loadLanguage(): Promise<void>;
}

const defaultTasks: StartupTasks = {
  loadSecrets: () => loadSecrets({ notify: (text) => void tell({ message: t(text) }) }),
  loadLanguage,
};

/**
 * Runs the start-up tasks of a path together and waits until each has
 * settled or run out of time; failures are logged and never stop the boot.
 * Booking pages load only the language.
 */
export async function runStartupTasks(path: string, tasks: StartupTasks = defaultTasks): Promise<void> {
  const started = path.startsWith('/buchen/')
    ? [withTimeout(tasks.loadLanguage(), STARTUP_LIMIT_MS, 'Sprache')]
    : [
        withTimeout(tasks.loadSecrets(), STARTUP_LIMIT_MS, 'Schlüsselspeicher'),
        withTimeout(tasks.loadLanguage(), STARTUP_LIMIT_MS, 'Sprache'),
      ];
  const results = await Promise.allSettled(started);
  for (const result of results) if (result.status === 'rejected') console.warn('Start:', result.reason);
}

// --- public paths ------------------------------------------------------------------

const POLL_PATH = /^\/umfrage\/([0-9a-f]{24})\/?$/;

export type PublicRoute = { kind: 'booking'; booking: ParsedBookingPath } | { kind: 'poll'; id: string };

/** The public page a path shows, or null when the application boots. */
export function publicRoute(path: string): PublicRoute | null {
  if (path.startsWith(BOOKING_PREFIX)) {
    const booking = parseBookingPath(path);
    if (booking) return { kind: 'booking', booking };
  }
  const poll = POLL_PATH.exec(path);
  return poll?.[1] ? { kind: 'poll', id: poll[1] } : null;
}

// --- sign-in returns ---------------------------------------------------------------

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** Removes "code" and "state" from the address in place; path, other parameters and fragment stay. */
export function dropCodeParams(): void {
  try {
    const url = new URL(window.location.href);
    if (!url.searchParams.has('code')) return;
    url.searchParams.delete('code');
    url.searchParams.delete('state');
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
  } catch {
    // the address stays
  }
}

/** Finishes the sign-in returns of Xero, Slack and Webex and a browser hand-off, one after another. */
export async function finishSignInReturns(): Promise<void> {
  // The Webex push keeps its webhook with the tokens of the Webex sign-in.
  setPushWebexAccess({ root: endpoint('webexApi'), token: getWebexToken });
  try {
    await withTimeout(handleXeroRedirect(), SIGN_IN_RETURN_LIMIT_MS, 'Xero-Anmeldung');
  } catch (err) {
    console.warn('Xero-Anmeldung:', err);
  }
  try {
    const token = await withTimeout(handleSlackRedirect(), SIGN_IN_RETURN_LIMIT_MS, 'Slack-Anmeldung');
    if (token) await saveSlackToken(token);
  } catch (err) {
    console.warn('Slack-Anmeldung:', err);
    sessionSet(WEBEX_ERROR_KEY, messageOf(err));
  }
  try {
    await withTimeout(handleWebexRedirect(), SIGN_IN_RETURN_LIMIT_MS, 'Webex-Anmeldung');
  } catch (err) {
    console.warn('Webex-Anmeldung:', err);
    sessionSet(WEBEX_ERROR_KEY, messageOf(err));
    dropCodeParams();
  }
  try {
    const request = takeConnectRequest();
    if (request === 'webex') await signInWebex(false);
    else if (request === 'webexread') await signInWebex(true);
    else if (request === 'slack') await signInSlack();
  } catch (err) {
    console.warn('Anmeldung aus der Desktop-App:', err);
  }
}

// --- service workers -------------------------------------------------------------------

const UPDATE_CHECK_MS = 30 * 60_000;

/**
 * On the desktop every service worker and cache (but the subscription texts) goes (and the page reloads
 * once when a worker controlled it); a page under a worker reloads once when
 * the worker changes, unless a sign-in return is in the address.
 */
export function installServiceWorkers(): void {
  const container = globalThis.navigator?.serviceWorker;
  if (!container) return;
  const controlled = container.controller !== null;
  if (isDesktop()) {
    void (async () => {
      try {
        const registrations = await container.getRegistrations();
        for (const registration of registrations) await registration.unregister();
        // the subscription texts (calendar/model/icsSubscriptions.ts) are the user's offline copy, not a worker's cache
        if (globalThis.caches) for (const key of await caches.keys()) if (key !== 'tarvik-mail-ics') await caches.delete(key);
        if (registrations.length > 0 && container.controller) pageControl.reload();
      } catch {
        // best effort
      }
    })();
  }
  if (!isDesktop()) void container.register('/sw.js', { type: 'module' }).catch(() => undefined);
  if (controlled) {
    let reloaded = false;
    container.addEventListener('controllerchange', () => {
      if (reloaded || /(?:code|error)=/.test(window.location.hash + window.location.search)) return;
      reloaded = true;
      pageControl.reload();
    });
  }
  setInterval(() => {
    void container
      .getRegistration()
      .then((registration) => registration?.update())
      .catch(() => undefined);
  }, UPDATE_CHECK_MS);
}
