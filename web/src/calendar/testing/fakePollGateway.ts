/**
 * A reference gateway for the meeting polls' six routes, in memory, with
 * the rules the program relies on: the owner key of 32 to 200 characters
 * kept only as a SHA-256 hash (403 on a wrong or short key), title and
 * option rules (at most 30 read, unreadable or empty ones skipped, times
 * normalised to the second), the trap field answered {ok: true} without
 * storing, 6 votes a minute per client (429 with Retry-After), 200 votes a
 * poll, a later vote of the same address in any case replacing the earlier
 * one, 409 once closed, and 404 for a bad id, a deleted poll or one older
 * than 60 days on an injectable clock. It takes fetch requests, so unit
 * tests call it in-process and end-to-end tests serve it on loopback.
 */
import { createHash, randomBytes } from 'node:crypto';

const POLL_ID = /^[0-9a-f]{24}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const LIFETIME_MS = 60 * 86_400_000;
const VOTE_WINDOW_MS = 60_000;
const VOTES_PER_WINDOW = 6;
const MAX_VOTES = 200;
const MAX_OPTIONS = 30;
const CLEANUP_PER_CALL = 50;

export const TEXT_NO_POLL = 'Diese Umfrage gibt es nicht (mehr).';
export const TEXT_NO_ACCESS = 'Kein Zugriff auf diese Umfrage';

export interface FakePoll {
  keyHash: string;
  createdAt: number;
  title: string;
  organizer: string;
  location: string;
  note: string;
  timeZone: string;
  options: { id: string; start: string; end: string }[];
  votes: { name: string; email: string; answers: Record<string, string>; at: string }[];
  chosen: string | null;
}

function json(status: number, body: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });
}

const fail = (status: number, error: string, headers?: Record<string, string>) => json(status, { error }, headers);
const hash = (key: string) => createHash('sha256').update(key).digest('hex');
const text = (value: unknown) => (typeof value === 'string' ? value : '');
/** Control characters out (line breaks too, where `keepBreaks` is not set), trimmed, cut. */
function clean(value: unknown, limit: number, keepBreaks = false): string {
  const plain = text(value).replace(keepBreaks ? /[\u0000-\u0009\u000b-\u001f\u007f]/g : /[\u0000-\u001f\u007f]+/g, keepBreaks ? '' : ' ');
  return plain.trim().slice(0, limit);
}

function instant(value: unknown): number | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  const time = Date.parse(value);
  return Number.isFinite(time) ? time : null;
}

