/**
 * Link cleaning for mail bodies: unwrapping click redirectors, removing
 * tracking parameters, reading Safe Links targets, and spotting a link text
 * that names another site than the link opens. Every function here takes
 * any text and never throws: a malformed address comes back unchanged or
 * gives "nothing".
 */

/** Query parameter names removed from links (ignoring case), besides every "utm_" name. */
export const TRACKING_PARAMS: readonly string[] = [
  'fbclid', 'gclid', 'gclsrc', 'dclid', 'gbraid', 'wbraid', 'msclkid', 'yclid', 'ttclid', 'twclid', 'li_fat_id',
  'igshid', 'mc_eid', 'mc_cid', '_hsenc', '_hsmi', '__hstc', '__hssc', '__hsfp', 'hsctatracking', 'oly_enc_id',
  'oly_anon_id', 'vero_id', 'vero_conv', 'mkt_tok', '_ke', '__s', 'ck_subscriber_id', 'ml_subscriber',
  'ml_subscriber_hash', 'wickedid', 'rb_clickid', '_bta_tid', '_bta_c', 'sc_cid', 'mbid', 'ss_email_id',
  'trk_contact', 'trk_msg', 'trk_module', 'trk_sid', 'pk_campaign', 'pk_kwd', 'pk_source', 'pk_medium',
  'mtm_campaign', 'mtm_source', 'mtm_medium', 'mtm_cid', 'mtm_kwd', 'mtm_content', 'mtm_group', 'mtm_placement',
  'ef_id', 's_kwcid', '_gl',
];
const TRACKING = new Set(TRACKING_PARAMS);

export interface RedirectWrapper {
  service: string;
  /** Whole host name (lower case). */
  host: (host: string) => boolean;
  /** Path rule, compared ignoring case; none means any path. */
  path?: (lowerPath: string) => boolean;
  /** Parameters that may carry the target, in order. */
  params: readonly string[];
}

/** The host itself or any subdomain of it. */
const hostOrSub = (name: string) => (host: string) => host === name || host.endsWith('.' + name);
const exactly = (path: string) => (lowerPath: string) => lowerPath === path;

/** Click redirectors whose target sits in a query parameter, tried in this order. */
export const REDIRECT_WRAPPERS: readonly RedirectWrapper[] = [
  { service: 'Google', host: (h) => /^(?:www\.)?google\.(?:[a-z]+\.)?[a-z]+$/.test(h), path: exactly('/url'), params: ['q', 'url'] },
  { service: 'Facebook', host: (h) => h === 'l.facebook.com' || h === 'lm.facebook.com', path: exactly('/l.php'), params: ['u'] },
  { service: 'Instagram', host: hostOrSub('l.instagram.com'), params: ['u'] },
  { service: 'YouTube', host: (h) => /^(?:www\.|m\.)?youtube\.com$/.test(h), path: exactly('/redirect'), params: ['q'] },
  {
    service: 'LinkedIn',
    host: (h) => /^(?:www\.)?linkedin\.com$/.test(h),
    path: (p) => p.startsWith('/redir/redirect'),
    params: ['url'],
  },
  { service: 'Slack', host: hostOrSub('slack-redir.net'), path: exactly('/link'), params: ['url'] },
  { service: 'Reddit', host: hostOrSub('out.reddit.com'), params: ['url'] },
  { service: 'Tumblr', host: hostOrSub('t.umblr.com'), path: exactly('/redirect'), params: ['z'] },
  { service: 'VK', host: hostOrSub('away.vk.com'), path: exactly('/away.php'), params: ['to'] },
  {
    service: 'Steam',
    host: hostOrSub('steamcommunity.com'),
    path: (p) => p === '/linkfilter' || p === '/linkfilter/',
    params: ['url', 'u'],
  },
];

/** Microsoft Defender Safe Links: the worldwide service and the US government one. */
export const SAFE_LINKS_HOSTS: readonly string[] = ['safelinks.protection.outlook.com', 'safelinks.protection.office365.us'];

