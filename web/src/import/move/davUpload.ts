/**
 * Putting a move's calendar and address-book objects into the new
 * provider's DAV collections: `findOrCreateCollection` takes the collection
 * of the same name when the server has one (so a second run lands in the
 * same place) and creates one otherwise, falling back to the server's own
 * standard collection where creating is refused; `uploadDavObjects` puts
 * each object once.
 *
 * Every PUT carries If-None-Match "*": an object that is already there
 * answers 412 and counts as existing, so a repeated move copies nothing twice
 * and never overwrites what the user changed on the new server meanwhile.
 * Throttling (429, 503) is waited out through the transfer engine's retry.
 * The requests run through the target's `DavClient`, which sends the
 * credentials to the target's own DAV origin only.
 */
import { AbortedError, TransientError, errorText, markText, t, throwIfAborted } from '../../core/i18n.ts';
import { hasElement, unescapeXml, type DavClient } from '../../backends/dav/davClient.ts';
import { parseRetryAfter } from '../../store/planner.ts';
import { withRetry, type SleepFn } from '../transfer/retry.ts';
import { objectFileName, type DavObject } from './davObjects.ts';

export const TEXT_REJECTED_FORMAT = markText('Vom Server abgelehnt (Format)');
export const TEXT_HTTP_STATUS = markText('HTTP {status}');
export const MAX_UPLOAD_ERRORS = 50;
const MAX_UPLOAD_RETRIES = 5;

export interface UploadResult {
  created: number;
  existing: number;
  failed: number;
  /** At most 50. */
  errors: { label: string; reason: string }[];
}

export interface UploadOptions {
  signal?: AbortSignal;
  onProgress?: (done: number, total: number) => void;
  /** The clock of the retry waits (tests run them without time passing). */
  sleep?: SleepFn;
}

export interface DavCollection {
  url: string;
  name: string;
  /** Upper-case component names the calendar takes; empty when the server lists none. */
  components: string[];
}

export interface FoundCollection {
  collection: DavCollection;
  created: boolean;
  /** The server's own collection, taken because creating one was refused. */
  fallback: boolean;
}

/** Uploads the objects one after another; each counts as created, existing or failed. */
export async function uploadDavObjects(
  client: DavClient,
  collectionUrl: string,
  objects: readonly DavObject[],
  kind: 'ics' | 'vcf',
  options: UploadOptions = {},
): Promise<UploadResult> {
  const result: UploadResult = { created: 0, existing: 0, failed: 0, errors: [] };
  const base = collectionUrl.endsWith('/') ? collectionUrl : collectionUrl + '/';
  const contentType = kind === 'ics' ? 'text/calendar; charset=utf-8' : 'text/vcard; charset=utf-8';
  const fail = (label: string, reason: string) => {
    result.failed++;
    if (result.errors.length < MAX_UPLOAD_ERRORS) result.errors.push({ label, reason });
  };
  for (let i = 0; i < objects.length; i++) {
    throwIfAborted(options.signal);
    const object = objects[i]!;
    const url = base + encodeURIComponent(objectFileName(object.uid, kind));
    try {
      const status = await withRetry(
        async () => {
          const answer = await client.request(url, 'PUT', object.data, { 'Content-Type': contentType, 'If-None-Match': '*' });
          await answer.body?.cancel().catch(() => undefined);
          if (answer.status === 429 || answer.status === 503) throw new TransientError('HTTP ' + answer.status, parseRetryAfter(answer.headers.get('retry-after')));
          return answer.status;
        },
        { maxRetries: MAX_UPLOAD_RETRIES, ...(options.signal ? { signal: options.signal } : {}), ...(options.sleep ? { sleep: options.sleep } : {}) },
      );
      if (status === 412) result.existing++;
      else if (status >= 200 && status < 300) result.created++;
      else fail(object.label, status === 400 || status === 415 ? t(TEXT_REJECTED_FORMAT) : t(TEXT_HTTP_STATUS, { status }));
    } catch (err) {
      if (err instanceof AbortedError) throw err;
      const { text, vars } = errorText(err);
      fail(object.label, t(text, vars));
    }
    options.onProgress?.(i + 1, objects.length);
  }
  return result;
}

