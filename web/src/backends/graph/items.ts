/**
 * Reading messages of a Graph mailbox: bodies with the header fields the
 * reader shows, attachment lists, the bytes of attachments and whole
 * messages, the inline images a body names (inline attachments first, the
 * others only for content ids still missing; at most 20 images of 5 MB),
 * the categories of a message and of the mailbox, the last verbs of the
 * inbox, and the extended properties (reply presence, team notes) that
 * shared mailboxes keep on a message.
 */
import { markText, withText } from '../../core/errors.ts';
import type { CategoryDefinition, InlineImage, MessageVerb } from '../../store/connector.ts';
import { headerSignals } from '../../store/classSignals.ts';
import { imageContentType, normalizeContentId } from '../../store/inlineImages.ts';
import type { AttachmentInfo, MailBody, MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import { urlBase64ToBytes } from '../gmail/helpers.ts';
import { bodyHeaderFields, findHeader } from '../imap/helpers.ts';
import { runPool } from '../mime/mime.ts';
import { PROP, expandProperties, graphCategoryColor, propertyValue, verbOf, type GraphMessage, type GraphProperty } from './mapping.ts';
import { enc, graphGet, providerError, type GraphContext } from './request.ts';

export const TEXT_NOT_A_FILE = markText('Dieser Anhang ist keine Datei (z. B. eine eingebettete Mail) und kann noch nicht geöffnet werden');

const INLINE_LIMIT = 20;
const INLINE_BYTES = 5 * 1024 * 1024;

export async function getBody(ctx: GraphContext, message: MailMessage): Promise<MailBody> {
  const answer = await graphGet<{ body?: { contentType?: string; content?: string }; internetMessageHeaders?: { name: string; value: string }[] }>(
    ctx,
    'messages/' + enc(message.remoteId) + '?$select=body,internetMessageHeaders',
  );
  const headers = answer?.internetMessageHeaders ?? [];
  const lookup = (name: string): string | undefined => findHeader(headers, name);
  const body: MailBody = {
    messageId: message.id,
    contentType: (answer?.body?.contentType ?? '').toLowerCase() === 'html' ? 'html' : 'text',
    content: answer?.body?.content ?? '',
  };
  const signals = headerSignals(lookup);
  if (Object.keys(signals).length > 0) (body as MailBody & { classSignals?: unknown }).classSignals = signals;
  Object.assign(body, bodyHeaderFields(lookup));
  return body;
}

export async function listAttachments(ctx: GraphContext, message: MailMessage): Promise<AttachmentInfo[]> {
  const answer = await graphGet<{ value?: { id: string; name?: string; contentType?: string; size?: number; isInline?: boolean }[] }>(
    ctx,
    'messages/' + enc(message.remoteId) + '/attachments?$select=id,name,contentType,size,isInline',
  );
  return (answer?.value ?? []).map((a) => ({
    id: a.id,
    name: a.name || 'Anhang',
    contentType: a.contentType || 'application/octet-stream',
    size: a.size ?? 0,
    isInline: a.isInline ?? false,
  }));
}

export async function getAttachment(ctx: GraphContext, message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
  const answer = await graphGet<{ contentBytes?: string }>(ctx, 'messages/' + enc(message.remoteId) + '/attachments/' + enc(attachment.id));
  if (!answer?.contentBytes) throw withText(new Error(TEXT_NOT_A_FILE), TEXT_NOT_A_FILE);
  return urlBase64ToBytes(answer.contentBytes);
}

export async function getInlineImages(ctx: GraphContext, message: MailMessage, contentIds: string[]): Promise<InlineImage[]> {
  if (contentIds.length === 0) return [];
  const wanted = new Set(contentIds.map(normalizeContentId));
  const candidates = (await listAttachments(ctx, message)).filter(
    (a) => a.size <= INLINE_BYTES && (/^image\//i.test(a.contentType) || /\.(png|jpe?g|gif|webp|bmp)$/i.test(a.name)),
  );
  const found: InlineImage[] = [];
  const fetchSome = async (list: AttachmentInfo[]): Promise<void> => {
    for (let i = 0; i < list.length && found.length < INLINE_LIMIT; i += 4) {
      const slice = list.slice(i, i + 4);
      const got = await runPool(slice, 4, async (a) => {
        try {
          const answer = await graphGet<{ contentId?: string; contentBytes?: string; contentType?: string; name?: string }>(
            ctx,
            'messages/' + enc(message.remoteId) + '/attachments/' + enc(a.id),
          );
          if (!answer?.contentId || !answer.contentBytes) return null;
          return {
            contentId: answer.contentId,
            contentType: imageContentType(answer.contentType ?? a.contentType, answer.name ?? a.name),
            bytes: urlBase64ToBytes(answer.contentBytes),
          };
        } catch {
          return null;
        }
      });
      for (const image of got) if (image && found.length < INLINE_LIMIT) found.push(image);
    }
  };
  await fetchSome(candidates.filter((a) => a.isInline));
  const have = new Set(found.map((f) => normalizeContentId(f.contentId)));
  if ([...wanted].some((id) => !have.has(id))) await fetchSome(candidates.filter((a) => !a.isInline));
  return found;
}

export async function getRawMessage(ctx: GraphContext, message: MailMessage): Promise<Uint8Array | undefined> {
  const answer = await ctx.raw('GET', 'messages/' + enc(message.remoteId) + '/$value');
  if (!answer.ok) throw providerError(answer.status, '', false);
  return new Uint8Array(await answer.arrayBuffer());
}

export async function getCategories(ctx: GraphContext, message: MailMessage): Promise<string[]> {
  return (await graphGet<GraphMessage>(ctx, 'messages/' + enc(message.remoteId) + '?$select=categories'))?.categories ?? [];
}

export async function listCategories(ctx: GraphContext): Promise<CategoryDefinition[]> {
  const answer = await graphGet<{ value?: { displayName?: string; color?: string }[] }>(ctx, 'outlook/masterCategories');
  return (answer?.value ?? []).map((c) => ({ name: c.displayName ?? '', color: graphCategoryColor(c.color) }));
}

/** The last verb of each of the inbox's 50 newest messages that has one. */
export async function listVerbs(ctx: GraphContext, inbox: MailFolder): Promise<MessageVerb[]> {
  const answer = await graphGet<{ value?: GraphMessage[] }>(
    ctx,
    'mailFolders/' + enc(inbox.remoteId) + '/messages?$top=50&$orderby=' + enc('receivedDateTime desc') + '&$select=id&' +
      expandProperties([PROP.lastVerb, PROP.lastVerbTime]),
  );
  const verbs: MessageVerb[] = [];
  for (const m of answer?.value ?? []) {
    const verb = verbOf(propertyValue(m.singleValueExtendedProperties, PROP.lastVerb));
    const at = Date.parse(propertyValue(m.singleValueExtendedProperties, PROP.lastVerbTime) ?? '');
    if (verb && Number.isFinite(at)) verbs.push({ remoteId: m.id, verb, at: new Date(at).toISOString() });
  }
  return verbs;
}

async function readProperties(ctx: GraphContext, message: MailMessage, ids: readonly string[]): Promise<GraphProperty[]> {
  const answer = await graphGet<GraphMessage>(ctx, 'messages/' + enc(message.remoteId) + '?$select=id&' + expandProperties(ids));
  return answer?.singleValueExtendedProperties ?? [];
}

export async function readProperty(ctx: GraphContext, message: MailMessage, ids: readonly string[], id: string): Promise<string | undefined> {
  return propertyValue(await readProperties(ctx, message, ids), id);
}

export async function replyPresence(ctx: GraphContext, message: MailMessage): Promise<{ raw: string | null; lastVerb?: { verb: MailVerb; at: string } }> {
  const list = await readProperties(ctx, message, [PROP.replying, PROP.lastVerb, PROP.lastVerbTime]);
  const result: { raw: string | null; lastVerb?: { verb: MailVerb; at: string } } = { raw: propertyValue(list, PROP.replying) ?? null };
  const verb = verbOf(propertyValue(list, PROP.lastVerb));
  const at = Date.parse(propertyValue(list, PROP.lastVerbTime) ?? '');
  if (verb && Number.isFinite(at)) result.lastVerb = { verb, at: new Date(at).toISOString() };
  return result;
}
