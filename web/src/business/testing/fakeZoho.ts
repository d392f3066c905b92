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
  /** Comments per contact id. */
  comments: Record<string, Row[]>;
  /** Every API request: method, path, query and the JSON body of a write. */
  received: { method: string; path: string; query: Record<string, string>; body?: Row }[];
  /** The next n API requests answer 429 with Retry-After. */
  throttle(n: number, seconds?: number): void;
}

/**
 * Zoho Books' API v3 of one data centre ("/<dc>/books/v3/…"): organisations,
 * contacts (email, email_contains, search_text) and invoices (customer_id,
 * status) with page and per_page and the page_context of every list, a
 * contact's details with its contact persons and billing address, its
 * comments, and the writes of contacts, contact persons and comments; every
 * answer with code 0, errors as Zoho's {code, message} with 400, 401, 404
 * and 429.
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
    comments: {},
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
      const raw = request.method === 'GET' ? '' : await request.text();
      const body = (raw ? JSON.parse(raw) : undefined) as Row | undefined;
      fake.received.push({ method: request.method, path: path!, query: Object.fromEntries(query), ...(body ? { body } : {}) });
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
      const written = writeRoute(request.method, path!, body ?? {});
      if (written) return written;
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
  let serial = 900;
  const contact = (id: string) => fake.contacts.find((row) => row.contact_id === id);
  const persons = (row: Row) => ((row.contact_persons ??= []) as Row[]);
  /** The contact routes beyond the lists: details, comments and the writes. */
  function writeRoute(method: string, path: string, body: Row): Response | null {
    const missing = () => Response.json({ code: 1002, message: 'Kontakt existiert nicht.' }, { status: 404 });
    let match = /^\/contacts\/(\d+)$/.exec(path);
    if (match && method === 'GET') {
      const row = contact(match[1]!);
      return row ? Response.json({ code: 0, message: 'success', contact: row }) : missing();
    }
    if (match && method === 'PUT') {
      const row = contact(match[1]!);
      if (!row) return missing();
      Object.assign(row, body);
      return Response.json({ code: 0, message: 'Contact information has been saved.', contact: row });
    }
    if (path === '/contacts' && method === 'POST') {
      if (!body.contact_name) return Response.json({ code: 4, message: 'Contact name is required.' }, { status: 400 });
      const row: Row = { contact_id: String(++serial), status: 'active', ...body };
      for (const person of persons(row)) person.contact_person_id = String(++serial);
      const primary = persons(row).find((person) => person.is_primary_contact);
      if (primary) row.email = primary.email;
      fake.contacts.push(row);
      return Response.json({ code: 0, message: 'The contact has been added.', contact: row }, { status: 201 });
    }
    match = /^\/contacts\/(\d+)\/comments$/.exec(path);
    if (match) {
      if (!contact(match[1]!)) return missing();
      const list = (fake.comments[match[1]!] ??= []);
      if (method === 'GET') return Response.json({ code: 0, message: 'success', comments: list, page_context: { page: 1, per_page: 100, has_more_page: false } });
      const comment = { comment_id: String(++serial), contact_id: match[1]!, description: body.description, commented_by: 'Anna Admin' };
      list.push(comment);
      return Response.json({ code: 0, message: 'Comment added successfully.', comment }, { status: 201 });
    }
    if (path === '/contacts/contactpersons' && method === 'POST') {
      const row = contact(String(body.contact_id));
      if (!row) return missing();
      const person = { contact_person_id: String(++serial), ...body };
      persons(row).push(person);
      return Response.json({ code: 0, message: 'The contactperson has been Created', contact_person: person }, { status: 201 });
    }
    match = /^\/contacts\/contactpersons\/(\d+)$/.exec(path);
    if (match && method === 'PUT') {
      const person = fake.contacts.flatMap(persons).find((entry) => entry.contact_person_id === match![1]);
      if (!person) return missing();
      Object.assign(person, body);
      return Response.json({ code: 0, message: 'The contactperson details has been updated.', contact_person: person });
    }
    return null;
  }
  return fake;
}
