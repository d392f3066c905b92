/**
 * A fake corvida API, written from the service's public API description:
 * Bearer keys with the purpose header; the caller-id search and tenant;
 * contacts with a version that a PATCH must name in If-Match (412
 * otherwise), their phones (at most 10, 422 beyond) and timeline;
 * activities, deals and organisations that take an Idempotency-Key and
 * answer a repeated key with 409; deals paged by cursor ("next_cursor"),
 * the pipeline's stages, and moving a deal on ("advance": won, lost with a
 * reason, a named stage or the next one; 412 when an If-Match names an older
 * version, 422 for an unknown stage); tickets; due tasks (completed ones
 * leave the list), which can be set to refuse mine=true with 422; the
 * error body {error {code, message}} with 401 and 404, and 429 with
 * Retry-After on demand. The office pages ("/app/buero") answer a small
 * HTML page without a key.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeCorvida extends FakeVendor {
  key: string;
  contacts: Row[];
  activities: Row[];
  deals: Row[];
  organizations: Row[];
  tasks: Row[];
  /** The pipeline's stages in order. */
  stages: string[];
  tickets: Row[];
  /** Deals per page of GET /v1/deals (the service's own limit caps it). */
  dealPageSize: number;
  /** Answer mine=true with 422, as services without user mapping do. */
  refuseMine: boolean;
}

const failure = (status: number, code: string, message: string, headers: Record<string, string> = {}) => Response.json({ error: { code, message } }, { status, headers });

