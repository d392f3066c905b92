/**
 * Entering one booking request: held for approval, a conflict with a time
 * that became busy meanwhile, or the calendar event (with an online
 * meeting for online types, in a colleague's calendar where allowed) with
 * its ledger entry, reminders, guest mail and colleague notices. Also the
 * request's form read from the gateway or rebuilt from a ledger entry, and
 * the read-modify-write of the ledger every step uses. A failure that escapes one request (the calendar refusing the
 * event) ends the run without acknowledging: the gateway hands the
 * requests out again after its 10 minutes.
 */
import { getSetting } from '../../core/prefs.ts';
import { t } from '../../core/i18n.ts';
import { createEventWithMeeting, type MeetingCreator } from '../../calendar/model/meetings.ts';
import { JitsiMeetings, jitsiServer } from '../../calendar/model/meetingProviders.ts';
import type { EventDraft } from '../../calendar/model/types.ts';
import type { Services } from '../../services/contracts.ts';
import { answerLines } from '../model/answers.ts';
import type { BookingLedgerEntry, DocumentProof } from '../model/ledger.ts';
import type { BookingPerson, BookingSettings, BookingType, CancelPolicy, PriceQuote } from '../model/records.ts';
import { placeLabel } from '../model/settings.ts';
import { overlapsBusy, type Busy } from '../model/slots.ts';
import { memberBusyCache, ownBusyTimes } from '../publish.ts';
import { bookingDeviceId, readLedger, writeLedger } from '../store.ts';
import { deviceZone, formatWhen, paymentLabel, priceText, proofLines, sendGuestMail } from './guestMail.ts';
import { fileBookingInCrm } from './crm.ts';
import { notifyBookedPersons } from './notices.ts';
import { scheduleReminders } from './reminders.ts';

/** One request as the handling works on it, from the gateway or rebuilt from a ledger entry. */
export interface BookingRequestForm {
  ref: string;
  token: string;
  typeId: string;
  typeName: string;
  minutes: number;
  location: string;
  personId: string;
  personIds: string[];
  price?: PriceQuote;
  payment: string;
  confirm: string;
  accepted: DocumentProof[];
  start: string;
  name: string;
  email: string;
  note: string;
  answers: { label: string; kind: string; value: string }[];
  zone: string;
  lang: string;
  approval: boolean;
  holdUntil?: number;
  cancelPolicy?: CancelPolicy;
  createdAt: string;
}

const str = (value: unknown, max = 2000) => (typeof value === 'string' ? value.slice(0, max) : '');

function knownZone(zone: string): string {
  if (!zone) return '';
  try {
    new Intl.DateTimeFormat('de-DE', { timeZone: zone });
    return zone;
  } catch {
    return '';
  }
}

function quoteFrom(raw: unknown, type: BookingType | undefined): PriceQuote | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const price = raw as Record<string, unknown>;
  const gross = Math.round(Number(price.grossCents));
  const net = Math.round(Number(price.netCents));
  if (!(gross > 0) || !Number.isFinite(net)) return undefined;
  const given = Number(price.taxRate);
  const taxRate = Number.isFinite(given) ? given : (type?.price.taxRate ?? (net > 0 ? Math.round(((gross - net) * 1000) / net) / 10 : 0));
  return { netCents: net, taxCents: gross - net, grossCents: gross, taxRate, currency: 'EUR', units: 1 };
}

/** A fetched request in the handling's form; loose fields get their defaults. */
export function requestFromGateway(raw: Record<string, unknown>, settings: BookingSettings, now: number): BookingRequestForm {
  const type = settings.types.find((candidate) => candidate.id === raw.typeId);
  const people = Array.isArray(raw.people) ? raw.people : Array.isArray(raw.personIds) && raw.personIds.length > 1 ? raw.personIds : [];
  const hold = Date.parse(str(raw.holdUntil));
  const cancel = raw.cancel && typeof raw.cancel === 'object' ? (raw.cancel as CancelPolicy) : undefined;
  return {
    ref: str(raw.ref, 64),
    token: str(raw.token, 128),
    typeId: str(raw.typeId, 64),
    typeName: str(raw.typeName, 200) || type?.name || '',
    minutes: Math.max(1, Math.round(Number(raw.minutes)) || type?.minutes || 30),
    location: str(raw.location, 300),
    personId: str(raw.personId, 64) || 'me',
    personIds: people.filter((id): id is string => typeof id === 'string'),
    ...(quoteFrom(raw.price, type) ? { price: quoteFrom(raw.price, type)! } : {}),
    payment: str(raw.payment, 20),
    confirm: str(raw.confirm, 20) || 'instant',
    accepted: (Array.isArray(raw.accepted) ? raw.accepted : []).filter((proof): proof is DocumentProof => !!proof && typeof proof === 'object'),
    start: str(raw.start, 40),
    name: str(raw.name, 200),
    email: str(raw.email, 200).trim(),
    note: str(raw.note),
    answers: (Array.isArray(raw.answers) ? raw.answers : []).filter((a): a is { label: string; kind: string; value: string } => !!a && typeof a === 'object' && typeof (a as { value?: unknown }).value === 'string'),
    zone: knownZone(str(raw.timeZone, 60)),
    lang: str(raw.lang, 5),
    approval: raw.approval === true || raw.pending === true,
    ...(raw.approval === true || raw.pending === true ? { holdUntil: Number.isFinite(hold) ? hold : now } : {}),
    ...(cancel ? { cancelPolicy: cancel } : {}),
    createdAt: str(raw.createdAt, 40) || new Date(now).toISOString(),
  };
}

