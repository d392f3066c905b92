import { describe, expect, it } from 'vitest';
import { GUEST_TEXTS, filterTypeSlots, type GuestPageState, type GuestRequest, type GuestType } from './testing/fakeGuestRoutes.ts';
import { MANAGE_TEXTS, guestCancel, guestManage, guestReschedule, type ManageContext, type OwnerBooking } from './testing/fakeManageRoutes.ts';

// The manage routes of the reference gateway, which a guest's "?b=" link
// meets: who may still move or cancel, what it costs and what is refused.
const HOUR = 3_600_000;
const START = '2026-03-04T09:00:00Z';
const REF = '0123456789abcdef';
const TOKEN = 'ab'.repeat(16);
const cancelRule = { hours: 48, kind: 'percent' as const, value: 50, text: 'Bis 48 Stunden vorher kostenlos, danach 50 % des Preises.' };

const type: GuestType = {
  id: 'b',
  name: 'Beratung',
  minutes: 30,
  durations: [30],
  notice: 0,
  dailyLimit: 0,
  changeHours: 24,
  price: { kind: 'fixed', amountCents: 10000, gross: true, taxRate: 19, netCents: 8403, grossCents: 10000 },
  payment: { methods: ['invoice'], confirm: 'instant' },
  documents: [],
  questions: [],
  people: [{ id: 'anna', name: 'Anna', dailyLimit: 0 }],
  slots: [START, '2026-03-04T10:00:00Z', '2026-03-04T11:00:00Z'],
  who: ['0', '0', '0'],
};

function booking(extra: Partial<GuestRequest> = {}): GuestRequest {
  return { ref: REF, token: TOKEN, typeId: 'b', typeName: 'Beratung', personIds: ['anna'], personId: 'anna', start: START, minutes: 30, email: 'e@example.org', price: { kind: 'fixed', amountCents: 10000, netCents: 8403, grossCents: 10000 }, ...extra };
}

function context(request: GuestRequest, hoursBefore: number, owner?: OwnerBooking, released: string[] = []): ManageContext {
  const state: GuestPageState = { page: { types: [type], timeZone: 'UTC' }, guestRequests: [request], blocked: [], recentRequests: [] };
  return { state, owner: (ref) => (ref === REF ? owner : undefined), released, now: Date.parse(START) - hoursBefore * HOUR };
}

const link = { id: 'p', ref: REF, token: TOKEN };

describe('what a guest may do with a booking', () => {
  it.each([
    // name, request, hours before the start, owner record, status, canChange, canCancel, feeNow
    ['not yet handled, days ahead', {}, 72, undefined, 'requested', true, true, undefined],
    ['confirmed, inside the change period', {}, 12, { state: 'confirmed' }, 'confirmed', false, false, undefined],
    ['with a cancellation rule, late: cancel with a fee', { cancel: cancelRule }, 12, { state: 'confirmed' }, 'confirmed', false, true, true],
    ['with a cancellation rule, early: free', { cancel: cancelRule }, 72, { state: 'confirmed' }, 'confirmed', true, true, false],
    ['a conflict may move until the start', {}, 1, { state: 'confirmed', conflict: true }, 'conflict', true, true, undefined],
    ['a pending request may only be withdrawn', { pending: true, holdUntil: '2026-03-03T09:00:00Z' }, 72, undefined, 'pending', false, true, undefined],
    ['declined by the owner', {}, 72, { state: 'declined' }, 'declined', false, false, undefined],
    ['released by the owner counts as cancelled', {}, 72, { state: 'confirmed' }, 'cancelled', false, false, undefined],
  ] as const)('%s', (name, extra, hours, owner, status, canChange, canCancel, feeNow) => {
    const released = name.startsWith('released') ? [REF] : [];
    const answer = guestManage(context(booking(extra), hours, owner, released), link);
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({ ref: REF, typeName: 'Beratung', personName: 'Anna', start: START, minutes: 30, status, canChange, canCancel, changeHours: 24 });
    expect(answer.body.feeNow).toBe(feeNow);
    expect('holdUntil' in answer.body).toBe(status === 'pending');
  });

  it.each([
    ['an unknown ref', { ref: 'f'.repeat(16) }],
    ['a wrong token', { token: 'cd'.repeat(16) }],
    ['a token of another form', { token: TOKEN.slice(1) }],
  ])('%s answers the same 404', (_name, change) => {
    for (const route of [guestManage, guestCancel, guestReschedule]) expect(route(context(booking(), 72), { ...link, ...change, start: type.slots[1] })).toEqual({ status: 404, body: { error: MANAGE_TEXTS.notFound } });
  });
});

describe('cancelling and moving', () => {
  it('a cancellation frees the time, tells the owner with the fee and is refused a second time', () => {
    const request = booking({ cancel: cancelRule });
    const ctx = context(request, 12, { state: 'confirmed', eventId: 'ev-1' });
    const answer = guestCancel(ctx, { ...link, reason: ' Krank\u0007 ' });
    expect(answer.body).toEqual({ ok: true, status: 'cancelled', start: START, fee: true });
    expect(answer.change).toEqual({ ref: REF, eventId: 'ev-1', typeId: 'b', personId: 'anna', minutes: 30, action: 'cancel', start: START, oldStart: START, reason: 'Krank', at: new Date(ctx.now).toISOString(), fee: true });
    expect(filterTypeSlots(type, ctx.state.guestRequests, ctx.now, 'UTC').slots).toContain(START);
    expect(guestCancel(ctx, link)).toMatchObject({ status: 409, body: { error: MANAGE_TEXTS.cancelled } });
    expect(guestReschedule(ctx, { ...link, start: type.slots[1] })).toMatchObject({ status: 409, body: { error: MANAGE_TEXTS.cancelled } });
  });

  it.each([
    ['too close to the start', {}, 12, undefined, type.slots[1], MANAGE_TEXTS.tooLate],
    ['a pending request', { pending: true }, 72, undefined, type.slots[1], MANAGE_TEXTS.pending],
    ['a declined request', {}, 72, { state: 'declined' }, type.slots[1], MANAGE_TEXTS.declined],
    ['a time not offered', {}, 72, undefined, '2026-03-04T10:30:00Z', GUEST_TEXTS.taken],
    ['the same time', {}, 72, undefined, START, GUEST_TEXTS.taken],
  ] as const)('a move is refused: %s', (_name, extra, hours, owner, start, error) => {
    const request = booking(extra);
    const answer = guestReschedule(context(request, hours, owner), { ...link, start });
    expect(answer).toEqual({ status: 409, body: { error } });
    expect(request.start).toBe(START);
  });

  it('a move takes the new time, frees the old one and tells the owner', () => {
    const request = booking();
    const taken: GuestRequest = { ...booking(), ref: 'fedcba9876543210', start: type.slots[2]! };
    const ctx = context(request, 72);
    ctx.state.guestRequests.push(taken);
    expect(guestReschedule(ctx, { ...link, start: type.slots[2] })).toMatchObject({ status: 409 });
    const answer = guestReschedule(ctx, { ...link, start: type.slots[1] });
    expect(answer.body).toEqual({ ok: true, status: 'requested', start: type.slots[1] });
    expect(answer.change).toMatchObject({ action: 'reschedule', start: type.slots[1], oldStart: START, fee: false });
    expect(filterTypeSlots(type, ctx.state.guestRequests, ctx.now, 'UTC').slots).toEqual([START]);
  });
});
