/**
 * A fake SAP Business One Service Layer (/b1s/v2/…) as a Request ->
 * Response handler for unit tests and, served over https on loopback, for
 * the end-to-end tests: Login answers SessionId and SessionTimeout with the
 * cookies B1SESSION and ROUTEID in Set-Cookie, every other call needs that
 * session in the Cookie header and answers 401 once it expired
 * (`expireSessions`), errors come as the Service Layer's {error: {code,
 * message}}, and the business partner list is filtered with the OData
 * "contains" of the connector and paged by odata.maxpagesize. The cross
 * join of partners and their contact employees, the open opportunities,
 * invoices and orders of a partner (filtered on CardCode and status),
 * activities, opportunities and new partners are kept as the Service Layer
 * keeps them; a new partner without CardCode is refused (400) while
 * `autoNumbering` is off, as on servers without a numbering series.
 */

type Row = Record<string, unknown>;

export interface FakeSapB1 {
  handle(request: Request): Promise<Response>;
  partners: Row[];
  companyName: string;
  /** Every request: method, path and the Cookie header. */
  received: { method: string; path: string; cookie: string | null }[];
  logins: number;
  expireSessions(): void;
  /** Logins answer without a SessionId. */
  noSession: boolean;
  /** Contact employees of the partners (each with its CardCode). */
  contacts: Row[];
  opportunities: Row[];
  invoices: Row[];
  orders: Row[];
  activities: Row[];
  /** New partners get a CardCode of the server (else one must be sent). */
  autoNumbering: boolean;
  /** Cross joins are refused (older Service Layers). */
  noCrossJoin: boolean;
}

export function createFakeSapB1(login: { companyDb: string; user: string; password: string }, timeoutMinutes = 30): FakeSapB1 {
  const sessions = new Set<string>();
  let serial = 0;
  const error = (status: number, code: number, message: string) => Response.json({ error: { code, message } }, { status });
  const fake: FakeSapB1 = {
    partners: [],
    companyName: 'Firma AG',
    received: [],
    logins: 0,
    noSession: false,
    contacts: [],
    opportunities: [],
    invoices: [],
    orders: [],
    activities: [],
    autoNumbering: true,
    noCrossJoin: false,
    expireSessions: () => sessions.clear(),
    async handle(request) {
      const url = new URL(request.url);
      const path = url.pathname.replace(/^\/b1s\/v2/, '');
      const cookie = request.headers.get('cookie');
      fake.received.push({ method: request.method, path, cookie });
      if (path === '/Login' && request.method === 'POST') {
        const body = (await request.json()) as Row;
        if (body.CompanyDB !== login.companyDb || body.UserName !== login.user || body.Password !== login.password) return error(401, -304, 'Fail to get DB Credentials from SLD');
        fake.logins += 1;
        if (fake.noSession) return Response.json({ Version: '1000190', SessionTimeout: timeoutMinutes });
        const id = `sess-${++serial}`;
        sessions.add(id);
        return Response.json(
          { 'odata.metadata': '$metadata#B1Sessions/@Element', SessionId: id, Version: '1000190', SessionTimeout: timeoutMinutes },
          { headers: [['Set-Cookie', `B1SESSION=${id}; path=/b1s; Secure; HttpOnly`], ['Set-Cookie', 'ROUTEID=.node1; path=/b1s']] },
        );
      }
      const session = /B1SESSION=([^;]+)/.exec(cookie ?? '')?.[1];
      if (!session || !sessions.has(session) || !/ROUTEID=\.node1/.test(cookie ?? '')) return error(401, 301, 'Invalid session or session already timeout.');
      if (path === '/Logout') {
        sessions.delete(session);
        return new Response(null, { status: 204 });
      }
      if (path === '/CompanyService_GetCompanyInfo') return Response.json({ CompanyName: fake.companyName, Version: '1000190' });
      if (request.method === 'GET' && path === '/BusinessPartners') {
        const filter = url.searchParams.get('$filter') ?? '';
        const terms = [...filter.matchAll(/contains\((\w+),'((?:[^']|'')*)'\)/g)].map((m) => [m[1]!, m[2]!.replace(/''/g, "'").toLowerCase()] as const);
        const list = fake.partners.filter((row) => terms.length === 0 || terms.some(([field, value]) => String(row[field] ?? '').toLowerCase().includes(value)));
        const size = Number(/odata\.maxpagesize=(\d+)/.exec(request.headers.get('prefer') ?? '')?.[1] ?? 20);
        const top = Number(url.searchParams.get('$top') ?? list.length);
        const shown = list.slice(0, Math.min(size, top));
        return Response.json({ value: shown, ...(list.length > shown.length && top > shown.length ? { 'odata.nextLink': `BusinessPartners?$skip=${shown.length}` } : {}) });
      }
      const filter = url.searchParams.get('$filter') ?? '';
      const code = /CardCode eq '((?:[^']|'')*)'/.exec(filter)?.[1]?.replace(/''/g, "'");
      const top = Number(url.searchParams.get('$top') ?? 20);
      if (path === '/$crossjoin(BusinessPartners,BusinessPartners/ContactEmployees)') {
        if (fake.noCrossJoin) return error(400, -1000, 'Invalid resource path');
        const wanted = /contains\(BusinessPartners\/ContactEmployees\/E_Mail,'((?:[^']|'')*)'\)/.exec(filter)?.[1]?.toLowerCase() ?? '';
        const value = fake.contacts
          .filter((contact) => String(contact.E_Mail ?? '').toLowerCase().includes(wanted))
          .flatMap((contact) => fake.partners.filter((partner) => partner.CardCode === contact.CardCode).map((partner) => ({ BusinessPartners: partner, 'BusinessPartners/ContactEmployees': contact })));
        return Response.json({ value });
      }
      const list = (rows: Row[], status: (row: Row) => boolean) => Response.json({ value: rows.filter((row) => row.CardCode === code && status(row)).slice(0, top) });
      if (request.method === 'GET' && path === '/SalesOpportunities') return list(fake.opportunities, (row) => row.Status === 'sos_Open');
      if (request.method === 'GET' && path === '/Invoices') return list(fake.invoices, (row) => row.DocumentStatus === 'bost_Open');
      if (request.method === 'GET' && path === '/Orders') return list(fake.orders, (row) => row.DocumentStatus === 'bost_Open');
      if (request.method === 'POST' && path === '/Activities') {
        const body = (await request.json()) as Row;
        const row = { ActivityCode: fake.activities.length + 1, ...body };
        fake.activities.push(row);
        return Response.json(row, { status: 201 });
      }
      if (request.method === 'POST' && path === '/SalesOpportunities') {
        const body = (await request.json()) as Row;
        const row = { SequentialNo: fake.opportunities.length + 1, Status: 'sos_Open', ...body };
        fake.opportunities.push(row);
        return Response.json(row, { status: 201 });
      }
      if (request.method === 'POST' && path === '/BusinessPartners') {
        const body = (await request.json()) as Row;
        if (!body.CardCode && !fake.autoNumbering) return error(400, -10, 'Enter BP code');
        const row = { CardCode: body.CardCode ?? `L${String(fake.partners.length + 1).padStart(5, '0')}`, ...body };
        fake.partners.push(row);
        return Response.json(row, { status: 201 });
      }
      return error(404, -5006, 'Resource not found');
    },
  };
  return fake;
}
