/**
 * A fake Pipedrive API, written from the vendor's public API reference: the
 * token in x-api-token, every answer wrapped as {success, data,
 * additional_data}; API v2 lists paged by cursor (limit, next_cursor), API
 * v1 lists by start and limit with pagination.more_items_in_collection;
 * person search by name or address with exact_match; persons, organisations,
 * deals, notes, activities and the user; the error body {success false,
 * error, error_info} with 401 for a wrong token, 404 for an unknown record,
 * and 429 with Retry-After on demand. A person field can be refused like an
 * account without it ("rejectField").
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakePipedrive extends FakeVendor {
  token: string;
  user: Row;
  persons: Row[];
  organizations: Row[];
  deals: Row[];
  notes: Row[];
  activities: Row[];
  /** Person fields the account does not know: a write with one is answered 400. */
  rejectField: Set<string>;
}

const wrap = (data: unknown, additional: Row | null = null, status = 200) => Response.json({ success: true, data, additional_data: additional }, { status });
const failure = (status: number, error: string, headers: Record<string, string> = {}) =>
  Response.json({ success: false, error, error_info: 'Please check developers.pipedrive.com', data: null, additional_data: null }, { status, headers });

const lower = (value: unknown) => String(value ?? '').trim().toLowerCase();
const values = (list: unknown): string[] => (Array.isArray(list) ? list.map((entry) => String((entry as Row).value ?? '')) : []);

/** A v2 list page: after the cursor (an offset here), limit items, the next cursor when more remain. */
function cursorPage(all: unknown[], query: URLSearchParams) {
  const limit = Number(query.get('limit') ?? '100');
  const start = Number(query.get('cursor') ?? '0');
  const more = start + limit < all.length;
  return wrap(all.slice(start, start + limit), { next_cursor: more ? String(start + limit) : null });
}