/**
 * Newsletter, link-tracking and link-protection services whose links rightly show another domain.
 * @internal used by its tests
 */
export const LINK_SERVICE_HOSTS: readonly string[] = [
  'list-manage.com', // Mailchimp
  'mailchi.mp', // Mailchimp
  'sendgrid.net', // SendGrid
  'ct.sendgrid.net', // SendGrid click tracking
  'mjt.lu', // Mailjet
  'sendibt3.com', // Sendinblue
  'brevo.com', // Brevo
  'hubspotlinks.com', // HubSpot
  'hs-sites.com', // HubSpot
  'cleverreach.com', // CleverReach
  'rapidmail.de', // rapidmail
  'newsletter2go.com', // Newsletter2Go
  'mailgun.org', // Mailgun
  'aka.ms', // Microsoft 365 links
  'safelinks.protection.outlook.com', // Outlook Safe Links
  'urldefense.com', // Proofpoint URL Defense
  'mimecast.com', // Mimecast
  'lnkd.in', // LinkedIn short links
  't.co', // Twitter short links
  'awstrack.me', // Amazon SES click tracking
];

/** Endings of file names that a link text may show; they are not domains. */
export const FILE_ENDINGS: readonly string[] = [
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'odt', 'ods', 'txt', 'csv', 'zip', 'rar', 'png', 'jpg', 'jpeg',
  'gif', 'svg', 'html', 'htm', 'md', 'xml', 'json', 'ics', 'vcf', 'eml', 'msg', 'mp3', 'mp4', 'mov', 'exe', 'msi',
];
const FILE_ENDING_SET = new Set(FILE_ENDINGS);

