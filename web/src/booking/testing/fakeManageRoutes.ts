/**
 * The reference gateway's manage routes, the ones a guest's "?b=" link
 * calls: bookingmanage shows the booking, bookingcancel and
 * bookingreschedule change it. The ref alone finds nothing; the token must
 * match as well, and a wrong one answers the same 404 as an unknown ref, so
 * the answer tells nobody which refs exist. A change frees or moves the
 * request's time at once and leaves a `BookingChange` for the owner's
 * devices, which take it with their next fetch. The fee of a late
 * cancellation comes from the program's own `cancelFee`, as the real
 * gateway repeats it.
 */
import { cancelFee } from '../model/prices.ts';
import { slotsForAll, slotsForDuration } from '../model/slots.ts';
import { filterTypeSlots, GUEST_TEXTS, type GuestAnswer, type GuestPageState, type GuestRequest, type GuestType } from './fakeGuestRoutes.ts';
import type { BookingChange } from '../requests/changes.ts';

const HOUR = 3_600_000;

export const MANAGE_TEXTS = {
  notFound: 'Diese Buchung wurde nicht gefunden – vielleicht ist der Termin schon vorbei oder der Link unvollständig.',
  cancelled: 'Dieser Termin ist bereits abgesagt.',
  declined: 'Diese Anfrage wurde nicht angenommen – bitte wählen Sie eine neue Zeit auf der Buchungsseite.',
  pending: 'Eine Anfrage lässt sich erst nach der Bestätigung verschieben – Sie können sie aber zurückziehen und neu anfragen.',
  tooLate: 'So kurz vor dem Termin geht das nicht mehr online – bitte antworten Sie auf die Bestätigungsmail.',
} as const;

/** What the owner's side has made of a request (after bookingdone and bookingdecide). */
export interface OwnerBooking {
  state: string;
  eventId?: string;
  conflict?: boolean;
}

export interface ManageContext {
  state: GuestPageState;
  /** The owner's record of a ref, when the owner's devices have handled it. */
  owner: (ref: string) => OwnerBooking | undefined;
  /** Refs the owner cancelled or declined (the last publish's released list). */
  released: readonly string[];
  now: number;
}

/** A change for the owner's devices (an entry of bookingfetch's changes). */
export type GuestChange = BookingChange;

export type ManageAnswer = GuestAnswer & { change?: GuestChange };

const fail = (status: number, error: string): ManageAnswer => ({ status, body: { error } });

function sameText(a: string, b: string): boolean {
  // The whole text is compared, whatever differs first.
  let diff = a.length ^ b.length;
  for (let i = 0; i < Math.max(a.length, b.length); i++) diff |= (a.charCodeAt(i) || 0) ^ (b.charCodeAt(i) || 0);
  return diff === 0;
}

function findRequest(context: ManageContext, body: Record<string, unknown>): GuestRequest | undefined {
  const ref = typeof body.ref === 'string' ? body.ref : '';
  const token = typeof body.token === 'string' ? body.token : '';
  if (!/^[0-9a-f]{16}$/.test(ref) || !/^[0-9a-f]{32}$/.test(token)) return undefined;
  const request = context.state.guestRequests.find((r) => r.ref === ref);
  return request && sameText(request.token, token) ? request : undefined;
}

function statusOf(context: ManageContext, request: GuestRequest): string {
  if (request.cancelled || context.released.includes(request.ref)) return 'cancelled';
  const owner = context.owner(request.ref);
  if (owner && ['cancelled', 'declined', 'expired'].includes(owner.state)) return owner.state;
  if (owner?.conflict) return 'conflict';
  if (owner?.state === 'pending' || (!owner && request.pending === true)) return 'pending';
  return owner ? 'confirmed' : 'requested';
}

interface Rights {
  type: GuestType | undefined;
  status: string;
  open: boolean;
  canChange: boolean;
  canCancel: boolean;
  changeHours: number;
  feeNow: boolean;
}

function rightsOf(context: ManageContext, request: GuestRequest): Rights {
  const type = (context.state.page.types ?? []).find((entry) => entry.id === request.typeId);
  const status = statusOf(context, request);
  const start = Date.parse(request.start);
  const changeHours = Number(type?.changeHours ?? 24) || 0;
  const open = !['cancelled', 'declined', 'expired'].includes(status);
  const beforeStart = context.now < start;
  const canChange = open && status !== 'pending' && (status === 'conflict' ? beforeStart : context.now < start - changeHours * HOUR);
  const policy = request.cancel as GuestType['cancel'];
  const canCancel = canChange || (open && beforeStart && (status === 'pending' || policy !== undefined));
  const price = request.price as { grossCents: number } | null;
  const fee = cancelFee(policy, price && type?.price ? { grossCents: price.grossCents, taxRate: type.price.taxRate } : null, start, context.now);
  return { type, status, open, canChange, canCancel, changeHours, feeNow: fee?.due === true };
}

