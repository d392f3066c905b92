/**
 * Inline images: the pictures an HTML body references with "cid:" links.
 * They come either from the back-end's own `getInlineImages` or from the
 * message's attachments matched by content id (or, for senders that leave
 * the id out, by file name). Count and size are capped so that a crafted
 * mail cannot make the reader fetch or hold unbounded data.
 */
import type { InlineImage, MailConnector } from './connector.ts';
import type { AttachmentInfo, MailMessage } from './types.ts';

export const MAX_INLINE_IMAGES = 20;
export const MAX_INLINE_IMAGE_BYTES = 5 * 1024 * 1024;

/** Trimmed, without "cid:" and angle brackets, percent-decoded where possible, lower-cased. */
export function normalizeContentId(id: string): string {
  let text = String(id ?? '').trim().replace(/^cid:/i, '');
  if (text.startsWith('<')) text = text.slice(1);
  if (text.endsWith('>')) text = text.slice(0, -1);
  text = text.trim();
  try {
    text = decodeURIComponent(text);
  } catch {
    // an undecodable escape stays as written
  }
  return text.toLowerCase();
}

const ENTITIES: Record<string, string> = { '&amp;': '&', '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>' };

function decodeEntities(text: string): string {
  return text.replace(/&(?:amp|quot|#39|lt|gt);/g, (entity) => ENTITIES[entity]!);
}

const REFERENCE = /(?<![\w-])(?:src|background)\s*=\s*(?:"\s*(cid:[^"]*)"|'\s*(cid:[^']*)'|(cid:[^\s>"']+))/gi;

/** The content ids an HTML body refers to, each once, in order of appearance. */
export function cidReferences(html: string): string[] {
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const match of String(html).matchAll(REFERENCE)) {
    const id = normalizeContentId(decodeEntities(match[1] ?? match[2] ?? match[3] ?? ''));
    if (id && !seen.has(id)) {
      seen.add(id);
      ids.push(id);
    }
  }
  return ids;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

function mayServe(attachment: AttachmentInfo): boolean {
  if (attachment.size > MAX_INLINE_IMAGE_BYTES) return false;
  const type = (attachment.contentType ?? '').toLowerCase();
  return type.startsWith('image/') || type === 'application/octet-stream' || IMAGE_NAME.test(attachment.name ?? '');
}

/** Content id -> the attachment that serves it. */
export function matchCidAttachments(
  attachments: readonly AttachmentInfo[],
  contentIds: readonly string[],
): Map<string, AttachmentInfo> {
  const found = new Map<string, AttachmentInfo>();
  const taken = new Set<AttachmentInfo>();
  for (const raw of contentIds) {
    if (found.size >= MAX_INLINE_IMAGES) break;
    const id = normalizeContentId(raw);
    if (!id || found.has(id)) continue;
    let match = attachments.find((a) => a.contentId && normalizeContentId(a.contentId) === id);
    if (!match) {
      const name = id.split('@')[0]!;
      match = attachments.find((a) => !a.contentId && !taken.has(a) && (a.name ?? '').toLowerCase() === name);
    }
    if (match && mayServe(match) && !taken.has(match)) {
      taken.add(match);
      found.set(id, match);
    }
  }
  if (found.size === 0 && contentIds.length === 1) {
    const candidates = attachments.filter((a) => a.isInline && !a.contentId && mayServe(a));
    const id = normalizeContentId(contentIds[0]!);
    if (candidates.length === 1 && id) found.set(id, candidates[0]!);
  }
  return found;
}

/** The image type for a part: its own image type, else one from the file name. */
export function imageContentType(contentType: string | undefined, name: string | undefined): string {
  const type = (contentType ?? '').toLowerCase().split(';')[0]!.trim();
  if (type.startsWith('image/')) return type;
  const extension = /\.([a-z0-9]+)$/i.exec(name ?? '')?.[1]?.toLowerCase();
  switch (extension) {
    case 'svg':
      return 'image/svg+xml';
    case 'jpg':
    case 'jpeg':
      return 'image/jpeg';
    case 'png':
    case 'gif':
    case 'webp':
    case 'bmp':
      return 'image/' + extension;
    default:
      return 'image/png';
  }
}

function askedIds(contentIds: readonly string[]): string[] {
  const ids: string[] = [];
  for (const raw of contentIds) {
    const id = normalizeContentId(raw);
    if (id && !ids.includes(id)) ids.push(id);
    if (ids.length >= MAX_INLINE_IMAGES) break;
  }
  return ids;
}

export async function loadInlineImages(
  connector: Pick<MailConnector, 'getInlineImages' | 'listAttachments' | 'getAttachment'>,
  message: MailMessage,
  contentIds: readonly string[],
): Promise<InlineImage[]> {
  const ids = askedIds(contentIds);
  if (ids.length === 0) return [];
  if (connector.getInlineImages) {
    const answers = await connector.getInlineImages(message, ids);
    const asked = new Set(ids);
    const result: InlineImage[] = [];
    for (const image of answers) {
      const id = normalizeContentId(image.contentId);
      if (!asked.has(id) || image.bytes.byteLength > MAX_INLINE_IMAGE_BYTES) continue;
      result.push({ ...image, contentId: id });
      if (result.length >= MAX_INLINE_IMAGES) break;
    }
    return result;
  }
  const matched = matchCidAttachments(await connector.listAttachments(message), ids);
  const loaded = await Promise.all(
    [...matched].map(async ([id, attachment]): Promise<InlineImage | null> => {
      try {
        const bytes = await connector.getAttachment(message, attachment);
        if (bytes.byteLength > MAX_INLINE_IMAGE_BYTES) return null;
        return { contentId: id, contentType: imageContentType(attachment.contentType, attachment.name), bytes };
      } catch {
        return null;
      }
    }),
  );
  const byId = new Map(loaded.filter((image): image is InlineImage => image !== null).map((i) => [i.contentId, i]));
  return ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
}
