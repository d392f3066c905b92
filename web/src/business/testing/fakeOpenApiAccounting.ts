/**
 * A fake of the open API that WISO MeinBüro and orgaMAX share ("/openapi"),
 * written from the maker's public API description: POST /auth/token with
 * Basic key and secret and the ownership id answers a JWT whose payload
 * names its end (exp); reads carry it as Bearer and an expired or unknown
 * token is answered 401; answers wrap their records in "data", lists add
 * "meta" with totalCount; customers are searched over number, name, the
 * names of persons and every address; invoices by customer number or name;
 * the error body {message, code}; 429 with Retry-After on demand. The clock
 * is injected so a test can let a token run out.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeOpenApiAccounting extends FakeVendor {
  apiKey: string;
  secret: string;
  ownershipId: string;
  /** The life of the tokens handed out, in seconds. */
  tokenSeconds: number;
  /** The tokens handed out, in order. */
  tokens: string[];
  customers: Row[];
  invoices: Row[];
  /** Ends every token handed out so far before its time. */
  revokeTokens(): void;
}

const failure = (status: number, message: string, headers: Record<string, string> = {}) => Response.json({ message, code: status }, { status, headers });
const base64url = (text: string) => Buffer.from(text, 'utf8').toString('base64url');

/** Every text a customer search looks at. */
function searchable(customer: Row): string[] {
  const persons = [customer.mainContact, ...((customer.contactPersons as Row[] | undefined) ?? [])].filter(Boolean) as Row[];
  return [customer.number, customer.customerNumber, customer.name, customer.firstName, customer.lastName, customer.email, ...persons.flatMap((p) => [p.firstName, p.lastNAme, p.lastName, p.email])]
    .filter((value) => typeof value === 'string' || typeof value === 'number')
    .map((value) => String(value).toLowerCase());
}

export function createFakeOpenApiAccounting(apiKey = 'api-key', secret = 'api-secret', ownershipId = 'own-1', now: () => number = () => Date.now()): FakeOpenApiAccounting {
  const live = new Map<string, number>();
  const bearer = (request: Request) => {
    const token = /^Bearer (.+)$/.exec(request.headers.get('authorization') ?? '')?.[1] ?? '';
    const until = live.get(token);
    return until !== undefined && now() < until;
  };
  const basic = (request: Request) => request.headers.get('authorization') === 'Basic ' + Buffer.from(`${fake.apiKey}:${fake.secret}`, 'utf8').toString('base64');
  const vendor = createFakeVendor({
    authorized: (request) => (new URL(request.url).pathname === '/openapi/auth/token' ? basic(request) : bearer(request)),
    unauthorized: () => failure(401, 'Unauthorized: token missing, expired or invalid'),
    throttled: (seconds) => failure(429, 'Too many requests', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'Not found'),
    routes: [
      route('POST', /^\/openapi\/auth\/token$/, ({ body }) => {
        if (String(body.ownershipId ?? '') !== fake.ownershipId) return failure(400, 'Unknown ownershipId');
        const exp = Math.floor(now() / 1000) + fake.tokenSeconds;
        const token = [base64url('{"alg":"HS256","typ":"JWT"}'), base64url(JSON.stringify({ sub: fake.ownershipId, exp, n: fake.tokens.length + 1 })), 'c2lnbmF0dXJl'].join('.');
        live.set(token, exp * 1000);
        fake.tokens.push(token);
        return Response.json({ token, tokenType: 'Bearer' });
      }),
      route('GET', /^\/openapi\/customer$/, ({ query }) => {
        const search = (query.get('search') ?? '').toLowerCase();
        const found = fake.customers.filter((customer) => search === '' || searchable(customer).some((value) => value.includes(search)));
        const limit = Number(query.get('limit') ?? '25');
        // The list carries only the head of each record; contact persons come with the single read.
        const heads = found.slice(0, limit).map(({ contactPersons: _persons, ...head }) => head);
        return Response.json({ data: heads, meta: { totalCount: found.length, limit } });
      }),
      route('GET', /^\/openapi\/customer\/([^/]+)$/, ({ match }) => {
        const customer = fake.customers.find((row) => String(row.id) === match[1]);
        return customer ? Response.json({ data: customer }) : failure(404, `Customer ${match[1]} not found`);
      }),
      route('GET', /^\/openapi\/invoice$/, ({ query }) => {
        const search = (query.get('search') ?? '').toLowerCase();
        const matching = fake.invoices.filter((invoice) => {
          const customer = fake.customers.find((row) => row.id === invoice.customerId);
          return customer !== undefined && searchable(customer).some((value) => value === search || value.includes(search));
        });
        return Response.json({ data: matching.slice(0, Number(query.get('limit') ?? '25')), meta: { totalCount: matching.length } });
      }),
    ],
  });
  const fake: FakeOpenApiAccounting = Object.assign(vendor, {
    apiKey,
    secret,
    ownershipId,
    tokenSeconds: 3600,
    tokens: [] as string[],
    customers: [] as Row[],
    invoices: [] as Row[],
    revokeTokens: () => live.clear(),
  });
  return fake;
}