export function createFakeCorvida(key = 'cvk_test'): FakeCorvida {
  let counter = 0;
  const id = (prefix: string) => `${prefix}_${++counter}`;
  const keys = new Set<string>();
  const contacts: Row[] = [];
  const activities: Row[] = [];
  const deals: Row[] = [];
  const organizations: Row[] = [];
  const tasks: Row[] = [];
  const stages: string[] = [];
  const tickets: Row[] = [];
  const contact = (value: string) => contacts.find((c) => c.id === value);
  /** A create with an Idempotency-Key: 409 for a key seen before. */
  const once = (request: Request, make: () => Row) => {
    const idem = request.headers.get('idempotency-key');
    if (!idem) return failure(400, 'idempotency_key_required', 'Idempotency-Key is required');
    if (keys.has(idem)) return failure(409, 'duplicate', 'A request with this Idempotency-Key was already processed');
    keys.add(idem);
    return Response.json(make(), { status: 201 });
  };
  const hit = (c: Row) => ({ id: c.id, name: c.name, given_name: c.given_name, family_name: c.family_name, email: c.email, phones: ((c.phones as Row[] | undefined) ?? []).map((p) => p.number), position: c.position, organization: c.organization ?? null, link: `/app/buero#k=${String(c.id)}` });

  const vendor = createFakeVendor({
    authorized: (request) =>
      new URL(request.url).pathname.startsWith('/app/buero') || request.headers.get('authorization') === 'Bearer ' + fake.key && request.headers.get('x-brennik-purpose') === 'mail-client',
    unauthorized: () => failure(401, 'unauthorized', 'Invalid access key'),
    throttled: (seconds) => failure(429, 'rate_limited', 'Too many requests', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'not_found', 'Not found'),
    routes: [
      route('GET', /^\/v1\/caller-id$/, () => Response.json({ tenant: { id: 't1', name: 'Firma GmbH' }, user: { id: 'u1' } })),
      route('GET', /^\/v1\/caller-id\/search$/, ({ query }) => {
        const q = (query.get('q') ?? '').toLowerCase();
        const limit = Number(query.get('limit') ?? '10');
        if (limit > 25) return failure(422, 'invalid_limit', 'limit must be at most 25');
        const found = contacts.filter((c) => [c.email, c.name, c.family_name].some((v) => String(v ?? '').toLowerCase().includes(q)));
        return Response.json({ hits: found.slice(0, limit).map(hit) });
      }),
      route('GET', /^\/v1\/contacts\/([^/]+)$/, ({ match }) => {
        const c = contact(match[1]!);
        return c ? Response.json(c) : failure(404, 'not_found', 'Contact not found');
      }),
      route('PATCH', /^\/v1\/contacts\/([^/]+)$/, ({ match, body, request }) => {
        const c = contact(match[1]!);
        if (!c) return failure(404, 'not_found', 'Contact not found');
        if (request.headers.get('if-match') !== `W/"v${String(c.version)}"`) return failure(412, 'version_mismatch', 'The contact was changed meanwhile');
        Object.assign(c, body, { version: Number(c.version) + 1 });
        return Response.json(c);
      }),
      route('GET', /^\/v1\/contacts\/([^/]+)\/phones$/, ({ match }) => Response.json({ phones: (contact(match[1]!)?.phones as Row[] | undefined) ?? [] })),
      route('PUT', /^\/v1\/contacts\/([^/]+)\/phones$/, ({ match, body }) => {
        const c = contact(match[1]!);
        if (!c) return failure(404, 'not_found', 'Contact not found');
        const phones = (body.phones as Row[] | undefined) ?? [];
        if (phones.length > 10) return failure(422, 'too_many_phones', 'At most 10 phone numbers');
        c.phones = phones;
        return Response.json({ phones });
      }),
      route('GET', /^\/v1\/contacts\/([^/]+)\/timeline$/, ({ match }) => Response.json((contact(match[1]!)?.timeline as Row | undefined) ?? { upcoming: [], past: [] })),
      route('POST', /^\/v1\/contacts$/, ({ body, request }) =>
        once(request, () => {
          const c = { id: id('k'), version: 1, ...body };
          contacts.push(c);
          return c;
        }),
      ),
      route('POST', /^\/v1\/activities$/, ({ body, request }) =>
        once(request, () => {
          const a = { id: id('a'), ...body };
          activities.push(a);
          return a;
        }),
      ),
      route('POST', /^\/v1\/deals$/, ({ body, request }) =>
        once(request, () => {
          const d = { id: id('d'), contacts: [], ...body };
          deals.push(d);
          return d;
        }),
      ),
      route('GET', /^\/app\/buero$/, () => new Response('<!doctype html><title>corvida-Büro</title><h1>corvida-Büro</h1>', { headers: { 'Content-Type': 'text/html; charset=utf-8' } })),
      route('GET', /^\/v1\/deals\/stages$/, () => Response.json({ stages: stages.map((name, index) => ({ name, position: index + 1 })) })),
      route('GET', /^\/v1\/deals$/, ({ query }) => {
        const limit = Math.min(Number(query.get('limit') ?? '50'), fake.dealPageSize);
        const start = Number(query.get('cursor') ?? '0');
        const page = deals.slice(start, start + limit);
        const next = start + limit < deals.length ? String(start + limit) : null;
        return Response.json({ deals: page, next_cursor: next });
      }),
      route('POST', /^\/v1\/deals\/([^/]+)\/advance$/, ({ match, body, request }) => {
        const deal = deals.find((d) => d.id === match[1]);
        if (!deal) return failure(404, 'not_found', 'Deal not found');
        const ifMatch = request.headers.get('if-match');
        if (ifMatch !== null && ifMatch !== `W/"v${String(deal.version ?? 1)}"`) return failure(412, 'version_mismatch', 'The deal was changed meanwhile');
        const to = typeof body.to === 'string' ? body.to : '';
        if (to === 'won' || to === 'lost') Object.assign(deal, { status: to }, to === 'lost' ? { lost_reason: body.reason ?? null } : {});
        else if (to !== '') {
          if (!stages.includes(to)) return failure(422, 'unknown_stage', 'Unknown stage');
          deal.stage = to;
        } else {
          const next = stages[stages.indexOf(String(deal.stage)) + 1];
          if (!next) return failure(422, 'last_stage', 'The deal is in its last stage');
          deal.stage = next;
        }
        deal.version = Number(deal.version ?? 1) + 1;
        return Response.json(deal);
      }),
      route('GET', /^\/v1\/tickets$/, ({ query }) => Response.json({ tickets: tickets.slice(0, Number(query.get('limit') ?? '50')) })),
      route('PUT', /^\/v1\/deals\/([^/]+)\/contacts\/([^/]+)$/, ({ match, body }) => {
        const d = deals.find((deal) => deal.id === match[1]);
        if (!d || !contact(match[2]!)) return failure(404, 'not_found', 'Deal or contact not found');
        (d.contacts as Row[]).push({ contact_id: match[2], role: body.role });
        return Response.json({ ok: true });
      }),
      route('GET', /^\/v1\/search$/, ({ query }) => {
        const q = (query.get('q') ?? '').toLowerCase();
        return Response.json({ results: organizations.filter((o) => String(o.name).toLowerCase().includes(q)).map((o) => ({ type: 'organization', id: o.id, title: o.name })) });
      }),
      route('POST', /^\/v1\/organizations$/, ({ body, request }) =>
        once(request, () => {
          const o = { id: id('o'), ...body };
          organizations.push(o);
          return o;
        }),
      ),
      route('GET', /^\/v1\/tasks\/due$/, ({ query }) => {
        if (query.get('mine') === 'true' && fake.refuseMine) return failure(422, 'mine_unsupported', 'This key is not mapped to a user');
        const list = tasks.filter((task) => task.done !== true && (query.get('mine') !== 'true' || task.mine === true));
        return Response.json({ summary: `${list.length} fällig`, tasks: list });
      }),
      route('POST', /^\/v1\/tasks\/([^/]+)\/complete$/, ({ match, body }) => {
        const task = tasks.find((t) => t.id === match[1]);
        if (!task) return failure(404, 'not_found', 'Task not found');
        Object.assign(task, { done: true, completion_note: body.note ?? null });
        return Response.json(task);
      }),
    ],
  });
  const fake: FakeCorvida = Object.assign(vendor, { key, contacts, activities, deals, organizations, tasks, stages, tickets, dealPageSize: 100, refuseMine: false });
  return fake;
}
