/**
 * A guest's (or the owner's) cancellation or move of a booking, as the
 * gateway hands it out with bookingfetch: the calendar event is cancelled
 * or moved, the reminders on the mail server are withdrawn, a late guest
 * cancellation keeps its due fee in the ledger (the owner's own never
 * does), and the guest and the booked colleagues are told. Requests still
 * waiting for approval or in conflict have no event yet and only change
 * their ledger entry (a moved conflict is checked and entered again).
 */
import { t } from '../../core/i18n.ts';
import type { CalendarEvent } from '../../calendar/model/types.ts';
import type { Services } from '../../services/contracts.ts';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { cancelFee } from '../model/prices.ts';
import type { BookingPerson, BookingSettings } from '../model/records.ts';
import { bookingDeviceId } from '../store.ts';
import { sendGuestMail } from './guestMail.ts';
import { notifyBookedPersons } from './notices.ts';
import { scheduleReminders } from './reminders.ts';
import { liveEntry, processBookingRequest, requestFromEntry, storeEntry, type ProcessResult } from './process.ts';

/** A change as bookingfetch hands it out. */
export interface BookingChange {
  ref: string;
  eventId: string;
  typeId: string;
  personId: string;
  minutes: number;
  action: 'cancel' | 'reschedule';
  start: string;
  oldStart: string;
  reason: string;
  at: string;
  fee: boolean;
}

export function changeFromGateway(raw: Record<string, unknown>): BookingChange | null {
  const str = (value: unknown) => (typeof value === 'string' ? value : '');
  const action = raw.action === 'cancel' || raw.action === 'reschedule' ? raw.action : null;
  if (!action || !str(raw.ref)) return null;
  return {
    ref: str(raw.ref),
    eventId: str(raw.eventId),
    typeId: str(raw.typeId),
    personId: str(raw.personId),
    minutes: Math.max(1, Math.round(Number(raw.minutes)) || 30),
    action,
    start: str(raw.start),
    oldStart: str(raw.oldStart) || str(raw.start),
    reason: str(raw.reason).slice(0, 1000),
    at: str(raw.at),
    fee: raw.fee === true,
  };
}

const DAY = 86_400_000;

async function findEvent(services: Services, change: BookingChange, entry: BookingLedgerEntry | undefined): Promise<CalendarEvent | undefined> {
  const eventId = change.eventId || entry?.eventId;
  if (!eventId) return undefined;
  const around = Date.parse(change.oldStart || entry?.start || '');
  if (!Number.isFinite(around)) return undefined;
  const calendarId = entry?.calendarId;
  const events = await services.calendar.listEvents(new Date(around - 2 * DAY).toISOString(), new Date(around + 2 * DAY).toISOString(), calendarId).catch(() => []);
  return events.find((event) => event.id === eventId);
}

/** An entry from the event alone (the ledger of this device lost it): the guest is the first other attendee. */
function entryFromEvent(event: CalendarEvent, change: BookingChange, services: Services): BookingLedgerEntry {
  const guest = event.attendees.find((person) => person.address.toLowerCase() !== services.account.address.toLowerCase());
  return {
    ref: change.ref,
    token: '',
    eventId: event.id,
    typeId: change.typeId,
    typeName: event.subject.replace(/:.*$/, ''),
    personId: change.personId || 'me',
    personName: services.account.displayName,
    personAddress: '',
    guestName: guest?.name ?? '',
    guestEmail: guest?.address ?? '',
    guestZone: '',
    start: event.start,
    minutes: change.minutes,
    location: event.location ?? '',
    payment: '',
    paymentStatus: 'none',
    status: 'confirmed',
    reminders: [],
    accepted: [],
    createdAt: event.start,
    updatedAt: Date.now(),
    device: bookingDeviceId(),
  };
}

