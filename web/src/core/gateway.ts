/**
 * The two settings the page runs in, and what follows from them: the
 * platform switch (desktop shell or ordinary browser), the gateway feature
 * rule (a gateway-backed feature runs whenever a gateway URL is configured),
 * the desktop fetch that reaches servers directly, and the hand-off of a
 * sign-in that cannot finish inside the desktop's web view to the web
 * application in the system browser.
 */
import { endpoint } from './endpoints.ts';
import { markText, withText } from './errors.ts';
import { openExternal } from './openExternal.ts';
import type { DesktopFetchInit } from './desktopHttp.ts';
import { isDesktop as shellIsDesktop } from '../shell/transport.ts';

export type { DesktopFetchInit } from './desktopHttp.ts';

export type Platform = 'desktop' | 'web';

/** "desktop" inside the desktop shell, else "web". */
export function platform(): Platform {
  return shellIsDesktop() ? 'desktop' : 'web';
}

export function isDesktop(): boolean {
  return platform() === 'desktop';
}

export const SERVER_FEATURES = [
  'imap', 'ews', 'discover', 'dav', 'odoo', 'crm', 'chat', 'ics', 'slack', 'webex', 'linkPreview', 'push',
  'tracking', 'booking', 'polls', 'onlyoffice', 'connectionCheck', 'feedback', 'policy', 'usage',
] as const;
export type ServerFeature = (typeof SERVER_FEATURES)[number];

export const TEXT_NEEDS_GATEWAY = markText(
  'Diese Funktion braucht den Quorvel-Server, der in dieser Version nicht eingerichtet ist.',
);

/** A gateway-backed feature was asked for, but no gateway is configured. */
export class ServerFeatureError extends Error {
  readonly use: string;
  constructor(use: string) {
    super(TEXT_NEEDS_GATEWAY);
    this.name = 'ServerFeatureError';
    this.use = use;
    withText(this, TEXT_NEEDS_GATEWAY);
  }
}

function gatewayBase(): string {
  return endpoint('gateway').replace(/\/$/, '');
}

/** Whether a feature that needs the gateway can run: a gateway URL is configured. */
export function serverFeatureAllowed(_use: ServerFeature | string): boolean {
  return endpoint('gateway') !== '';
}

/** The gateway base URL without its trailing "/", or "" when the feature cannot run. */
export function serverFeatureUrl(use: ServerFeature | string): string {
  return serverFeatureAllowed(use) ? gatewayBase() : '';
}

/** The gateway base URL; throws `ServerFeatureError` when there is none. */
export function requireServerFeature(use: ServerFeature | string): string {
  const base = serverFeatureUrl(use);
  if (base === '') throw new ServerFeatureError(use);
  return base;
}

type DesktopFetch = (input: string | URL | Request, init?: DesktopFetchInit) => Promise<Response>;
let loadedFetch: Promise<DesktopFetch> | undefined;

/**
 * fetch() through the desktop shell (https only, no browser origin rule).
 * Meant for the desktop; it never falls back to the gateway.
 */
export async function desktopFetch(input: string | URL | Request, init?: DesktopFetchInit): Promise<Response> {
  loadedFetch ??= import('./desktopHttp.ts').then((module) => module.desktopFetch);
  const run = await loadedFetch;
  return run(input, init);
}

// ---------------------------------------------------------------------------
// Browser hand-off

export type ConnectKind = 'webex' | 'webexread' | 'slack';
const CONNECT_KINDS: readonly string[] = ['webex', 'webexread', 'slack'];

export const BROWSER_CONNECT_EVENT = 'quorvel:browser-connect';
/** On this event the settings sync runs at once and then every 15 s for 5 minutes. */
export const SYNC_SOON_EVENT = 'quorvel:sync-soon';

function webAppAddress(): string {
  const env = import.meta.env as Record<string, unknown>;
  const configured = typeof env.VITE_QUORVEL_WEB_APP === 'string' ? env.VITE_QUORVEL_WEB_APP.trim() : '';
  const address = configured !== '' ? configured : 'https://web.quorvel.app/';
  return address.endsWith('/') ? address : address + '/';
}

/** The product's web application, ending in "/". */
export const WEB_APP = webAppAddress();

/**
 * Starts a sign-in in the web application in the system browser. On the
 * web: false, nothing happens. On the desktop: true once the browser was
 * asked (a failure of the opener falls back inside `openExternal`).
 */
export function connectViaBrowser(kind: ConnectKind): boolean {
  if (!isDesktop()) return false;
  void openExternal(WEB_APP + '?connect=' + encodeURIComponent(kind));
  window.dispatchEvent(new CustomEvent(BROWSER_CONNECT_EVENT, { detail: kind }));
  return true;
}

/**
 * On the web: the sign-in the desktop asked for with "?connect=", taken off
 * the address (no new history entry) so that a reload does not start it
 * again. Other values, and the desktop, give null.
 */
export function takeConnectRequest(): ConnectKind | null {
  if (isDesktop()) return null;
  let search: string;
  try {
    search = window.location.search;
  } catch {
    return null;
  }
  if (search.length < 2) return null;
  const items = search.slice(1).split('&');
  const nameOf = (item: string) => {
    const raw = item.split('=')[0]!.replace(/\+/g, ' ');
    try {
      return decodeURIComponent(raw);
    } catch {
      return raw;
    }
  };
  const found = items.find((item) => nameOf(item) === 'connect');
  if (found === undefined) return null;
  let value = found.slice(found.indexOf('=') + 1).replace(/\+/g, ' ');
  if (!found.includes('=')) value = '';
  try {
    value = decodeURIComponent(value);
  } catch {
    return null;
  }
  if (!CONNECT_KINDS.includes(value)) return null;
  const rest = items.filter((item) => nameOf(item) !== 'connect').join('&');
  const { pathname, hash } = window.location;
  try {
    history.replaceState(history.state, '', pathname + (rest ? '?' + rest : '') + hash);
  } catch {
    // the address stays; the sign-in still starts
  }
  return value as ConnectKind;
}

// ---------------------------------------------------------------------------
// What the main screen does on a hand-off (it shows the notice in its toast stack).

export const TEXT_BROWSER_CONNECT = markText(
  'Die Anmeldung bei {name} öffnet sich in Ihrem Browser. Danach kommt die Verbindung von selbst hierher.',
);

/** The service named in the hand-off notice. */
export function browserConnectName(kind: unknown): string {
  return kind === 'slack' ? 'Slack' : 'Webex';
}

/**
 * Answers each hand-off with a notice (through `notify`, which gets the
 * German text and its values) and asks the settings sync to run soon.
 */
export function onBrowserConnect(notify: (text: string, vars: { name: string }) => void): () => void {
  const listener = (event: Event) => {
    notify(TEXT_BROWSER_CONNECT, { name: browserConnectName((event as CustomEvent).detail) });
    window.dispatchEvent(new Event(SYNC_SOON_EVENT));
  };
  window.addEventListener(BROWSER_CONNECT_EVENT, listener);
  return () => window.removeEventListener(BROWSER_CONNECT_EVENT, listener);
}
