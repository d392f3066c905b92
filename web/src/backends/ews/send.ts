/**
 * Outgoing mail and automatic replies of an Exchange mailbox. A mail goes
 * out as its own MIME content (built by the shared MIME writer, so the
 * message is the same as through every other back-end) without the Bcc
 * header, which would otherwise reach every recipient; the Bcc addresses
 * travel beside it as BccRecipients. Every address is checked before the
 * first request, so a hostile address cannot reach a header line or the
 * server. Automatic replies are the mailbox's OOF settings.
 */
import type { AutomaticRepliesSettings, ComposedMail, MailAddress } from '../../store/types.ts';
import { toOutgoingMail } from '../imap/helpers.ts';
import { buildMimeMessage, formatAddress } from '../mime/mime.ts';
import { EwsError, ewsResponseError, mailboxListXml, readId } from './service.ts';
import { deleteItems } from './changes.ts';
import { firstItem, ownFolder, type EwsMailContext } from './items.ts';
import { xmlChild, xmlEscape, xmlFind, xmlText } from './xml.ts';

const WEEK_MS = 7 * 24 * 3600 * 1000;

export function senderOf(ctx: EwsMailContext): MailAddress {
  return { name: ctx.account.displayName, address: ctx.mailbox ?? ctx.account.address };
}

function standardBase64(urlSafe: string): string {
  const plain = urlSafe.replace(/-/g, '+').replace(/_/g, '/');
  return plain + '='.repeat((4 - (plain.length % 4)) % 4);
}

/** The t:Message element of a composed mail. */
export function messageXml(ctx: EwsMailContext, mail: ComposedMail): string {
  const out = toOutgoingMail(mail);
  const bcc = out.bcc ?? [];
  // Bcc leaves the MIME text, so its addresses are checked here, with the same rule.
  for (const entry of bcc) formatAddress(entry);
  const headers = new Map<string, string>();
  if (out.inReplyTo) headers.set('In-Reply-To', out.inReplyTo);
  if (out.references) headers.set('References', out.references);
  if (out.messageId) headers.set('Message-ID', out.messageId);
  const { bcc: _dropped, ...visible } = out;
  const mime = standardBase64(buildMimeMessage(visible, senderOf(ctx), headers));
  return (
    '<t:Message>' +
    `<t:MimeContent CharacterSet="UTF-8">${mime}</t:MimeContent>` +
    mailboxListXml('BccRecipients', bcc) +
    (mail.requestReadReceipt === true ? '<t:IsReadReceiptRequested>true</t:IsReadReceiptRequested>' : '') +
    (mail.requestDeliveryReceipt === true ? '<t:IsDeliveryReceiptRequested>true</t:IsDeliveryReceiptRequested>' : '') +
    '</t:Message>'
  );
}

export async function sendMail(ctx: EwsMailContext, mail: ComposedMail): Promise<void> {
  const message = messageXml(ctx, mail);
  await ctx.service.callOk(
    'CreateItem',
    '<m:CreateItem MessageDisposition="SendAndSaveCopy"><m:SavedItemFolderId>' +
      ownFolder(ctx, '@sentitems') +
      '</m:SavedItemFolderId><m:Items>' + message + '</m:Items></m:CreateItem>',
  );
}

export async function saveDraftMail(ctx: EwsMailContext, mail: ComposedMail, previous?: string): Promise<string> {
  const message = messageXml(ctx, mail);
  const [answer] = await ctx.service.callOk(
    'CreateItem',
    '<m:CreateItem MessageDisposition="SaveOnly"><m:SavedItemFolderId>' +
      ownFolder(ctx, '@drafts') +
      '</m:SavedItemFolderId><m:Items>' + message + '</m:Items></m:CreateItem>',
  );
  const id = readId(firstItem(answer))?.id;
  if (!id) throw new EwsError('ErrorEmptyResponse', 'CreateItem');
  if (previous && previous !== id) await deleteItems(ctx, [previous], 'HardDelete').catch(() => undefined);
  return id;
}

function mailboxAddress(ctx: EwsMailContext): string {
  return `<t:Mailbox><t:Address>${xmlEscape(ctx.mailbox ?? ctx.account.address)}</t:Address></t:Mailbox>`;
}

/** HTML reduced to its text: tags gone, line breaks kept. */
function htmlToText(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(p|div|li|tr|h[1-6])>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .trim();
}

function textToHtml(text: string): string {
  return xmlEscape(text).replace(/\r\n|\r|\n/g, '<br>');
}

export async function readAutomaticReplies(ctx: EwsMailContext): Promise<AutomaticRepliesSettings> {
  const { response } = await ctx.service.call(
    'GetUserOofSettings',
    '<m:GetUserOofSettingsRequest>' + mailboxAddress(ctx) + '</m:GetUserOofSettingsRequest>',
  );
  const status = xmlChild(response, 'ResponseMessage');
  if (status?.attrs.ResponseClass === 'Error') throw ewsResponseError(status);
  const settings = xmlChild(response, 'OofSettings') ?? xmlFind(response, 'OofSettings');
  const state = (xmlText(settings, 'OofState') ?? 'disabled').trim().toLowerCase();
  let message = xmlText(settings, 'InternalReply', 'Message') || xmlText(settings, 'ExternalReply', 'Message') || '';
  if (/<[a-z!/][^>]*>/i.test(message)) message = htmlToText(message);
  message = message.trim();
  if (state === 'scheduled') {
    const result: AutomaticRepliesSettings = { status: 'scheduled', message };
    const start = xmlText(settings, 'Duration', 'StartTime');
    const end = xmlText(settings, 'Duration', 'EndTime');
    if (start) result.start = start;
    if (end) result.end = end;
    return result;
  }
  return { status: state === 'enabled' ? 'alwaysEnabled' : 'disabled', message };
}

export async function writeAutomaticReplies(ctx: EwsMailContext, settings: AutomaticRepliesSettings, now = new Date()): Promise<void> {
  if (settings.status === 'managedElsewhere') return;
  const state = settings.status === 'scheduled' ? 'Scheduled' : settings.status === 'alwaysEnabled' ? 'Enabled' : 'Disabled';
  const start = settings.start || now.toISOString();
  const end = settings.end || new Date(now.getTime() + WEEK_MS).toISOString();
  const html = textToHtml(settings.message);
  const body =
    '<m:SetUserOofSettingsRequest>' +
    mailboxAddress(ctx) +
    '<t:UserOofSettings>' +
    `<t:OofState>${state}</t:OofState><t:ExternalAudience>All</t:ExternalAudience>` +
    `<t:Duration><t:StartTime>${xmlEscape(start)}</t:StartTime><t:EndTime>${xmlEscape(end)}</t:EndTime></t:Duration>` +
    `<t:InternalReply><t:Message>${xmlEscape(html)}</t:Message></t:InternalReply>` +
    `<t:ExternalReply><t:Message>${xmlEscape(html)}</t:Message></t:ExternalReply>` +
    '</t:UserOofSettings></m:SetUserOofSettingsRequest>';
  const { response } = await ctx.service.call('SetUserOofSettings', body);
  const status = xmlChild(response, 'ResponseMessage');
  if (status?.attrs.ResponseClass === 'Error') throw ewsResponseError(status);
}
