/**
 * A composed mail as Graph message fields and file attachments, shared by
 * sending, drafts and deferred sends.
 */
import { toOutgoingMail } from '../imap/helpers.ts';
import type { ComposedMail, MailAddress } from '../../store/types.ts';

const recipients = (list: MailAddress[]) => list.map((a) => ({ emailAddress: { address: a.address, name: a.name } }));

export function draftFields(mail: ComposedMail): Record<string, unknown> {
  const out = toOutgoingMail(mail);
  const fields: Record<string, unknown> = {
    subject: out.subject,
    body: out.bodyHtml !== undefined ? { contentType: 'HTML', content: out.bodyHtml } : { contentType: 'Text', content: out.body },
    toRecipients: recipients(out.to),
    ccRecipients: recipients(out.cc),
  };
  if (out.bcc && out.bcc.length > 0) fields.bccRecipients = recipients(out.bcc);
  if (out.readReceipt) fields.isReadReceiptRequested = true;
  if (mail.requestDeliveryReceipt === true) fields.isDeliveryReceiptRequested = true;
  return fields;
}

export function fileAttachments(mail: ComposedMail): Record<string, unknown>[] {
  return (toOutgoingMail(mail).attachments ?? []).map((a) => {
    const entry: Record<string, unknown> = {
      '@odata.type': '#microsoft.graph.fileAttachment',
      name: a.name,
      contentType: a.contentType,
      contentBytes: a.contentBase64,
    };
    if (a.contentId) {
      entry.contentId = a.contentId;
      entry.isInline = true;
    }
    return entry;
  });
}
