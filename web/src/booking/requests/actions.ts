/**
 * What the owner does from the booking list: accept or decline a held
 * request (one decision wins at the gateway, across devices), let expired
 * holds go, cancel a booking (never with a fee), confirm a conflict anyway
 * or ask the guest for another time, mark a payment received, invoice or
 * waive a due cancellation fee, file a guest in the CRM once more, cancel
 * a spam booking silently and block its address on the page, and remove a
 * guest's data from the list.
 * Each reads the settings and the entry by ref; a missing entry does
 * nothing. Invoices are drafts in the connected accounting system, never
 * sent from here.
 */
import { t } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { holdExpired } from '../model/ledger.ts';
import { pagePersons } from '../model/settings.ts';
import { guestBlockHash, type BookingSettings } from '../model/records.ts';
import { bookingCall } from '../gateway.ts';
import { bookingCallBody, bookingOwnerKey, loadBookingSettings, readLedger } from '../store.ts';
import { applyGuestChange } from './changes.ts';
import { formatWhen, sendGuestMail } from './guestMail.ts';
import { fileEntryInCrm, liveEntry, processBookingRequest, requestFromEntry, storeEntry } from './process.ts';

const TEXT_PAGE_OFF = 'Die Buchungsseite ist nicht eingeschaltet.';
const TEXT_EXPIRED_TAKEN =
  'Die Reservierung ist abgelaufen und die Zeit inzwischen anderweitig vergeben – bitte „Ablehnen …“ wählen; der Gast bekommt dann einen Link zu anderen Zeiten.';
const TEXT_WITHDRAWN = 'Der Gast hat die Anfrage inzwischen zurückgezogen.';
const TEXT_ALREADY_DECLINED = 'Diese Anfrage wurde schon abgelehnt (auf einem anderen Gerät oder weil sie abgelaufen ist).';
const TEXT_ACCEPTED_ELSEWHERE = 'Diese Anfrage wurde inzwischen auf einem anderen Gerät angenommen.';
const TEXT_NO_ACCOUNTING = 'Keine Buchhaltung verbunden (Lexware Office unter Einstellungen › Integrationen).';

/** bookingdecide: the state the booking has after it; a booking the gateway no longer knows counts as cancelled. */
async function decide(settings: BookingSettings, ref: string, decision: 'accept' | 'decline' | 'expire'): Promise<{ ok: boolean; state: string }> {
  if (!settings.id || !bookingOwnerKey()) throw new Error(t(TEXT_PAGE_OFF));
  try {
    const answer = await bookingCall<{ ok?: unknown; state?: unknown }>('bookingdecide', { ...bookingCallBody(settings), ref, decision });
    return { ok: answer.ok === true, state: typeof answer.state === 'string' ? answer.state : '' };
  } catch (err) {
    if ((err as { status?: number }).status === 404) return { ok: false, state: 'cancelled' };
    throw err;
  }
}

export async function acceptBooking(services: Services, ref: string): Promise<void> {
  const settings = loadBookingSettings();
  const entry = liveEntry(ref);
  if (!entry || entry.status !== 'pending') return;
  const { ok, state } = await decide(settings, ref, 'accept');
  if (!ok && state !== 'confirmed') {
    if (state === 'expired') throw new Error(t(TEXT_EXPIRED_TAKEN));
    storeEntry({ ...entry, status: state === 'cancelled' ? 'cancelled' : 'declined' });
    throw new Error(t(state === 'cancelled' ? TEXT_WITHDRAWN : TEXT_ALREADY_DECLINED));
  }
  const result = await processBookingRequest(services, settings, pagePersons(settings, services.account), requestFromEntry(entry), false);
  if ('eventId' in result) {
    await bookingCall('bookingdone', { ...bookingCallBody(settings), refs: [], events: { [ref]: result.eventId }, changes: [], conflicts: [] }).catch((err: unknown) =>
      console.warn('Buchungsseite:', err),
    );
  }
}

export async function declineBooking(services: Services, ref: string, reason: string): Promise<void> {
  const settings = loadBookingSettings();
  const entry = liveEntry(ref);
  if (!entry || entry.status !== 'pending') return;
  const { ok, state } = await decide(settings, ref, 'decline');
  // Accepted meanwhile on another device: a "declined" here would win the merge over that booking.
  if (!ok && state === 'confirmed') throw new Error(t(TEXT_ACCEPTED_ELSEWHERE));
  const next: BookingLedgerEntry = { ...entry, status: state === 'cancelled' ? 'cancelled' : 'declined', reminders: [] };
  storeEntry(next);
  if (ok && next.guestEmail) await sendGuestMail(services, settings, next, 'declined', reason);
}

/** Lets every passed hold go; answers the number of guest mails sent. */
export async function expireHeldRequests(services: Services, now = Date.now()): Promise<number> {
  const settings = loadBookingSettings();
  let mails = 0;
  for (const entry of readLedger().filter((e) => !e.removedAt && e.status === 'pending' && holdExpired(e.holdUntil, now))) {
    let answer: { ok: boolean; state: string };
    try {
      answer = await decide(settings, entry.ref, 'expire');
    } catch {
      continue;
    }
    if (answer.state === 'pending' || answer.state === 'confirmed' || answer.state === 'expired') {
      if (!answer.ok) continue;
    }
    const next: BookingLedgerEntry = { ...entry, status: answer.state === 'cancelled' ? 'cancelled' : 'declined', expired: true, reminders: [] };
    storeEntry(next, now);
    if (answer.ok && next.guestEmail) {
      await sendGuestMail(services, settings, next, 'expired');
      mails++;
    }
  }
  return mails;
}

