/**
 * The report mail of "Phishing melden": filled when the plain setting
 * "it-report-address" names an address; without one the report is done
 * without a mail (the engine still blocks the sender and deletes the mail).
 */
import type { PhishingReport } from '../store/screening.ts';
import type { MailMessage } from '../store/types.ts';

export function phishingReportFor(
  message: MailMessage,
  reportAddress: string | undefined | null,
  me: string,
  formatDate: (iso: string) => string = (iso) => new Date(iso).toLocaleString('de-DE'),
): PhishingReport | undefined {
  const to = (reportAddress ?? '').trim();
  if (to === '') return undefined;
  const subject = message.subject ?? '';
  const from = `${message.from?.name ?? ''} <${message.from?.address ?? ''}>`;
  const body = [
    'Diese Mail wurde als Phishing gemeldet.',
    '',
    `Absender: ${from}`,
    `Betreff: ${subject}`,
    `Empfangen: ${formatDate(message.receivedAt)}`,
    `Gemeldet von: ${me}`,
    '',
    'Die Original-Mail hängt als .eml-Datei an.',
  ].join('\n');
  return { to, subject: `Phishing-Meldung: ${subject}`, body };
}
