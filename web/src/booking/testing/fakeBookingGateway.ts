/**
 * A reference gateway for the booking pages' owner routes, in memory: the
 * owner key is fixed by the first publish and kept only as a hash (403 on a
 * wrong key), 404 for a page never published, 400 for a bad page id, 413
 * above 512 KiB of published JSON, requests and changes handed to one
 * caller for 10 minutes, single-winner decisions, 15-minute reminder
 * claims, member keys checked by hash, PDFs checked and stored by SHA-256,
 * and the calendar watch address that Microsoft Graph calls (validation
 * token echoed, notices with a known clientState mark the page stale). It
 * takes fetch requests, so unit tests call it in-process and end-to-end
 * tests serve it on loopback. Prices and answers of seeded requests go
 * through the program's own pure modules, as the real gateway repeats them.
 */
import { checkAnswers } from '../model/answers.ts';
import { quoteCents } from '../model/prices.ts';
import { MEMBER_HASH_LABEL, sha256Hex, WATCH_HASH_LABEL, type BookingQuestion } from '../model/records.ts';
import { guestPage, guestRequest, type GuestAnswer, type GuestPageState, type GuestRequest } from './fakeGuestRoutes.ts';
import { guestCancel, guestManage, guestReschedule } from './fakeManageRoutes.ts';

const PAGE_ID = /^[a-z0-9]{16,40}$/;
const MAX_PAGE_BYTES = 512 * 1024;
const CLAIM_MS = 10 * 60_000;
const REMIND_CLAIM_MS = 15 * 60_000;

export const TEXT_NO_ACCESS = 'Kein Zugriff auf diese Buchungsseite';
export const TEXT_NOT_PUBLISHED = 'Diese Buchungsseite ist gerade nicht verfügbar – sie wurde noch nicht veröffentlicht oder abgeschaltet.';
export const TEXT_BAD_PAGE = 'Unbekannte Buchungsseite';

interface Claimed<T> {
  item: T;
  claimedUntil: number;
}

interface FakeBooking {
  ref: string;
  state: string;
  eventId?: string;
  conflict?: boolean;
  reminders: Map<number, { device: string; until: number; sent: boolean }>;
}

export interface FakeBookingPage {
  keyHash: string;
  body: Record<string, unknown>;
  publishes: number;
  n: number;
  stale: number;
  fetched: number;
  requests: Claimed<Record<string, unknown>>[];
  changes: Claimed<Record<string, unknown>>[];
  bookings: Map<string, FakeBooking>;
  memberBusy: Record<string, { busy: [number, number][]; updatedAt: number }>;
  blocked: string[];
  docs: Map<string, string>;
  /** Every request a guest made on the page, with its checked answers. */
  guestRequests: GuestRequest[];
  recentRequests: number[];
  /** Seconds of the last publish. */
  publishedAt: number;
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

const fail = (status: number, error: string) => json(status, { error });

/** The guest routes answer any origin: the page runs on the product's own web address. */
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Max-Age': '600' };

function guestJson(answer: GuestAnswer): Response {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (answer.retryAfter !== undefined) headers['Retry-After'] = String(answer.retryAfter);
  return new Response(JSON.stringify(answer.body), { status: answer.status, headers });
}

const MANAGE_ROUTES: Record<string, typeof guestManage | undefined> = { bookingmanage: guestManage, bookingcancel: guestCancel, bookingreschedule: guestReschedule };

export class FakeBookingGateway {
  readonly pages = new Map<string, FakeBookingPage>();
  readonly calls: { route: string; body: Record<string, unknown> }[] = [];
  /** A status every owner route answers with instead (e.g. 500), or 0. */
  failWith = 0;
  now: () => number = () => Date.now();
  /** The root the watch address is given under. */
  root = 'https://gateway.example';

  serve = async (request: Request): Promise<Response> => {
    if (request.method === 'OPTIONS') return new Response(null, { status: 204, headers: CORS });
    const answer = await this.handle(request.url, { method: request.method, body: await request.text() });
    const headers = new Headers(answer.headers);
    for (const [name, value] of Object.entries(CORS)) headers.set(name, value);
    return new Response(answer.body, { status: answer.status, headers });
  };