/** The request a ledger entry was made from, for accepting or confirming it later. */
export function requestFromEntry(entry: BookingLedgerEntry): BookingRequestForm {
  const priced = !!entry.price && entry.price.grossCents > 0;
  const confirm = entry.confirm || (priced && entry.paymentStatus === 'open' && entry.payment !== 'invoice' ? 'afterPayment' : 'instant');
  return {
    ref: entry.ref,
    token: entry.token,
    typeId: entry.typeId,
    typeName: entry.typeName,
    minutes: entry.minutes,
    location: entry.location,
    personId: entry.personId || 'me',
    personIds: (entry.people ?? []).map((p) => p.id),
    ...(entry.price ? { price: entry.price } : {}),
    payment: entry.payment,
    confirm,
    accepted: entry.accepted,
    start: entry.start,
    name: entry.guestName,
    email: entry.guestEmail,
    note: entry.note ?? '',
    answers: entry.answers ?? [],
    zone: entry.guestZone,
    lang: entry.guestLang ?? '',
    approval: false,
    ...(entry.cancelPolicy ? { cancelPolicy: entry.cancelPolicy } : {}),
    createdAt: entry.createdAt,
  };
}

/** Read-modify-write of the whole ledger: the entry with this ref replaced, or added. */
export function storeEntry(entry: BookingLedgerEntry, now = Date.now()): void {
  const ledger = readLedger();
  const index = ledger.findIndex((candidate) => candidate.ref === entry.ref);
  const next = { ...entry, updatedAt: now };
  if (index >= 0) ledger[index] = next;
  else ledger.push(next);
  writeLedger(ledger, now);
}

export function liveEntry(ref: string): BookingLedgerEntry | undefined {
  return readLedger().find((entry) => entry.ref === ref && !entry.removedAt);
}

const nameOf = (person: { name: string; address: string }) => person.name || person.address;

interface Booked {
  type: BookingType | undefined;
  collective: BookingPerson[];
  person: BookingPerson;
  colleague: BookingPerson | undefined;
}

function bookedPersons(settings: BookingSettings, persons: readonly BookingPerson[], request: BookingRequestForm): Booked {
  const type = settings.types.find((candidate) => candidate.id === request.typeId);
  const collective = request.personIds.flatMap((id) => persons.filter((p) => p.id === id).slice(0, 1));
  const person = collective[0] ?? persons.find((p) => p.id === request.personId) ?? persons[0]!;
  const colleague = collective.length === 0 && person.id !== 'me' ? person : undefined;
  return { type, collective, person, colleague };
}

function baseEntry(request: BookingRequestForm, booked: Booked, now: number): BookingLedgerEntry {
  const priced = !!request.price && request.price.grossCents > 0;
  const payLater = priced && request.confirm === 'afterPayment';
  return {
    ref: request.ref,
    token: request.token,
    eventId: '',
    typeId: request.typeId,
    typeName: request.typeName,
    personId: booked.person.id,
    personName: booked.collective.length > 0 ? booked.collective.map(nameOf).join(', ') : booked.person.name,
    personAddress: booked.colleague?.address ?? '',
    ...(booked.collective.length > 0 ? { people: booked.collective.map((p) => ({ id: p.id, name: p.name, address: p.address })) } : {}),
    ...(request.cancelPolicy ? { cancelPolicy: request.cancelPolicy } : {}),
    guestName: request.name,
    guestEmail: request.email,
    guestZone: request.zone,
    ...(request.lang ? { guestLang: request.lang } : {}),
    start: request.start,
    minutes: request.minutes,
    location: request.location,
    ...(priced ? { price: request.price! } : {}),
    payment: request.payment,
    paymentStatus: !priced ? 'none' : request.payment === 'invoice' && !payLater ? 'paid' : 'open',
    status: payLater ? 'reserved' : 'confirmed',
    reminders: [],
    accepted: request.accepted,
    answers: request.answers,
    createdAt: request.createdAt || new Date(now).toISOString(),
    updatedAt: now,
    device: bookingDeviceId(),
  };
}

