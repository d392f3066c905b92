/**
 * Messages of an IMAP mailbox as the store keeps them: the summary of the
 * delta and search answers mapped onto `MailMessage` (with the bulk-mail
 * signals of its headers), the route target of a message id, and reading a
 * message's body, attachments and raw bytes. Appending raw messages and
 * listing a folder's Message-IDs, which importers, the archive and the
 * outbox's "was it sent?" ask, live here too: they read and write whole
 * messages.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { UnsupportedError, scopedId } from '../../core/errors.ts';
import { headerSignals } from '../../store/classSignals.ts';
import type { AttachmentInfo, MailBody, MailFolder, MailMessage } from '../../store/types.ts';
import { isUnknownRoute, type ImapContext } from './context.ts';
import { summarizeAuthResults, unsubscribeInfo } from './helpers.ts';
import { base64ToBytes, imapRemoteId, parseImapRemoteId } from './ids.ts';
import type { WireAddress, WireMessage } from './wire.ts';

function address(value: WireAddress | null | undefined) {
  return { name: typeof value?.name === 'string' ? value.name : '', address: typeof value?.address === 'string' ? value.address : '' };
}

/** The store's record of a summary in the folder at `path`. */
export function mapMessage(accountId: string, path: string, w: WireMessage): MailMessage {
  const remoteId = imapRemoteId(w.uid, path);
  const message: MailMessage = {
    id: scopedId(accountId, remoteId),
    accountId,
    remoteId,
    folderId: scopedId(accountId, path),
    conversationId: w.conversation || w.messageId || remoteId,
    subject: typeof w.subject === 'string' ? w.subject : '',
    from: address(w.from),
    to: (w.to ?? []).map(address),
    cc: (w.cc ?? []).map(address),
    receivedAt: typeof w.date === 'string' ? w.date : '',
    preview: typeof w.preview === 'string' ? w.preview : '',
    isRead: w.seen === true,
    isFlagged: w.flagged === true,
    hasAttachments: w.hasAttachments === true,
  };
  if (w.messageId) message.internetMessageId = w.messageId;
  if (typeof w.size === 'number' && w.size > 0) message.sizeBytes = w.size;
  if (typeof w.received === 'string' && w.received !== '') message.internalDate = w.received;
  const keywords = Array.isArray(w.keywords) ? w.keywords.filter((k): k is string => typeof k === 'string' && k !== '') : [];
  if (keywords.length > 0) message.keywords = keywords;
  // A reply or forward mark set on the server (by this program on another
  // device, or by another one); its time is unknown. A newer local mark wins.
  if (w.forwarded === true) message.lastVerb = 'forward';
  else if (w.answered === true) message.lastVerb = 'reply';
  if (typeof w.bulk === 'object' && w.bulk !== null && !Array.isArray(w.bulk)) {
    const bulk = w.bulk as Record<string, unknown>;
    const signals = headerSignals((name) => {
      const value = bulk[name.toLowerCase()];
      return typeof value === 'string' ? value : undefined;
    });
    if (Object.keys(signals).length > 0) message.classSignals = signals;
  }
  return message;
}

/** The route body naming one message: its folder path and UID. */
export function target(message: MailMessage): { path: string; uid: number } {
  const { uid, path } = parseImapRemoteId(message.remoteId);
  return { path, uid };
}

export async function getBody(ctx: ImapContext, message: MailMessage): Promise<MailBody> {
  const answer = await ctx.request<Record<string, unknown>>('body', target(message));
  const { listUnsubscribe, listUnsubscribePost, authResults, replyTo, references, ...rest } = answer ?? {};
  const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
  const body = { messageId: message.id, ...rest } as MailBody;
  const unsubscribe = unsubscribeInfo(text(listUnsubscribe), text(listUnsubscribePost));
  if (unsubscribe) body.unsubscribe = unsubscribe;
  const headers: Record<string, string | undefined> = {
    'Authentication-Results': text(authResults),
    'Reply-To': text(replyTo),
  };
  Object.assign(body, summarizeAuthResults((name) => headers[name]));
  const refs = text(references);
  if (refs) body.references = refs.slice(0, 4000);
  return body;
}

export async function listAttachments(ctx: ImapContext, message: MailMessage): Promise<AttachmentInfo[]> {
  const answer = await ctx.request<AttachmentInfo[]>('attachments', target(message));
  return Array.isArray(answer) ? answer : [];
}

export async function getAttachment(ctx: ImapContext, message: MailMessage, info: AttachmentInfo): Promise<Uint8Array> {
  const answer = await ctx.request<{ contentBase64: string }>('attachment', { ...target(message), part: info.id });
  return base64ToBytes(answer.contentBase64);
}

export async function getRawMessage(ctx: ImapContext, message: MailMessage): Promise<Uint8Array> {
  const answer = await ctx.request<{ contentBase64: string }>('raw', target(message));
  return base64ToBytes(answer.contentBase64);
}

/** The flags and date of an appended message. */
export interface AppendOptions {
  seen?: boolean;
  flagged?: boolean;
  answered?: boolean;
  draft?: boolean;
  keywords?: string[];
  date?: string;
}

export async function appendRaw(ctx: ImapContext, folder: MailFolder, bytes: Uint8Array, options: AppendOptions): Promise<void> {
  const flags = (['seen', 'flagged', 'answered', 'draft'] as const).filter((name) => options[name] === true);
  const body: Record<string, unknown> = {
    path: folder.remoteId,
    contentBase64: bytesToBase64(bytes),
    flags,
    keywords: options.keywords ?? [],
    // A repeat after a lost answer (importers, the archive) never stores a second copy.
    ifMissing: true,
  };
  if (options.date) body.date = options.date;
  try {
    await ctx.request('append', body);
  } catch (err) {
    if (isUnknownRoute(err)) throw new UnsupportedError('append');
    throw err;
  }
}

/** Every Message-ID of the folder, page by page in UID order. */
export async function listMessageIds(ctx: ImapContext, folder: MailFolder): Promise<string[]> {
  const ids: string[] = [];
  let after = 0;
  for (let page = 0; page < 10_000; page++) {
    const answer = await ctx.request<{ ids?: unknown[]; next?: unknown }>('msgids', { path: folder.remoteId, after });
    for (const id of answer?.ids ?? []) if (typeof id === 'string') ids.push(id);
    if (typeof answer?.next !== 'number' || answer.next <= after) break;
    after = answer.next;
  }
  return ids;
}
