/**
 * A fake SAP Sales Cloud OData v2 API (/sap/c4c/odata/v1/c4codataapi),
 * written from the vendor's public OData reference: Basic authentication;
 * lists as {d: {results: [...]}} with $filter (eq, substringof, and, or,
 * parentheses, over quoted strings with doubled quotes), $select and $top,
 * and JSON only when $format=json asks for it; a CSRF token handed out on
 * a GET with "x-csrf-token: Fetch" and required on every write, else 403
 * with "x-csrf-token: Required"; created records answered 201 as
 * {d: {results: {...}}}; the error body {error {code, message {lang,
 * value}}} with 401, 400 and 404, and 429 with Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';
import { compileFilter } from './odataFilter.ts';

export interface FakeSapSalesCloud extends FakeVendor {
  user: string;
  password: string;
  contacts: Row[];
  individualCustomers: Row[];
  corporateAccounts: Row[];
  opportunities: Row[];
  serviceRequests: Row[];
  emails: Row[];
  appointments: Row[];
  leads: Row[];
  /** The CSRF tokens handed out so far; a write must carry the last one. */
  tokens: string[];
  /** Ends the session: the token handed out last is no longer accepted. */
  expireToken(): void;
  /** Whether the token fetch answers without a token (a misconfigured proxy in between). */
  withholdToken: boolean;
}

const BASE = '/sap/c4c/odata/v1/c4codataapi';
const failure = (status: number, code: string, value: string, headers: Record<string, string> = {}) =>
  Response.json({ error: { code, message: { lang: 'en', value } } }, { status, headers });

function shaped(row: Row, query: URLSearchParams): Row {
  const select = query.get('$select')?.split(',');
  return select ? Object.fromEntries(Object.entries(row).filter(([name]) => select.includes(name))) : row;
}

export function createFakeSapSalesCloud(user = 'c4c-user', password = 'c4c-pass'): FakeSapSalesCloud {
  let nextId = 9000;
  let valid = '';
  const stores: Record<string, Row[]> = {
    ContactCollection: [],
    IndividualCustomerCollection: [],
    CorporateAccountCollection: [],
    OpportunityCollection: [],
    ServiceRequestCollection: [],
    EMailCollection: [],
    AppointmentCollection: [],
    LeadCollection: [],
  };
  const collection = `(${Object.keys(stores).join('|')})`;
  const written = (request: Request) => valid !== '' && request.headers.get('x-csrf-token') === valid;
  const vendor = createFakeVendor({
    authorized: (request) => request.headers.get('authorization') === 'Basic ' + Buffer.from(`${fake.user}:${fake.password}`, 'utf8').toString('base64'),
    unauthorized: () => new Response('<html><body>401 Unauthorized</body></html>', { status: 401, headers: { 'Content-Type': 'text/html', 'WWW-Authenticate': 'Basic realm="SAP"' } }),
    throttled: (seconds) => failure(429, 'TOO_MANY_REQUESTS', 'Too many requests', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'RESOURCE_NOT_FOUND', 'Resource not found for segment'),
    routes: [
      route('GET', new RegExp(`^${BASE}/?$`), ({ request }) => {
        const headers: Record<string, string> = { 'Content-Type': 'application/json' };
        if ((request.headers.get('x-csrf-token') ?? '').toLowerCase() === 'fetch' && !fake.withholdToken) {
          valid = `tok-${fake.tokens.length + 1}`;
          fake.tokens.push(valid);
          headers['x-csrf-token'] = valid;
        }
        return Response.json({ d: { EntitySets: Object.keys(stores) } }, { headers });
      }),
      route('GET', new RegExp(`^${BASE}/${collection}$`), ({ match, query }) => {
        if (query.get('$format') !== 'json') return new Response('<feed xmlns="http://www.w3.org/2005/Atom"/>', { headers: { 'Content-Type': 'application/atom+xml' } });
        let found = stores[match[1]!]!;
        const filter = query.get('$filter');
        if (filter !== null) {
          try {
            found = found.filter(compileFilter(filter));
          } catch (err) {
            return failure(400, 'SY/530', `Invalid filter: ${(err as Error).message}`);
          }
        }
        const top = Number(query.get('$top') ?? '1000');
        return Response.json({ d: { results: found.slice(0, top).map((row) => shaped(row, query)) } });
      }),
      route('POST', new RegExp(`^${BASE}/${collection}$`), ({ match, body, request }) => {
        if (!written(request)) return new Response('CSRF token validation failed', { status: 403, headers: { 'x-csrf-token': 'Required', 'Content-Type': 'text/plain' } });
        if (match[1] === 'OpportunityCollection' && !body.ProspectPartyID) return failure(400, 'CRM_OPP/011', 'Account is required');
        const id = String(++nextId);
        const row: Row = { ObjectID: `00163E${id}`, ...(match[1] === 'LeadCollection' ? { ID: id } : {}), ...body };
        stores[match[1]!]!.push(row);
        return Response.json({ d: { results: row } }, { status: 201 });
      }),
    ],
  });
  const fake: FakeSapSalesCloud = Object.assign(vendor, {
    user,
    password,
    contacts: stores.ContactCollection!,
    individualCustomers: stores.IndividualCustomerCollection!,
    corporateAccounts: stores.CorporateAccountCollection!,
    opportunities: stores.OpportunityCollection!,
    serviceRequests: stores.ServiceRequestCollection!,
    emails: stores.EMailCollection!,
    appointments: stores.AppointmentCollection!,
    leads: stores.LeadCollection!,
    tokens: [] as string[],
    expireToken: () => {
      valid = '';
    },
    withholdToken: false,
  });
  return fake;
}
