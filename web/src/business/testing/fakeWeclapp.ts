/**
 * A fake weclapp API (v1 and v2 under /webapp/api), written from the
 * vendor's public API reference: the token in the AuthenticationToken
 * header; lists wrapped in {result}, filtered by "<property>-<operator>"
 * parameters (eq, ilike with "%" and "_" as wildcards and a backslash to
 * escape them, in with a JSON list, le) and cut by pageSize; records read
 * and replaced under /<entity>/id/<id>; comments, opportunities and tasks
 * with their assignees; the current user; the error body {error} with 401,
 * 404 and 400, and 429 with Retry-After on demand.
 */
import { createFakeVendor, likeMatches, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeWeclapp extends FakeVendor {
  token: string;
  user: Row;
  customers: Row[];
  contacts: Row[];
  opportunities: Row[];
  comments: Row[];
  tasks: Row[];
}

const failure = (status: number, error: string, headers: Record<string, string> = {}) => Response.json({ error }, { status, headers });

/** The value at a dotted path, lists flattened ("assignees.userId"). */
function valuesAt(row: unknown, path: string[]): unknown[] {
  if (path.length === 0) return [row];
  if (Array.isArray(row)) return row.flatMap((item) => valuesAt(item, path));
  if (typeof row !== 'object' || row === null) return [];
  return valuesAt((row as Row)[path[0]!], path.slice(1));
}

function filtered(rows: Row[], query: URLSearchParams): Response {
  let found = rows;
  for (const [name, wanted] of query) {
    const match = /^(.+)-(eq|ilike|in|le)$/.exec(name);
    if (!match) continue;
    const [, property, operator] = match;
    found = found.filter((row) =>
      valuesAt(row, property!.split('.')).some((value) => {
        const text = String(value ?? '');
        if (operator === 'eq') return text.toLowerCase() === wanted.toLowerCase();
        if (operator === 'ilike') return likeMatches(text, wanted.replace(/^%|%$/g, '')) && /^%.*%$/.test(wanted);
        if (operator === 'in') return (JSON.parse(wanted) as string[]).includes(text);
        return Number(value) <= Number(wanted);
      }),
    );
  }
  return Response.json({ result: found.slice(0, Number(query.get('pageSize') ?? '100')) });
}

export function createFakeWeclapp(token = 'weclapp-token'): FakeWeclapp {
  let nextId = 7000;
  const stores: Record<string, Row[]> = { customer: [], contact: [], opportunity: [], comment: [], task: [] };
  const vendor = createFakeVendor({
    authorized: (request) => request.headers.get('authenticationtoken') === fake.token,
    unauthorized: () => failure(401, 'not authorized'),
    throttled: (seconds) => failure(429, 'too many requests', { 'Retry-After': String(seconds) }),
    notFound: () => failure(404, 'not found'),
    routes: [
      route('GET', /^\/webapp\/api\/v[12]\/user\/currentUser$/, () => Response.json({ result: fake.user })),
      route('GET', /^\/webapp\/api\/v[12]\/(customer|contact|opportunity|task)$/, ({ match, query }) => filtered(stores[match[1]!]!, query)),
      route('GET', /^\/webapp\/api\/v1\/(customer|contact)\/id\/([^/]+)$/, ({ match }) => {
        const row = stores[match[1]!]!.find((r) => String(r.id) === match[2]);
        return row ? Response.json(row) : failure(404, `${match[1]} with id ${match[2]} not found`);
      }),
      route('PUT', /^\/webapp\/api\/v1\/(customer|contact)\/id\/([^/]+)$/, ({ match, body }) => {
        const list = stores[match[1]!]!;
        const at = list.findIndex((r) => String(r.id) === match[2]);
        if (at < 0) return failure(404, `${match[1]} with id ${match[2]} not found`);
        list[at] = { ...body, id: list[at]!.id };
        return Response.json(list[at]);
      }),
      route('PUT', /^\/webapp\/api\/v2\/task\/id\/([^/]+)$/, ({ match, body, query }) => {
        const task = stores.task!.find((r) => String(r.id) === match[1]);
        if (!task) return failure(404, 'task not found');
        if (query.get('ignoreMissingProperties') !== 'true') return failure(400, 'missing properties');
        Object.assign(task, body);
        return Response.json(task);
      }),
      route('POST', /^\/webapp\/api\/v1\/(contact|opportunity|comment)$/, ({ match, body }) => {
        if (match[1] === 'opportunity' && !stores.customer!.some((c) => String(c.id) === String(body.customerId))) return failure(400, 'customerId: customer not found');
        if (match[1] === 'comment' && !body.entityName) return failure(400, 'entityName is required');
        const row = { id: String(++nextId), ...body };
        stores[match[1]!]!.push(row);
        return Response.json(row, { status: 201 });
      }),
    ],
  });
  const fake: FakeWeclapp = Object.assign(vendor, {
    token,
    user: { id: 'u-1', firstName: 'Anna', lastName: 'Admin', email: 'anna@firma.example' } as Row,
    customers: stores.customer!,
    contacts: stores.contact!,
    opportunities: stores.opportunity!,
    comments: stores.comment!,
    tasks: stores.task!,
  });
  return fake;
}
