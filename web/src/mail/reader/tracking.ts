/**
 * Tracking protection for mail bodies: invisible "open" images of newsletter
 * and sales tools are recognised and removed before a body is shown (also
 * when the user allows external images), counted per month, and named in the
 * reader. Every way a body can load an image counts (imageRefs.ts): images,
 * SVG images and filters, backgrounds of any element, and CSS with its
 * url() and image-set(). Link cleaning itself lives in core/linkCleaning.ts (the link click
 * handling uses it); the Safe Links unwrapping the message menu uses is
 * re-exported here.
 *
 * It also holds the program's own open tracking of sent mail: a pixel the
 * gateway serves, the list of tracked sends in local storage and the poll of
 * their status. A pixel id gates the gateway's status answer, so it comes
 * from the crypto random source, never from Math.random.
 */
import { baseDomain, unwrapSafeLink } from '../../core/linkCleaning.ts';
import { serverFeatureAllowed, serverFeatureUrl } from '../../core/gateway.ts';
import { recordValue } from '../../core/valueCounters.ts';
import { attributeRefsOf, cssAttributesOf, hiddenElement } from './imageRefs.ts';
import { cssImageTargets, prepareCss, rewriteCssImages } from './mailCss.ts';
import { remoteAddress, srcsetAddresses } from './remoteAddress.ts';

export interface TrackerRow {
  provider: string;
  /** A domain (matches itself and every subdomain) or a pattern for a family of hosts. */
  host: string | RegExp;
  /** Tested against path plus query, ignoring case. */
  path?: RegExp;
}

export interface TrackerHit {
  provider: string;
  url: string;
}

const OPEN_TRACK_PIXEL = /track|open|pixel/i;

