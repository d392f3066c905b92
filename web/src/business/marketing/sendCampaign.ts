/**
 * The campaign's sending loop: one mail per recipient through the sync
 * engine's outbox, spaced by the account kind's interval, bounded per run,
 * and resumable. Whoever runs it records each address as its mail goes to
 * the engine (`claim`, awaited before the hand-over, given back when the
 * hand-over fails), so that a reload, a crash or a dropped connection
 * between two mails never makes "Fortsetzen" write to anybody twice; the
 * outbox itself sends each queued mail once.
 */
import { finalizeMailHtml } from '../../compose/mailHtml.ts';
import { htmlToText } from '../../core/htmlText.ts';
import type { MailEngine } from '../../store/engine.ts';
import { fillPlaceholders, isValidAddress, unsubscribeFooter, type Campaign, type MarketingList, type MarketingRecipient } from './campaignModel.ts';

export interface SendCampaignOptions {
  engine: Pick<MailEngine, 'send'>;
  accountId: string;
  senderAddress: string;
  campaign: Pick<Campaign, 'subject' | 'bodyHtml'>;
  list: MarketingList;
  suppressed: ReadonlySet<string>;
  throttleMs?: number;
  imprint: string;
  alreadySent?: readonly string[];
  maxToSend?: number;
  shouldStop?: () => boolean;
  /** Records the address before its mail goes to the engine. */
  claim?: (address: string) => Promise<void>;
  /** Takes the record back when the engine refused the mail. */
  release?: (address: string) => Promise<void>;
  onSent?: (address: string) => void;
  onProgress?: (sent: number, total: number) => void;
  /** The pause between two mails (a test clock in the unit tests). */
  sleep?: (ms: number) => Promise<void>;
}

export interface SendCampaignResult {
  recipients: number;
  sent: number;
  suppressed: number;
  stopped: boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The list's recipients with a valid address, each address once, in list order. */
export function validRecipients(list: MarketingList): MarketingRecipient[] {
  const seen = new Set<string>();
  const out: MarketingRecipient[] = [];
  for (const recipient of list.recipients) {
    const email = recipient.email.toLowerCase();
    if (!isValidAddress(email) || seen.has(email)) continue;
    seen.add(email);
    out.push({ ...recipient, email });
  }
  return out;
}

/** The mail of one recipient: placeholders filled (escaped in the HTML), the footer appended. */
export function campaignMail(bodyHtml: string, subject: string, recipient: MarketingRecipient, footer: string) {
  const html = fillPlaceholders(bodyHtml, recipient, true) + footer;
  const name = [recipient.firstName, recipient.lastName].filter((part) => part && part.trim() !== '').join(' ');
  return {
    to: [{ name: name || recipient.email, address: recipient.email }],
    cc: [],
    bcc: [],
    subject: fillPlaceholders(subject, recipient),
    bodyHtml: html,
    body: htmlToText(html),
  };
}

export async function sendCampaign(options: SendCampaignOptions): Promise<SendCampaignResult> {
  const { list, suppressed } = options;
  const spacing = options.throttleMs ?? 250;
  const sleep = options.sleep ?? wait;
  const footer = unsubscribeFooter(options.senderAddress, list.name, options.imprint, list.consent?.basis);
  const body = finalizeMailHtml(options.campaign.bodyHtml);
  const recipients = validRecipients(list);
  const done = new Set((options.alreadySent ?? []).map((address) => address.toLowerCase()));
  let sent = recipients.filter((recipient) => done.has(recipient.email)).length;
  let suppressedCount = 0;
  let thisRun = 0;
  let stopped = false;
  for (const recipient of recipients) {
    if (suppressed.has(recipient.email)) {
      suppressedCount += 1;
      continue;
    }
    if (done.has(recipient.email)) continue;
    if (options.shouldStop?.() || (options.maxToSend !== undefined && thisRun >= options.maxToSend)) {
      stopped = true;
      break;
    }
    const mail = campaignMail(body, options.campaign.subject, recipient, footer);
    await options.claim?.(recipient.email);
    try {
      // No undo time and no CRM filing: a campaign mail is not correspondence.
      await options.engine.send(options.accountId, mail, { undoSeconds: 0 });
    } catch (err) {
      await options.release?.(recipient.email);
      throw err;
    }
    done.add(recipient.email);
    sent += 1;
    thisRun += 1;
    options.onSent?.(recipient.email);
    options.onProgress?.(sent, recipients.length);
    if (sent < recipients.length) await sleep(spacing);
  }
  return { recipients: recipients.length, sent, suppressed: suppressedCount, stopped };
}
