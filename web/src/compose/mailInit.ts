/**
 * A composed mail turned back into the start of a composer (undo of a send,
 * a planned mail taken out of the outbox). Kept apart from the composer so
 * the main screen can use it without loading the composer.
 */
import type { ComposedMail } from '../store/types.ts';
import type { ComposeInit, ReplyContext } from './replyContext.ts';

/** A sent mail as the start of a new composer: inline parts back into the HTML as embedded data. */
export function mailToInit(mail: ComposedMail): ComposeInit {
  const attachments = Array.isArray(mail.attachments) ? (mail.attachments as NonNullable<ComposeInit['attachments']>) : [];
  let html = typeof mail.bodyHtml === 'string' ? mail.bodyHtml : undefined;
  if (html !== undefined) {
    for (const part of attachments) {
      if (part.contentId) html = html.split('cid:' + part.contentId).join(`data:${part.contentType};base64,${part.contentBase64}`);
    }
    const body = /<body\b[^>]*>([\s\S]*)<\/body>/i.exec(html);
    if (body) html = body[1]!;
  }
  const init: ComposeInit = { to: mail.to, cc: mail.cc, subject: mail.subject };
  if (mail.bcc?.length) init.bcc = mail.bcc;
  if (typeof mail.body === 'string') init.body = mail.body;
  if (html !== undefined) init.bodyHtml = html;
  const files = attachments.filter((part) => !part.contentId);
  if (files.length > 0) init.attachments = files;
  if (typeof mail.draftId === 'string') init.draftId = mail.draftId;
  if (mail.replyTo) init.replyTo = mail.replyTo as ReplyContext;
  return init;
}

