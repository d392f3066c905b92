/**
 * What the composer is opened with and what it hands back: the start record
 * (`ComposeInit`), the answered or forwarded message (`ReplyContext`), the
 * quote of a reply or forward, and the start records of a reply, a reply to
 * all, a forward and a reopened server draft.
 *
 * Loading a source body or its inline pictures never blocks the composer
 * for more than 2.5 s: without them the quote falls back to the preview.
 */
import { stripReplyPrefixes, t, uiLocale } from '../core/i18n.ts';
import type { MailEngine } from '../store/engine.ts';
import type { AttachmentInfo, MailAddress, MailBody, MailMessage, MailVerb } from '../store/types.ts';
import { QUOTE_ATTR, sanitizeComposedHtml } from './mailHtml.ts';
import { cleanDraftHtml } from './signatures/choice.ts';
import { escapeHtml, formatAddress, htmlToText, textToHtml } from './text.ts';
import { bytesToBase64 } from '../core/base64.ts';

export { formatAddress } from './text.ts';

export interface ReplyContext {
  kind: MailVerb;
  accountId: string;
  /** The provider's id of the source; empty when rebuilt from a stored draft. */
  messageId: string;
  internetMessageId?: string;
  references?: string;
  conversationId?: string;
}

export interface OutAttachment {
  name: string;
  contentType: string;
  contentBase64: string;
  contentId?: string;
}

export interface ComposeInit {
  to?: MailAddress[];
  cc?: MailAddress[];
  bcc?: MailAddress[];
  subject?: string;
  body?: string;
  bodyHtml?: string;
  draftId?: string;
  attachments?: OutAttachment[];
  replyTo?: ReplyContext;
}

/** Everything the main screen keeps while a composer is open. */
export interface ComposeRequest {
  init: ComposeInit;
  quoteHtml?: string;
  /** The sender account. */
  accountId: string;
  source?: MailMessage;
  verb?: MailVerb;
  /** The start content counts as unsaved (a mail reopened by undo). */
  startDirty?: boolean;
}

export const LOAD_LIMIT_MS = 2500;
const MAX_QUOTE_TEXT = 200_000;
const MAX_QUOTE_HTML = 400_000;

export const TEXT_REPLY_HEAD = 'Am {date} schrieb {name}:';
export const TEXT_FORWARDED = 'Weitergeleitete Nachricht';
export const TEXT_FORWARD_ATTACHMENTS_FAILED = 'Anhänge konnten nicht übernommen werden: {error}';
export const TEXT_FORWARD_OFFLINE = 'Offline – Anhänge der Original-Mail werden nicht mitgesendet';
export const TEXT_DRAFT_OFFLINE = 'Offline – die Anhänge des Entwurfs werden erst mit Internetverbindung geladen';
export const TEXT_DRAFT_OPEN_FAILED = 'Entwurf konnte nicht geöffnet werden: {error}';
export const NO_SUBJECT = '(kein Betreff)';