/** Busy times of one person around the booking; no data (null) on any failure. */
async function personBusy(services: Services, person: BookingPerson, from: number, to: number): Promise<Busy[] | null> {
  try {
    if (person.id === 'me' || person.source === 'own') return await ownBusyTimes(services, from, to);
    if (person.source === 'microsoft') {
      if (!services.calendar.getSchedule || !person.address) return null;
      const answers = await services.calendar.getSchedule([person.address], new Date(from).toISOString(), new Date(to).toISOString());
      const answer = answers.find((a) => a.address.toLowerCase() === person.address.toLowerCase());
      if (!answer || answer.unavailable) return null;
      return answer.busy.map((b) => ({ start: Date.parse(b.start), end: Date.parse(b.end) }));
    }
    const member = memberBusyCache.get(person.id);
    return member ? member.busy.map(([start, end]) => ({ start: start * 1000, end: end * 1000 })) : null;
  } catch {
    return null;
  }
}

async function hasConflict(services: Services, request: BookingRequestForm, booked: Booked): Promise<boolean> {
  const start = Date.parse(request.start);
  const before = booked.type?.bufferBefore ?? 0;
  const after = booked.type?.bufferAfter ?? 0;
  const from = start - (before + 1) * 60_000;
  const to = start + (request.minutes + after + 1) * 60_000;
  for (const person of booked.collective.length > 0 ? booked.collective : [booked.person]) {
    const busy = await personBusy(services, person, from, to);
    if (busy && overlapsBusy(start, request.minutes, busy, { before, after })) return true;
  }
  return false;
}

function eventBody(request: BookingRequestForm, entry: BookingLedgerEntry, booked: Booked, payLater: boolean): string {
  const label = (name: string, value: string) => (value ? `${name}: ${value}` : '');
  const answers = answerLines(request.answers);
  const proofs = proofLines(request.accepted, t, 'de-DE');
  const priced = !!entry.price;
  const price = priced ? [priceText(entry, t, 'de-DE'), paymentLabel(entry.payment, t), payLater ? t('Zahlung offen') : ''].filter(Boolean).join(' · ') : '';
  return [
    t('Gebucht über die Buchungsseite von Quorvel.app.'),
    label(t('Nachricht'), request.note),
    answers.length > 0 ? `${t('Angaben des Gastes:')}\n${answers.join('\n')}` : '',
    label(t('Gebucht bei'), booked.colleague ? nameOf(booked.colleague) : ''),
    label(t('Gemeinsamer Termin mit'), booked.collective.map(nameOf).join(', ')),
    label(t('Stornoregel'), request.cancelPolicy?.text ?? ''),
    label(t('Preis'), price),
    proofs.length > 0 ? `${t('Bestätigt vom Gast:')}\n${proofs.join('\n')}` : '',
    t('Buchungsnummer: {ref}', { ref: request.ref }),
  ]
    .filter(Boolean)
    .join('\n\n');
}

function meetingFor(services: Services, type: BookingType | undefined): MeetingCreator | undefined {
  if (type?.place.kind !== 'online') return undefined;
  const provider = type.place.provider;
  const found = services.meetings.find((m) => m.id === provider);
  if (found) return found;
  if (provider === 'jitsi' && jitsiServer(getSetting('jitsi-url'))) return new JitsiMeetings(getSetting('jitsi-url'));
  return undefined;
}

/** An invoice draft for a booking paid by invoice, when accounting is connected and asked for; else manual. */
export async function createBookingInvoice(services: Pick<Services, 'crm'>, settings: BookingSettings, entry: BookingLedgerEntry): Promise<{ url: string } | { manual: true }> {
  const crm = services.crm;
  if (!settings.invoiceViaAccounting || !crm?.createInvoiceDraft || !entry.price) return { manual: true };
  try {
    const created = await crm.createInvoiceDraft({
      customer: { name: entry.guestName, email: entry.guestEmail },
      serviceDate: entry.start,
      lines: [
        {
          name: entry.typeName,
          description: t('{minutes} Minuten am {when} mit {person}', { minutes: entry.minutes, when: formatWhen(entry.start, 'de-DE', ''), person: entry.personName }),
          quantity: 1,
          unitName: t('Termin'),
          netCents: entry.price.netCents,
          taxRate: entry.price.taxRate,
        },
      ],
      remark: t('Buchungsnummer: {ref}', { ref: entry.ref }),
    });
    return { url: created.url };
  } catch (err) {
    console.warn('Rechnungsentwurf nicht angelegt – manuell abrechnen:', err);
    return { manual: true };
  }
}

