/**
 * Outgoing mail of a Graph mailbox: sending (a saved draft is updated and
 * sent; a reply, reply-all or forward of a message in this mailbox is
 * filled into the service's own reply draft of that message; anything else
 * goes through sendMail with a copy in Sent Items), drafts, deferred
 * sending by the deferred-send property, and the mailbox settings around
 * sending: automatic replies and mail tips. A reply draft that cannot be
 * filled is deleted again, and a message that vanished meanwhile is then no
 * "not found" (the outbox must keep the mail).
 */
import { NotFoundError, TransientError } from '../../core/errors.ts';
import type { AutomaticRepliesSettings, ComposedMail } from '../../store/types.ts';
import type { ReplyContext } from '../imap/helpers.ts';
import { patch } from './changes.ts';
import { draftFields, fileAttachments } from './compose.ts';
import { PROP, htmlToPlain, type GraphMessage } from './mapping.ts';
import { enc, graphGet, providerError, type GraphContext } from './request.ts';

function ownReply(ctx: GraphContext, mail: ComposedMail): ReplyContext | undefined {
  const reply = mail.replyTo as ReplyContext | undefined;
  return reply && reply.accountId === ctx.account.id && reply.messageId ? reply : undefined;
}

/** The reply, reply-all or forward draft of the replied message; undefined when not possible. */
async function replyDraft(ctx: GraphContext, reply: ReplyContext): Promise<string | undefined> {
  const verb = reply.kind === 'replyAll' ? 'createReplyAll' : reply.kind === 'forward' ? 'createForward' : 'createReply';
  try {
    const created = await ctx.request<{ id?: string }>('POST', 'messages/' + enc(reply.messageId!) + '/' + verb, '{}');
    return created?.id || undefined;
  } catch (err) {
    if (err instanceof TransientError) throw err;
    return undefined;
  }
}

async function replaceAttachments(ctx: GraphContext, draftId: string, mail: ComposedMail): Promise<void> {
  const path = 'messages/' + enc(draftId) + '/attachments';
  const present = await graphGet<{ value?: { id: string }[] }>(ctx, path + '?$select=id');
  for (const a of present?.value ?? []) await ctx.request('DELETE', path + '/' + enc(a.id));
  for (const a of fileAttachments(mail)) await ctx.request('POST', path, a);
}

/** Fills a new reply draft; on any failure the draft is deleted and the failure thrown. */
async function fillNewDraft(ctx: GraphContext, draftId: string, mail: ComposedMail, then?: () => Promise<void>): Promise<void> {
  try {
    await patch(ctx, draftId, draftFields(mail));
    await replaceAttachments(ctx, draftId, mail);
    if (then) await then();
  } catch (err) {
    await ctx.request('DELETE', 'messages/' + enc(draftId)).catch(() => undefined);
    // Inside a reply a vanished item is not "gone": the outbox must keep the mail.
    if (err instanceof NotFoundError) throw providerError(404, err.message.replace(/^.*?: /, ''), false);
    throw err;
  }
}

export async function send(ctx: GraphContext, mail: ComposedMail): Promise<void> {
  if (typeof mail.draftId === 'string' && mail.draftId !== '') {
    const id = await saveDraft(ctx, mail, mail.draftId, { attachmentsChanged: true });
    await ctx.request('POST', 'messages/' + enc(id) + '/send');
    return;
  }
  const reply = ownReply(ctx, mail);
  const draftId = reply ? await replyDraft(ctx, reply) : undefined;
  if (draftId) {
    await fillNewDraft(ctx, draftId, mail, async () => void (await ctx.request('POST', 'messages/' + enc(draftId) + '/send')));
    return;
  }
  await ctx.request('POST', 'sendMail', { message: { ...draftFields(mail), attachments: fileAttachments(mail) }, saveToSentItems: true });
}

export async function saveDraft(
  ctx: GraphContext,
  mail: ComposedMail,
  existingDraftId?: string,
  options?: { attachmentsChanged?: boolean },
): Promise<string> {
  if (existingDraftId) {
    try {
      await patch(ctx, existingDraftId, draftFields(mail));
      if (options?.attachmentsChanged !== false) await replaceAttachments(ctx, existingDraftId, mail);
      return existingDraftId;
    } catch (err) {
      if (!(err instanceof NotFoundError)) throw err;
    }
  }
  const reply = ownReply(ctx, mail);
  const draftId = reply ? await replyDraft(ctx, reply) : undefined;
  if (draftId) {
    await fillNewDraft(ctx, draftId, mail);
    return draftId;
  }
  const created = await ctx.request<{ id?: string }>('POST', 'messages', { ...draftFields(mail), attachments: fileAttachments(mail) });
  if (!created?.id) throw providerError(200, 'draft without id');
  return created.id;
}