/** The value of the promise, or nothing after ms or on failure. */
export async function within<T>(promise: Promise<T>, ms = LOAD_LIMIT_MS): Promise<T | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<undefined>((resolve) => {
    timer = setTimeout(() => resolve(undefined), ms);
  });
  try {
    return await Promise.race([promise.catch(() => undefined), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

function bodyContent(html: string): string {
  const match = /<body\b[^>]*>([\s\S]*)<\/body\s*>/i.exec(html);
  const inner = match ? match[1]! : html;
  return inner.replace(/<(head|style|script|title)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '');
}

/** The quote of a reply (cited) or a forward, as text and as HTML. */
export function buildQuote(
  kind: 'reply' | 'forward',
  head: readonly string[],
  body: Pick<MailBody, 'contentType' | 'content'> | undefined,
  fallback: string,
  sanitize?: (html: string) => string,
): { text: string; html: string } {
  let source = body
    ? body.contentType === 'html'
      ? htmlToText(body.content)
      : body.content.replace(/\r\n?/g, '\n').trim()
    : (fallback ?? '').trim();
  if (source.length > MAX_QUOTE_TEXT) source = source.slice(0, MAX_QUOTE_TEXT) + '\n[…]';

  const text =
    kind === 'reply'
      ? '\n\n' + head.join('\n') + '\n' + source.split('\n').map((line) => (line === '' ? '>' : '> ' + line)).join('\n')
      : '\n\n' + head.join('\n') + '\n\n' + source;

  let inner = '';
  if (body?.contentType === 'html' && sanitize && body.content.length <= MAX_QUOTE_HTML) {
    inner = sanitize(bodyContent(body.content)).trim();
  }
  if (inner === '') inner = textToHtml(source);
  const heads = head.map((line) => `<div>${escapeHtml(line)}</div>`).join('');
  const wrapped = kind === 'reply' ? `<blockquote type="cite">${inner}</blockquote>` : `<div>${inner}</div>`;
  return { text, html: `<p><br></p><div ${QUOTE_ATTR}="${kind}">${heads}${wrapped}</div>` };
}

export function formatDateTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString(uiLocale, { dateStyle: 'medium', timeStyle: 'short' });
}

export function forwardHeaderLines(message: MailMessage): string[] {
  const dashes = '----------';
  const lines = [
    `${dashes} ${t(TEXT_FORWARDED)} ${dashes}`,
    `${t('Von')}: ${formatAddress(message.from)}`,
    `${t('An')}: ${message.to.map(formatAddress).join(', ')}`,
  ];
  if (message.cc.length > 0) lines.push(`Cc: ${message.cc.map(formatAddress).join(', ')}`);
  lines.push(`${t('Datum')}: ${formatDateTime(message.receivedAt)}`, `${t('Betreff')}: ${message.subject}`);
  return lines;
}

/** Replaces src and background cid: references through the map (content id -> data URI). */
export function replaceCidSources(html: string, images: ReadonlyMap<string, string>): string {
  return html.replace(/\b(src|background)\s*=\s*(["'])cid:([^"']+)\2/gi, (all, attr: string, quote: string, id: string) => {
    const uri = images.get(id.trim()) ?? images.get(id.trim().replace(/^<|>$/g, ''));
    return uri ? `${attr}=${quote}${uri}${quote}` : all;
  });
}

export function buildReplyBody(
  message: MailMessage,
  kind: MailVerb,
  body?: MailBody,
  inlineImages?: ReadonlyMap<string, string>,
): { text: string; html: string } {
  const head =
    kind === 'forward'
      ? forwardHeaderLines(message)
      : [t(TEXT_REPLY_HEAD, { date: formatDateTime(message.receivedAt), name: formatAddress(message.from) })];
  const source = body && body.contentType === 'html' && inlineImages ? { ...body, content: replaceCidSources(body.content, inlineImages) } : body;
  return buildQuote(kind === 'forward' ? 'forward' : 'reply', head, source, message.preview, (html) => sanitizeComposedHtml(html));
}

export function replyContextFromReferences(
  accountId: string,
  references: string | undefined,
  conversationId: string | undefined,
  subject: string,
): ReplyContext | undefined {
  const ids = (references ?? '').match(/<[^<>\s]+>/g) ?? [];
  if (ids.length === 0) return undefined;
  const context: ReplyContext = {
    kind: /^\s*(wg|fw|fwd|tr|i)\s*:/i.test(subject) ? 'forward' : 'reply',
    accountId,
    messageId: '',
    internetMessageId: ids[ids.length - 1]!,
  };
  if (ids.length > 1) context.references = ids.slice(0, -1).join(' ');
  if (conversationId) context.conversationId = conversationId;
  return context;
}

/**
 * The recipients of a reply. A mail the user sent is answered to its own
 * recipients; a reply to all copies the other recipients. Every own address
 * (main account, sending account, shared mailboxes) is left out, ignoring case.
 */
export function replyRecipients(
  message: MailMessage,
  toAll: boolean,
  ownAddresses: readonly string[],
): { to: MailAddress[]; cc: MailAddress[] } {
  const own = new Set(ownAddresses.map((address) => address.trim().toLowerCase()));
  const isOwn = (person: MailAddress) => own.has(person.address.trim().toLowerCase());
  const fromMe = isOwn(message.from);
  let to = fromMe ? [...message.to] : [message.from];
  if (toAll && !fromMe) to = to.filter((person) => !isOwn(person));
  const seen = new Set(to.map((person) => person.address.toLowerCase()));
  const cc: MailAddress[] = [];
  if (toAll) {
    for (const person of [...message.to, ...message.cc]) {
      const key = person.address.toLowerCase();
      if (isOwn(person) || seen.has(key)) continue;
      seen.add(key);
      cc.push(person);
    }
  }
  return { to, cc };
}

export function replySubject(subject: string, kind: MailVerb): string {
  return (kind === 'forward' ? 'WG: ' : 'AW: ') + stripReplyPrefixes(subject);
}

// --- start records -------------------------------------------------------------------

export { bytesToBase64 };

async function inlineImageMap(engine: MailEngine, message: MailMessage, body: MailBody | undefined): Promise<Map<string, string> | undefined> {
  if (!body || body.contentType !== 'html' || !/cid:/i.test(body.content)) return undefined;
  return within(
    (async () => {
      const map = new Map<string, string>();
      for (const info of await engine.listAttachments(message)) {
        if (!info.contentId) continue;
        const id = info.contentId.replace(/^<|>$/g, '');
        if (!body.content.includes('cid:' + id)) continue;
        const bytes = await engine.getAttachment(message, info);
        map.set(id, `data:${info.contentType};base64,${bytesToBase64(bytes)}`);
      }
      return map;
    })(),
  );
}

/** The files of a message (not its inline pictures). */
export async function fileAttachments(engine: MailEngine, message: MailMessage): Promise<OutAttachment[]> {
  const list: AttachmentInfo[] = await engine.listAttachments(message);
  const out: OutAttachment[] = [];
  for (const info of list) {
    if (info.isInline) continue;
    const bytes = await engine.getAttachment(message, info);
    out.push({ name: info.name, contentType: info.contentType, contentBase64: bytesToBase64(bytes) });
  }
  return out;
}

export interface StartDeps {
  engine: MailEngine;
  /** Main account, sending accounts and shared mailboxes. */
  ownAddresses: readonly string[];
  online: boolean;
  notify?: (text: string) => void;
}

export async function startReply(deps: StartDeps, message: MailMessage, toAll: boolean, prefixText?: string): Promise<ComposeRequest> {
  const verb: MailVerb = toAll ? 'replyAll' : 'reply';
  const body = await within(deps.engine.loadBody(message));
  const quote = buildReplyBody(message, verb, body);
  const { to, cc } = replyRecipients(message, toAll, deps.ownAddresses);
  const prefix = prefixText?.trim() ? prefixText : undefined;
  return {
    init: { to, cc, subject: replySubject(message.subject, verb), body: prefix ? prefix + '\n' + quote.text : quote.text },
    quoteHtml: prefix ? textToHtml(prefix) + quote.html : quote.html,
    accountId: message.accountId,
    source: message,
    verb,
  };
}

export async function startForward(deps: StartDeps, message: MailMessage): Promise<ComposeRequest> {
  const body = await within(deps.engine.loadBody(message));
  const images = await inlineImageMap(deps.engine, message, body);
  const quote = buildReplyBody(message, 'forward', body, images);
  const init: ComposeInit = { subject: replySubject(message.subject, 'forward'), body: quote.text };
  if (message.hasAttachments) {
    if (!deps.online) deps.notify?.(t(TEXT_FORWARD_OFFLINE));
    else {
      try {
        const attachments = await fileAttachments(deps.engine, message);
        if (attachments.length > 0) init.attachments = attachments;
      } catch (err) {
        deps.notify?.(t(TEXT_FORWARD_ATTACHMENTS_FAILED, { error: err instanceof Error ? err.message : String(err) }));
      }
    }
  }
  return { init, quoteHtml: quote.html, accountId: message.accountId, source: message, verb: 'forward' };
}

/** A stored server draft reopened in the composer. */
export async function openDraftForEditing(deps: StartDeps, message: MailMessage): Promise<ComposeRequest> {
  const body = await within(deps.engine.loadBody(message));
  const images = await inlineImageMap(deps.engine, message, body);
  let bodyHtml = '';
  let text = message.preview;
  if (body) {
    if (body.contentType === 'html') {
      bodyHtml = cleanDraftHtml(replaceCidSources(bodyContent(body.content), images ?? new Map()), (html) => sanitizeComposedHtml(html, true));
      text = htmlToText(body.content);
    } else {
      bodyHtml = textToHtml(body.content);
      text = body.content;
    }
  }
  const init: ComposeInit = {
    to: message.to,
    cc: message.cc,
    subject: message.subject === NO_SUBJECT ? '' : message.subject,
    body: text,
    draftId: deps.engine.draftIdFor(message),
  };
  if (bodyHtml !== '') init.bodyHtml = bodyHtml;
  const replyTo = replyContextFromReferences(message.accountId, body?.references, message.conversationId, message.subject);
  if (replyTo) init.replyTo = replyTo;
  if (message.hasAttachments) {
    if (!deps.online) deps.notify?.(t(TEXT_DRAFT_OFFLINE));
    else {
      const attachments = await fileAttachments(deps.engine, message);
      if (attachments.length > 0) init.attachments = attachments;
    }
  }
  return { init, accountId: message.accountId };
}

/**
 * The context a mail carries at send or save time: built anew from the
 * source message when there is one on the sender account, else the mail's
 * own context when it belongs to the sender account.
 */
export async function contextForSend(
  engine: MailEngine,
  request: Pick<ComposeRequest, 'source' | 'verb'>,
  senderId: string,
  own: ReplyContext | undefined,
): Promise<ReplyContext | undefined> {
  const { source, verb } = request;
  if (source && verb && source.accountId === senderId) {
    const context: ReplyContext = { kind: verb, accountId: source.accountId, messageId: source.remoteId };
    if (source.internetMessageId) context.internetMessageId = source.internetMessageId;
    const body = await within(engine.loadBody(source));
    if (body?.references) context.references = body.references;
    if (source.conversationId) context.conversationId = source.conversationId;
    return context;
  }
  return own && own.accountId === senderId ? own : undefined;
}

async function asAttachment(file: OutAttachment | File): Promise<OutAttachment> {
  if (!(file instanceof Blob)) return file;
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { name: file.name, contentType: file.type || 'application/octet-stream', contentBase64: bytesToBase64(bytes) };
}

/** A plain reply (not to all) that carries the given file, such as an attachment edited elsewhere. */
export async function replyWithAttachment(deps: StartDeps, message: MailMessage, file: OutAttachment | File): Promise<ComposeRequest> {
  const request = await startReply(deps, message, false);
  request.init.attachments = [await asAttachment(file)];
  return request;
}
