/**
 * A fake Lexware Office API as a Request -> Response handler (unit tests,
 * and served over https on loopback for the end-to-end tests), written from
 * the public API documentation: Bearer keys, paged answers in "content",
 * contacts filtered by email or name (where "_" and "%" are wildcards unless
 * escaped with a backslash), the voucher list by status and contact, the
 * profile, contacts read, replaced (with the version read, else 409) and
 * made, invoice drafts (refused with 406 without line items, a tax type or
 * an address that names a known contact or a name), 401 with its error body, and 429 when two requests arrive less
 * than 500 ms apart (the service's rate limit; a test over real sockets may
 * allow for the connection setup that delays a first request's arrival).
 * Every request is recorded with its decoded query values and the time it
 * arrived.
 */

import { likeMatches } from './fakeVendor.ts';

type Row = Record<string, unknown>;

export interface FakeLexware {
  handle(request: Request): Promise<Response>;
  key: string;
  contacts: Row[];
  vouchers: Row[];
  /** Invoice drafts as sent. */
  invoices: Row[];
  received: { path: string; query: Record<string, string>; at: number; authorization: string | null; origin: string | null }[];
}

const error = (status: number, message: string) =>
  Response.json({ timestamp: new Date(0).toISOString(), status, error: message, path: '', traceId: 'fake', message }, { status });
const page = (content: Row[], size: number) =>
  Response.json({ content: content.slice(0, size), first: true, last: content.length <= size, totalPages: Math.max(1, Math.ceil(content.length / size)), totalElements: content.length, size, number: 0 });

function addresses(contact: Row): string[] {
  const lists = Object.values((contact.emailAddresses ?? {}) as Record<string, string[]>).flat();
  const persons = (((contact.company ?? {}) as Row).contactPersons as Row[] | undefined)?.map((p) => String(p.emailAddress ?? '')) ?? [];
  return [...lists, ...persons].filter(Boolean);
}

export function createFakeLexware(key = 'lexware-key', now: () => number = () => Date.now(), minGapMs = 500): FakeLexware {
  let lastStart = Number.NEGATIVE_INFINITY;
  const fake: FakeLexware = {
    key,
    contacts: [],
    vouchers: [],
    invoices: [],
    received: [],
    async handle(request) {
      const url = new URL(request.url);
      const at = now();
      fake.received.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), at, authorization: request.headers.get('authorization'), origin: request.headers.get('origin') });
      if (request.headers.get('authorization') !== 'Bearer ' + fake.key) return error(401, 'Unauthorized');
      const tooSoon = at - lastStart < minGapMs;
      lastStart = at;
      if (tooSoon) return error(429, 'Too Many Requests');
      const query = url.searchParams;
      const size = Number(query.get('size') ?? '25');
      if (url.pathname === '/v1/profile') return Response.json({ organizationId: 'org-1', companyName: 'Firma GmbH', created: { userName: 'Anna Admin' } });
      if (url.pathname === '/v1/contacts' && request.method === 'GET') {
        const email = query.get('email');
        const name = query.get('name');
        const found = fake.contacts.filter((contact) => {
          if (email !== null) return addresses(contact).some((a) => likeMatches(a, email));
          const names = [String(((contact.company ?? {}) as Row).name ?? ''), `${String(((contact.person ?? {}) as Row).firstName ?? '')} ${String(((contact.person ?? {}) as Row).lastName ?? '')}`];
          return name !== null && names.some((n) => likeMatches(n, name));
        });
        return page(found, size);
      }
      const one = /^\/v1\/contacts\/([^/]+)$/.exec(url.pathname);
      if (one && request.method === 'GET') {
        const contact = fake.contacts.find((c) => c.id === decodeURIComponent(one[1]!));
        return contact ? Response.json(contact) : error(404, 'Not Found');
      }
      if (one && request.method === 'PUT') {
        const at = fake.contacts.findIndex((c) => c.id === decodeURIComponent(one[1]!));
        if (at < 0) return error(404, 'Not Found');
        const sent = (await request.json()) as Row;
        // Optimistic locking: the version read must still be the stored one.
        if (Number(sent.version ?? 0) !== Number(fake.contacts[at]!.version ?? 0)) return error(409, 'Conflict');
        fake.contacts[at] = { ...sent, id: fake.contacts[at]!.id, version: Number(sent.version ?? 0) + 1 };
        return Response.json({ id: fake.contacts[at]!.id, resourceUri: url.href, version: fake.contacts[at]!.version });
      }
      if (url.pathname === '/v1/contacts' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        const person = sent.person as Row | undefined;
        if (sent.version !== 0 || (!person?.lastName && !(sent.company as Row | undefined)?.name)) return error(406, 'Missing field: person.lastName');
        const created = { ...sent, id: `c-new-${fake.contacts.length}`, version: 1, archived: false };
        fake.contacts.push(created);
        return Response.json({ id: created.id, resourceUri: url.href + '/' + created.id, version: 1 });
      }
      if (url.pathname === '/v1/invoices' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        const address = (sent.address ?? {}) as Row;
        const known = address.contactId === undefined || fake.contacts.some((c) => c.id === address.contactId);
        if (!Array.isArray(sent.lineItems) || sent.lineItems.length === 0) return error(406, 'Missing field: lineItems');
        if (!(sent.taxConditions as Row | undefined)?.taxType) return error(406, 'Missing field: taxConditions.taxType');
        if (!known || (address.contactId === undefined && !address.name)) return error(406, 'Invalid field: address');
        const created = { ...sent, id: `inv-${fake.invoices.length + 1}`, voucherStatus: 'draft' };
        fake.invoices.push(created);
        return Response.json({ id: created.id, resourceUri: url.href + '/' + created.id, version: 0 });
      }
      if (url.pathname === '/v1/voucherlist') {
        const types = (query.get('voucherType') ?? '').split(',');
        const found = fake.vouchers.filter(
          (v) => types.includes(String(v.voucherType)) && v.voucherStatus === query.get('voucherStatus') && (!query.get('contactId') || v.contactId === query.get('contactId')),
        );
        return page(found, size);
      }
      return error(404, 'Not Found');
    },
  };
  return fake;
}
