/**
 * The user's own status (available, busy, …) kept on this device and
 * published to Microsoft 365, and the profile photo read from Graph. The
 * status is published with a presence token of its own scope, so a missing
 * consent surfaces as `ConsentRequiredError`; the status message is a second
 * step that never fails the call.
 */
import { markText, withText } from '../../core/errors.ts';
import { graphRoot } from './connector.ts';
import { ConsentRequiredError, PRESENCE_SCOPES, getAccessToken, getExtraToken } from './msSignIn.ts';

export const MY_STATUS_KEY = 'tarvik-mail.my-status';
export const MY_PHOTO_KEY = 'tarvik-mail.my-photo';
export const MY_STATUS_EVENT = 'quorvel:my-status';
export const TEXT_M365_STATUS = markText('Microsoft 365: {status}');
export const TEXT_TEAMS_STATUS = markText('Microsoft Teams: {status}');

export type Availability = 'available' | 'busy' | 'dnd' | 'brb' | 'away' | 'offline';

export interface MyStatus {
  availability: Availability;
  message?: string;
  until?: string;
}

const GRAPH_PRESENCE: Readonly<Record<Availability, [string, string]>> = {
  available: ['Available', 'Available'],
  busy: ['Busy', 'Busy'],
  dnd: ['DoNotDisturb', 'DoNotDisturb'],
  brb: ['BeRightBack', 'BeRightBack'],
  away: ['Away', 'Away'],
  offline: ['Offline', 'OffWork'],
};

export function readMyStatus(now = Date.now()): MyStatus {
  try {
    const value = JSON.parse(localStorage.getItem(MY_STATUS_KEY) ?? 'null') as MyStatus | null;
    if (!value || !(value.availability in GRAPH_PRESENCE)) return { availability: 'available' };
    if (value.until && !(Date.parse(value.until) > now)) return { availability: 'available' };
    return value;
  } catch {
    return { availability: 'available' };
  }
}

export function saveMyStatus(status: MyStatus): void {
  localStorage.setItem(MY_STATUS_KEY, JSON.stringify(status));
  window.dispatchEvent(new Event(MY_STATUS_EVENT));
}

/** Minutes until `until`, rounded and clamped to 5 … 10,080, as "PT…H…M". */
export function expirationDuration(until: string, now = Date.now()): string {
  const minutes = Math.min(10_080, Math.max(5, Math.round((Date.parse(until) - now) / 60_000)));
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return 'PT' + (hours ? hours + 'H' : '') + (rest ? rest + 'M' : '');
}

function failure(text: string, status: number): Error {
  return withText(new Error(text.replace('{status}', String(status))), text, { status });
}

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export async function publishMyStatus(status: MyStatus, fetchFn: FetchFn = (url, init) => fetch(url, init), now = Date.now()): Promise<void> {
  const presenceToken = await getExtraToken(PRESENCE_SCOPES);
  const me = await fetchFn(graphRoot() + '/me?$select=id', { headers: { Authorization: 'Bearer ' + (await getAccessToken()) } });
  if (!me.ok) throw failure(TEXT_M365_STATUS, me.status);
  const id = encodeURIComponent(String(((await me.json()) as { id?: string }).id ?? ''));
  const [availability, activity] = GRAPH_PRESENCE[status.availability];
  const body: Record<string, unknown> = { availability, activity };
  if (status.until) body.expirationDuration = expirationDuration(status.until, now);
  const headers = { Authorization: 'Bearer ' + presenceToken, 'Content-Type': 'application/json' };
  const set = await fetchFn(graphRoot() + '/users/' + id + '/presence/setUserPreferredPresence', { method: 'POST', headers, body: JSON.stringify(body) });
  if (set.status === 401 || set.status === 403) throw new ConsentRequiredError(PRESENCE_SCOPES);
  if (!set.ok) throw failure(TEXT_TEAMS_STATUS, set.status);
  const statusMessage: Record<string, unknown> = { message: { content: status.message ?? '', contentType: 'text' } };
  if (status.until && status.message) {
    statusMessage.expiryDateTime = { dateTime: new Date(status.until).toISOString().replace(/Z$/, ''), timeZone: 'UTC' };
  }
  await fetchFn(graphRoot() + '/users/' + id + '/presence/setStatusMessage', { method: 'POST', headers, body: JSON.stringify({ statusMessage }) }).catch(
    () => undefined,
  );
}

export function cachedMyPhoto(): string | null {
  try {
    return localStorage.getItem(MY_PHOTO_KEY);
  } catch {
    return null;
  }
}

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('photo unreadable'));
    reader.readAsDataURL(blob);
  });
}

/** The profile photo as a data URL; null when there is none; nothing after two failed attempts. */
export async function refreshMyPhoto(
  fetchFn: FetchFn = (url, init) => fetch(url, init),
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<string | null | undefined> {
  for (let attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0) await sleep(4000);
    try {
      const headers = { Authorization: 'Bearer ' + (await getAccessToken()) };
      let notFound = 0;
      let failed = false;
      for (const path of ['/me/photos/96x96/$value', '/me/photo/$value']) {
        const answer = await fetchFn(graphRoot() + path, { headers });
        if (answer.ok) {
          const url = await dataUrl(await answer.blob());
          localStorage.setItem(MY_PHOTO_KEY, url);
          return url;
        }
        if (answer.status === 404) notFound += 1;
        else failed = true;
      }
      if (notFound === 2 && !failed) {
        localStorage.removeItem(MY_PHOTO_KEY);
        return null;
      }
    } catch {
      // this attempt failed; the next one follows
    }
  }
  return undefined;
}
