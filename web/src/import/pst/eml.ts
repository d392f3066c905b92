/**
 * One message of a PST file written as an RFC 822 message, so the archive
 * stores and reads it like any imported .eml. Stored transport headers are
 * kept when they name a sender (cleaned of MIME lines, which the new body
 * replaces); otherwise the headers are made from the message's fields.
 * Every part is base64 in lines of 76, the text always UTF-8. Everything
 * that comes from the file and ends up in a header is cleaned first: line
 * breaks become blanks, non-ASCII text becomes one encoded word, names that
 * need it are quoted, and addresses, content types and ids that would break
 * the line are dropped, so no field of a file can add a header line.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { encodeHeaderWord } from '../../backends/mime/mime.ts';
import type { PstAttachment, PstMessage, PstRecipient } from './reader.ts';
import { PST_BCC, PST_CC, PST_TO } from './reader.ts';

const CRLF = '\r\n';
const BASE64_LINE = 76;
/** Messages attached to messages attached to …: deeper ones are left out. */
const MAX_NESTING = 8;
const BOUNDARY_CHARS = 16;
const EARLIEST = Date.UTC(1971, 0, 1);
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const BREAKS = /\r\n|[\r\n]/g;
const CONTENT_TYPE = /^[A-Za-z0-9!#$&^_.+-]+\/[A-Za-z0-9!#$&^_.+-]+$/;
/** A stored header line: a name of printable characters without a colon, a colon, the value. */
const HEADER_LINE = /^[\x21-\x39\x3b-\x7e]+:/;
const ASCII = /^[\x20-\x7e]*$/;
/** Characters that make a display name a quoted string. */
const NAME_SPECIALS = /["(),:;<>@[\\\]]/;
/** Characters Windows does not allow in file names. */
const WINDOWS_RESERVED = /[<>:"/\\|?*\u0000-\u001f]/g;

/** Header encoding: line breaks become blanks, other controls go, non-ASCII becomes one encoded word. */
export function encodeHeaderText(text: string): string {
  return encodeHeaderWord(text.replace(BREAKS, ' ').replace(CONTROL, ''));
}

function validTime(date: Date | null): Date | null {
  return date && Number.isFinite(date.getTime()) && date.getTime() > EARLIEST ? date : null;
}

function dateText(date: Date): string {
  return date.toUTCString().replace('GMT', '+0000');
}

/** An address fit for angle brackets, or '' when it is none. */
function cleanAddress(value: string): string {
  const address = value.replace(CONTROL, '').trim();
  return /[\s<>",;]/.test(address) ? '' : address;
}

function formatAddress(name: string, rawAddress: string): string {
  const address = cleanAddress(rawAddress);
  const shown = name.replace(BREAKS, ' ').replace(CONTROL, '').trim();
  const encodedName = (): string =>
    ASCII.test(shown) && NAME_SPECIALS.test(shown) ? '"' + shown.replace(/"/g, "'").replace(/\\/g, '\\\\') + '"' : encodeHeaderText(shown);
  if (address && shown && shown !== address) return encodedName() + ' <' + address + '>';
  if (address) return '<' + address + '>';
  return shown ? encodedName() : 'Unbekannt';
}

function senderAddress(message: PstMessage): string {
  const smtp = message.senderSmtpAddress;
  if (smtp.includes('@')) return smtp;
  const address = message.senderEmailAddress;
  return message.senderAddrType.toUpperCase() === 'SMTP' || address.includes('@') ? address : '';
}

function recipientAddress(recipient: PstRecipient): string {
  if (recipient.smtpAddress) return recipient.smtpAddress;
  return recipient.emailAddress.includes('@') ? recipient.emailAddress : '';
}

function recipients(message: PstMessage): Map<number, string[]> {
  const byType = new Map<number, string[]>();
  for (let i = 0; i < message.recipientCount; i++) {
    let recipient: PstRecipient;
    try {
      recipient = message.recipient(i);
    } catch {
      continue;
    }
    const list = byType.get(recipient.type) ?? [];
    list.push(formatAddress(recipient.displayName, recipientAddress(recipient)));
    byType.set(recipient.type, list);
  }
  return byType;
}

/** Stored transport headers: unfolded, MIME lines and anything that is no header line dropped. */
function storedHeaders(text: string): string[] {
  return text
    .replace(/\r?\n[ \t]+/g, ' ')
    .split(BREAKS)
    .map((line) => line.replace(CONTROL, (c) => (c === '\t' ? c : '')))
    .filter((line) => line.trim() !== '' && HEADER_LINE.test(line) && !/^(content-[^:]*|mime-version):/i.test(line));
}

const named = (lines: readonly string[], name: string): boolean => lines.some((line) => line.toLowerCase().startsWith(name + ':'));

function cleanId(id: string): string {
  return id.replace(CONTROL, '').replace(/\s+/g, '');
}

function headerLines(message: PstMessage): string[] {
  const submitted = validTime(message.clientSubmitTime) ?? validTime(message.deliveryTime);
  const messageId = cleanId(message.internetMessageId);
  let stored = message.transportMessageHeaders ? storedHeaders(message.transportMessageHeaders) : [];
  if (submitted) stored = stored.filter((line) => !/^date:/i.test(line));
  if (named(stored, 'from')) {
    const lines = [...stored];
    if (!named(lines, 'date') && submitted) lines.push('Date: ' + dateText(submitted));
    if (!named(lines, 'message-id') && messageId) lines.push('Message-ID: ' + messageId);
    return lines;
  }
  const lines = ['From: ' + formatAddress(message.senderName, senderAddress(message))];
  const byType = recipients(message);
  const to = byType.get(PST_TO) ?? [];
  if (to.length > 0) lines.push('To: ' + to.join(', '));
  else if (message.displayTo.trim()) lines.push('To: ' + encodeHeaderText(message.displayTo.trim()));
  const cc = byType.get(PST_CC) ?? [];
  if (cc.length > 0) lines.push('Cc: ' + cc.join(', '));
  const bcc = byType.get(PST_BCC) ?? [];
  if (bcc.length > 0) lines.push('Bcc: ' + bcc.join(', '));
  lines.push('Subject: ' + encodeHeaderText(message.subject));
  const date = submitted ?? validTime(message.creationTime);
  if (date) lines.push('Date: ' + dateText(date));
  if (messageId) lines.push('Message-ID: ' + messageId);
  return lines;
}

function base64Lines(bytes: Uint8Array): string {
  const text = bytesToBase64(bytes);
  const lines: string[] = [];
  for (let i = 0; i < text.length; i += BASE64_LINE) lines.push(text.slice(i, i + BASE64_LINE));
  return lines.join(CRLF);
}

function bodyPart(message: PstMessage): { headers: string[]; content: string } {
  const html = message.bodyHtml;
  const type = html ? 'text/html; charset=utf-8' : 'text/plain; charset=utf-8';
  return {
    headers: ['Content-Type: ' + type, 'Content-Transfer-Encoding: base64'],
    content: base64Lines(new TextEncoder().encode(html || message.body || '')),
  };
}

/** A name inside a quoted header parameter. */
function partName(name: string): string {
  return encodeHeaderText(name.replace(/"/g, "'").replace(/\\/g, '_'));
}

function attachmentPart(attachment: PstAttachment, index: number, depth: number): string {
  const embedded = attachment.embeddedMessage();
  let name: string;
  let type: string;
  let bytes: Uint8Array;
  let contentId = '';
  if (embedded) {
    if (depth >= MAX_NESTING) throw new Error('nested too deep');
    name = (embedded.subject.trim() || 'Nachricht').replace(WINDOWS_RESERVED, '_') + '.eml';
    type = 'application/octet-stream';
    bytes = convert(embedded, depth + 1);
  } else {
    bytes = attachment.read();
    name = attachment.longFilename || attachment.filename || 'Anhang-' + (index + 1);
    const tag = attachment.mimeTag.trim();
    type = CONTENT_TYPE.test(tag) ? tag : 'application/octet-stream';
    contentId = cleanId(attachment.contentId).replace(/^<|>$/g, '').replace(/[<>]/g, '');
  }
  const shown = partName(name);
  const lines = [
    'Content-Type: ' + type + '; name="' + shown + '"',
    'Content-Transfer-Encoding: base64',
    'Content-Disposition: ' + (contentId ? 'inline' : 'attachment') + '; filename="' + shown + '"',
  ];
  if (contentId) lines.push('Content-ID: <' + contentId + '>');
  return lines.join(CRLF) + CRLF + CRLF + base64Lines(bytes);
}

function boundary(): string {
  let tail = '';
  while (tail.length < BOUNDARY_CHARS) tail += Math.floor(Math.random() * 36).toString(36);
  return '----=_qvl_' + tail;
}

function convert(message: PstMessage, depth: number): Uint8Array {
  const headers = headerLines(message);
  headers.push('MIME-Version: 1.0');
  const body = bodyPart(message);
  const parts: string[] = [];
  for (let i = 0; i < message.attachmentCount; i++) {
    try {
      parts.push(attachmentPart(message.attachment(i), i, depth));
    } catch {
      // An attachment that cannot be read is left out; the message still comes over.
    }
  }
  let text: string;
  if (parts.length === 0) {
    text = [...headers, ...body.headers].join(CRLF) + CRLF + CRLF + body.content + CRLF;
  } else {
    const mark = boundary();
    headers.push('Content-Type: multipart/mixed; boundary="' + mark + '"');
    const sections = [body.headers.join(CRLF) + CRLF + CRLF + body.content, ...parts];
    text = headers.join(CRLF) + CRLF + CRLF + sections.map((section) => '--' + mark + CRLF + section + CRLF).join('') + '--' + mark + '--' + CRLF;
  }
  return new TextEncoder().encode(text);
}

/** The message as the bytes of an RFC 822 message. */
export function pstMessageToEml(message: PstMessage): Uint8Array {
  return convert(message, 0);
}
