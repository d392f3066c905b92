/**
 * Guest reminders before a booking, sent exactly once across the owner's
 * devices. Where the mail server takes deferred mail, each reminder is
 * handed to it when the booking is entered and nothing else is needed.
 * Otherwise the devices send them while the app is open: a device claims
 * a reminder at the gateway (15 minutes, one device), sends it, and
 * reports it "sent", which is final; a failed send releases the claim so
 * another device or the next minute tries again. A report the gateway did
 * not get (offline) is kept as "unconfirmed" and repeated on the next run.
 */
import { translatorFor } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import type { ComposedMail } from '../../store/types.ts';
import { reminderTimes, type BookingLedgerEntry, type BookingReminder } from '../model/ledger.ts';
import { manageLink } from '../model/links.ts';
import type { BookingSettings } from '../model/records.ts';
import { bookingCall } from '../gateway.ts';
import { bookingCallBody, bookingDeviceId, bookingOwnerKey, bookingPageUrl, loadBookingSettings, readLedger, writeLedger } from '../store.ts';
import { deviceZone, formatWhen, headerText } from './guestMail.ts';

export async function reminderMail(settings: BookingSettings, entry: BookingLedgerEntry, ownerName: string): Promise<ComposedMail> {
  const { t: tr, locale } = await translatorFor(entry.guestLang || 'de');
  const zone = entry.guestZone || deviceZone();
  const when = formatWhen(entry.start, locale, zone);
  const manage = entry.token ? manageLink(bookingPageUrl(settings), entry.ref, entry.token) : '';
  const lines = [
    tr('Guten Tag {name},', { name: entry.guestName }),
    tr('wir erinnern an Ihren Termin „{type}“ am {when} ({zone}).', { type: entry.typeName, when, zone }),
    `${tr('Mit')}: ${entry.personName || ownerName}`,
    entry.joinUrl ? `${tr('Online teilnehmen')}: ${entry.joinUrl}` : entry.location ? `${tr('Ort')}: ${entry.location}` : '',
    manage ? tr('Verschieben oder absagen: {link}', { link: manage }) : '',
    tr('Buchungsnummer: {ref}', { ref: entry.ref }),
    `${tr('Viele Grüße')}\n${ownerName}`,
  ];
  return {
    to: [{ name: headerText(entry.guestName) || entry.guestEmail, address: entry.guestEmail.trim() }],
    cc: [],
    bcc: [],
    subject: headerText(tr('Erinnerung: {type} am {when}', { type: entry.typeName, when })),
    body: lines.filter(Boolean).join('\n\n'),
  };
}

/** The reminders of a booking; on the mail server when it takes deferred mail, else sent by the app. */
export async function scheduleReminders(
  services: Pick<Services, 'engine' | 'account'>,
  settings: BookingSettings,
  entry: BookingLedgerEntry,
  minutes: readonly number[],
  now = Date.now(),
): Promise<BookingReminder[]> {
  if (!entry.guestEmail.trim()) return [];
  const times = reminderTimes(Date.parse(entry.start), minutes, now);
  if (!services.engine.canSendDeferred(services.account.id)) return times.map((at) => ({ at }));
  const out: BookingReminder[] = [];
  for (const at of times) {
    try {
      const mail = await reminderMail(settings, entry, services.account.displayName);
      const serverId = await services.engine.sendDeferredOnServer(services.account.id, mail, new Date(at).toISOString());
      out.push({ at, serverId });
    } catch (err) {
      console.warn('Erinnerung nicht im Postfach geplant – die App sendet sie, solange sie geöffnet ist:', err);
      out.push({ at });
    }
  }
  return out;
}

export type ClaimAnswer = 'ok' | 'sent' | 'taken' | 'unknown' | 'offline';

export async function claimReminder(settings: BookingSettings, ref: string, at: number, step: 'claim' | 'sent' | 'release'): Promise<ClaimAnswer> {
  if (!settings.id || !bookingOwnerKey()) return 'unknown';
  try {
    const answer = await bookingCall<{ ok?: unknown; state?: unknown }>('bookingremind', { ...bookingCallBody(settings), ref, at, step, device: bookingDeviceId() });
    if (answer.ok === true) return 'ok';
    return answer.state === 'sent' ? 'sent' : 'taken';
  } catch (err) {
    const status = (err as { status?: number }).status;
    if (status === 404) return 'unknown';
    if (status === 409) return 'taken';
    return 'offline';
  }
}

/** Changes one reminder of one entry in the stored ledger (read-modify-write). */
function updateReminder(ref: string, at: number, change: (reminder: BookingReminder) => BookingReminder, now: number): void {
  const ledger = readLedger();
  const entry = ledger.find((e) => e.ref === ref);
  if (!entry) return;
  entry.reminders = entry.reminders.map((r) => (r.at === at ? change(r) : r));
  entry.updatedAt = now;
  writeLedger(ledger, now);
}

const live = (entry: BookingLedgerEntry | undefined, now: number) =>
  !!entry && !entry.removedAt && entry.status !== 'cancelled' && entry.status !== 'declined' && Date.parse(entry.start) > now;

let running = false;

/** One run over the due reminders (every minute); a run asked for while one runs answers 0. */
export async function sendBookingReminders(services: Pick<Services, 'engine' | 'account'>, now: () => number = Date.now): Promise<number> {
  if (running) return 0;
  running = true;
  try {
    return await remindersRun(services, now);
  } finally {
    running = false;
  }
}

async function remindersRun(services: Pick<Services, 'engine' | 'account'>, now: () => number): Promise<number> {
  const settings = loadBookingSettings();
  const device = bookingDeviceId();
  let sent = 0;
  for (const first of readLedger().filter((entry) => live(entry, now()))) {
    for (const reminder of first.reminders.filter((r) => r.sent && r.unconfirmed && r.sentBy === device)) {
      const answer = await claimReminder(settings, first.ref, reminder.at, 'sent');
      if (answer !== 'offline') updateReminder(first.ref, reminder.at, ({ unconfirmed: _, ...rest }) => rest, now());
    }
    for (const reminder of first.reminders.filter((r) => !r.serverId && !r.sent && r.at <= now())) {
      const entry = readLedger().find((e) => e.ref === first.ref);
      if (!live(entry, now()) || entry!.reminders.find((r) => r.at === reminder.at)?.sent) continue;
      const claim = await claimReminder(settings, first.ref, reminder.at, 'claim');
      if (claim === 'sent') {
        updateReminder(first.ref, reminder.at, (r) => ({ ...r, sent: true }), now());
        continue;
      }
      if (claim === 'taken' || claim === 'offline') continue;
      // Unknown at the gateway: only the device that took the booking sends it.
      if (claim === 'unknown' && entry!.device !== device) continue;
      try {
        await services.engine.send(services.account.id, await reminderMail(settings, entry!, services.account.displayName), { undoSeconds: 0 });
      } catch (err) {
        if (claim === 'ok') await claimReminder(settings, first.ref, reminder.at, 'release');
        console.warn('Erinnerung nicht gesendet – nächster Versuch in einer Minute:', err);
        continue;
      }
      const report = claim === 'ok' ? await claimReminder(settings, first.ref, reminder.at, 'sent') : 'ok';
      updateReminder(first.ref, reminder.at, (r) => ({ ...r, sent: true, sentBy: device, ...(report === 'offline' ? { unconfirmed: true } : {}) }), now());
      sent++;
    }
  }
  return sent;
}
