/**
 * Bulk-mail signals as the store handles them: merged key by key, compared,
 * and the two signals a loaded body adds (tracking pixel, unsubscribe footer),
 * which `storeBodySignals` writes to the message's row.
 */
import type { MailDatabase } from './db.ts';
import type { ClassSignals, MailBody, MailMessage } from './types.ts';

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/** Every key whose value is set, a later record winning; undefined when nothing is set. */
export function mergeClassSignals(...records: (ClassSignals | undefined | null)[]): ClassSignals | undefined {
  const merged: ClassSignals = {};
  let any = false;
  for (const record of records) {
    if (!record) continue;
    for (const [key, value] of Object.entries(record)) {
      if (!isSet(value)) continue;
      merged[key] = value;
      any = true;
    }
  }
  return any ? merged : undefined;
}

function setEntries(record: ClassSignals | undefined | null): [string, unknown][] {
  return record ? Object.entries(record).filter(([, value]) => isSet(value)) : [];
}

/** The same keys with the same values, in any order; two absent records are the same. */
export function sameClassSignals(a: ClassSignals | undefined | null, b: ClassSignals | undefined | null): boolean {
  const left = setEntries(a);
  const right = new Map(setEntries(b));
  if (left.length !== right.size) return false;
  return left.every(([key, value]) => right.has(key) && JSON.stringify(right.get(key)) === JSON.stringify(value));
}

// An image of 0 or 1 pixel in either direction, by attribute or inline style.
const PIXEL_IMG = /<img\b[^>]*?(?:\b(?:width|height)\s*=\s*["']?\s*[01](?:px)?\s*["'\s/>]|\b(?:width|height)\s*:\s*[01](?:px)?\s*[;"'])/i;
const UNSUBSCRIBE =
  /unsubscribe|abmelden|abbestellen|newsletter abbestellen|vom newsletter abmelden|abmeldelink|nicht mehr erhalten|keine e-?mails mehr|e-mail-einstellungen|austragen|désinscri|desinscri|darse de baja|cancella(?:re)? l'iscrizione|disiscriviti|uitschrijven|afmelden|wypisz|avregistrera|opt[- ]out/i;

/**
 * The signals a body shows by itself: `pixel` for an HTML body with a
 * tracking pixel, `footer` when its last 4000 characters (tags removed) hold
 * an unsubscribe phrase. Only signals that hold are set.
 */
export function bodyClassSignals(content: string, contentType: 'html' | 'text'): ClassSignals {
  const signals: ClassSignals = {};
  if (!content) return signals;
  if (contentType === 'html' && PIXEL_IMG.test(content)) signals.pixel = true;
  const text = contentType === 'html' ? content.replace(/<[^>]*>/g, ' ') : content;
  if (UNSUBSCRIBE.test(text.slice(-4000))) signals.footer = true;
  return signals;
}

// --- signals from headers and labels ------------------------------------------

export type MailingServiceKind = 'marketing' | 'transactional' | 'mixed';

export interface MailingService {
  name: string;
  kind: MailingServiceKind;
  /** Sending domains; each also matches its subdomains. */
  domains: readonly string[];
  /** Host patterns for services that send from numbered hosts. */
  hostPatterns?: readonly RegExp[];
  /** Matches the lower-cased X-Mailer header. */
  mailer: RegExp;
}