const secondText = (time: number) => new Date(Math.floor(time / 1000) * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');

export class FakePollGateway {
  readonly polls = new Map<string, FakePoll>();
  readonly calls: { route: string; body: Record<string, unknown> }[] = [];
  private readonly votesBy = new Map<string, number[]>();
  now: () => number = () => Date.now();

  /** Client for the rate limit: the forwarded address the real gateway reads, else one loopback client. */
  serve = async (request: Request): Promise<Response> =>
    this.handle(request.url, { method: request.method, body: await request.text() }, request.headers.get('x-forwarded-for') ?? 'loopback');

  handle = async (url: string, init: RequestInit, client = 'loopback'): Promise<Response> => {
    const route = new URL(url).pathname.replace(/^.*\/v1\//, '');
    if (init.method !== 'POST') return fail(405, 'Nur POST');
    let body: Record<string, unknown>;
    try {
      const parsed = JSON.parse(String(init.body ?? '')) as unknown;
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('no object');
      body = parsed as Record<string, unknown>;
    } catch {
      return fail(400, 'Ungültige Anfrage');
    }
    this.calls.push({ route, body });
    if (route === 'pollcreate') return this.create(body);
    const id = text(body.id);
    const poll = this.live(id);
    if (!poll) return fail(404, TEXT_NO_POLL);
    if (route === 'pollpage') return json(200, this.page(poll));
    if (route === 'pollvote') return this.vote(poll, body, client);
    const key = text(body.ownerKey);
    if (key.length < 32 || hash(key) !== poll.keyHash) return fail(403, TEXT_NO_ACCESS);
    if (route === 'pollresults') {
      return json(200, { title: poll.title, options: poll.options, votes: poll.votes, chosen: poll.options.find((option) => option.id === poll.chosen) ?? null });
    }
    if (route === 'pollclose') {
      const optionId = text(body.optionId);
      if (!poll.options.some((option) => option.id === optionId)) return fail(400, 'Unbekannter Vorschlag');
      poll.chosen = optionId;
      return json(200, { ok: true });
    }
    if (route === 'polldelete') {
      this.polls.delete(id);
      return json(200, { ok: true });
    }
    return fail(404, 'Unbekannte Route');
  };

  private live(id: string): FakePoll | undefined {
    if (!POLL_ID.test(id)) return undefined;
    const poll = this.polls.get(id);
    return poll && this.now() - poll.createdAt < LIFETIME_MS ? poll : undefined;
  }

  private create(body: Record<string, unknown>): Response {
    let cleaned = 0;
    for (const [id, poll] of this.polls) {
      if (cleaned >= CLEANUP_PER_CALL) break;
      if (this.now() - poll.createdAt >= LIFETIME_MS) {
        this.polls.delete(id);
        cleaned++;
      }
    }
    const key = text(body.ownerKey);
    if (key.length < 32 || key.length > 200) return fail(400, 'Schlüssel fehlt');
    const input = (body.poll && typeof body.poll === 'object' ? body.poll : {}) as Record<string, unknown>;
    const title = clean(input.title, 200);
    if (!title) return fail(400, 'Bitte einen Titel angeben');
    const options: FakePoll['options'] = [];
    for (const option of (Array.isArray(input.options) ? input.options : []).slice(0, MAX_OPTIONS) as { start?: unknown; end?: unknown }[]) {
      const start = instant(option?.start);
      const end = instant(option?.end);
      if (start === null || end === null || end <= start) continue;
      options.push({ id: 'o' + options.length, start: secondText(start), end: secondText(end) });
    }
    if (options.length === 0) return fail(400, 'Bitte mindestens eine Zeit vorschlagen');
    let id: string;
    do id = randomBytes(12).toString('hex');
    while (this.polls.has(id));
    this.polls.set(id, {
      keyHash: hash(key),
      createdAt: this.now(),
      title,
      organizer: clean(input.organizer, 100),
      location: clean(input.location, 200),
      note: clean(input.note, 1000, true),
      timeZone: clean(input.timeZone, 60),
      options,
      votes: [],
      chosen: null,
    });
    return json(200, { id });
  }

  private page(poll: FakePoll) {
    const count = (optionId: string, answer: string) => poll.votes.filter((vote) => vote.answers[optionId] === answer).length;
    return {
      title: poll.title,
      organizer: poll.organizer,
      location: poll.location,
      note: poll.note,
      timeZone: poll.timeZone,
      options: poll.options.map((option) => ({ ...option, yes: count(option.id, 'yes'), maybe: count(option.id, 'maybe') })),
      voters: poll.votes.length,
      chosen: poll.options.find((option) => option.id === poll.chosen) ?? null,
    };
  }

  private vote(poll: FakePoll, body: Record<string, unknown>, client: string): Response {
    if (text(body.website) !== '') return json(200, { ok: true });
    const now = this.now();
    const recent = (this.votesBy.get(client) ?? []).filter((at) => now - at < VOTE_WINDOW_MS);
    if (recent.length >= VOTES_PER_WINDOW) {
      const wait = Math.max(1, Math.ceil((recent[0]! + VOTE_WINDOW_MS - now) / 1000));
      this.votesBy.set(client, recent);
      return fail(429, 'Zu viele Anfragen – bitte kurz warten', { 'Retry-After': String(wait) });
    }
    this.votesBy.set(client, [...recent, now]);
    const name = clean(body.name, 100);
    if (!name) return fail(400, 'Bitte Ihren Namen angeben');
    const email = text(body.email).trim().toLowerCase();
    if (email.length > 200 || !EMAIL.test(email)) return fail(400, 'Bitte eine gültige E-Mail-Adresse angeben');
    if (body.consent !== true) return fail(400, 'Bitte der Datenverarbeitung zustimmen');
    if (poll.chosen !== null) return fail(409, 'Die Umfrage ist bereits abgeschlossen.');
    const given = (body.answers && typeof body.answers === 'object' ? body.answers : {}) as Record<string, unknown>;
    const answers: Record<string, string> = {};
    for (const option of poll.options) {
      const answer = given[option.id];
      answers[option.id] = answer === 'yes' || answer === 'maybe' ? answer : 'no';
    }
    const others = poll.votes.filter((vote) => vote.email !== email);
    if (others.length === poll.votes.length && poll.votes.length >= MAX_VOTES) return fail(429, 'Es können keine weiteren Stimmen abgegeben werden.');
    poll.votes = [...others, { name, email, answers, at: new Date(now).toISOString() }];
    return json(200, { ok: true });
  }
}