/** bookingmanage: the guest's booking as the manage page shows it. */
export function guestManage(context: ManageContext, body: Record<string, unknown>): ManageAnswer {
  const request = findRequest(context, body);
  if (!request) return fail(404, MANAGE_TEXTS.notFound);
  const rights = rightsOf(context, request);
  const names = (rights.type?.people ?? []).filter((p) => request.personIds.includes(p.id)).map((p) => p.name);
  return {
    status: 200,
    body: {
      ref: request.ref,
      typeId: request.typeId,
      typeName: request.typeName ?? rights.type?.name ?? '',
      personId: request.personId ?? '',
      personName: names.join(', '),
      start: request.start,
      minutes: request.minutes,
      status: rights.status,
      accepted: request.accepted ?? [],
      canChange: rights.canChange,
      canCancel: rights.canCancel,
      changeHours: rights.changeHours,
      ...(rights.status === 'pending' && typeof request.holdUntil === 'string' ? { holdUntil: request.holdUntil } : {}),
      ...(request.cancel ? { cancel: request.cancel, feeNow: rights.feeNow } : {}),
    },
  };
}

function refusal(rights: Rights, action: 'cancel' | 'reschedule'): ManageAnswer | null {
  if (rights.status === 'cancelled') return fail(409, MANAGE_TEXTS.cancelled);
  if (!rights.open) return fail(409, MANAGE_TEXTS.declined);
  if (action === 'reschedule' && rights.status === 'pending') return fail(409, MANAGE_TEXTS.pending);
  if (action === 'cancel' ? !rights.canCancel : !rights.canChange) return fail(409, MANAGE_TEXTS.tooLate);
  return null;
}

function change(context: ManageContext, request: GuestRequest, action: GuestChange['action'], start: string, reason: string, fee: boolean): GuestChange {
  return {
    ref: request.ref,
    eventId: context.owner(request.ref)?.eventId ?? '',
    typeId: request.typeId,
    personId: typeof request.personId === 'string' ? request.personId : '',
    minutes: request.minutes,
    action,
    start,
    oldStart: request.start,
    reason,
    at: new Date(context.now).toISOString(),
    fee,
  };
}

/** bookingcancel: frees the time; a cancellation inside the fee period says so. */
export function guestCancel(context: ManageContext, body: Record<string, unknown>): ManageAnswer {
  const request = findRequest(context, body);
  if (!request) return fail(404, MANAGE_TEXTS.notFound);
  const rights = rightsOf(context, request);
  const refused = refusal(rights, 'cancel');
  if (refused) return refused;
  const reason = typeof body.reason === 'string' ? body.reason.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, '').trim().slice(0, 500) : '';
  const record = change(context, request, 'cancel', request.start, reason, rights.feeNow);
  request.cancelled = true;
  return { status: 200, body: { ok: true, status: 'cancelled', start: request.start, fee: rights.feeNow }, change: record };
}

/** bookingreschedule: moves the booking to a time that is free for its duration and person. */
export function guestReschedule(context: ManageContext, body: Record<string, unknown>): ManageAnswer {
  const request = findRequest(context, body);
  if (!request) return fail(404, MANAGE_TEXTS.notFound);
  const rights = rightsOf(context, request);
  const refused = refusal(rights, 'reschedule');
  if (refused) return refused;
  const type = rights.type;
  const start = typeof body.start === 'string' ? body.start : '';
  if (!type) return fail(409, GUEST_TEXTS.taken);
  const others = context.state.guestRequests.filter((r) => r !== request);
  const list = filterTypeSlots(type, others, context.now, context.state.page.timeZone || 'Europe/Berlin');
  const durations = type.durations.length > 0 ? type.durations : [type.minutes];
  const n = durations.indexOf(request.minutes);
  const personIndex = type.people.findIndex((p) => p.id === request.personId);
  const free =
    type.collective && type.people.length > 1
      ? slotsForAll(list, n, type.people.length)
      : slotsForDuration(list, n, personIndex);
  if (start === request.start || !free.includes(start)) return fail(409, type.people.length > 1 && !type.collective ? GUEST_TEXTS.personTaken : GUEST_TEXTS.taken);
  const record = change(context, request, 'reschedule', start, '', false);
  request.start = start;
  return { status: 200, body: { ok: true, status: rights.status, start }, change: record };
}