function parse(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

/** An http(s) URL without white space, as a redirect target must be. */
function isWebTarget(value: string | null): value is string {
  return value !== null && /^https?:\/\//i.test(value) && !/\s/.test(value) && parse(value) !== null;
}

/** The target of a known click redirector, or null. */
export function unwrapRedirect(url: string): string | null {
  const parsed = parse(String(url));
  if (!parsed) return null;
  const host = parsed.hostname.toLowerCase();
  const path = parsed.pathname.toLowerCase();
  for (const wrapper of REDIRECT_WRAPPERS) {
    if (!wrapper.host(host) || (wrapper.path && !wrapper.path(path))) continue;
    for (const name of wrapper.params) {
      const value = parsed.searchParams.get(name);
      if (isWebTarget(value)) return value;
    }
    return null; // the first matching redirector decides
  }
  return null;
}

/** The real target of a Safe Links address, or null. */
export function unwrapSafeLink(url: string): string | null {
  const parsed = parse(String(url));
  if (!parsed) return null;
  const host = parsed.hostname.toLowerCase();
  if (!SAFE_LINKS_HOSTS.some((name) => hostOrSub(name)(host))) return null;
  const target = parsed.searchParams.get('url');
  return isWebTarget(target) ? target : null;
}

function isTrackingName(name: string): boolean {
  let decoded = name.replace(/\+/g, ' ');
  try {
    decoded = decodeURIComponent(decoded);
  } catch {
    // left undecoded
  }
  const lower = decoded.toLowerCase();
  return lower.startsWith('utm_') || TRACKING.has(lower);
}

const itemName = (item: string) => {
  const eq = item.indexOf('=');
  return eq < 0 ? item : item.slice(0, eq);
};

function filterParams(list: string): string {
  return list
    .split('&')
    .filter((item) => item !== '' && !isTrackingName(itemName(item)))
    .join('&');
}

/** Whether a fragment (after "#") is a parameter list: "=" before any "#" or "/". */
function looksLikeParams(fragment: string): boolean {
  const eq = fragment.indexOf('=');
  if (eq < 0) return false;
  const stops = [fragment.indexOf('#'), fragment.indexOf('/')].filter((i) => i >= 0);
  return stops.every((i) => eq < i);
}

/**
 * The URL without tracking parameters; the very input text when nothing was removed.
 * @internal used by its tests
 */
export function stripTrackingParams(url: string): string {
  const text = String(url);
  if (!/^https?:/i.test(text)) return text;
  const hashAt = text.indexOf('#');
  const beforeHash = hashAt < 0 ? text : text.slice(0, hashAt);
  let fragment = hashAt < 0 ? '' : text.slice(hashAt);
  const queryAt = beforeHash.indexOf('?');
  const base = queryAt < 0 ? beforeHash : beforeHash.slice(0, queryAt);
  let query = queryAt < 0 ? '' : beforeHash.slice(queryAt);
  let changed = false;
  if (query !== '') {
    const filtered = filterParams(query.slice(1));
    if (filtered !== query.slice(1)) {
      changed = true;
      query = filtered === '' ? '' : '?' + filtered;
    }
  }
  if (fragment !== '') {
    const inner = fragment.slice(1);
    if (looksLikeParams(inner) && inner.split('&').some((item) => item !== '' && isTrackingName(itemName(item)))) {
      const filtered = filterParams(inner);
      changed = true;
      fragment = filtered === '' ? '' : '#' + filtered;
    }
  }
  return changed ? base + query + fragment : text;
}

/** Unwraps up to three redirect levels, then removes tracking parameters. */
export function cleanLink(url: string): string {
  let current = String(url);
  for (let level = 0; level < 3; level++) {
    const target = unwrapRedirect(current);
    if (target === null) break;
    current = target;
  }
  return stripTrackingParams(current);
}

// ---------------------------------------------------------------------------
// Shown text against the real target

const INVISIBLE = /[\u200B-\u200D\u2060\uFEFF\u00AD]/g;
const LABEL = '[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?';
const SHOWN_ADDRESS = new RegExp(
  `^(https?:\\/\\/)?(?:www\\.)?((?:${LABEL}\\.)+\\p{L}{2,})(?:[:/?#]\\S*)?$`,
  'iu',
);
const COUNTRY_SECOND_LEVEL = new Set(['co', 'com', 'org', 'net', 'gov', 'ac']);

/** The registrable part of a host: its last two labels, or three under co.uk and the like. */
export function baseDomain(host: string): string {
  const name = host.toLowerCase().replace(/\.$/, '');
  // An address names itself: the last two numbers of an IPv4 address are no domain.
  if (/^\d{1,3}(?:\.\d{1,3}){3}$/.test(name) || name.includes(':')) return name;
  const labels = name.split('.');
  const n = labels.length;
  if (n >= 3 && COUNTRY_SECOND_LEVEL.has(labels[n - 2]!) && /^[a-z]{2}$/.test(labels[n - 1]!)) {
    return labels.slice(n - 3).join('.');
  }
  return labels.slice(Math.max(0, n - 2)).join('.');
}

/** A domain in the form the address parser gives (international names as xn--). */
function asciiHost(domain: string): string | null {
  return parse('http://' + domain)?.hostname ?? null;
}

/**
 * When the text of a link looks like an address of another site than the one
 * the link opens: {shown, target}; else null.
 */
export function linkTextMismatch(shownText: string, url: string): { shown: string; target: string } | null {
  const text = String(shownText ?? '').replace(INVISIBLE, '').trim();
  const match = SHOWN_ADDRESS.exec(text);
  if (!match) return null;
  const hadScheme = match[1] !== undefined;
  const shown = match[2]!.toLowerCase();
  const lastLabel = shown.slice(shown.lastIndexOf('.') + 1);
  if (!hadScheme && FILE_ENDING_SET.has(lastLabel)) return null;
  const target = parse(String(url))?.hostname.toLowerCase();
  if (!target) return null;
  const shownHost = asciiHost(shown);
  if (!shownHost) return null;
  if (baseDomain(shownHost) === baseDomain(target)) return null;
  if (LINK_SERVICE_HOSTS.some((name) => hostOrSub(name)(target))) return null;
  return { shown, target };
}
