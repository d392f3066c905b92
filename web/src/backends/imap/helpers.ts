/**
 * Header helpers that every mail back-end uses when it reads a body or sends
 * a reply: the In-Reply-To and References of a reply, the route form of a
 * composed mail, the summary of the authentication results, and the
 * unsubscribe ways of a mailing list.
 */
import type { ComposedMail, MailAddress } from '../../store/types.ts';

/** What a composed reply says about the mail it answers. */
export interface ReplyContext {
  kind: 'reply' | 'replyAll' | 'forward';
  accountId?: string;
  messageId?: string;
  internetMessageId?: string;
  references?: string;
  conversationId?: string;
}

/** `OutgoingMail` of the routes send and savedraft. */
export interface OutgoingMail {
  to: MailAddress[];
  cc: MailAddress[];
  bcc?: MailAddress[];
  subject: string;
  body: string;
  bodyHtml?: string;
  inReplyTo?: string;
  references?: string;
  readReceipt?: true;
  attachments?: { name: string; contentType: string; contentBase64: string; contentId?: string }[];
  messageId?: string;
}

const MAX_REFERENCES = 20;

/** "<local@domain>" of printable ASCII, at most 250 characters, without ", \ or a comma. */
export function isValidMessageId(id: string): boolean {
  if (id.length > 250) return false;
  return /^<[\x21-\x3b\x3d\x3f-\x7e]+@[\x21-\x3b\x3d\x3f-\x7e]+>$/.test(id) && !/[",\\]/.test(id) && id.split('@').length === 2;
}

export function replyHeaders(reply?: ReplyContext | null): { inReplyTo?: string; references?: string } {
  if (!reply) return {};
  const replied = reply.internetMessageId?.trim() ?? '';
  const repliedValid = isValidMessageId(replied);
  const found: string[] = [];
  for (const match of (reply.references ?? '').matchAll(/<[^<>\s]*>/g)) {
    const id = match[0];
    if (isValidMessageId(id) && id !== replied && !found.includes(id)) found.push(id);
  }
  if (repliedValid) found.push(replied);
  const kept = found.length > MAX_REFERENCES ? [found[0]!, ...found.slice(-(MAX_REFERENCES - 1))] : found;
  const result: { inReplyTo?: string; references?: string } = {};
  if (repliedValid && reply.kind !== 'forward') result.inReplyTo = replied;
  if (kept.length > 0) result.references = kept.join(' ');
  return result;
}

function addresses(value: unknown): MailAddress[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((a): a is MailAddress => typeof a === 'object' && a !== null && typeof (a as MailAddress).address === 'string')
    .map((a) => ({ name: typeof a.name === 'string' ? a.name : '', address: a.address }));
}

export function toOutgoingMail(composed: ComposedMail): OutgoingMail {
  const replyTo = composed.replyTo as ReplyContext | undefined;
  const inReplyTo = typeof composed.inReplyTo === 'string' ? composed.inReplyTo : undefined;
  const reply: ReplyContext | undefined = replyTo ?? (inReplyTo ? { kind: 'reply', internetMessageId: inReplyTo } : undefined);
  const out: OutgoingMail = {
    to: addresses(composed.to),
    cc: addresses(composed.cc),
    subject: typeof composed.subject === 'string' ? composed.subject : '',
    body: typeof composed.body === 'string' ? composed.body : '',
  };
  const bcc = addresses(composed.bcc);
  if (bcc.length > 0) out.bcc = bcc;
  if (typeof composed.bodyHtml === 'string' && composed.bodyHtml !== '') out.bodyHtml = composed.bodyHtml;
  Object.assign(out, replyHeaders(reply));
  if (composed.requestReadReceipt === true) out.readReceipt = true;
  const attachments = Array.isArray(composed.attachments) ? (composed.attachments as OutgoingMail['attachments'])! : [];
  if (attachments.length > 0) out.attachments = attachments;
  // The outbox sends with a Message-ID of its own, so that it can find the sent copy again.
  if (typeof composed.messageId === 'string' && isValidMessageId(composed.messageId)) out.messageId = composed.messageId;
  return out;
}

export type HeaderValueLookup = (name: string) => string | undefined | null;

export function summarizeAuthResults(lookup: HeaderValueLookup): {
  auth?: { spf?: string; dkim?: string; dmarc?: string };
  replyTo?: string[];
} {
  const result: { auth?: { spf?: string; dkim?: string; dmarc?: string }; replyTo?: string[] } = {};
  const primary = lookup('Authentication-Results');
  const header = typeof primary === 'string' ? primary : lookup('ARC-Authentication-Results');
  if (typeof header === 'string') {
    const auth: { spf?: string; dkim?: string; dmarc?: string } = {};
    for (const name of ['spf', 'dkim', 'dmarc'] as const) {
      const match = new RegExp('\\b' + name + '\\s*=\\s*([A-Za-z]+)', 'i').exec(header);
      if (match) auth[name] = match[1]!.toLowerCase();
    }
    if (Object.keys(auth).length > 0) result.auth = auth;
  }
  const replyTo = lookup('Reply-To');
  if (typeof replyTo === 'string') {
    const found = [...replyTo.matchAll(/[^\s<>,;"']+@[^\s<>,;"']+/g)].map((m) => m[0].toLowerCase());
    if (found.length > 0) result.replyTo = found;
  }
  return result;
}

export function unsubscribeInfo(
  listUnsubscribe?: string | null,
  listUnsubscribePost?: string | null,
): { url?: string; mailto?: string; oneClick?: boolean } | undefined {
  if (typeof listUnsubscribe !== 'string') return undefined;
  const entries = [...listUnsubscribe.replace(/\s+/g, ' ').matchAll(/<([^>]*)>/g)].map((m) => m[1]!.trim());
  const mailto = entries.find((entry) => /^mailto:/i.test(entry));
  const url = entries.find((entry) => /^https?:\/\//i.test(entry));
  if (!mailto && !url) return undefined;
  const info: { url?: string; mailto?: string; oneClick?: boolean } = {};
  if (url) info.url = url;
  if (mailto) info.mailto = mailto;
  if (url && /^https:/i.test(url) && /List-Unsubscribe=One-Click/i.test(listUnsubscribePost ?? '')) info.oneClick = true;
  return info;
}

/** The body fields every back-end reads from the headers: unsubscribe ways, authentication results, References. */
export function bodyHeaderFields(lookup: HeaderValueLookup): Record<string, unknown> {
  const fields: Record<string, unknown> = {};
  const unsubscribe = unsubscribeInfo(lookup('List-Unsubscribe'), lookup('List-Unsubscribe-Post'));
  if (unsubscribe) fields.unsubscribe = unsubscribe;
  Object.assign(fields, summarizeAuthResults(lookup));
  const references = lookup('References');
  if (references) fields.references = references;
  return fields;
}

export function findHeader(headers: readonly { name: string; value: string }[], name: string): string | undefined {
  const wanted = name.toLowerCase();
  return headers.find((header) => header.name.toLowerCase() === wanted)?.value;
}
