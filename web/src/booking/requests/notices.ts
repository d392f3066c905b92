/**
 * The notices to colleagues who were booked: a new booking, a moved one, a
 * cancelled one. They are written in the program's language and the
 * device's zone (the colleagues work with the owner), as plain text, with
 * the booking's calendar file except for cancellations. A collective
 * booking tells every person with an address (the owner is skipped for
 * "new": the event is in the owner's own calendar already).
 */
import { t, uiLocale } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { answerLines } from '../model/answers.ts';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { bookingIcs, deviceZone, formatWhen, headerText, icsAttachment, priceWithPayment } from './guestMail.ts';

export type NoticeKind = 'new' | 'rescheduled' | 'cancelled';

const SUBJECTS: Record<NoticeKind, string> = {
  new: 'Neue Buchung: {type} am {when} – {guest}',
  rescheduled: 'Buchung verschoben: {type} jetzt am {when} – {guest}',
  cancelled: 'Buchung abgesagt: {type} am {when} – {guest}',
};

function recipients(entry: BookingLedgerEntry, kind: NoticeKind): { name: string; address: string }[] {
  if (entry.people && entry.people.length > 0) return entry.people.filter((p) => p.address && !(kind === 'new' && p.id === 'me'));
  return entry.personAddress ? [{ name: entry.personName, address: entry.personAddress }] : [];
}

export async function notifyBookedPersons(services: Pick<Services, 'engine' | 'account'>, entry: BookingLedgerEntry, kind: NoticeKind, reason?: string): Promise<void> {
  const when = formatWhen(entry.start, uiLocale, deviceZone());
  const subject = t(SUBJECTS[kind], { type: entry.typeName, when, guest: entry.guestName });
  const answers = kind === 'cancelled' ? [] : answerLines(entry.answers ?? []);
  for (const person of recipients(entry, kind)) {
    const lines = [
      t('Guten Tag {name},', { name: person.name || person.address }),
      subject,
      `${t('Gast')}: ${entry.guestName} <${entry.guestEmail}>`,
      answers.length > 0 ? `${t('Angaben des Gastes:')}\n${answers.join('\n')}` : '',
      reason ? `${t('Grund')}: ${reason}` : '',
      entry.price ? `${t('Preis')}: ${priceWithPayment(entry, t, uiLocale)}` : '',
      entry.joinUrl ? `${t('Online teilnehmen')}: ${entry.joinUrl}` : '',
      t('Buchungsnummer: {ref}', { ref: entry.ref }),
    ];
    await services.engine.send(
      services.account.id,
      {
        to: [{ name: person.name, address: person.address }],
        cc: [],
        bcc: [],
        subject: headerText(subject),
        body: lines.filter(Boolean).join('\n\n'),
        ...(kind === 'cancelled' ? {} : { attachments: [icsAttachment(bookingIcs({ entry, ownerName: services.account.displayName, joinLabel: t('Online teilnehmen') }))] }),
      },
      { undoSeconds: 0 },
    );
  }
}
