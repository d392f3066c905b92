/**
 * A fake bexio API, written from the vendor's public API reference: Bearer
 * tokens; contact search as POST /2.0/contact/search?limit=n with a list of
 * {field, value, criteria} ("=" exact, "like" containing, both without
 * regard to case), contacts read with GET and changed with POST on their
 * id, contact relations, notes, invoice search by contact, the own user of
 * API 3.0; the error body {error_code, message, errors} with 401, 404 and
 * 422 for a missing required field, and 429 with Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeBexio extends FakeVendor {
  token: string;
  contacts: Row[];
  invoices: Row[];
  notes: Row[];
  relations: Row[];
}

const failure = (status: number, message: string, headers: Record<string, string> = {}) => Response.json({ error_code: status, message, errors: [] }, { status, headers });

type Criterion = { field: string; value: unknown; criteria: string };

function matches(row: Row, criteria: Criterion[]): boolean {
  return criteria.every(({ field, value, criteria: how }) => {
    const stored = String(row[field] ?? '').toLowerCase();
    const wanted = String(value ?? '').toLowerCase();
    if (how === '=') return stored === wanted;
    if (how === 'like') return stored.includes(wanted);
    return false;
  });
}

export function createFakeBexio(token = 'bexio-token'): FakeBexio {
  let nextId = 300;
  const contacts: Row[] = [];
  const invoices: Row[] = [];
  const notes: Row[] = [];
  const relations: Row[] = [];
  const search = (rows: Row[], body: unknown, query: URLSearchParams) => {
    if (!Array.isArray(body)) return failure(422, 'Search criteria must be a list');
    return Response.json(rows.filter((row) => matches(row, body as Criterion[])).slice(0, Number(query.get('limit') ?? '500')));
  };
  const vendor = createFakeVendor({
    authorized: (request) => request.headers.get('authorization') === 'Bearer ' + fake.token,
    unauthorized: () => failure(401, 'The access token is invalid'),
    throttled: (seconds) => failure(429, 'Too Many Requests', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'Not found'),
    routes: [
      route('GET', /^\/3\.0\/users\/me$/, () => Response.json({ id: 4, salutation_type: 'female', firstname: 'Anna', lastname: 'Admin', email: 'anna@firma.example', is_superadmin: true, is_accountant: false })),
      route('POST', /^\/2\.0\/contact\/search$/, ({ body, query }) => search(contacts, body, query)),
      route('POST', /^\/2\.0\/kb_invoice\/search$/, ({ body, query }) => search(invoices, body, query)),
      route('GET', /^\/2\.0\/contact\/(\d+)$/, ({ match }) => {
        const contact = contacts.find((c) => String(c.id) === match[1]);
        return contact ? Response.json(contact) : failure(404, 'Contact not found');
      }),
      route('POST', /^\/2\.0\/contact\/(\d+)$/, ({ match, body }) => {
        const contact = contacts.find((c) => String(c.id) === match[1]);
        if (!contact) return failure(404, 'Contact not found');
        Object.assign(contact, body);
        return Response.json(contact);
      }),
      route('POST', /^\/2\.0\/contact$/, ({ body }) => {
        if (!body.name_1 || !body.contact_type_id || !body.user_id || !body.owner_id) return failure(422, 'name_1, contact_type_id, user_id and owner_id are required');
        const contact = { id: ++nextId, nr: String(nextId), ...body };
        contacts.push(contact);
        return Response.json(contact, { status: 201 });
      }),
      route('POST', /^\/2\.0\/contact_relation$/, ({ body }) => {
        const relation = { id: ++nextId, ...body };
        relations.push(relation);
        return Response.json(relation, { status: 201 });
      }),
      route('POST', /^\/2\.0\/note$/, ({ body }) => {
        if (!body.user_id || !body.subject || !body.event_start) return failure(422, 'user_id, subject and event_start are required');
        const note = { id: ++nextId, ...body };
        notes.push(note);
        return Response.json(note, { status: 201 });
      }),
    ],
  });
  const fake: FakeBexio = Object.assign(vendor, { token, contacts, invoices, notes, relations });
  return fake;
}
