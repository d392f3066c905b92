/**
 * Pure helpers for attachments: the kind of an attachment, the size of
 * attachments held as base64, and the check whether a mail text announces an
 * attachment. No state, no storage, no native command. What any file shows
 * (extension, content type, size text) is files/fileInfo.ts; base64 is
 * core/base64.ts.
 */

import { fileExtension } from '../files/fileInfo.ts';

/** What the helpers read of an attachment; every field is optional. */
export interface AttachmentLike {
  name?: string | null;
  contentType?: string | null;
  contentBase64?: string | null;
}

export type AttachmentKind = 'invoice' | 'pdf' | 'image' | 'odf' | 'office' | 'archive' | 'other';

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