function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function lastSegment(url: string): string {
  const segment = url.replace(/\/+$/, '').split('/').pop() ?? '';
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** A collection's path piece from its name: plain letters and digits, umlauts written out. */
function slug(name: string): string {
  const text = name
    .toLowerCase()
    .replace(/ä/g, 'ae')
    .replace(/ö/g, 'oe')
    .replace(/ü/g, 'ue')
    .replace(/ß/g, 'ss')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40);
  return text || 'umzug';
}

/** The calendars or address books directly below a home. */
async function listCollections(client: DavClient, homeUrl: string, kind: 'calendar' | 'addressbook'): Promise<DavCollection[]> {
  const entries = await client.propfind(homeUrl, '1', ['d:resourcetype', 'd:displayname', 'c:supported-calendar-component-set']);
  const home = homeUrl.replace(/\/+$/, '');
  const found: DavCollection[] = [];
  for (const entry of entries) {
    if (!hasElement(entry.props.resourcetype, kind)) continue;
    let url: string;
    try {
      url = client.resolve(homeUrl, entry.href);
    } catch {
      continue;
    }
    if (url.replace(/\/+$/, '') === home) continue;
    const set = entry.props['supported-calendar-component-set'] ?? '';
    const components = [...set.matchAll(/<(?:[\w-]+:)?comp\b[^>]*\bname\s*=\s*["']([^"']+)["']/gi)].map((m) => m[1]!.toUpperCase());
    const name = unescapeXml(entry.props.displayname ?? '').trim() || lastSegment(url);
    found.push({ url, name, components });
  }
  return found;
}

const fits = (collection: DavCollection, kind: 'calendar' | 'addressbook', component: string) =>
  kind === 'addressbook' || collection.components.length === 0 || collection.components.includes(component.toUpperCase());

/** The collection of this name below the home, a new one, or the server's standard one; null when there is none. */
export async function findOrCreateCollection(
  client: DavClient,
  homeUrl: string,
  kind: 'calendar' | 'addressbook',
  name: string,
  component: string,
): Promise<FoundCollection | null> {
  let list: DavCollection[] = [];
  try {
    list = await listCollections(client, homeUrl, kind);
  } catch {
    // A home that cannot be listed may still take a new collection.
  }
  const wanted = name.trim().toLowerCase();
  const same = list.find((c) => c.name.trim().toLowerCase() === wanted && fits(c, kind, component));
  if (same) return { collection: same, created: false, fallback: false };

  const url = homeUrl.replace(/\/+$/, '') + '/' + slug(name) + '-' + Date.now().toString(36) + '/';
  const head = '<?xml version="1.0" encoding="utf-8"?>';
  const body =
    kind === 'calendar'
      ? `${head}<c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:set><d:prop><d:displayname>${escapeXml(name)}</d:displayname>` +
        `<c:supported-calendar-component-set><c:comp name="${escapeXml(component.toUpperCase())}"/></c:supported-calendar-component-set></d:prop></d:set></c:mkcalendar>`
      : `${head}<d:mkcol xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>` +
        `<d:displayname>${escapeXml(name)}</d:displayname></d:prop></d:set></d:mkcol>`;
  try {
    const answer = await client.request(url, kind === 'calendar' ? 'MKCALENDAR' : 'MKCOL', body);
    await answer.body?.cancel().catch(() => undefined);
    if (answer.ok) return { collection: { url, name, components: kind === 'calendar' ? [component.toUpperCase()] : [] }, created: true, fallback: false };
  } catch {
    // refused like a failed answer: the standard collection below
  }
  const fallback = list.find((c) => fits(c, kind, component));
  return fallback ? { collection: fallback, created: false, fallback: true } : null;
}