export type ProcessResult = { eventId: string } | { pending: true } | { conflict: true };

/** Enters one booking: pending, conflict, or an event with its entry, reminders, mails and notices. */
export async function processBookingRequest(
  services: Services,
  settings: BookingSettings,
  persons: readonly BookingPerson[],
  request: BookingRequestForm,
  checkConflicts: boolean,
  now = Date.now(),
): Promise<ProcessResult> {
  const booked = bookedPersons(settings, persons, request);
  const entry = baseEntry(request, booked, now);
  const keep = { ...(request.note ? { note: request.note } : {}), confirm: request.confirm };
  if (request.approval) {
    storeEntry({ ...entry, ...keep, status: 'pending', ...(request.holdUntil !== undefined ? { holdUntil: request.holdUntil } : {}) }, now);
    return { pending: true };
  }
  if (checkConflicts && (await hasConflict(services, request, booked))) {
    storeEntry({ ...entry, ...keep, status: 'conflict' }, now);
    return { conflict: true };
  }
  const payLater = entry.status === 'reserved';
  const start = Date.parse(request.start);
  const guest = { name: request.name, address: request.email };
  const colleagues = booked.collective.length > 0 ? booked.collective.filter((p) => p.id !== 'me' && p.address) : booked.colleague ? [booked.colleague] : [];
  const draft: EventDraft = {
    subject: (payLater ? `${t('Zahlung offen')} – ` : '') + `${request.typeName}: ${request.name}`,
    start: new Date(start).toISOString(),
    end: new Date(start + request.minutes * 60_000).toISOString(),
    timeZone: deviceZone(),
    body: eventBody(request, entry, booked, payLater),
    location: booked.type && booked.type.place.kind !== 'online' ? placeLabel(booked.type.place, t('Online'), t('Telefon')) : request.location,
    attendees: [],
    showAs: payLater ? 'tentative' : 'busy',
    reminderMinutes: 15,
  };
  const meeting = meetingFor(services, booked.type);
  let event;
  let calendarId: string | undefined;
  if (booked.colleague?.source === 'microsoft' && booked.colleague.writeCalendar && booked.colleague.address) {
    try {
      calendarId = `person:${booked.colleague.address}`;
      event = await createEventWithMeeting(services.calendar, { ...draft, calendarId, attendees: [guest] }, meeting);
    } catch (err) {
      console.warn('Termin im Kalender der Person nicht möglich – als Teilnehmer eingetragen:', err);
      calendarId = undefined;
    }
  }
  // A failure here ends the run: the gateway hands the request out again.
  event ??= await createEventWithMeeting(services.calendar, { ...draft, attendees: [guest, ...colleagues.map((p) => ({ name: p.name, address: p.address }))] }, meeting);
  const joinUrl = event.onlineMeeting?.joinUrl;
  const reminders = await scheduleReminders(services, settings, { ...entry, ...(joinUrl ? { joinUrl } : {}) }, booked.type?.reminders ?? [1440, 60], now);
  const invoice = entry.price && entry.payment === 'invoice' ? await createBookingInvoice(services, settings, entry) : undefined;
  const stored: BookingLedgerEntry = { ...entry, eventId: event.id, ...(calendarId ? { calendarId } : {}), ...(joinUrl ? { joinUrl } : {}), ...(invoice ? { invoice } : {}), reminders, ...keep };
  storeEntry(stored, now);
  await sendGuestMail(services, settings, stored, payLater ? 'reserved' : 'confirmed');
  const invitedByCalendar = services.account.kind === 'graph' && !calendarId;
  if (colleagues.length > 0 && !invitedByCalendar) {
    await notifyBookedPersons(services, stored, 'new').catch((err: unknown) => console.warn('Kollegen nicht benachrichtigt:', err));
  }
  if (settings.crmTarget !== 'off' && stored.guestEmail) {
    const crm = await fileEntryInCrm(services, settings.crmTarget, stored, now);
    if (crm && !crm.ok) console.warn('Gast nicht übernommen:', crm.error);
  }
  return { eventId: event.id };
}

/** Files the entry's guest in the target and keeps the result in the entry. */
export async function fileEntryInCrm(services: Services, target: string, entry: BookingLedgerEntry, now = Date.now()) {
  const when = formatWhen(entry.start, 'de-DE', deviceZone());
  const book = services.db ? { db: services.db, ...(services.remoteContacts ? { remote: services.remoteContacts } : {}) } : undefined;
  const crm = await fileBookingInCrm(target, { crm: services.crm, ...(book ? { book } : {}) }, entry, t('Termin gebucht: {type}, {when}', { type: entry.typeName, when }), t('Termin gebucht'), now);
  if (crm) storeEntry({ ...entry, crm }, now);
  return crm;
}