  handle = async (url: string, init: RequestInit): Promise<Response> => {
    const address = new URL(url);
    const route = address.pathname.replace(/^.*\/v1\//, '');
    if (route === 'bookingwatch') return this.watchNotice(address, String(init.body ?? ''));
    let body: Record<string, unknown>;
    try {
      body = JSON.parse(String(init.body ?? '{}')) as Record<string, unknown>;
    } catch {
      return fail(400, 'Ungültiges JSON');
    }
    this.calls.push({ route, body });
    if (this.failWith) return fail(this.failWith, 'Server vorübergehend nicht verfügbar');
    const id = body.id;
    if (typeof id !== 'string' || !PAGE_ID.test(id)) return fail(400, TEXT_BAD_PAGE);
    if (route === 'bookingmember') return this.member(id, body);
    const keyHash = typeof body.ownerKey === 'string' && body.ownerKey !== '' ? await sha256Hex(body.ownerKey) : '';
    const page = this.pages.get(id);
    if (route === 'bookingdoc') {
      // Only a PDF that a published type names; the guest knows it by its hash.
      const types = ((page?.body.page as { types?: { documents?: { pdf?: string }[] }[] } | undefined)?.types ?? []);
      const named = types.some((type) => (type.documents ?? []).some((doc) => doc.pdf !== '' && doc.pdf === body.sha256));
      const data = named ? page?.docs.get(String(body.sha256)) : undefined;
      return data ? json(200, { data }) : fail(404, 'Dokument nicht gefunden');
    }
    if (route === 'bookingpage' || route === 'bookingrequest' || Object.hasOwn(MANAGE_ROUTES, route)) {
      if (!page) return fail(404, TEXT_NOT_PUBLISHED);
      const state: GuestPageState = { id, page: page.body.page as GuestPageState['page'], guestRequests: page.guestRequests, blocked: page.blocked, recentRequests: page.recentRequests };
      const manage = Object.hasOwn(MANAGE_ROUTES, route) ? MANAGE_ROUTES[route] : undefined;
      if (manage) {
        const released = Array.isArray(page.body.released) ? page.body.released.filter((r): r is string => typeof r === 'string') : [];
        const answer = manage({ state, owner: (ref) => page.bookings.get(ref), released, now: this.now() }, body);
        if (answer.change) {
          // The owner's devices take the change with their next fetch.
          page.changes.push({ item: { ...answer.change }, claimedUntil: 0 });
          page.n++;
        }
        return guestJson(answer);
      }
      if (route === 'bookingpage') return guestJson(guestPage(state, this.now(), page.publishedAt));
      const answer = await guestRequest(state, body, this.now());
      const stored = answer.status === 200 ? page.guestRequests.find((r) => r.ref === answer.body.ref) : undefined;
      if (stored) {
        // The owner's devices take it with the next fetch.
        page.requests.push({ item: stored, claimedUntil: 0 });
        page.n++;
      }
      return guestJson(answer);
    }
    if (route === 'bookingpublish') return this.publish(id, page, keyHash, body, String(init.body ?? ''));
    if (!page) return fail(404, TEXT_NOT_PUBLISHED);
    if (keyHash === '' || keyHash !== page.keyHash) return fail(403, TEXT_NO_ACCESS);
    switch (route) {
      case 'bookingfetch':
        return this.fetchWork(page);
      case 'bookingdone':
        return this.done(page, body);
      case 'bookingdelete':
        this.pages.delete(id);
        return json(200, { ok: true });
      case 'bookingpoll':
        if (body.since === page.n) return json(200, { same: true });
        return json(200, { n: page.n, stale: page.stale, fetched: page.fetched });
      case 'bookingremind':
        return this.remind(page, body);
      case 'bookingdecide':
        return this.decide(page, body);
      case 'bookingblock':
        return this.block(page, body);
      case 'bookingdocput':
        return this.docPut(page, body);
      default:
        return fail(404, 'Unbekannte Route');
    }
  };

  private async publish(id: string, page: FakeBookingPage | undefined, keyHash: string, body: Record<string, unknown>, raw: string): Promise<Response> {
    if (keyHash === '') return fail(403, TEXT_NO_ACCESS);
    if (page && page.keyHash !== keyHash) return fail(403, TEXT_NO_ACCESS);
    if (new TextEncoder().encode(JSON.stringify(body.page ?? null)).length > MAX_PAGE_BYTES || raw.length > 4 * MAX_PAGE_BYTES) return fail(413, 'Zu viele Zeiten');
    const next: FakeBookingPage = page ?? {
      keyHash,
      body,
      publishes: 0,
      n: 0,
      stale: 0,
      fetched: 0,
      requests: [],
      changes: [],
      bookings: new Map(),
      memberBusy: {},
      blocked: [],
      docs: new Map(),
      guestRequests: [],
      recentRequests: [],
      publishedAt: 0,
    };
    next.body = body;
    next.publishedAt = Math.floor(this.now() / 1000);
    next.publishes++;
    next.stale = 0;
    this.pages.set(id, next);
    return json(200, typeof body.watch === 'string' ? { ok: true, watchUrl: `${this.root}/v1/bookingwatch?page=${id}` } : { ok: true });
  }

  /** Graph's validation handshake and change notices for the calendar watch. */
  private async watchNotice(address: URL, raw: string): Promise<Response> {
    const token = address.searchParams.get('validationToken');
    if (token !== null) return new Response(token, { status: 200, headers: { 'Content-Type': 'text/plain' } });
    const page = this.pages.get(address.searchParams.get('page') ?? '');
    let notices: { clientState?: unknown }[] = [];
    try {
      notices = ((JSON.parse(raw) as { value?: unknown }).value as typeof notices) ?? [];
    } catch {
      return new Response(null, { status: 400 });
    }
    if (page && typeof page.body.watch === 'string') {
      for (const notice of notices) {
        if (typeof notice.clientState === 'string' && (await sha256Hex(`${WATCH_HASH_LABEL}|${notice.clientState}`)) === page.body.watch) {
          page.stale = Math.floor(this.now() / 1000);
          page.n++;
        }
      }
    }
    return new Response(null, { status: 202 });
  }

  private fetchWork(page: FakeBookingPage): Response {
    const now = this.now();
    const take = <T>(list: Claimed<T>[]) =>
      list.filter((entry) => entry.claimedUntil <= now).map((entry) => {
        entry.claimedUntil = now + CLAIM_MS;
        return entry.item;
      });
    page.fetched = Math.floor(now / 1000);
    return json(200, { requests: take(page.requests), changes: take(page.changes), memberBusy: page.memberBusy, signal: page.n });
  }

  private done(page: FakeBookingPage, body: Record<string, unknown>): Response {
    const refs = new Set(Array.isArray(body.refs) ? body.refs : []);
    const events = (body.events && typeof body.events === 'object' ? body.events : {}) as Record<string, unknown>;
    const before = page.requests.length;
    for (const entry of page.requests.filter((e) => refs.has(e.item.ref))) {
      const ref = String(entry.item.ref);
      const held = entry.item.pending === true || entry.item.approval === true;
      const booking: FakeBooking = page.bookings.get(ref) ?? { ref, state: held ? 'pending' : 'confirmed', reminders: new Map() };
      if (typeof events[ref] === 'string') booking.eventId = events[ref] as string;
      page.bookings.set(ref, booking);
    }
    page.requests = page.requests.filter((e) => !refs.has(e.item.ref));
    const changes = new Set(Array.isArray(body.changes) ? body.changes : []);
    page.changes = page.changes.filter((e) => !changes.has(e.item.ref));
    for (const ref of Array.isArray(body.conflicts) ? body.conflicts : []) {
      const booking = page.bookings.get(String(ref));
      if (booking) booking.conflict = true;
    }
    return json(200, { removed: before - page.requests.length });
  }

  private remind(page: FakeBookingPage, body: Record<string, unknown>): Response {
    const booking = page.bookings.get(String(body.ref));
    if (!booking) return fail(404, 'Buchung nicht gefunden');
    const at = Number(body.at);
    const device = String(body.device ?? '');
    const now = this.now();
    const claim = booking.reminders.get(at);
    if (body.step === 'claim') {
      if (claim && (claim.sent || (claim.until > now && claim.device !== device))) return json(200, { ok: false, state: claim.sent ? 'sent' : 'claimed' });
      booking.reminders.set(at, { device, until: now + REMIND_CLAIM_MS, sent: false });
      return json(200, { ok: true, state: 'claimed' });
    }
    if (body.step === 'sent') {
      booking.reminders.set(at, { device, until: now, sent: true });
      return json(200, { ok: true, state: 'sent' });
    }
    if (claim && !claim.sent && claim.device === device) booking.reminders.delete(at);
    return json(200, { ok: true, state: 'open' });
  }

  private decide(page: FakeBookingPage, body: Record<string, unknown>): Response {
    const ref = String(body.ref);
    const decision = String(body.decision);
    const booking = page.bookings.get(ref);
    if (!booking) return fail(404, 'Buchung nicht gefunden');
    if (booking.state !== 'pending' || !['accept', 'decline', 'expire'].includes(decision)) return json(200, { ok: false, state: booking.state });
    booking.state = decision === 'accept' ? 'confirmed' : decision === 'decline' ? 'declined' : 'expired';
    return json(200, { ok: true, state: booking.state });
  }

  private block(page: FakeBookingPage, body: Record<string, unknown>): Response {
    const remove = new Set(Array.isArray(body.remove) ? body.remove : []);
    const add = (Array.isArray(body.add) ? body.add : []).filter((h): h is string => typeof h === 'string');
    page.blocked = [...page.blocked.filter((h) => !remove.has(h) && !add.includes(h)), ...add].slice(-500);
    return json(200, { ok: true, blocked: page.blocked.length });
  }

  private async docPut(page: FakeBookingPage, body: Record<string, unknown>): Promise<Response> {
    const data = typeof body.data === 'string' ? body.data : '';
    let bytes: Uint8Array;
    try {
      bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    } catch {
      return fail(400, 'Keine PDF');
    }
    if (bytes.length > 2 * 1024 * 1024) return fail(413, 'Die PDF ist zu groß (höchstens 2 MB).');
    if (new TextDecoder().decode(bytes.subarray(0, 4)) !== '%PDF') return fail(400, 'Keine PDF');
    const sha256 = await sha256Hex(bytes);
    if (sha256 !== body.sha256) return fail(400, 'Prüfsumme passt nicht');
    page.docs.set(sha256, data);
    return json(200, { ok: true, sha256 });
  }

  private async member(id: string, body: Record<string, unknown>): Promise<Response> {
    const page = this.pages.get(id);
    if (!page) return fail(404, TEXT_NOT_PUBLISHED);
    const person = String(body.person ?? '');
    const expected = (page.body.members as Record<string, string> | undefined)?.[person];
    const given = typeof body.memberKey === 'string' ? await sha256Hex(`${MEMBER_HASH_LABEL}|${body.memberKey}`) : '';
    if (!expected || given !== expected) return fail(403, 'Diese Einladung gilt nicht (mehr) – bitte neu einladen lassen.');
    const busy = (Array.isArray(body.busy) ? body.busy : []).slice(0, 3000) as [number, number][];
    page.memberBusy[person] = { busy, updatedAt: Math.floor(this.now() / 1000) };
    page.n++;
    return json(200, { ok: true });
  }

  /**
   * A guest's request as the public page would leave it: the price quoted
   * from the published type, the answers checked against its questions.
   */
  seedRequest(id: string, request: { typeId: string; start: string; minutes: number; name: string; email: string; answers?: Record<string, unknown> }): Record<string, unknown> {
    const page = this.pages.get(id);
    if (!page) throw new Error('page never published');
    const types = ((page.body.page as { types?: Record<string, unknown>[] } | undefined)?.types ?? []) as Record<string, unknown>[];
    const type = types.find((entry) => entry.id === request.typeId);
    if (!type) throw new Error('no such type');
    const questions = (type.questions ?? []) as BookingQuestion[];
    const checked = checkAnswers(questions.map((q) => ({ ...q, options: q.options ?? [] })), request.answers ?? {});
    if (Object.keys(checked.errors).length > 0) throw new Error('answers refused: ' + JSON.stringify(checked.errors));
    const price = type.price as { kind: string; amountCents: number; gross: boolean; taxRate: number } | null;
    const quote = price ? quoteCents(price, request.minutes) : null;
    const ref = (page.requests.length + page.bookings.size + 1).toString(16).padStart(16, '0');
    const item = {
      ref,
      token: ref.repeat(2),
      typeId: request.typeId,
      typeName: type.name,
      minutes: request.minutes,
      start: request.start,
      name: request.name,
      email: request.email,
      answers: questions.filter((q) => checked.values[q.id] !== undefined).map((q) => ({ label: q.label, kind: q.kind, value: checked.values[q.id] })),
      price: quote && price ? { kind: price.kind, amountCents: price.amountCents, netCents: quote.netCents, grossCents: quote.grossCents } : null,
      createdAt: new Date(this.now()).toISOString(),
    };
    page.requests.push({ item, claimedUntil: 0 });
    page.n++;
    return item;
  }
}
