/**
 * The reference gateway's guest routes, the ones the public booking page
 * calls: bookingpage answers the published page with each type's slots
 * filtered as the gateway does (past and the next 5 minutes, the type's
 * notice, days a daily limit has filled, and times already requested: a
 * person's fit digit is shortened until the requested times no longer
 * overlap), bookingrequest checks a guest's request with the gateway's
 * texts and stores it with its checked answers and the re-quoted price. The
 * checks go through the program's own pure modules, as the real gateway
 * repeats them, so the page and the gateway cannot drift apart on a rule.
 */
import { checkAnswers, isEmail, missingConfirmations } from '../model/answers.ts';
import { quoteCents, type CentsPrice } from '../model/prices.ts';
import { guestBlockHash, randomHex, type CancelPolicy, type SlotList } from '../model/records.ts';
import { dayKeyIn, slotsForAll, slotsForDuration } from '../model/slots.ts';
import type { PublishedQuestion } from '../model/settings.ts';

const MINUTE = 60_000;
/** Requests one page takes in a minute before it answers 429. */
const REQUESTS_PER_MINUTE = 10;
/** Domains of throw-away mail services (a sample of the real gateway's list). */
const THROWAWAY = new Set(['mailinator.com', 'trashmail.com', 'yopmail.com', 'wegwerfmail.de', 'guerrillamail.com', 'sharklasers.com', '10minutemail.com', 'temp-mail.org']);

export const GUEST_TEXTS = {
  name: 'Bitte Ihren Namen angeben',
  email: 'Bitte eine gültige E-Mail-Adresse angeben',
  throwaway: 'Bitte eine dauerhafte E-Mail-Adresse angeben – an Wegwerf-Adressen kann keine Bestätigung gehen.',
  consent: 'Bitte der Datenverarbeitung zustimmen',
  duration: 'Diese Dauer ist für diese Terminart nicht buchbar – bitte die Seite neu laden.',
  documents: 'Bitte bestätigen Sie: ',
  unanswered: 'Bitte beantworten Sie: ',
  invalid: 'Bitte prüfen Sie: ',
  payment: 'Bitte eine Bezahlart wählen',
  blocked: 'Mit dieser E-Mail-Adresse ist auf dieser Seite keine Buchung möglich. Bitte wenden Sie sich direkt an den Anbieter.',
  dayFull: 'An diesem Tag sind für diese Terminart keine Buchungen mehr möglich – bitte einen anderen Tag wählen.',
  taken: 'Diese Zeit ist leider nicht mehr frei – bitte eine andere wählen.',
  notAll: 'Zu dieser Zeit sind leider nicht mehr alle Personen frei – bitte eine andere Zeit wählen.',
  tooLong: 'So lange ist zu dieser Zeit leider niemand mehr frei – bitte eine kürzere Dauer oder eine andere Zeit wählen.',
  personTaken: 'Diese Zeit ist bei der gewählten Person leider nicht mehr frei – bitte eine andere wählen.',
  tooMany: 'Zu viele Anfragen – bitte kurz warten',
} as const;

/** The fields of a published type the guest routes read. */
export interface GuestType {
  id: string;
  name: string;
  minutes: number;
  durations: number[];
  notice: number;
  dailyLimit: number;
  collective?: boolean;
  approval?: boolean;
  hold?: number;
  price: (CentsPrice & { netCents: number; grossCents: number }) | null;
  payment: { methods: string[]; confirm: string };
  documents: { id: string; title: string }[];
  questions: PublishedQuestion[];
  people: { id: string; name: string; dailyLimit: number }[];
  redirect?: { url: string; auto: boolean };
  cancel?: CancelPolicy;
  changeHours?: number;
  slots: string[];
  who?: string[];
  fit?: string[];
}

/** A request the gateway took from a guest; its time stays taken until it is cancelled. */
export interface GuestRequest {
  ref: string;
  token: string;
  typeId: string;
  personIds: string[];
  start: string;
  minutes: number;
  email: string;
  /** Set when the guest cancelled: the time is free again. */
  cancelled?: boolean;
  [field: string]: unknown;
}

/** The requests whose times are still taken. */
export const liveRequests = (requests: readonly GuestRequest[]) => requests.filter((r) => r.cancelled !== true);

export interface GuestPageState {
  /** The page id, part of a blocked guest's hash. */
  id?: string;
  page: { types?: GuestType[]; timeZone?: string; guestLimit?: number; redirect?: { url: string; auto: boolean } } & Record<string, unknown>;
  guestRequests: GuestRequest[];
  blocked: string[];
  recentRequests: number[];
}

export type GuestAnswer = { status: number; body: Record<string, unknown>; retryAfter?: number };

const fail = (status: number, error: string): GuestAnswer => ({ status, body: { error } });

