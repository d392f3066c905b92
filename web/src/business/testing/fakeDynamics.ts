/**
 * A fake Dynamics 365 Web API (OData v4 under /api/data/v9.2), written from
 * the vendor's public Web API reference: Bearer tokens checked against the
 * fake identity platform's; lists as {"@odata.context", value} with
 * $select, $filter (eq, contains, and, or over quoted strings with doubled
 * quotes, numbers and GUIDs) and $top; formatted-value annotations only
 * when the Prefer header asks for them; creates answered 204 with
 * OData-EntityId, or 201 with the record under Prefer return=representation;
 * records linked through "@odata.bind"; the error body {error {code,
 * message}} with 401, 404 and 400, and 429 with Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';
import { compileFilter } from './odataFilter.ts';

export interface FakeDynamics extends FakeVendor {
  /** The tokens the fake accepts (the fake identity's, in end-to-end tests). */
  tokens: Set<string>;
  contacts: Row[];
  accounts: Row[];
  opportunities: Row[];
  annotations: Row[];
}

const failure = (status: number, code: string, message: string, headers: Record<string, string> = {}) => Response.json({ error: { code, message } }, { status, headers });
const FORMATTED = '@OData.Community.Display.V1.FormattedValue';
const KEYS: Record<string, string> = { contacts: 'contactid', accounts: 'accountid', opportunities: 'opportunityid', annotations: 'annotationid' };

/** A record with only the selected fields and, when asked for, their formatted values. */
function shaped(row: Row, query: URLSearchParams, formatted: boolean): Row {
  const select = query.get('$select')?.split(',');
  const out: Row = { '@odata.etag': `W/"${String(row.version ?? 1)}"` };
  for (const [name, value] of Object.entries(row)) {
    if (name.endsWith(FORMATTED) || name === 'version') continue;
    if (select && !select.includes(name)) continue;
    out[name] = value;
    if (formatted && row[name + FORMATTED] !== undefined) out[name + FORMATTED] = row[name + FORMATTED];
  }
  return out;
}

export function createFakeDynamics(): FakeDynamics {
  let counter = 0;
  const guid = () => `00000000-0000-4000-8000-${String(++counter).padStart(12, '0')}`;
  const stores: Record<string, Row[]> = { contacts: [], accounts: [], opportunities: [], annotations: [] };
  const base = '/api/data/v9.2';
  /** The fields of a create or update, binds resolved to the *_value fields they set. */
  const fields = (body: Row): Row | string => {
    const out: Row = {};
    for (const [name, value] of Object.entries(body)) {
      const bind = /^(.+)@odata\.bind$/.exec(name);
      if (!bind) {
        out[name] = value;
        continue;
      }
      const target = /^\/(contacts|accounts)\(([0-9a-f-]{36})\)$/.exec(String(value));
      if (!target || !stores[target[1]!]!.some((r) => r[KEYS[target[1]!]!] === target[2])) return `Invalid bind ${name}: ${String(value)}`;
      const property = bind[1]!.replace(/_(contact|account)$/, '');
      out[`_${property}_value`] = target[2];
      out[`_${property}_value@type`] = target[1];
    }
    return out;
  };
  const vendor = createFakeVendor({
    authorized: (request) => fake.tokens.has((request.headers.get('authorization') ?? '').replace(/^Bearer /, '')),
    unauthorized: () => failure(401, '0x80072560', 'The user is not a member of the organization.'),
    throttled: (seconds) => failure(429, '0x80072322', 'Number of requests exceeded the limit of 6000 over time window of 300 seconds.', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, '0x80060888', 'Resource not found for the segment.'),
    routes: [
      route('GET', /^\/api\/data\/v9\.2\/WhoAmI$/, () => Response.json({ BusinessUnitId: guid(), UserId: guid(), OrganizationId: guid() })),
      route('GET', /^\/api\/data\/v9\.2\/(contacts|accounts|opportunities)$/, ({ match, query, request }) => {
        let test: (row: Row) => boolean = () => true;
        try {
          if (query.get('$filter')) test = compileFilter(query.get('$filter')!);
        } catch (err) {
          return failure(400, '0x80060888', `Syntax error in $filter: ${(err as Error).message}`);
        }
        const formatted = (request.headers.get('prefer') ?? '').includes('odata.include-annotations="OData.Community.Display.V1.FormattedValue"');
        const found = stores[match[1]!]!.filter(test).slice(0, Number(query.get('$top') ?? '5000'));
        return Response.json({ '@odata.context': `https://fake${base}/$metadata#${match[1]}`, value: found.map((row) => shaped(row, query, formatted)) });
      }),
      route('POST', /^\/api\/data\/v9\.2\/(contacts|accounts|opportunities|annotations)$/, ({ match, body, query, request }) => {
        const entity = match[1]!;
        const values = fields(body);
        if (typeof values === 'string') return failure(400, '0x80048d19', values);
        const row: Row = { [KEYS[entity]!]: guid(), statecode: 0, version: 1, ...values };
        if (entity === 'contacts') row.fullname = [row.firstname, row.lastname].filter(Boolean).join(' ');
        stores[entity]!.push(row);
        const location = `https://fake${base}/${entity}(${String(row[KEYS[entity]!])})`;
        if ((request.headers.get('prefer') ?? '').includes('return=representation')) return Response.json(shaped(row, query, false), { status: 201, headers: { 'OData-EntityId': location } });
        return new Response(null, { status: 204, headers: { 'OData-EntityId': location } });
      }),
      route('PATCH', /^\/api\/data\/v9\.2\/(contacts|accounts)\(([0-9a-f-]{36})\)$/, ({ match, body }) => {
        const row = stores[match[1]!]!.find((r) => r[KEYS[match[1]!]!] === match[2]);
        if (!row) return failure(404, '0x80040217', `${match[1]} With Id = ${match[2]} Does Not Exist`);
        const values = fields(body);
        if (typeof values === 'string') return failure(400, '0x80048d19', values);
        Object.assign(row, values, { version: Number(row.version ?? 1) + 1 });
        if (match[1] === 'contacts') row.fullname = [row.firstname, row.lastname].filter(Boolean).join(' ');
        return new Response(null, { status: 204 });
      }),
    ],
  });
  const fake: FakeDynamics = Object.assign(vendor, {
    tokens: new Set<string>(),
    contacts: stores.contacts!,
    accounts: stores.accounts!,
    opportunities: stores.opportunities!,
    annotations: stores.annotations!,
  });
  return fake;
}
