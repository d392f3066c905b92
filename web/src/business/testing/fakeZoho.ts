/**
 * A fake of Zoho's accounts service for every data centre at once (the
 * data centre is the first path segment: "/eu/oauth/v2/token"), as a
 * Request -> Response handler for unit tests and, served over https on
 * loopback, for the end-to-end tests. It speaks the token endpoint as Zoho
 * documents it: form fields in, JSON out, errors as HTTP 200 or 400 with an
 * error member ("invalid_client", "invalid_code"), throttling as
 * error_description "You have made too many requests continuously…", and
 * access tokens that expire (`expireTokens`) or are revoked. The APIs check
 * the "Zoho-oauthtoken" header with `tokenValid`.
 */

export interface FakeZohoClient {
  dc: string;
  clientId: string;
  clientSecret: string;
}

export interface FakeZohoAccounts {
  handle(request: Request): Promise<Response>;
  /** Makes a one-time code of this client (valid in its data centre only). */
  issueCode(code: string): void;
  /** Every token request: data centre and form fields. */
  tokenRequests: { dc: string; form: Record<string, string> }[];
  /** The next n token requests answer "too many requests". */
  throttle(n: number): void;
  /** Every access token issued so far stops working. */
  expireTokens(): void;
  /** Every refresh token is revoked (refresh answers invalid_code). */
  revokeRefreshTokens(): void;
  tokenValid(header: string | null): boolean;
  client: FakeZohoClient;
}

export function createFakeZohoAccounts(client: FakeZohoClient): FakeZohoAccounts {
  const codes = new Set<string>();
  const refresh = new Set<string>();
  const live = new Set<string>();
  let throttled = 0;
  let serial = 0;
  const fake: FakeZohoAccounts = {
    client,
    tokenRequests: [],
    issueCode: (code) => void codes.add(code),
    throttle: (n) => void (throttled = n),
    expireTokens: () => live.clear(),
    revokeRefreshTokens: () => refresh.clear(),
    tokenValid: (header) => live.has((header ?? '').replace(/^Zoho-oauthtoken /, '')),
    async handle(request) {
      const url = new URL(request.url);
      const match = /^\/([a-z.]+)\/oauth\/v2\/token$/.exec(url.pathname);
      if (!match || request.method !== 'POST') return new Response('Not Found', { status: 404 });
      const dc = match[1]!;
      const form = Object.fromEntries(new URLSearchParams(await request.text()));
      fake.tokenRequests.push({ dc, form });
      if (throttled > 0) {
        throttled -= 1;
        return Response.json({ error_description: 'You have made too many requests continuously. Please try again after some time.', error: 'Access Denied', status: 'failure' }, { status: 400 });
      }
      // Zoho answers a client of another data centre as unknown there.
      if (dc !== client.dc || form.client_id !== client.clientId || form.client_secret !== client.clientSecret) return Response.json({ error: 'invalid_client' });
      const access = `1000.access.${++serial}`;
      if (form.grant_type === 'authorization_code') {
        if (!codes.delete(form.code ?? '')) return Response.json({ error: 'invalid_code' });
        const token = `1000.refresh.${serial}`;
        refresh.add(token);
        live.add(access);
        return Response.json({ access_token: access, refresh_token: token, api_domain: `https://www.zohoapis.${dc}`, token_type: 'Bearer', expires_in: 3600 });
      }
      if (form.grant_type === 'refresh_token') {
        if (!refresh.has(form.refresh_token ?? '')) return Response.json({ error: 'invalid_code' });
        live.add(access);
        return Response.json({ access_token: access, api_domain: `https://www.zohoapis.${dc}`, token_type: 'Bearer', expires_in: 3600 });
      }
      return Response.json({ error: 'unsupported_grant_type' });
    },
  };
  return fake;
}

type Row = Record<string, unknown>;

export interface FakeZohoBooks {
  handle(request: Request): Promise<Response>;
  organizations: Row[];
  contacts: Row[];
  invoices: Row[];
  /** Every API request: path and query. */
  received: { path: string; query: Record<string, string> }[];
  /** The next n API requests answer 429 with Retry-After. */
  throttle(n: number, seconds?: number): void;
}

/**
 * Zoho Books' API v3 of one data centre ("/<dc>/books/v3/…"): organisations,
 * contacts (email, email_contains, search_text) and invoices (customer_id,
 * status) with page and per_page and the page_context of every list, every
 * answer with code 0, errors as Zoho's {code, message} with 401, 404 and 429.
 */
export function createFakeZohoBooks(accounts: FakeZohoAccounts): FakeZohoBooks {
  let throttled = 0;
  let retry = 1;
  const page = (list: Row[], query: URLSearchParams) => {
    const size = Math.min(200, Number(query.get('per_page') ?? 200) || 200);
    const number = Math.max(1, Number(query.get('page') ?? 1) || 1);
    const slice = list.slice((number - 1) * size, number * size);
    return { slice, context: { page: number, per_page: size, has_more_page: number * size < list.length } };
  };
  const fake: FakeZohoBooks = {
    organizations: [],
    contacts: [],
    invoices: [],
    received: [],
    throttle: (n, seconds = 1) => {
      throttled = n;
      retry = seconds;
    },
    async handle(request) {
      const url = new URL(request.url);
      const match = /^\/([a-z.]+)\/books\/v3(\/.*)$/.exec(url.pathname);
      if (!match) return accounts.handle(request);
      const [, dc, path] = match as unknown as [string, string, string];
      const query = url.searchParams;
      fake.received.push({ path: path!, query: Object.fromEntries(query) });
      if (throttled > 0) {
        throttled -= 1;
        return Response.json({ code: 45, message: 'Sie haben das Limit für API-Aufrufe erreicht.' }, { status: 429, headers: { 'Retry-After': String(retry) } });
      }
      if (dc !== accounts.client.dc || !accounts.tokenValid(request.headers.get('authorization'))) {
        return Response.json({ code: 57, message: 'You are not authorized to perform this operation' }, { status: 401 });
      }
      if (path === '/organizations') return Response.json({ code: 0, message: 'success', organizations: fake.organizations });
      if (!fake.organizations.some((org) => org.organization_id === query.get('organization_id'))) {
        return Response.json({ code: 6041, message: 'This user is not associated with the CompanyID/CompanyName:' + String(query.get('organization_id')) }, { status: 401 });
      }
      const text = (value: unknown) => String(value ?? '').toLowerCase();
      if (path === '/contacts') {
        const email = query.get('email');
        const contains = query.get('email_contains');
        const search = query.get('search_text');
        const list = fake.contacts.filter(
          (row) =>
            (email === null || text(row.email) === email.toLowerCase()) &&
            (contains === null || text(row.email).includes(contains.toLowerCase())) &&
            (search === null || [row.contact_name, row.company_name, row.email].some((value) => text(value).includes(search.toLowerCase()))),
        );
        const { slice, context } = page(list, query);
        return Response.json({ code: 0, message: 'success', contacts: slice, page_context: context });
      }
      if (path === '/invoices') {
        const list = fake.invoices.filter((row) => row.customer_id === query.get('customer_id') && (query.get('status') === null || row.status === query.get('status')));
        const { slice, context } = page(list, query);
        return Response.json({ code: 0, message: 'success', invoices: slice, page_context: context });
      }
      return Response.json({ code: 5, message: 'Invalid URL Passed' }, { status: 404 });
    },
  };
  return fake;
}