export function createFakePipedrive(token = 'pipedrive-token'): FakePipedrive {
  let nextId = 900;
  const id = () => ++nextId;
  const persons: Row[] = [];
  const organizations: Row[] = [];
  const deals: Row[] = [];
  const notes: Row[] = [];
  const activities: Row[] = [];
  const rejectField = new Set<string>();
  const personById = (value: string) => persons.find((p) => String(p.id) === value);
  const refused = (body: Row) => Object.keys(body).find((key) => rejectField.has(key));

  const vendor = createFakeVendor({
    authorized: (request) => request.headers.get('x-api-token') === fake.token,
    unauthorized: () => failure(401, 'unauthorized access'),
    throttled: (seconds) => failure(429, 'Request over limit', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'Not found'),
    routes: [
      route('GET', /^\/v1\/users\/me$/, () => wrap(fake.user)),
      route('GET', /^\/api\/v2\/persons\/search$/, ({ query }) => {
        const term = lower(query.get('term'));
        const fields = (query.get('fields') ?? 'name,email').split(',');
        const exact = query.get('exact_match') === 'true';
        if (term.length < (exact ? 1 : 2)) return failure(400, 'Search term must be at least 2 characters long');
        const hit = (text: string) => (exact ? lower(text) === term : lower(text).includes(term));
        const found = persons.filter((p) => (fields.includes('email') && values(p.emails).some(hit)) || (fields.includes('name') && hit(String(p.name ?? ''))));
        const items = found.map((p) => {
          const org = organizations.find((o) => o.id === p.org_id);
          return {
            result_score: 1,
            item: { id: p.id, type: 'person', name: p.name, phones: values(p.phones), emails: values(p.emails), organization: org ? { id: org.id, name: org.name, address: null } : null },
          };
        });
        const limit = Number(query.get('limit') ?? '100');
        return Response.json({ success: true, data: { items: items.slice(0, limit) }, additional_data: { next_cursor: items.length > limit ? String(limit) : null } });
      }),
      route('GET', /^\/api\/v2\/persons\/(\d+)$/, ({ match, query }) => {
        const person = personById(match[1]!);
        if (!person) return failure(404, 'Person not found');
        const out: Row = { ...person };
        if (!(query.get('include_fields') ?? '').split(',').includes('email_messages_count')) delete out.email_messages_count;
        return wrap(out);
      }),
      route('POST', /^\/api\/v2\/persons$/, ({ body }) => {
        const field = refused(body);
        if (field) return failure(400, `Unknown field: ${field}`);
        const person = { id: id(), emails: [], phones: [], org_id: null, ...body };
        persons.push(person);
        return wrap(person, null, 201);
      }),
      route('PATCH', /^\/api\/v2\/persons\/(\d+)$/, ({ match, body }) => {
        const person = personById(match[1]!);
        if (!person) return failure(404, 'Person not found');
        const field = refused(body);
        if (field) return failure(400, `Unknown field: ${field}`);
        Object.assign(person, body);
        return wrap(person);
      }),
      route('GET', /^\/api\/v2\/organizations\/search$/, ({ query }) => {
        const term = lower(query.get('term'));
        const exact = query.get('exact_match') === 'true';
        const found = organizations.filter((o) => (exact ? lower(o.name) === term : lower(o.name).includes(term)));
        return Response.json({ success: true, data: { items: found.map((o) => ({ result_score: 1, item: { id: o.id, type: 'organization', name: o.name } })) }, additional_data: { next_cursor: null } });
      }),
      route('GET', /^\/api\/v2\/organizations\/(\d+)$/, ({ match }) => {
        const org = organizations.find((o) => String(o.id) === match[1]);
        return org ? wrap(org) : failure(404, 'Organization not found');
      }),
      route('POST', /^\/api\/v2\/organizations$/, ({ body }) => {
        const org = { id: id(), ...body };
        organizations.push(org);
        return wrap(org, null, 201);
      }),
      route('GET', /^\/api\/v2\/deals$/, ({ query }) =>
        cursorPage(
          deals.filter((d) => (!query.get('person_id') || String(d.person_id) === query.get('person_id')) && (!query.get('status') || d.status === query.get('status'))),
          query,
        ),
      ),
      route('POST', /^\/api\/v2\/deals$/, ({ body }) => {
        if (typeof body.title !== 'string' || body.title.trim() === '') return failure(400, 'Title is required');
        const deal = { id: id(), status: 'open', ...body };
        deals.push(deal);
        return wrap(deal, null, 201);
      }),
      route('GET', /^\/v1\/notes$/, ({ query }) => {
        const start = Number(query.get('start') ?? '0');
        const limit = Number(query.get('limit') ?? '100');
        const all = notes.filter((n) => !query.get('person_id') || String(n.person_id) === query.get('person_id'));
        const sorted = query.get('sort') === 'add_time DESC' ? [...all].reverse() : all;
        const more = start + limit < sorted.length;
        return wrap(sorted.slice(start, start + limit), { pagination: { start, limit, more_items_in_collection: more, ...(more ? { next_start: start + limit } : {}) } });
      }),
      route('POST', /^\/v1\/notes$/, ({ body }) => {
        if (typeof body.content !== 'string' || body.content === '') return failure(400, 'Content is required');
        if (body.person_id === undefined && body.deal_id === undefined && body.org_id === undefined) return failure(400, 'Note must be attached to a person, deal or organization');
        const note = { id: id(), add_time: new Date().toISOString(), ...body };
        notes.push(note);
        return wrap(note, null, 201);
      }),
      route('GET', /^\/api\/v2\/activities$/, ({ query }) =>
        cursorPage(
          activities.filter((a) => (!query.get('owner_id') || String(a.owner_id) === query.get('owner_id')) && (query.get('done') !== 'false' || !a.done)),
          query,
        ),
      ),
      route('PATCH', /^\/api\/v2\/activities\/(\d+)$/, ({ match, body }) => {
        const activity = activities.find((a) => String(a.id) === match[1]);
        if (!activity) return failure(404, 'Activity not found');
        Object.assign(activity, body);
        return wrap(activity);
      }),
    ],
  });
  const fake: FakePipedrive = Object.assign(vendor, {
    token,
    user: { id: 17, name: 'Anna Admin', email: 'anna@firma.example', company_name: 'Firma GmbH', company_domain: 'firma' } as Row,
    persons,
    organizations,
    deals,
    notes,
    activities,
    rejectField,
  });
  return fake;
}