export async function cancelBookingByOwner(services: Services, ref: string, reason: string, options: { silent?: boolean }): Promise<void> {
  const settings = loadBookingSettings();
  const entry = liveEntry(ref);
  if (!entry) return;
  const change = { ref, eventId: entry.eventId, typeId: entry.typeId, personId: entry.personId, minutes: entry.minutes, action: 'cancel' as const, start: entry.start, oldStart: entry.start, reason, at: new Date().toISOString(), fee: false };
  await applyGuestChange(services, settings, change, pagePersons(settings, services.account), { byOwner: true, ...(options.silent ? { silent: true } : {}) });
}

export async function confirmConflict(services: Services, ref: string): Promise<void> {
  const settings = loadBookingSettings();
  const entry = liveEntry(ref);
  if (!entry || entry.status !== 'conflict') return;
  const result = await processBookingRequest(services, settings, pagePersons(settings, services.account), requestFromEntry(entry), false);
  if ('eventId' in result) await bookingCall('bookingdone', { ...bookingCallBody(settings), refs: [], events: { [ref]: result.eventId }, changes: [], conflicts: [] });
}

export async function proposeOtherTime(services: Services, ref: string, text: string): Promise<void> {
  const entry = liveEntry(ref);
  if (!entry || entry.status !== 'conflict' || !entry.guestEmail) return;
  await sendGuestMail(services, loadBookingSettings(), entry, 'proposal', text);
  storeEntry({ ...entry, proposedAt: Date.now() });
}

export async function markBookingPaid(services: Services, ref: string): Promise<void> {
  const entry = liveEntry(ref);
  if (!entry) return;
  const wasReserved = entry.status === 'reserved';
  if (wasReserved && entry.eventId && services.calendar.updateEvent) {
    const events = await services.calendar.listEvents(new Date(Date.parse(entry.start) - 86_400_000).toISOString(), new Date(Date.parse(entry.start) + 86_400_000).toISOString(), entry.calendarId);
    const event = events.find((candidate) => candidate.id === entry.eventId);
    const prefix = `${t('Zahlung offen')} – `;
    if (event) await services.calendar.updateEvent(event, { showAs: 'busy', subject: event.subject.startsWith(prefix) ? event.subject.slice(prefix.length) : event.subject });
  }
  const next: BookingLedgerEntry = { ...entry, paymentStatus: 'paid', status: wasReserved ? 'confirmed' : entry.status };
  storeEntry(next);
  if (wasReserved) await sendGuestMail(services, loadBookingSettings(), next, 'paid');
}

export async function createCancelFeeInvoice(services: Services, ref: string): Promise<void> {
  const entry = liveEntry(ref);
  const fee = entry?.cancelFee;
  if (!entry || !fee?.due || fee.invoice) return;
  const crm = services.crm;
  if (!crm?.createInvoiceDraft) throw new Error(t(TEXT_NO_ACCOUNTING));
  const when = formatWhen(entry.start, 'de-DE', '');
  const created = await crm.createInvoiceDraft({
    customer: { name: entry.guestName, email: entry.guestEmail },
    serviceDate: fee.at,
    lines: [
      {
        name: t('Stornogebühr: {type}', { type: entry.typeName }),
        description: t('Absage am {at} für den Termin am {when} ({rule})', { at: formatWhen(fee.at, 'de-DE', ''), when, rule: entry.cancelPolicy?.text ?? '' }),
        quantity: 1,
        unitName: t('Pauschale'),
        netCents: fee.netCents,
        taxRate: fee.taxRate,
      },
    ],
    remark: t('Buchungsnummer: {ref}', { ref }),
  });
  storeEntry({ ...entry, cancelFee: { ...fee, invoice: { url: created.url } } });
}

export function waiveCancelFee(ref: string, waived = true): void {
  const entry = liveEntry(ref);
  if (!entry?.cancelFee) return;
  storeEntry({ ...entry, cancelFee: { ...entry.cancelFee, waived } });
}

/** Blocks the guest's address on this page and cancels the booking without writing to the guest. */
export async function blockGuest(services: Services, ref: string): Promise<void> {
  const settings = loadBookingSettings();
  const entry = liveEntry(ref);
  if (!entry) return;
  if (!settings.id || !bookingOwnerKey()) throw new Error(t(TEXT_PAGE_OFF));
  if (entry.guestEmail.trim()) await bookingCall('bookingblock', { ...bookingCallBody(settings), add: [await guestBlockHash(settings.id, entry.guestEmail)] });
  if (entry.status !== 'cancelled') await cancelBookingByOwner(services, ref, t('Als Spam abgesagt'), { silent: true });
  storeEntry({ ...(liveEntry(ref) ?? entry), spam: true });
}

/** Files the guest once more where the failed filing was meant to go; answers the new result. */
export async function retryBookingCrm(services: Services, ref: string): Promise<{ ok: boolean; error?: string }> {
  const entry = liveEntry(ref);
  const target = (entry?.crm as { target?: unknown } | undefined)?.target;
  if (!entry || typeof target !== 'string') return { ok: false, error: t('System nicht (mehr) verbunden') };
  const result = await fileEntryInCrm(services, target, entry);
  return result ?? { ok: false, error: t('System nicht (mehr) verbunden') };
}

/** A tombstone that wins every merge: the guest's data leaves the list on every device. */
export function forgetBookingGuest(ref: string, now = Date.now()): void {
  const entry = liveEntry(ref);
  if (!entry) return;
  const { answers: _answers, ...rest } = entry;
  storeEntry({ ...rest, guestName: '', guestEmail: '', guestZone: '', token: '', accepted: [], reminders: [], status: 'cancelled', removedAt: now, updatedAt: now }, now);
}