/** One type's slots as the page may offer them now. */
export function filterTypeSlots(type: GuestType, requests: readonly GuestRequest[], now: number, timeZone: string): SlotList {
  const dayKey = dayKeyIn(timeZone);
  const durations = type.durations.length > 0 ? type.durations : [type.minutes];
  const earliest = now + Math.max(5, type.notice) * MINUTE;
  const mine = liveRequests(requests).filter((r) => Date.parse(r.start) + r.minutes * MINUTE > now);
  const perDay = new Map<string, number>();
  const perPersonDay = new Map<string, number>();
  for (const r of mine) {
    const day = dayKey(r.start);
    if (r.typeId === type.id) perDay.set(day, (perDay.get(day) ?? 0) + 1);
    for (const id of r.personIds) perPersonDay.set(`${id}|${day}`, (perPersonDay.get(`${id}|${day}`) ?? 0) + 1);
  }
  const out: SlotList = { slots: [], fit: [], ...(type.who ? { who: [] } : {}) };
  type.slots.forEach((slot, i) => {
    const start = Date.parse(slot);
    if (!(start >= earliest)) return;
    const day = dayKey(start);
    if (type.dailyLimit > 0 && (perDay.get(day) ?? 0) >= type.dailyLimit) return;
    const who = type.who?.[i] ?? '0';
    const fits = type.fit?.[i] ?? '0'.repeat(who.length);
    let keptWho = '';
    let keptFit = '';
    for (let p = 0; p < who.length; p++) {
      const person = type.people[parseInt(who[p]!, 36)];
      if (person && person.dailyLimit > 0 && (perPersonDay.get(`${person.id}|${day}`) ?? 0) >= person.dailyLimit) continue;
      let fit = parseInt(fits[p] ?? '0', 36);
      const held = mine.filter((r) => (person ? r.personIds.includes(person.id) : true));
      while (fit >= 0 && held.some((r) => Date.parse(r.start) < start + durations[fit]! * MINUTE && Date.parse(r.start) + r.minutes * MINUTE > start)) fit--;
      if (fit < 0) continue;
      keptWho += who[p];
      keptFit += fit.toString(36);
    }
    if (keptWho === '') return;
    if (type.collective && keptWho.length < who.length) return;
    out.slots.push(slot);
    out.who?.push(keptWho);
    out.fit.push(keptFit);
  });
  return out;
}

/** The answer of bookingpage: the published page with filtered slots. */
export function guestPage(state: GuestPageState, now: number, updatedAt: number): GuestAnswer {
  const zone = state.page.timeZone || 'Europe/Berlin';
  const types = (state.page.types ?? []).map((type) => {
    const list = filterTypeSlots(type, state.guestRequests, now, zone);
    return { ...type, slots: list.slots, ...(list.who ? { who: list.who } : {}), ...(type.fit ? { fit: list.fit } : {}) };
  });
  return { status: 200, body: { ...state.page, types, updatedAt } };
}

const text = (value: unknown, max: number) => (typeof value === 'string' ? value.replace(/[\u0000-\u001f\u007f]/g, ' ').trim().slice(0, max) : '');

