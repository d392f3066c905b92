/**
 * Pure helpers for attachments and other file contents, shared by the views and
 * back-ends: base64 conversion, size texts, the kind of an attachment, a content
 * type from a file name, the size of attachments held as base64, and the check
 * whether a mail text announces an attachment. No state, no storage, no native
 * command.
 */

import { bytesToBase64 } from '../core/base64.ts';

/** What the helpers read of an attachment; every field is optional. */
export interface AttachmentLike {
  name?: string | null;
  contentType?: string | null;
  contentBase64?: string | null;
}

export type AttachmentKind = 'invoice' | 'pdf' | 'image' | 'odf' | 'office' | 'archive' | 'other';

export { bytesToBase64 };

/**
 * Decodes base64 in the standard or the URL-safe alphabet, with or without
 * padding, with line breaks and other white space. Text that is still not
 * base64 fails with the platform decoder's error.
 */
export function base64ToBytes(text: string): Uint8Array {
  let clean = text.replace(/-/g, '+').replace(/_/g, '/').replace(/\s+/g, '');
  while (clean.length % 4 !== 0) clean += '=';
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** "1023 B", "2 KB", "1,5 MB" (the megabytes in the given or the page's locale). */
export function formatSize(n: number, locale?: string): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  const mb = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(n / 1048576);
  return `${mb} MB`;
}

/** The lower-cased text after the last dot; the whole name without a dot. */
export function fileExtension(name: string): string {
  const parts = name.toLowerCase().split('.');
  return parts[parts.length - 1];
}

/** An XRechnung, ZUGFeRD or Factur-X file, by a stem standing alone in the name. */
export function isEInvoiceName(attachment: AttachmentLike): boolean {
  return /(?<![a-z])(?:xrechnung|zugferd|factur-x)(?![a-z])/.test((attachment.name ?? '').toLowerCase());
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic']);
const ODF_EXTENSIONS = new Set(['odt', 'ods', 'odp', 'odg', 'odf']);
const OFFICE_EXTENSIONS = new Set(['doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'rtf', 'csv']);
const ARCHIVE_EXTENSIONS = new Set(['zip', '7z', 'rar', 'gz']);

/** The kind used by the attachment filters; the first matching rule wins. */
export function attachmentKind(attachment: AttachmentLike): AttachmentKind {
  const e = fileExtension(attachment.name ?? '');
  const t = (attachment.contentType ?? '').toLowerCase();
  if (isEInvoiceName(attachment)) return 'invoice';
  if (e === 'pdf' || t === 'application/pdf') return 'pdf';
  if (t.startsWith('image/') || IMAGE_EXTENSIONS.has(e)) return 'image';
  if (ODF_EXTENSIONS.has(e) || t.includes('opendocument')) return 'odf';
  if (OFFICE_EXTENSIONS.has(e)) return 'office';
  if (ARCHIVE_EXTENSIONS.has(e)) return 'archive';
  return 'other';
}

export const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  weba: 'audio/webm',
  webm: 'audio/webm',
  txt: 'text/plain',
  csv: 'text/csv',
  xml: 'application/xml',
  zip: 'application/zip',
  odt: 'application/vnd.oasis.opendocument.text',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
  odp: 'application/vnd.oasis.opendocument.presentation',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  doc: 'application/msword',
  xls: 'application/vnd.ms-excel',
};

/** The content type for a file name; "application/octet-stream" when unknown. */
export function mimeFromName(name: string): string {
  const e = fileExtension(name);
  return Object.prototype.hasOwnProperty.call(MIME_BY_EXTENSION, e) ? MIME_BY_EXTENSION[e] : 'application/octet-stream';
}

/**
 * Bytes of attachments held as base64: 3/4 of each text's length, rounded down.
 * Padding is not subtracted, so this may exceed the real size by 2 bytes each.
 */
export function base64Size(attachments?: readonly AttachmentLike[] | null): number {
  let total = 0;
  for (const a of attachments ?? []) total += Math.floor(((a.contentBase64 ?? '').length * 3) / 4);
  return total;
}

/** Word starts that announce an attachment, in many languages and scripts. */
const ATTACHMENT_STEMS = [
  'anhang', 'anbei', 'angehängt', 'attach', 'enclos', 'ci-joint', 'pièce jointe', 'pièces jointes', 'adjunt',
  'allegat', 'anex', 'bijlage', 'bijgevoegd', 'vedhæft', 'vedlagt', 'vedlegg', 'bifoga', 'bilaga', 'viðhengi',
  'meðfylgjandi', 'liite', 'liitteenä', 'lisa(?:tud|s)', 'pielikum', 'pried', 'priloz', 'prilog', 'příloh',
  'přilož', 'príloh', 'prilož', 'priponk', 'priložen', 'załącz', 'mellékel', 'csatol', 'bashkëngjit', 'ceangal',
  'mehmuż', 'ekte', 'ekli', 'приложен', 'прикач', 'прилож', 'додат', 'вкладен', 'επισυν', 'συνημμ',
];

/**
 * True when the text mentions an attachment: a stem at the start of a word, in
 * any letter case. The text is lower-cased with the full Unicode rules first
 * (the Turkish "EKLİ" has no simple case folding to "ekli").
 */
export function mentionsAttachment(text: string): boolean {
  const pattern = new RegExp(`(?<!\\p{L})(?:${ATTACHMENT_STEMS.join('|')})`, 'iu');
  return pattern.test(text.toLowerCase());
}
