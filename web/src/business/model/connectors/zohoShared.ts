/**
 * What Zoho Books and Zoho CRM share beyond the access: the plain-text note
 * both keep of a filed mail (a few header lines, an empty line and the
 * mail's text, cut so the whole stays within the field's room; the
 * Message-ID in the header is what a second filing of the same mail is
 * recognised by, so it is never cut off), the test for a query that
 * searches the address field, and a lookup (organisation, own user) that
 * concurrent callers share and that a failure leaves to be asked again.
 */
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { germanTime, mailAsCrmText } from '../helpers.ts';

/** Whether the mail is one the user sent (it lies in a sent folder). */
export const isSentMail = (message: Pick<MailMessage, 'folderId'>) => (message.folderId ?? '').endsWith(':sent');

/** The header lines, the text after an empty line, all within `limit` characters. */
export function zohoMailNote(message: MailMessage, body: MailBody | undefined, limit: number): string {
  const sender = message.from?.name?.trim() ? `${message.from.name.trim()} <${message.from.address}>` : (message.from?.address ?? '');
  const lines = [`${isSentMail(message) ? 'Gesendete E-Mail' : 'Empfangene E-Mail'}: ${message.subject ?? ''}`, `Von: ${sender}`];
  const to = (message.to ?? []).map((entry) => entry.address).filter(Boolean);
  if (to.length > 0) lines.push(`An: ${to.join(', ')}`);
  lines.push(`Datum: ${germanTime(message.receivedAt)}`);
  if (message.internetMessageId) lines.push(`Message-ID: ${message.internetMessageId}`);
  const header = lines.join('\n');
  let text = mailAsCrmText(message, body).text.trim();
  const room = limit - header.length - 2;
  if (text.length > room) text = text.slice(0, Math.max(0, room - 1)) + '…';
  return text === '' ? header : `${header}\n\n${text}`;
}

/** A query with an at sign, or a bare domain ("brandt.example"), searches the address field. */
export const isAddressLike = (query: string) => /@|^[^\s.]+\.[a-z]{2,}$/i.test(query);

/** `load` run once and shared; a failed run is forgotten so the next call asks again. */
export function sharedLookup<T>(load: () => Promise<T>): () => Promise<T> {
  let running: Promise<T> | undefined;
  return () => {
    if (!running) {
      const attempt = load();
      running = attempt;
      attempt.catch(() => {
        if (running === attempt) running = undefined;
      });
    }
    return running;
  };
}