/** bookingrequest: the checks in the gateway's order, then the stored request and its answer. */
export async function guestRequest(state: GuestPageState, body: Record<string, unknown>, now: number): Promise<GuestAnswer> {
  while (state.recentRequests.length > 0 && state.recentRequests[0]! <= now - MINUTE) state.recentRequests.shift();
  if (state.recentRequests.length >= REQUESTS_PER_MINUTE) return { ...fail(429, GUEST_TEXTS.tooMany), retryAfter: 60 };
  state.recentRequests.push(now);
  const name = text(body.name, 100);
  const email = text(body.email, 200).toLowerCase();
  if (typeof body.website === 'string' && body.website.trim() !== '') {
    // A filled trap field: an apparent success, nothing stored.
    return { status: 200, body: { ok: true, ref: randomHex(8), token: randomHex(16), minutes: Number(body.minutes) || 0, price: null, pending: false } };
  }
  if (name === '') return fail(400, GUEST_TEXTS.name);
  if (!isEmail(email)) return fail(400, GUEST_TEXTS.email);
  if (THROWAWAY.has(email.split('@')[1] ?? '')) return fail(400, GUEST_TEXTS.throwaway);
  if (body.consent !== true) return fail(400, GUEST_TEXTS.consent);
  const type = (state.page.types ?? []).find((entry) => entry.id === body.typeId);
  if (!type) return fail(400, GUEST_TEXTS.duration);
  const durations = type.durations.length > 0 ? type.durations : [type.minutes];
  const minutes = Number(body.minutes);
  const n = durations.indexOf(minutes);
  if (n < 0) return fail(400, GUEST_TEXTS.duration);
  const missing = missingConfirmations(type.documents, Array.isArray(body.accepted) ? body.accepted.filter((a): a is string => typeof a === 'string') : []);
  if (missing.length > 0) return fail(400, GUEST_TEXTS.documents + missing.join(', '));
  const raw = body.answers && typeof body.answers === 'object' ? (body.answers as Record<string, unknown>) : {};
  const checked = checkAnswers(type.questions.map((q) => ({ ...q, options: q.options ?? [] })), raw);
  const bad = type.questions.filter((q) => checked.errors[q.id]);
  const unanswered = bad.filter((q) => checked.errors[q.id] === 'required');
  if (unanswered.length > 0) return fail(400, GUEST_TEXTS.unanswered + unanswered.map((q) => q.label).join(', '));
  if (bad.length > 0) return fail(400, GUEST_TEXTS.invalid + bad.map((q) => q.label).join(', '));
  const methods = type.price ? type.payment.methods : [];
  const payment = methods.length === 1 ? methods[0]! : typeof body.payment === 'string' ? body.payment : '';
  if (methods.length > 1 && !methods.includes(payment)) return fail(400, GUEST_TEXTS.payment);
  if (state.blocked.includes(await guestBlockHash(state.id ?? '', email))) return fail(403, GUEST_TEXTS.blocked);
  const open = liveRequests(state.guestRequests).filter((r) => r.email === email && Date.parse(r.start) > now).length;
  const limit = Number(state.page.guestLimit) || 0;
  if (limit > 0 && open >= limit)
    return fail(409, `Mit dieser E-Mail-Adresse sind schon ${open} Termine offen. Zum Ändern nutzen Sie bitte den Link „Verschieben oder absagen“ aus Ihrer Bestätigung.`);
  const start = typeof body.start === 'string' ? body.start : '';
  const zone = state.page.timeZone || 'Europe/Berlin';
  const dayKey = dayKeyIn(zone);
  if (type.dailyLimit > 0 && liveRequests(state.guestRequests).filter((r) => r.typeId === type.id && dayKey(r.start) === dayKey(start)).length >= type.dailyLimit) return fail(409, GUEST_TEXTS.dayFull);
  const list = filterTypeSlots(type, state.guestRequests, now, zone);
  const index = list.slots.indexOf(start);
  const personIndex = type.people.findIndex((p) => p.id === body.personId);
  let people: GuestType['people'];
  if (type.collective && type.people.length > 1) {
    if (!slotsForAll(list, n, type.people.length).includes(start)) return fail(409, index >= 0 ? GUEST_TEXTS.notAll : GUEST_TEXTS.taken);
    people = type.people;
  } else if (typeof body.personId === 'string' && body.personId !== '') {
    if (personIndex < 0 || !slotsForDuration(list, n, personIndex).includes(start)) return fail(409, GUEST_TEXTS.personTaken);
    people = [type.people[personIndex]!];
  } else {
    if (!slotsForDuration(list, n).includes(start)) return fail(409, index >= 0 && n > 0 && slotsForDuration(list, 0).includes(start) ? GUEST_TEXTS.tooLong : GUEST_TEXTS.taken);
    const who = list.who?.[index] ?? '0';
    const fits = list.fit[index] ?? '0';
    const p = [...who].findIndex((_, k) => parseInt(fits[k] ?? '0', 36) >= n);
    const person = type.people[parseInt(who[p] ?? '0', 36)];
    people = person ? [person] : [];
  }
  const quote = type.price ? quoteCents(type.price, minutes) : null;
  const pending = type.approval === true;
  const holdUntil = pending ? new Date(Math.min(now + (type.hold ?? 48) * 3_600_000, Date.parse(start))).toISOString() : undefined;
  const request: GuestRequest = {
    ref: randomHex(8),
    token: randomHex(16),
    typeId: type.id,
    typeName: type.name,
    personIds: people.map((p) => p.id),
    personId: people.length === 1 ? people[0]!.id : '',
    start,
    minutes,
    name,
    email,
    note: text(body.note, 1000),
    accepted: type.documents.map((d) => d.id),
    payment,
    timeZone: text(body.timeZone, 60),
    lang: text(body.lang, 5),
    answers: type.questions.filter((q) => checked.values[q.id] !== undefined).map((q) => ({ label: q.label, kind: q.kind, value: checked.values[q.id] })),
    price: quote && type.price ? { kind: type.price.kind, amountCents: type.price.amountCents, netCents: quote.netCents, grossCents: quote.grossCents } : null,
    ...(pending ? { pending: true, holdUntil } : {}),
    ...(type.cancel ? { cancel: type.cancel } : {}),
    createdAt: new Date(now).toISOString(),
  };
  state.guestRequests.push(request);
  const redirect = type.redirect ?? state.page.redirect;
  return {
    status: 200,
    body: {
      ok: true,
      ref: request.ref,
      token: request.token,
      personId: request.personId,
      personName: people.map((p) => p.name).join(', '),
      payment,
      minutes,
      price: quote && type.price ? { kind: type.price.kind, amountCents: type.price.amountCents, gross: type.price.gross, taxRate: type.price.taxRate, netCents: quote.netCents, grossCents: quote.grossCents } : null,
      ...(redirect ? { redirect } : {}),
      pending,
      ...(holdUntil ? { holdUntil } : {}),
    },
  };
}