export async function deleteDraft(ctx: GraphContext, draftId: string): Promise<void> {
  try {
    await ctx.request('POST', 'messages/' + enc(draftId) + '/permanentDelete');
  } catch (err) {
    if (!(err instanceof NotFoundError)) throw err;
  }
}

export async function sendDeferred(ctx: GraphContext, mail: ComposedMail, sendAt: string): Promise<string> {
  const created = await ctx.request<{ id?: string }>('POST', 'messages', {
    ...draftFields(mail),
    attachments: fileAttachments(mail),
    singleValueExtendedProperties: [{ id: PROP.deferredSend, value: new Date(sendAt).toISOString() }],
  });
  if (!created?.id) throw providerError(200, 'draft without id');
  await ctx.request('POST', 'messages/' + enc(created.id) + '/send');
  return created.id;
}

/** Deletes a deferred mail that has not gone yet; false when it is gone or already sent. */
export async function cancelDeferred(ctx: GraphContext, serverId: string): Promise<boolean> {
  let message: GraphMessage | undefined;
  try {
    message = await graphGet<GraphMessage>(ctx, 'messages/' + enc(serverId) + '?$select=isDraft');
  } catch (err) {
    if (err instanceof NotFoundError) return false;
    throw err;
  }
  if (!message || message.isDraft === false) return false;
  try {
    await ctx.request('POST', 'messages/' + enc(serverId) + '/permanentDelete');
  } catch (err) {
    if (err instanceof NotFoundError) return false;
    throw err;
  }
  return true;
}

export async function getAutomaticReplies(ctx: GraphContext): Promise<AutomaticRepliesSettings> {
  type Setting = { status?: string; internalReplyMessage?: string; scheduledStartDateTime?: { dateTime?: string }; scheduledEndDateTime?: { dateTime?: string } };
  const answer = await graphGet<Setting>(ctx, 'mailboxSettings/automaticRepliesSetting');
  const status = answer?.status === 'scheduled' || answer?.status === 'alwaysEnabled' ? answer.status : 'disabled';
  const instant = (value?: { dateTime?: string }): string | undefined =>
    value?.dateTime ? value.dateTime.replace(/\.\d+/, '').replace(/Z*$/, 'Z') : undefined;
  const settings: AutomaticRepliesSettings = { status, message: htmlToPlain(answer?.internalReplyMessage ?? '') };
  const start = instant(answer?.scheduledStartDateTime);
  const end = instant(answer?.scheduledEndDateTime);
  if (start) settings.start = start;
  if (end) settings.end = end;
  return settings;
}

export async function setAutomaticReplies(ctx: GraphContext, settings: AutomaticRepliesSettings): Promise<void> {
  const utc = (iso: string) => ({ dateTime: new Date(iso).toISOString().replace(/\.\d+Z$/, ''), timeZone: 'UTC' });
  const setting: Record<string, unknown> = {
    status: settings.status,
    externalAudience: 'all',
    internalReplyMessage: settings.message,
    externalReplyMessage: settings.message,
  };
  if (settings.status === 'scheduled' && settings.start && settings.end) {
    setting.scheduledStartDateTime = utc(settings.start);
    setting.scheduledEndDateTime = utc(settings.end);
  }
  await ctx.request('PATCH', 'mailboxSettings', { automaticRepliesSetting: setting });
}

/** The tip of each of at most 20 recipients that has one: an automatic reply or a full mailbox. */
export async function getMailTips(ctx: GraphContext, addresses: string[]): Promise<{ address: string; autoReply?: string; mailboxFull?: true }[]> {
  const list = [...new Set(addresses.map((a) => a.trim().toLowerCase()).filter((a) => a !== ''))].slice(0, 20);
  if (list.length === 0) return [];
  const answer = await ctx.request<{ value?: { emailAddress?: { address?: string }; automaticReplies?: { message?: string }; mailboxFull?: boolean }[] }>(
    'POST',
    'getMailTips',
    { EmailAddresses: list, MailTipsOptions: 'automaticReplies, mailboxFullStatus' },
  );
  const tips: { address: string; autoReply?: string; mailboxFull?: true }[] = [];
  for (const tip of answer?.value ?? []) {
    const entry: { address: string; autoReply?: string; mailboxFull?: true } = { address: (tip.emailAddress?.address ?? '').toLowerCase() };
    const reply = htmlToPlain(tip.automaticReplies?.message ?? '').replace(/\s+/g, ' ').trim().slice(0, 400);
    if (reply) entry.autoReply = reply;
    if (tip.mailboxFull) entry.mailboxFull = true;
    if (entry.autoReply || entry.mailboxFull) tips.push(entry);
  }
  return tips;
}
