/**
 * A fake Business Central API (v2.0 of one environment), written from the
 * vendor's public API reference: Bearer tokens checked against the fake
 * identity platform's; companies, and per company customers, contacts and
 * sales invoices as OData lists {value} with $select, $filter and $top;
 * every record with its "@odata.etag", a PATCH that needs a matching
 * If-Match (or "*") and answers 412 otherwise; the error body {error {code,
 * message}} with 401, 404 and 400, and 429 with Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';
import { compileFilter } from './odataFilter.ts';

export interface FakeBusinessCentral extends FakeVendor {
  tokens: Set<string>;
  environment: string;
  companies: Row[];
  /** Per company id: its records. */
  customers: Map<string, Row[]>;
  contacts: Map<string, Row[]>;
  invoices: Map<string, Row[]>;
}

const failure = (status: number, code: string, message: string, headers: Record<string, string> = {}) => Response.json({ error: { code, message } }, { status, headers });
const etag = (row: Row) => `W/"JzQ0O${String(row.version ?? 1)}Oyc="`;

function listed(rows: Row[], query: URLSearchParams): Response {
  let test: (row: Row) => boolean = () => true;
  try {
    if (query.get('$filter')) test = compileFilter(query.get('$filter')!);
  } catch (err) {
    return failure(400, 'BadRequest', `Invalid filter: ${(err as Error).message}`);
  }
  const select = query.get('$select')?.split(',');
  const value = rows
    .filter(test)
    .slice(0, Number(query.get('$top') ?? '20000'))
    .map((row) => ({ '@odata.etag': etag(row), ...Object.fromEntries(Object.entries(row).filter(([name]) => name !== 'version' && (!select || select.includes(name)))) }));
  return Response.json({ '@odata.context': 'https://fake/$metadata', value });
}

export function createFakeBusinessCentral(environment = 'production'): FakeBusinessCentral {
  let counter = 0;
  const companies: Row[] = [];
  const customers = new Map<string, Row[]>();
  const contacts = new Map<string, Row[]>();
  const invoices = new Map<string, Row[]>();
  const stores: Record<string, Map<string, Row[]>> = { customers, contacts, salesInvoices: invoices };
  const of = (store: string, company: string) => {
    const map = stores[store]!;
    if (!map.has(company)) map.set(company, []);
    return map.get(company)!;
  };
  const path = (rest: string) => new RegExp('^/v2\\.0/([^/]+)/api/v2\\.0' + rest + '$');
  const known = (env: string, company: string) => env === fake.environment && companies.some((c) => c.id === company);
  const vendor = createFakeVendor({
    authorized: (request) => fake.tokens.has((request.headers.get('authorization') ?? '').replace(/^Bearer /, '')),
    unauthorized: () => failure(401, 'Authentication_InvalidCredentials', 'The credentials provided are incorrect'),
    throttled: (seconds) => failure(429, 'Application_TooManyRequests', 'Too many requests reached.', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'BadRequest_NotFound', 'The request URI is not valid.'),
    routes: [
      // The admin API's list of the tenant's environments.
      route('GET', /^\/environments\/v1\.2$/, () => Response.json({ value: [{ name: fake.environment, type: 'Production', applicationFamily: 'BusinessCentral', countryCode: 'DE' }] })),
      route('GET', path('/companies'), ({ match, query }) => (match[1] === fake.environment ? listed(companies, query) : failure(404, 'NoEnvironment', `Environment ${match[1]} does not exist`))),
      route('GET', path('/companies\\(([0-9a-f-]{36})\\)/(customers|contacts|salesInvoices)'), ({ match, query }) =>
        known(match[1]!, match[2]!) ? listed(of(match[3]!, match[2]!), query) : failure(404, 'BadRequest_NotFound', 'Company not found'),
      ),
      route('GET', path('/companies\\(([0-9a-f-]{36})\\)/(customers|contacts)\\(([0-9a-f-]{36})\\)'), ({ match }) => {
        const row = known(match[1]!, match[2]!) ? of(match[3]!, match[2]!).find((r) => r.id === match[4]) : undefined;
        if (!row) return failure(404, 'Internal_RecordNotFound', 'The record does not exist.');
        const fields = { ...row };
        delete fields.version;
        return Response.json({ '@odata.etag': etag(row), ...fields });
      }),
      route('PATCH', path('/companies\\(([0-9a-f-]{36})\\)/(customers|contacts)\\(([0-9a-f-]{36})\\)'), ({ match, body, request }) => {
        const row = known(match[1]!, match[2]!) ? of(match[3]!, match[2]!).find((r) => r.id === match[4]) : undefined;
        if (!row) return failure(404, 'Internal_RecordNotFound', 'The record does not exist.');
        const ifMatch = request.headers.get('if-match');
        if (!ifMatch) return failure(428, 'Request_EntityChanged', 'The If-Match header is required.');
        if (ifMatch !== '*' && ifMatch !== etag(row)) return failure(412, 'Request_EntityChanged', 'Another user has already changed the record.');
        Object.assign(row, body, { version: Number(row.version ?? 1) + 1 });
        return Response.json({ '@odata.etag': etag(row), ...row });
      }),
      route('POST', path('/companies\\(([0-9a-f-]{36})\\)/contacts'), ({ match, body }) => {
        if (!known(match[1]!, match[2]!)) return failure(404, 'BadRequest_NotFound', 'Company not found');
        if (!body.displayName) return failure(400, 'BadRequest', 'displayName is required');
        const row: Row = { id: `00000000-0000-4000-9000-${String(++counter).padStart(12, '0')}`, number: `KT${String(counter).padStart(6, '0')}`, version: 1, ...body };
        of('contacts', match[2]!).push(row);
        return Response.json({ '@odata.etag': etag(row), ...row }, { status: 201 });
      }),
    ],
  });
  const fake: FakeBusinessCentral = Object.assign(vendor, { tokens: new Set<string>(), environment, companies, customers, contacts, invoices });
  return fake;
}
