/**
 * Outgoing mail and drafts of an IMAP mailbox. The send route submits over
 * SMTP and files the copy in the Sent folder; asked with `lookup`, it only
 * tells whether a mail with the Message-ID already went out (or, by its
 * record, may have: "unclear"), which the outbox asks before it repeats a
 * send whose outcome is unknown. Such a mail goes again only with `resend`,
 * the user's answer to the outbox's question. Drafts this
 * connector saves carry a Message-ID of their own ("<draft.{hex}@domain>")
 * and are addressed as "mid:<Message-ID>", so a draft keeps its id when the
 * server gives the replacing copy a new UID.
 */
import { markText, withText } from '../../core/errors.ts';
import type { ComposedMail, MailMessage } from '../../store/types.ts';
import type { ImapContext } from './context.ts';
import { folderPath } from './folders.ts';
import { toOutgoingMail } from './helpers.ts';
import { newDraftMessageId, parseImapRemoteId } from './ids.ts';

export const TEXT_NO_DRAFTS_FOLDER = markText('Dieses Postfach hat keinen Ordner „Entwürfe“.');

const DRAFT_ID = /^<draft\.[0-9a-f]+@[^\s<>]+>$/;

/** The connector's source of random bytes for Message-IDs. */
export interface SendContext extends ImapContext {
  readonly random: (n: number) => Uint8Array;
}

export async function send(ctx: ImapContext, mail: ComposedMail, options: { resend?: boolean } = {}): Promise<void> {
  const sentPath = await folderPath(ctx, 'sent');
  const body: Record<string, unknown> = { mail: toOutgoingMail(mail), sentPath };
  if (options.resend === true) body.resend = true;
  await ctx.request('send', body);
}

export async function wasSent(ctx: ImapContext, mail: ComposedMail): Promise<boolean | 'unclear'> {
  if (!mail.messageId) return false;
  const sentPath = await folderPath(ctx, 'sent');
  const answer = await ctx.request<{ sent?: unknown; unclear?: unknown }>('send', { mail: toOutgoingMail(mail), sentPath, lookup: true });
  if (answer?.sent === true) return true;
  return answer?.unclear === true ? 'unclear' : false;
}

export async function saveDraft(ctx: SendContext, mail: ComposedMail, draftId?: string): Promise<string> {
  const drafts = await folderPath(ctx, 'drafts');
  if (!drafts) throw withText(new Error(''), TEXT_NO_DRAFTS_FOLDER);
  const isMid = draftId?.startsWith('mid:') ?? false;
  const messageId = isMid ? draftId!.slice(4) : newDraftMessageId(ctx.account.address, ctx.random);
  const body: Record<string, unknown> = { mail: { ...toOutgoingMail(mail), messageId }, path: drafts };
  if (draftId && !isMid) {
    const { uid, path } = parseImapRemoteId(draftId);
    if (Number.isInteger(uid)) {
      body.replaceUid = uid;
      body.replacePath = path;
    }
  }
  await ctx.request('savedraft', body);
  return 'mid:' + messageId;
}

export async function deleteDraft(ctx: ImapContext, draftId: string): Promise<void> {
  if (draftId.startsWith('mid:')) {
    const drafts = await folderPath(ctx, 'drafts');
    if (drafts) await ctx.request('deletedraft', { path: drafts, messageId: draftId.slice(4) });
    return;
  }
  const { uid, path } = parseImapRemoteId(draftId);
  if (Number.isInteger(uid)) await ctx.request('expunge', { path, uids: [uid] });
}

/** A draft of ours by its Message-ID, any other message by its UID. */
export function draftIdFor(message: MailMessage): string {
  const id = message.internetMessageId ?? '';
  return DRAFT_ID.test(id) ? 'mid:' + id : message.remoteId;
}