/** Mailing services, recognised by their sending domains and their X-Mailer. */
export const MAILING_SERVICES: readonly MailingService[] = [
  { name: 'Mailchimp', kind: 'marketing', domains: ['mailchimp.com', 'mcsv.net', 'mcdlv.net', 'rsgsv.net', 'list-manage.com', 'mailchimpapp.net'], mailer: /mailchimp/ },
  { name: 'Mandrill', kind: 'transactional', domains: ['mandrillapp.com', 'mandrill.com'], mailer: /mandrill/ },
  { name: 'Klaviyo', kind: 'marketing', domains: ['klaviyomail.com', 'klaviyo.com', 'klclick.com'], mailer: /klaviyo/ },
  { name: 'CleverReach', kind: 'marketing', domains: ['cleverreach.com', 'crsend.com', 'cleverreach.de'], mailer: /cleverreach/ },
  { name: 'rapidmail', kind: 'marketing', domains: ['rapidmail.de', 'rapidmail.com', 'emailsys1a.net'], hostPatterns: [/(^|\.)emailsys\d+[a-z]?\.net$/], mailer: /rapidmail/ },
  { name: 'Brevo', kind: 'marketing', domains: ['sendinblue.com', 'brevo.com', 'sibmail.com', 'brevosend.com'], mailer: /brevo|sendinblue/ },
  { name: 'Mailjet', kind: 'marketing', domains: ['mailjet.com', 'mjt.lu'], mailer: /mailjet/ },
  { name: 'Newsletter2Go', kind: 'marketing', domains: ['newsletter2go.com', 'newsletter2go.de', 'nl2go.com'], mailer: /newsletter2go/ },
  { name: 'Salesforce Marketing Cloud', kind: 'marketing', domains: ['exacttarget.com', 'exct.net', 'mc.salesforce.com', 'sfmc-marketing.com'], mailer: /salesforce marketing cloud|exacttarget/ },
  { name: 'HubSpot', kind: 'marketing', domains: ['hubspotemail.net', 'hubspot.com', 'hs-email.net', 'hubspotstarter.net'], mailer: /hubspot/ },
  { name: 'Campaign Monitor', kind: 'marketing', domains: ['createsend.com', 'cmail19.com', 'cmail20.com', 'campaignmonitor.com'], hostPatterns: [/(^|\.)cmail\d+\.com$/], mailer: /campaign monitor|createsend/ },
  { name: 'Emarsys', kind: 'marketing', domains: ['emarsys.net', 'emarsys.com'], mailer: /emarsys/ },
  { name: 'Inxmail', kind: 'marketing', domains: ['inxmail.com', 'inxserver.com', 'inxmail.de'], mailer: /inxmail/ },
  { name: 'MailerLite', kind: 'marketing', domains: ['mailerlite.com', 'mlsend.com', 'mlsend2.com'], mailer: /mailerlite/ },
  { name: 'Constant Contact', kind: 'marketing', domains: ['constantcontact.com', 'ctctcdn.com', 'rsys5.com', 'ccsend.com'], mailer: /constant contact|roving/ },
  { name: 'ActiveCampaign', kind: 'marketing', domains: ['activecampaign.com', 'acems1.com', 'acemsa1.com', 'emsend1.com'], hostPatterns: [/(^|\.)acems\w*\d+\.com$/, /(^|\.)emsend\d+\.com$/], mailer: /activecampaign/ },
  { name: 'GetResponse', kind: 'marketing', domains: ['getresponse.com', 'gr-mail.com', 'getresponse-mail.com'], mailer: /getresponse/ },
  { name: 'AWeber', kind: 'marketing', domains: ['aweber.com', 'aweber.net', 'aweberemail.com'], mailer: /aweber/ },
  { name: 'Customer.io', kind: 'marketing', domains: ['customeriomail.com', 'customer.io', 'cio.mail'], mailer: /customer\.io|customerio/ },
  { name: 'Acoustic', kind: 'marketing', domains: ['mkt.acoustic.com', 'acoustic.co', 'silverpop.com', 'mkt41.net'], hostPatterns: [/(^|\.)mkt\d+\.net$/], mailer: /acoustic|silverpop/ },
  { name: 'Mapp', kind: 'marketing', domains: ['mapp.com', 'teradatadmc.com', 'ecircle-ag.com'], mailer: /mapp|teradata|ecircle/ },
  { name: 'Evalanche', kind: 'marketing', domains: ['evalanche.com', 'sc-networks.de', 'evalanche.cloud'], mailer: /evalanche/ },
  { name: 'Optimizely Campaign', kind: 'marketing', domains: ['episerver.net', 'optimizely.com', 'optivo.net', 'broadmail.de'], mailer: /optimizely campaign|episerver campaign|optivo|broadmail/ },
  { name: 'Amazon SES', kind: 'mixed', domains: ['amazonses.com'], mailer: /amazon ses/ },
  { name: 'SendGrid', kind: 'mixed', domains: ['sendgrid.net', 'sendgrid.com'], mailer: /sendgrid/ },
  { name: 'Mailgun', kind: 'mixed', domains: ['mailgun.org', 'mailgun.net', 'mailgun.com'], mailer: /mailgun/ },
  { name: 'SparkPost', kind: 'mixed', domains: ['sparkpostmail.com', 'sparkpost.com'], mailer: /sparkpost|momentum/ },
  { name: 'Postmark', kind: 'transactional', domains: ['mtasv.net', 'postmarkapp.com'], mailer: /postmark/ },
];

