/**
 * Reading the Gmail API's message resources: the payload tree of a full
 * message (body text, attachments), header lookup, URL-safe base64, and the
 * mapping of a metadata message onto a stored message row. Kept apart from
 * the connector so that the request logic there stays readable.
 */
import { scopedId } from '../../core/errors.ts';
import { gmailSignals, headerSignals, mergeClassSignals } from '../../store/classSignals.ts';
import type { AttachmentInfo, MailFolder, MailMessage } from '../../store/types.ts';
import { decodeHtmlEntities, parseAddressList } from '../mime/mime.ts';

export interface GmailHeader {
  name: string;
  value: string;
}

export interface GmailPart {
  partId?: string;
  mimeType?: string;
  filename?: string;
  headers?: GmailHeader[];
  body?: { size?: number; data?: string; attachmentId?: string };
  parts?: GmailPart[];
}

export interface GmailMessage {
  id: string;
  threadId?: string;
  labelIds?: string[];
  snippet?: string;
  historyId?: string;
  internalDate?: string;
  payload?: GmailPart;
  raw?: string;
}

/** The value of the part's first header called `name` (any case). */
export function gmailHeader(part: GmailPart | undefined, name: string): string | undefined {
  const wanted = name.toLowerCase();
  return part?.headers?.find((header) => header.name.toLowerCase() === wanted)?.value;
}

/** Bytes of URL-safe (or standard) base64, padding optional. */
export function urlBase64ToBytes(text: string): Uint8Array {
  const standard = text.replace(/-/g, '+').replace(/_/g, '/').replace(/\s+/g, '');
  const binary = atob(standard + '='.repeat((4 - (standard.length % 4)) % 4));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function walk(part: GmailPart | undefined, visit: (part: GmailPart) => void): void {
  if (!part) return;
  visit(part);
  for (const child of part.parts ?? []) walk(child, visit);
}

/**
 * The text of a body part. The API hands out the part's bytes as they were
 * sent, without converting the charset, so a part declaring ISO-8859-1 or
 * windows-1252 is decoded as such; an unknown charset falls back to UTF-8.
 */
function partText(part: GmailPart): string {
  const charset = /charset\s*=\s*"?([^";\s]+)/i.exec(gmailHeader(part, 'Content-Type') ?? '')?.[1];
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(charset ?? 'utf-8');
  } catch {
    decoder = new TextDecoder('utf-8');
  }
  return decoder.decode(urlBase64ToBytes(part.body?.data ?? ''));
}

/** HTML wins over text; parts with a file name are attachments, not the body. */
export function bodyOfPayload(payload: GmailPart | undefined): { contentType: 'html' | 'text'; content: string } {
  let html: string | undefined;
  let text: string | undefined;
  walk(payload, (part) => {
    if (part.filename || !part.body?.data) return;
    const type = (part.mimeType ?? '').toLowerCase();
    if (type === 'text/html' && html === undefined) html = partText(part);
    else if (type === 'text/plain' && text === undefined) text = partText(part);
  });
  return html !== undefined ? { contentType: 'html', content: html } : { contentType: 'text', content: text ?? '' };
}

/** Files and inline images (parts with an attachment id and a name or an image Content-ID). */
export function attachmentsOfPayload(payload: GmailPart | undefined): AttachmentInfo[] {
  const found: AttachmentInfo[] = [];
  walk(payload, (part) => {
    const attachmentId = part.body?.attachmentId;
    if (!attachmentId) return;
    const rawCid = gmailHeader(part, 'Content-ID');
    const contentId = rawCid?.replace(/[<>\s]/g, '');
    const type = part.mimeType || 'application/octet-stream';
    if (!part.filename && !(contentId && /^image\//i.test(type))) return;
    const disposition = gmailHeader(part, 'Content-Disposition') ?? '';
    const entry: AttachmentInfo = {
      id: attachmentId,
      name: part.filename || contentId!.split('@')[0]!,
      contentType: type,
      size: part.body?.size ?? 0,
      isInline: !!contentId && (/^\s*inline/i.test(disposition) || !part.filename),
    };
    if (contentId) entry.contentId = contentId;
    found.push(entry);
  });
  return found;
}

/** A metadata message as the row of `folder`. */
export function mapGmailMessage(m: GmailMessage, folder: Pick<MailFolder, 'id' | 'accountId'>): MailMessage {
  const header = (name: string): string | undefined => gmailHeader(m.payload, name);
  const labels = m.labelIds ?? [];
  const subject = (header('Subject') ?? '').trim();
  const from = parseAddressList(header('From') ?? '')[0] ?? { name: '', address: '' };
  const received = Number(m.internalDate);
  const message: MailMessage = {
    id: scopedId(folder.accountId, m.id),
    accountId: folder.accountId,
    remoteId: m.id,
    folderId: folder.id,
    conversationId: m.threadId ?? m.id,
    subject: subject === '' ? '(kein Betreff)' : subject,
    from,
    to: parseAddressList(header('To') ?? ''),
    cc: parseAddressList(header('Cc') ?? ''),
    receivedAt: new Date(Number.isFinite(received) ? received : 0).toISOString(),
    preview: decodeHtmlEntities(m.snippet ?? ''),
    isRead: !labels.includes('UNREAD'),
    isFlagged: labels.includes('STARRED'),
    hasAttachments: (m.payload?.mimeType ?? '').toLowerCase() === 'multipart/mixed',
  };
  const messageId = header('Message-ID');
  if (messageId) message.internetMessageId = messageId.trim();
  const signals = mergeClassSignals(gmailSignals(labels), headerSignals(header));
  if (signals && Object.keys(signals).length > 0) message.classSignals = signals;
  return message;
}