/** Whom a cancellation notice goes to: a booking of the owner names the owner, so the owner hears of it too. */
function noticeEntry(entry: BookingLedgerEntry, services: Services): BookingLedgerEntry {
  if (entry.people?.length || entry.personAddress) return entry;
  return { ...entry, personName: services.account.displayName, personAddress: services.account.address };
}

export async function applyGuestChange(
  services: Services,
  settings: BookingSettings,
  change: BookingChange,
  persons: readonly BookingPerson[],
  options: { silent?: boolean; byOwner?: boolean } = {},
  now = Date.now(),
): Promise<ProcessResult | undefined> {
  const known = liveEntry(change.ref);
  const mailGuest = async (entry: BookingLedgerEntry) => {
    if (!options.silent && entry.guestEmail) await sendGuestMail(services, settings, entry, 'cancelled', change.reason || undefined);
  };
  if (known && (known.status === 'pending' || known.status === 'declined')) {
    if (known.status !== 'pending' || change.action !== 'cancel') return undefined;
    const cancelled: BookingLedgerEntry = { ...known, status: 'cancelled', reminders: [] };
    storeEntry(cancelled, now);
    await mailGuest(cancelled);
    return undefined;
  }
  if (known?.status === 'conflict') {
    if (change.action === 'reschedule') {
      const moved = { ...known, start: change.start };
      storeEntry(moved, now);
      return processBookingRequest(services, settings, persons, requestFromEntry(moved), true, now);
    }
    const cancelled: BookingLedgerEntry = { ...known, status: 'cancelled', reminders: [] };
    storeEntry(cancelled, now);
    await mailGuest(cancelled);
    return undefined;
  }
  const event = await findEvent(services, change, known);
  if (!known && !event) return undefined;
  const entry = known ?? entryFromEvent(event!, change, services);
  for (const reminder of entry.reminders) {
    if (reminder.serverId) await services.engine.cancelDeferredOnServer(services.account.id, reminder.serverId).catch(() => false);
  }
  if (change.action === 'cancel') {
    if (event && services.calendar.cancelEvent) {
      await services.calendar.cancelEvent(event, change.reason || t('Vom Gast über die Buchungsseite abgesagt.')).catch((err: unknown) => console.warn('Absage im Kalender:', err));
    }
    let next: BookingLedgerEntry = { ...entry, status: 'cancelled', reminders: [] };
    if (!options.byOwner) {
      const at = Number.isFinite(Date.parse(change.at)) ? Date.parse(change.at) : now;
      const fee = cancelFee(entry.cancelPolicy, entry.price, Date.parse(entry.start), at);
      if (fee?.due) next = { ...next, cancelFee: { ...fee, at: new Date(at).toISOString() } };
    }
    if (known) storeEntry(next, now);
    await mailGuest(next);
    await notifyBookedPersons(services, noticeEntry(next, services), 'cancelled', change.reason || undefined).catch((err: unknown) => console.warn('Kollegen nicht benachrichtigt:', err));
    return undefined;
  }
  const start = Date.parse(change.start);
  if (event && services.calendar.updateEvent) {
    await services.calendar
      .updateEvent(event, { start: new Date(start).toISOString(), end: new Date(start + entry.minutes * 60_000).toISOString() })
      .catch((err: unknown) => console.warn('Verschieben im Kalender:', err));
  }
  let next: BookingLedgerEntry = { ...entry, start: new Date(start).toISOString() };
  if (next.guestEmail) {
    const type = settings.types.find((candidate) => candidate.id === entry.typeId);
    next = { ...next, reminders: await scheduleReminders(services, settings, next, type?.reminders ?? [1440, 60], now) };
  }
  if (known) storeEntry(next, now);
  if (next.guestEmail && next.token && !options.silent) await sendGuestMail(services, settings, next, 'rescheduled');
  await notifyBookedPersons(services, noticeEntry(next, services), 'rescheduled').catch((err: unknown) => console.warn('Kollegen nicht benachrichtigt:', err));
  return undefined;
}
