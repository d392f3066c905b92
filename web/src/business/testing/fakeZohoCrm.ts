/**
 * A fake of Zoho CRM's API v8 of one data centre ("/<dc>/crm/v8/…") behind
 * the fake accounts service, as Zoho documents it: records in {data, info}
 * with page, per_page and more_records, 204 without content for a search
 * or related list with no hits, search by criteria ("(Field:equals:value)"
 * joined by "and", with backslash escapes), email or word, writes as
 * {data: [record]} answered per record with code, details and status
 * (a record missing a mandatory field is refused with MANDATORY_NOT_FOUND),
 * 401 INVALID_TOKEN for a token the accounts service does not know (or of
 * another data centre), and 429 with Retry-After on demand.
 */
import type { FakeZohoAccounts } from './fakeZoho.ts';
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeZohoCrm extends FakeVendor {
  org: Row[];
  users: Row[];
  /** Records per module (Contacts, Leads, Accounts, Deals, Tasks, Notes). */
  records: Record<string, Row[]>;
  /** The Stage picklist of the Deals module. */
  stages: string[];
}

const MANDATORY: Record<string, string> = { Contacts: 'Last_Name', Leads: 'Last_Name', Accounts: 'Account_Name', Deals: 'Deal_Name', Notes: 'Note_Content' };
const lower = (value: unknown) => String(value ?? '').toLowerCase();
const idOf = (value: unknown) => (typeof value === 'object' && value !== null ? String((value as Row).id ?? '') : String(value ?? ''));

/** Whether a record meets a criteria text of conditions joined by "and". */
function meets(record: Row, criteria: string): boolean {
  const conditions = [...criteria.matchAll(/\((\w+):(equals|not_equal|less_equal|starts_with):((?:\\.|[^)\\])*)\)/g)];
  return conditions.every(([, field, operator, raw]) => {
    const wanted = raw!.replace(/\\(.)/g, '$1');
    const value = record[field!];
    const have = typeof value === 'object' && value !== null ? String((value as Row).id ?? '') : String(value ?? '');
    if (operator === 'equals') return lower(have) === lower(wanted) || (typeof value === 'object' && value !== null && lower((value as Row).name) === lower(wanted));
    if (operator === 'not_equal') return lower(have) !== lower(wanted);
    if (operator === 'less_equal') return have !== '' && have <= wanted;
    return lower(have).startsWith(lower(wanted));
  });
}