/** Known tracking services, tried in this order. */
export const TRACKER_HOSTS: readonly TrackerRow[] = [
  { provider: 'Mailchimp', host: 'list-manage.com', path: /\/track\/open/i },
  { provider: 'Mailchimp', host: 'mailchimp.com', path: /\/track\/open/i },
  { provider: 'Mailchimp', host: 'mandrillapp.com', path: /\/open|\/track\/open/i },
  { provider: 'HubSpot', host: 'hubspotlinks.com' },
  { provider: 'HubSpot', host: 'hubspotemail.net' },
  { provider: 'HubSpot', host: 'hubspotstarter.net' },
  { provider: 'HubSpot', host: /^t\d+\.hubspotemail\d*\.net$/ },
  { provider: 'HubSpot', host: 'hsms06.com' },
  { provider: 'Salesforce', host: 'exacttarget.com', path: /\/r\/|\/e\/|\/o\/|open|pixel|track/i },
  { provider: 'Salesforce', host: 'exct.net', path: /open\.aspx/i },
  { provider: 'Salesforce', host: 'sfmc-content.com', path: /open\.aspx/i },
  { provider: 'SendGrid', host: 'sendgrid.net', path: /\/wf\/open|\/trk|open/i },
  { provider: 'Mailgun', host: /(?:^|\.)(?:mailgun\.org|mailgun\.net|mgsend\.net)$/, path: /^\/o\//i },
  { provider: 'Brevo', host: /^r\d*\.sendibt\d*\.com$/, path: /\/tr\/op\//i },
  { provider: 'Brevo', host: /(?:^|\.)sendibm\d*\.com$/, path: /\/tr\/op\//i },
  { provider: 'Brevo', host: 'sendinblue.com', path: /\/tr\/op\/|track/i },
  { provider: 'Brevo', host: /(?:^|\.)brevo(?:mail)?\.(?:com|net)$/, path: /open|\/o\/|track|pixel/i },
  { provider: 'Klaviyo', host: 'klaviyomail.com' },
  { provider: 'Klaviyo', host: 'trk.klaviyomail.com' },
  { provider: 'Klaviyo', host: 'klclick.com' },
  { provider: 'Substack', host: 'substackcdn.com' },
  { provider: 'Substack', host: 'substack.com', path: /\/o\/|\/open/i },
  { provider: 'Superhuman', host: 'r.superhuman.com' },
  { provider: 'Superhuman', host: 'superhuman.com' },
  { provider: 'Yesware', host: 'yesware.com' },
  { provider: 'Mixmax', host: 'mixmax.com' },
  { provider: 'GMass', host: 'gmass.co' },
  { provider: 'Bananatag', host: 'bl-1.com' },
  { provider: 'ContactMonkey', host: 'contactmonkey.com' },
  { provider: 'Cirrus Insight', host: 'cirrusinsight.com' },
  { provider: 'Streak', host: 'mailfoogae.appspot.com' },
  { provider: 'Streak', host: 'streak.com', path: OPEN_TRACK_PIXEL },
  { provider: 'Mailtrack', host: 'mailtrack.io' },
  { provider: 'Mailtrack', host: 'mltrk.io' },
  { provider: 'Mailsuite', host: 'mailsuite.com', path: OPEN_TRACK_PIXEL },
  { provider: 'Saleshandy', host: 'saleshandy.com', path: OPEN_TRACK_PIXEL },
  { provider: 'lemlist', host: 'lemlist.com', path: OPEN_TRACK_PIXEL },
  { provider: 'Microsoft Dynamics', host: 'dynamics.com', path: /\/t\/o|\/o\/|open|track|pixel/i },
  { provider: 'Mailjet', host: 'mjt.lu', path: /\/oo\//i },
  { provider: 'ActiveCampaign', host: /(?:^|\.)(?:activehosted|acemlna|acemlnb|acemlnc|acemlnd)\.com$/ },
  { provider: 'ActiveCampaign', host: 'activecampaign.com', path: /lt\.php|open|track/i },
  { provider: 'CleverReach', host: /(?:^|\.)cleverreach\.(?:com|de)$/, path: /\/tr\/|\/o\/|open|track|pixel/i },
  { provider: 'rapidmail', host: /(?:^|\.)rapidmail\.(?:de|com|io)$/, path: /\/o\/|open|track|pixel/i },
  { provider: 'Outreach', host: /(?:^|\.)(?:outreach\.io|outrch\.com|getoutreach\.com)$/ },
  { provider: 'Salesloft', host: 'salesloftlinks.com' },
  { provider: 'Salesloft', host: 'salesloft.com', path: /\/t\/|track|open|pixel/i },
  { provider: 'Apollo', host: /(?:^|\.)apollo\.(?:io|com)$/, path: /track|open|pixel|\/t\//i },
  { provider: 'Campaign Monitor', host: /(?:^|\.)createsend\d*\.com$/, path: /^\/t\//i },
  { provider: 'Constant Contact', host: 'rs6.net', path: /on\.jsp/i },
  { provider: 'MailerLite', host: /(?:^|\.)(?:mailerlite\.com|mlsend\.com|mlsend2\.com)$/, path: /track|open|pixel|\/o\//i },
  { provider: 'Amazon SES', host: 'awstrack.me', path: /^\/I0\//i },
  { provider: 'Zoho Campaigns', host: /(?:^|\.)(?:zcsend\.net|maillist-manage\.(?:com|eu|in))$/, path: /open|track|pixel/i },
  { provider: 'Marketo', host: /(?:^|\.)(?:mktoweb|mktdns|mkto-[a-z0-9]+)\.com$/, path: /trk|open/i },
  { provider: 'Eloqua', host: 'eloqua.com', path: /FooterImage|\/e\/|open|track/i },
  { provider: 'Postmark', host: 'pstmrk.it', path: /open/i },
  { provider: 'Customer.io', host: 'customeriomail.com', path: /\/e\/o\/|open|track/i },
  { provider: 'Iterable', host: 'iterable.com', path: /\/e\/eo|open|track/i },
  { provider: 'SparkPost', host: /(?:^|\.)(?:sparkpostmail\d*\.com|spgo\.io)$/, path: /^\/q\//i },
  { provider: 'Intercom', host: /(?:^|\.)(?:intercom-mail\.com|intercom\.io|intercomcdn\.com)$/, path: /open|track|pixel|\.gif/i },
  { provider: 'Inxmail', host: 'inxmail.com', path: /open|track|pixel|\/d\//i },
  { provider: 'Emarsys', host: 'emarsys.net', path: /open|track|pixel/i },
];

/** Path patterns of open pixels on any host; `provider` null names the host's base domain. */
export const TRACKER_PATHS: readonly { provider: string | null; path: RegExp }[] = [
  { provider: 'Mailchimp', path: /\/track\/open\.php/i },
  { provider: 'SendGrid', path: /\/wf\/open\b/i },
  { provider: 'Salesforce', path: /\/open\.aspx\b/i },
  { provider: 'Brevo', path: /\/tr\/op\//i },
  { provider: 'Customer.io', path: /\/e\/o\/[A-Za-z0-9_-]{16,}/ },
  { provider: null, path: /\/(?:open|track|tracking|pixel|beacon)\.(?:gif|png|php)\b/i },
  { provider: null, path: /\/(?:email-)?open(?:ed)?-?(?:tracking|pixel)\b/i },
];

/** The registrable domain of a host; an IP address stands for itself. */
function providerDomain(host: string): string {
  return baseDomain(host.replace(/^www\./, ''));
}

function hostMatches(rule: string | RegExp, host: string): boolean {
  if (typeof rule === 'string') return host === rule || host.endsWith('.' + rule);
  return rule.test(host);
}

/**
 * Every address an element may load an image from: its image attributes
 * (attributeRefsOf) and, for an image inside a picture element, the
 * `srcset` of the sources before it; the browser picks one of them, so any
 * of them can be the pixel.
 */
function elementAddresses(element: Element): string[] {
  const out = attributeRefsOf(element).flatMap((ref) => ref.addresses);
  const picture = element.parentElement;
  if (element.localName === 'img' && picture?.localName === 'picture') {
    for (const source of Array.from(picture.children)) {
      if (source === element) break;
      if (source.localName === 'source') out.push(...srcsetAddresses(source.getAttribute('srcset')));
    }
  }
  return out;
}

function ruleHit(address: string, shown: string): TrackerHit | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase();
  const pathAndQuery = url.pathname + url.search;
  for (const row of TRACKER_HOSTS) {
    if (hostMatches(row.host, host) && (!row.path || row.path.test(pathAndQuery))) return { provider: row.provider, url: shown };
  }
  for (const rule of TRACKER_PATHS) {
    if (rule.path.test(url.pathname)) return { provider: rule.provider ?? providerDomain(host), url: shown };
  }
  return null;
}

function shownAddress(given: string, address: string): string {
  const text = given.trim();
  return /^https?:\/\//i.test(text) ? text : address;
}

/** The tracker a remote address reports to by the service and path tables; null for any other address. */
export function trackerOfAddress(given: string): TrackerHit | null {
  const address = remoteAddress(given);
  return address ? ruleHit(address, shownAddress(given, address)) : null;
}

/** A remote address of a hidden element: a tracker of its host's base domain. */
function hiddenHit(given: string): TrackerHit | null {
  const address = remoteAddress(given);
  return address ? { provider: providerDomain(new URL(address).hostname.toLowerCase()), url: shownAddress(given, address) } : null;
}

/**
 * The provider an element's image attributes report to (an image, a
 * video's poster, an SVG image or filter image, any element's background),
 * or null when they name no tracker. Protocol-relative and other spellings
 * of remote addresses count as https addresses.
 */
function trackerOf(element: Element, root?: Element): TrackerHit | null {
  const remote = elementAddresses(element).filter((given) => remoteAddress(given) !== null);
  for (const given of remote) {
    const hit = trackerOfAddress(given);
    if (hit) return hit;
  }
  const first = remote[0];
  return first !== undefined && hiddenElement(element, root) ? hiddenHit(first) : null;
}

/** The trackers among CSS image addresses: by the tables, and every remote one of a hidden element. */
function cssTrackers(targets: readonly string[], hidden: boolean): TrackerHit[] {
  return targets.flatMap((target) => {
    const hit = trackerOfAddress(target) ?? (hidden ? hiddenHit(target) : null);
    return hit ? [hit] : [];
  });
}

/**
 * Removes every tracker below `root`, whatever loads it: tracker images,
 * SVG images and filter images are removed, a video's tracking poster and
 * an element's tracking background attribute are taken away, and tracking
 * addresses in CSS (style elements, style attributes, SVG presentation
 * attributes, image-set() strings) become "none". Answers the hits, one
 * per address, in document order.
 */
export function stripTrackersIn(root: Element, remove = true): TrackerHit[] {
  const hits: TrackerHit[] = [];
  const seen = new Set<string>();
  const note = (hit: TrackerHit) => {
    if (seen.has(hit.url)) return;
    seen.add(hit.url);
    hits.push(hit);
  };
  for (const element of Array.from(root.querySelectorAll('*'))) {
    if (element.localName === 'style') {
      const css = prepareCss(element.textContent ?? '');
      const found = cssTrackers(cssImageTargets(css), false);
      found.forEach(note);
      if (remove && found.length > 0) element.textContent = rewriteCssImages(css, (target) => trackerOfAddress(target) === null);
      continue;
    }
    const hit = trackerOf(element, root);
    if (hit) {
      note(hit);
      if (remove) {
        if (element.localName === 'video') element.removeAttribute('poster');
        else if (element.localName === 'img' || element.localName === 'image' || element.localName === 'feImage' || element.localName === 'source') {
          // The sources of a picture serve only its image.
          const picture = element.parentElement;
          if (element.localName === 'img' && picture?.localName === 'picture') {
            for (const source of Array.from(picture.querySelectorAll(':scope > source'))) source.remove();
          }
          element.remove();
          continue;
        } else element.removeAttribute('background');
      }
    }
    const cssAttributes = cssAttributesOf(element);
    const hidden = cssAttributes.length > 0 && hiddenElement(element, root);
    for (const attribute of cssAttributes) {
      const css = prepareCss(element.getAttribute(attribute) ?? '');
      const found = cssTrackers(cssImageTargets(css), hidden);
      found.forEach(note);
      if (remove && found.length > 0) {
        element.setAttribute(attribute, rewriteCssImages(css, (target) => cssTrackers([target], hidden).length === 0));
      }
    }
  }
  return hits;
}

/** Parses a body fragment into an inert document (nothing loads, nothing runs). */
function parseFragment(html: string): HTMLElement {
  const doc = new DOMParser().parseFromString('<!DOCTYPE html><html><head></head><body></body></html>', 'text/html');
  doc.body.innerHTML = html;
  return doc.body;
}

export function findTrackingPixels(html: string): TrackerHit[] {
  return stripTrackersIn(parseFragment(html), false);
}

export function stripTrackingPixels(html: string): { html: string; trackers: TrackerHit[] } {
  const root = parseFragment(html);
  const trackers = stripTrackersIn(root);
  return { html: root.innerHTML, trackers };
}

export function trackerProviders(hits: readonly TrackerHit[]): string[] {
  return [...new Set(hits.map((hit) => hit.provider))];
}

export const safeLinkTarget: (url: string) => string | null = unwrapSafeLink;

// ---------------------------------------------------------------------------
// Monthly statistics

export const TRACKER_STATS_KEY = 'quorvel.trackerStats';
export const TRACKER_STATS_EVENT = 'quorvel:trackerStats';
const SEEN_LIMIT = 500;

interface TrackerStats {
  month: string;
  count: number;
  seen: string[];
}

function monthOf(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

function readStats(month: string): TrackerStats {
  try {
    const raw = JSON.parse(localStorage.getItem(TRACKER_STATS_KEY) ?? 'null') as Partial<TrackerStats> | null;
    if (raw && raw.month === month && typeof raw.count === 'number' && Array.isArray(raw.seen)) {
      return { month, count: raw.count, seen: raw.seen.filter((id): id is string => typeof id === 'string') };
    }
  } catch {
    // unreadable statistics start again
  }
  return { month, count: 0, seen: [] };
}

/** Counts the trackers of a message once per month. */
export function recordBlockedTrackers(messageId: string, n: number, now: Date = new Date()): void {
  if (!(n > 0)) return;
  const stats = readStats(monthOf(now));
  if (stats.seen.includes(messageId)) return;
  stats.count += n;
  stats.seen = [...stats.seen, messageId].slice(-SEEN_LIMIT);
  try {
    localStorage.setItem(TRACKER_STATS_KEY, JSON.stringify(stats));
  } catch {
    return;
  }
  window.dispatchEvent(new Event(TRACKER_STATS_EVENT));
  recordValue('trackersBlocked', n);
}

export function trackersBlockedThisMonth(now: Date = new Date()): number {
  return readStats(monthOf(now)).count;
}

// ---------------------------------------------------------------------------
// Own open tracking

export const TRACKED_KEY = 'quorvel.tracked';
export const TRACKING_EVENT = 'quorvel:tracking';
const KEEP_DAYS_MS = 90 * 24 * 60 * 60 * 1000;
const POLL_DAYS_MS = 30 * 24 * 60 * 60 * 1000;
const KEEP_ENTRIES = 500;
const POLL_ENTRIES = 200;
/** Opens this soon after sending are the sender's own server or a scanner, not the reader. */
const IGNORE_OPENS_MS = 20_000;
/** A sent row is matched to a tracked entry recorded at most this long before it. */
const MATCH_WINDOW_MS = 120_000;

export interface TrackedMail {
  id: string;
  subject: string;
  /** Lower-cased addresses of all recipients, Cc and Bcc included. */
  to: string[];
  sentAt: string;
  openedAt?: string;
  opens?: number;
  maybePrefetch?: boolean;
  notified?: boolean;
}

/** Whether the gateway's tracking service is there. */
export function trackingAvailable(): boolean {
  return serverFeatureAllowed('tracking');
}

/** A new pixel: 12 random bytes as the id, an invisible 1 × 1 image of the gateway's tracking route. */
export function createTrackingPixel(): { id: string; html: string } {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  const id = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  const src = serverFeatureUrl('tracking') + '/v1/px?i=' + id;
  return { id, html: `<img src="${src.replace(/"/g, '&quot;')}" width="1" height="1" alt="" style="display:block;width:1px;height:1px;border:0">` };
}

function readTracked(): TrackedMail[] {
  try {
    const raw = JSON.parse(localStorage.getItem(TRACKED_KEY) ?? '[]') as unknown;
    if (!Array.isArray(raw)) return [];
    return raw.filter(
      (entry): entry is TrackedMail =>
        typeof entry === 'object' && entry !== null && typeof (entry as TrackedMail).id === 'string' &&
        typeof (entry as TrackedMail).sentAt === 'string' && Array.isArray((entry as TrackedMail).to),
    );
  } catch {
    return [];
  }
}

function writeTracked(list: readonly TrackedMail[], now: number): void {
  const kept = list.filter((entry) => now - Date.parse(entry.sentAt) <= KEEP_DAYS_MS).slice(0, KEEP_ENTRIES);
  try {
    localStorage.setItem(TRACKED_KEY, JSON.stringify(kept));
  } catch {
    // the list stays as it was; the event still tells the views
  }
  window.dispatchEvent(new Event(TRACKING_EVENT));
}

/** The tracked sends, newest first. */
export function trackedMails(): TrackedMail[] {
  return readTracked();
}

/** Notes a tracked send with the time now. */
export function rememberTrackedMail(entry: { id: string; subject: string; to: readonly string[] }, now: Date = new Date()): void {
  const list = readTracked().filter((old) => old.id !== entry.id);
  writeTracked([{ id: entry.id, subject: entry.subject, to: entry.to.map((a) => a.toLowerCase()), sentAt: now.toISOString() }, ...list], now.getTime());
}

interface PixelStatus {
  opens?: { at?: unknown; via?: unknown }[];
  count?: unknown;
}

/**
 * Asks the gateway about the tracked sends of the last 30 days and answers
 * the entries opened for the first time; a failing request answers nothing
 * and keeps the stored list.
 */
export async function pollTrackingStatus(fetcher: typeof fetch = (...args) => fetch(...args), now: number = Date.now()): Promise<TrackedMail[]> {
  if (!trackingAvailable()) return [];
  const list = readTracked();
  const ids = list.filter((entry) => now - Date.parse(entry.sentAt) <= POLL_DAYS_MS).slice(0, POLL_ENTRIES).map((entry) => entry.id);
  if (ids.length === 0) return [];
  let status: Record<string, PixelStatus>;
  try {
    const response = await fetcher(serverFeatureUrl('tracking') + '/v1/pxstatus', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ ids }),
    });
    if (!response.ok) return [];
    const answer = (await response.json()) as { status?: unknown };
    status = typeof answer.status === 'object' && answer.status !== null ? (answer.status as Record<string, PixelStatus>) : {};
  } catch {
    return [];
  }
  const news: TrackedMail[] = [];
  const next = list.map((entry) => {
    const found = ids.includes(entry.id) ? status[entry.id] : undefined;
    if (!found) return entry;
    const opens = (Array.isArray(found.opens) ? found.opens : [])
      .map((open) => ({ at: typeof open?.at === 'string' ? Date.parse(open.at) : NaN, via: open?.via }))
      .filter((open) => Number.isFinite(open.at));
    const after = Date.parse(entry.sentAt) + IGNORE_OPENS_MS;
    const counted = opens.filter((open) => open.at > after).sort((a, b) => a.at - b.at);
    if (counted.length === 0) return entry;
    const ignored = opens.length - counted.length;
    const total = typeof found.count === 'number' ? found.count : 0;
    const updated: TrackedMail = {
      ...entry,
      openedAt: new Date(counted[0]!.at).toISOString(),
      opens: Math.max(counted.length, total - ignored),
      maybePrefetch: counted[0]!.via === 'apple' && counted.length === 1,
    };
    if (!entry.notified) {
      updated.notified = true;
      news.push(updated);
    }
    return updated;
  });
  writeTracked(next, now);
  return news;
}

export interface TrackedSent {
  id: string;
  subject: string;
  sentAt: string;
  to: { address: string }[];
  cc?: { address: string }[];
}

export interface TrackedReadStatus {
  read: string;
  readBy: string[];
  notReadBy: string[];
  opens: number;
  maybePrefetch: boolean;
}

function normalSubject(subject: string): string {
  return subject.trim().replace(/\s+/g, ' ').toLowerCase();
}

/**
 * For each sent message, the latest opened tracked entry with the same
 * subject, a shared recipient, and recorded at most 120 s before the
 * message's time.
 */
export function matchTrackedToSent(
  sent: readonly TrackedSent[],
  tracked: readonly TrackedMail[],
  label: (entry: TrackedMail) => string,
): Map<string, TrackedReadStatus> {
  const opened = tracked.filter((entry) => entry.openedAt);
  const out = new Map<string, TrackedReadStatus>();
  for (const message of sent) {
    const subject = normalSubject(message.subject);
    const recipients = new Set([...message.to, ...(message.cc ?? [])].map((r) => r.address.toLowerCase()));
    const sentAt = Date.parse(message.sentAt);
    let best: TrackedMail | undefined;
    for (const entry of opened) {
      if (normalSubject(entry.subject) !== subject) continue;
      if (!entry.to.some((address) => recipients.has(address))) continue;
      if (Date.parse(entry.sentAt) > sentAt + MATCH_WINDOW_MS) continue;
      if (!best || Date.parse(entry.sentAt) > Date.parse(best.sentAt)) best = entry;
    }
    if (best) out.set(message.id, { read: best.openedAt!, readBy: [label(best)], notReadBy: [], opens: best.opens ?? 1, maybePrefetch: best.maybePrefetch === true });
  }
  return out;
}