/** The mailing service that sends from `host` (a domain or a host name), if any. */
export function serviceForDomain(host: string): MailingService | undefined {
  const domain = host.trim().toLowerCase().replace(/\.$/, '');
  if (domain === '') return undefined;
  return MAILING_SERVICES.find(
    (service) =>
      service.domains.some((d) => domain === d || domain.endsWith('.' + d)) ||
      (service.hostPatterns ?? []).some((pattern) => pattern.test(domain)),
  );
}

function domainOfAddress(text: string): string {
  const inner = /<([^>]*)>/.exec(text)?.[1] ?? text;
  const at = inner.lastIndexOf('@');
  return at < 0 ? '' : inner.slice(at + 1).trim();
}

function hostOfUrl(text: string): string {
  try {
    return new URL(text).hostname;
  } catch {
    return '';
  }
}

export type HeaderLookup = (name: string) => string | undefined | null;

/** The signals the headers of a message give (see the list of requested headers below). */
export function headerSignals(getHeader: HeaderLookup): ClassSignals {
  const read = (name: string): string => {
    const value = getHeader(name);
    return typeof value === 'string' ? value : '';
  };
  const signals: ClassSignals = {};
  const unsubscribe = read('List-Unsubscribe');
  const links = [...unsubscribe.matchAll(/<([^>]*)>/g)].map((m) => m[1]!.trim());
  if (links.length > 0) {
    signals.unsub = true;
    const https = links.some((link) => /^https:/i.test(link));
    if (https && /List-Unsubscribe=One-Click/i.test(read('List-Unsubscribe-Post'))) signals.oneClick = true;
  }
  const listId = read('List-Id').trim();
  if (listId) signals.listId = listId;
  const precedence = read('Precedence').trim().toLowerCase();
  if (precedence === 'bulk' || precedence === 'list' || precedence === 'junk') signals.precedence = precedence;
  const auto = read('Auto-Submitted').trim().toLowerCase();
  if (auto !== '' && auto !== 'no') signals.auto = true;
  const feedback = read('Feedback-ID').trim();
  if (feedback) signals.feedbackId = feedback;
  if (read('X-CSA-Complaints').trim()) signals.csa = true;
  const bcl = /BCL:(\d)/i.exec(read('X-Microsoft-Antispam'));
  if (bcl) signals.bcl = Number(bcl[1]);
  const mailer = read('X-Mailer').toLowerCase();
  const service =
    serviceForDomain(domainOfAddress(read('Return-Path'))) ??
    links.map((link) => serviceForDomain(hostOfUrl(link))).find((found) => found !== undefined) ??
    (mailer ? MAILING_SERVICES.find((s) => s.mailer.test(mailer)) : undefined);
  if (service) signals.esp = service.name;
  return signals;
}

/** The headers a back-end asks the server for to fill `headerSignals`. */
export const SIGNAL_HEADERS = [
  'List-Unsubscribe', 'List-Unsubscribe-Post', 'List-Id', 'Precedence', 'Auto-Submitted', 'Feedback-ID',
  'Return-Path', 'X-CSA-Complaints', 'X-Mailer',
] as const;

const GMAIL_CATEGORIES: readonly [string, string][] = [
  ['CATEGORY_PROMOTIONS', 'promotions'],
  ['CATEGORY_SOCIAL', 'social'],
  ['CATEGORY_FORUMS', 'forums'],
  ['CATEGORY_UPDATES', 'updates'],
  ['CATEGORY_PERSONAL', 'primary'],
];

/** The Gmail category of a message's labels, first match in the order above. */
export function gmailSignals(labelIds: readonly string[] | undefined | null): ClassSignals {
  const labels = new Set(labelIds ?? []);
  const hit = GMAIL_CATEGORIES.find(([label]) => labels.has(label));
  return hit ? { gmail: hit[1] } : {};
}

/** Adds the signals of a loaded body to the stored row of its message; a failure is ignored. */
export async function storeBodySignals(db: MailDatabase, message: MailMessage, body: MailBody): Promise<void> {
  try {
    const row = (await db.getMessage(message.id)) ?? message;
    const merged = mergeClassSignals(row.classSignals, body.classSignals, bodyClassSignals(body.content, body.contentType));
    if (merged && !sameClassSignals(merged, row.classSignals)) {
      await db.messages.update(row.id, { classSignals: merged });
    }
  } catch {
    // signals are a nicety
  }
}
