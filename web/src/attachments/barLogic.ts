/**
 * The decisions of the reader's attachment bar without React: which
 * attachments a card shows (signature parts and the pictures the body shows
 * itself are hidden), how a long name is shortened on a card, which images
 * get a thumbnail, the ZIP file's name, and the lines of the hand-off to
 * accounting (whether a mail looks like an invoice is the mail drops' model,
 * compose/model/mailDrops.ts). Kept pure so the rules can be tested as
 * tables.
 */
import { stripReplyPrefixes } from '../core/errors.ts';
import type { AttachmentInfo } from '../store/types.ts';
import { isSmimeContainer } from '../smime/hints.ts';

export const CARD_NAME_LENGTH = 34;
export const THUMBNAIL_COUNT = 6;
export const THUMBNAIL_MAX_BYTES = 2_000_000;
const THUMBNAIL_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

/** A name of at most 34 characters: start and end kept around "…", a short extension intact. */
export function shortenName(name: string, max = CARD_NAME_LENGTH): string {
  const chars = Array.from(name);
  if (chars.length <= max) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 && name.length - dot - 1 <= 6 ? Array.from(name.slice(dot)) : [];
  const stem = chars.slice(0, chars.length - extension.length);
  const room = max - extension.length - 1;
  const head = Math.ceil(room * 0.6);
  const tail = room - head;
  return stem.slice(0, head).join('') + '…' + (tail > 0 ? stem.slice(stem.length - tail).join('') : '') + extension.join('');
}

function cid(value: string | undefined): string {
  return (value ?? '').trim().replace(/^<|>$/g, '').toLowerCase();
}

/** Whether the body shows the attachment itself (a picture of the signature, say). */
export function isEmbedded(attachment: AttachmentInfo, inlineCids: readonly string[] | undefined): boolean {
  const shown = new Set((inlineCids ?? []).map(cid));
  if (attachment.contentId && shown.has(cid(attachment.contentId))) return true;
  return attachment.isInline && (!attachment.contentId || shown.size === 0);
}

export interface BarLists {
  /** The cards shown now. */
  shown: AttachmentInfo[];
  /** How many embedded pictures the toggle can add. */
  embedded: number;
}

export function barLists(
  list: readonly AttachmentInfo[],
  options: { hideSmime?: boolean; inlineCids?: readonly string[]; showEmbedded?: boolean },
): BarLists {
  const candidates = options.hideSmime ? list.filter((a) => !isSmimeContainer(a)) : [...list];
  const embedded = candidates.filter((a) => isEmbedded(a, options.inlineCids));
  const shown = options.showEmbedded ? candidates : candidates.filter((a) => !isEmbedded(a, options.inlineCids));
  return { shown, embedded: embedded.length };
}

/** The first six small images of a thumbnail type. */
export function thumbnailCandidates(list: readonly AttachmentInfo[]): AttachmentInfo[] {
  return list
    .filter((a) => THUMBNAIL_TYPES.has(a.contentType.split(';')[0]!.trim().toLowerCase()) && a.size >= 1 && a.size <= THUMBNAIL_MAX_BYTES)
    .slice(0, THUMBNAIL_COUNT);
}

/** "{subject} – Anhänge.zip" with a subject that is safe as a file name. */
export function zipFileName(subject: string): string {
  // eslint-disable-next-line no-control-regex
  let base = stripReplyPrefixes(subject ?? '').replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').replace(/\s+/g, ' ').trim();
  if (base === '' || /^[._ ]+$/.test(base)) base = 'Anhänge';
  base = Array.from(base).slice(0, 80).join('').trim();
  return `${base} – Anhänge.zip`;
}

export interface HandOffLine<D> {
  /** The status text with its variables. */
  status: { text: string; vars: Record<string, string> };
  /** One button per drop until the mail was sent in this view. */
  buttons: { drop: D; text: string }[];
}

/**
 * The invoice hand-off line: what was sent in this view wins over what the
 * DATEV ledger knows; a DATEV drop that already got the mail offers to send
 * it again (its sender asks before a second receipt goes out).
 */
export function invoiceHandOff<D extends { name: string }>(
  drops: readonly D[],
  sentTo: string | null,
  datevSentAt: string | undefined,
  isDatev: (drop: D) => boolean,
  formatDate: (iso: string) => string,
): HandOffLine<D> {
  const status: HandOffLine<D>['status'] = sentTo
    ? { text: 'An {name} gesendet', vars: { name: sentTo } }
    : datevSentAt
      ? { text: 'Am {date} an DATEV gesendet', vars: { date: formatDate(datevSentAt) } }
      : { text: 'Rechnung erkannt', vars: {} };
  const buttons = sentTo ? [] : drops.map((drop) => ({ drop, text: datevSentAt && isDatev(drop) ? 'Erneut an {name} …' : 'An {name} senden' }));
  return { status, buttons };
}