export function createFakeZohoCrm(accounts: FakeZohoAccounts): FakeZohoCrm {
  let serial = 5_000_000;
  const records: Record<string, Row[]> = { Contacts: [], Leads: [], Accounts: [], Deals: [], Tasks: [], Notes: [] };
  const table = (module: string) => (records[module] ??= []);
  const error = (status: number, code: string, message: string, details: Row = {}) => Response.json({ code, details, message, status: 'error' }, { status });
  const page = (list: Row[], query: URLSearchParams) => {
    if (list.length === 0) return new Response(null, { status: 204 });
    const size = Math.min(200, Number(query.get('per_page') ?? 200) || 200);
    const number = Math.max(1, Number(query.get('page') ?? 1) || 1);
    const fields = query.get('fields')?.split(',');
    const slice = list.slice((number - 1) * size, number * size).map((row) => (fields ? Object.fromEntries(Object.entries(row).filter(([key]) => key === 'id' || fields.includes(key))) : row));
    return Response.json({ data: slice, info: { per_page: size, count: slice.length, page: number, more_records: number * size < list.length } });
  };
  /** One record of a write: stored, or refused with Zoho's per-record error. */
  const written = (module: string, record: Row, existing?: Row) => {
    const mandatory = MANDATORY[module];
    if (!existing && mandatory && (record[mandatory] === undefined || record[mandatory] === '')) {
      return { code: 'MANDATORY_NOT_FOUND', details: { api_name: mandatory, json_path: `$.data[0].${mandatory}` }, message: 'required field not found', status: 'error' };
    }
    const row = existing ?? { id: String(++serial) };
    Object.assign(row, record);
    if (!existing) table(module).push(row);
    return { code: 'SUCCESS', details: { id: row.id, Modified_Time: '2026-12-18T10:00:00+01:00' }, message: existing ? 'record updated' : 'record added', status: 'success' };
  };
  const answerWrite = (entry: ReturnType<typeof written>, created: boolean) =>
    Response.json({ data: [entry] }, { status: entry.status === 'success' ? (created ? 201 : 200) : 202 });

  const base = createFakeVendor({
    authorized(request) {
      const dc = /^\/([a-z.]+)\/crm\//.exec(new URL(request.url).pathname)?.[1];
      return dc === accounts.client.dc && accounts.tokenValid(request.headers.get('authorization'));
    },
    unauthorized: () => error(401, 'INVALID_TOKEN', 'invalid oauth token'),
    throttled: (seconds) => new Response(JSON.stringify({ code: 'TOO_MANY_REQUESTS', details: {}, message: 'too many requests', status: 'error' }), { status: 429, headers: { 'Content-Type': 'application/json', 'Retry-After': String(seconds) } }),
    notFound: () => error(404, 'INVALID_URL_PATTERN', 'Please check if the URL trying to access is a correct one'),
    routes: [
      route('GET', /\/crm\/v8\/org$/, () => Response.json({ org: fake.org })),
      route('GET', /\/crm\/v8\/users$/, ({ query }) => (query.get('type') === 'CurrentUser' ? Response.json({ users: fake.users.slice(0, 1) }) : Response.json({ users: fake.users }))),
      route('GET', /\/crm\/v8\/settings\/fields$/, ({ query }) =>
        query.get('module') === 'Deals'
          ? Response.json({ fields: [{ api_name: 'Stage', pick_list_values: [{ display_value: '-None-', actual_value: '-None-' }, ...fake.stages.map((stage) => ({ display_value: stage, actual_value: stage }))] }] })
          : error(400, 'INVALID_MODULE', 'the module name given seems to be invalid'),
      ),
      route('GET', /\/crm\/v8\/(\w+)\/search$/, ({ match, query }) => {
        const list = table(match[1]!);
        const criteria = query.get('criteria');
        const email = query.get('email');
        const word = query.get('word');
        if (criteria === null && email === null && word === null) return error(400, 'REQUIRED_PARAM_MISSING', 'One of the expected parameter is missing', { param: 'criteria' });
        const hits = list.filter(
          (row) =>
            (criteria === null || meets(row, criteria)) &&
            (email === null || [row.Email, row.Secondary_Email].some((value) => lower(value) === lower(email))) &&
            (word === null || Object.values(row).some((value) => typeof value === 'string' && lower(value).includes(lower(word)))),
        );
        return page(hits, query);
      }),
      route('GET', /\/crm\/v8\/Contacts\/(\w+)\/Deals$/, ({ match, query }) => page(table('Deals').filter((deal) => idOf(deal.Contact_Name) === match[1]), query)),
      route('GET', /\/crm\/v8\/(\w+)\/(\w+)\/Notes$/, ({ match, query }) => page(table('Notes').filter((note) => idOf((note.Parent_Id as Row | undefined)?.id) === match[2]), query)),
      route('GET', /\/crm\/v8\/(\w+)\/(\w+)$/, ({ match }) => {
        const row = table(match[1]!).find((entry) => entry.id === match[2]);
        return row ? Response.json({ data: [row] }) : new Response(null, { status: 204 });
      }),
      route('POST', /\/crm\/v8\/(\w+)$/, ({ match, body }) => {
        const record = (body as Row).data as Row[] | undefined;
        if (!Array.isArray(record) || record.length === 0) return error(400, 'INVALID_DATA', 'invalid data');
        return answerWrite(written(match[1]!, record[0]!), true);
      }),
      route('PUT', /\/crm\/v8\/(\w+)\/(\w+)$/, ({ match, body }) => {
        const existing = table(match[1]!).find((entry) => entry.id === match[2]);
        const record = ((body as Row).data as Row[] | undefined)?.[0];
        if (!existing) return Response.json({ data: [{ code: 'INVALID_DATA', details: { id: match[2] }, message: 'the related id given seems to be invalid', status: 'error' }] }, { status: 202 });
        if (!record) return error(400, 'INVALID_DATA', 'invalid data');
        return answerWrite(written(match[1]!, record, existing), false);
      }),
    ],
  });
  const fake: FakeZohoCrm = Object.assign(base, { org: [] as Row[], users: [] as Row[], records, stages: ['Qualification', 'Needs Analysis', 'Closed Won', 'Closed Lost'] });
  return fake;
}
