/**
 * A fake HubSpot API, written from the vendor's public CRM API reference:
 * Bearer tokens; objects as {id, properties, createdAt, updatedAt,
 * archived}; lists and searches paged by "after" cursors (paging.next.after);
 * search with filterGroups (EQ, NEQ, LTE) or a free query, sorts and
 * properties; v4 associations with paging; deal batch reads; pipelines
 * (whose display orders, not their ids, give the order); owners by address;
 * account details; the error body {status "error", message, correlationId,
 * category} with 401, 404 and 400 for unknown properties, and 429 with
 * Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface HubObject {
  id: string;
  properties: Record<string, string | null>;
}

export interface FakeHubspot extends FakeVendor {
  token: string;
  details: Row;
  contacts: HubObject[];
  deals: HubObject[];
  emails: HubObject[];
  tasks: HubObject[];
  owners: Row[];
  pipelines: Row[];
  /** Association lists: "<from type>:<from id>" -> ids of the target type (contacts:1 -> deals). */
  associations: Map<string, string[]>;
  /** Contact properties the account does not have: a write with one is answered 400. */
  unknownProperties: Set<string>;
}

const failure = (status: number, message: string, category: string, headers: Record<string, string> = {}) =>
  Response.json({ status: 'error', message, correlationId: '00000000-fake', category }, { status, headers });

type Filter = { propertyName: string; operator: string; value?: string };

function passes(object: HubObject, filter: Filter): boolean {
  const value = object.properties[filter.propertyName] ?? null;
  const wanted = String(filter.value ?? '');
  if (filter.operator === 'EQ') return value !== null && value.toLowerCase() === wanted.toLowerCase();
  if (filter.operator === 'NEQ') return value !== wanted;
  if (filter.operator === 'LTE') return value !== null && Number(/^\d+$/.test(value) ? value : Date.parse(value)) <= Number(wanted);
  return false;
}

/** One page of objects after the cursor, with the requested properties only. */
function page(found: HubObject[], body: Row | URLSearchParams, defaults: string[]) {
  const read = (name: string) => (body instanceof URLSearchParams ? body.get(name) : body[name]);
  const limit = Number(read('limit') ?? 10);
  const after = Number(read('after') ?? 0);
  const asked = body instanceof URLSearchParams ? (body.get('properties')?.split(',') ?? defaults) : ((body.properties as string[] | undefined) ?? defaults);
  const results = found.slice(after, after + limit).map((o) => ({
    id: o.id,
    properties: Object.fromEntries(asked.map((name) => [name, o.properties[name] ?? null])),
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    archived: false,
  }));
  const next = after + limit < found.length ? { paging: { next: { after: String(after + limit) } } } : {};
  return Response.json({ total: found.length, results, ...next });
}

export function createFakeHubspot(token = 'pat-eu1-fake'): FakeHubspot {
  let nextId = 500;
  const stores: Record<string, HubObject[]> = { contacts: [], deals: [], emails: [], tasks: [] };
  const associations = new Map<string, string[]>();
  const unknownProperties = new Set<string>();
  const create = (type: string, properties: Record<string, string>) => {
    const object = { id: String(++nextId), properties: { ...properties } };
    stores[type]!.push(object);
    return Response.json({ ...object, createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', archived: false }, { status: 201 });
  };
  const search = (type: string, body: Row) => {
    const groups = (body.filterGroups as { filters: Filter[] }[] | undefined) ?? [];
    const query = String(body.query ?? '').toLowerCase();
    let found = stores[type]!.filter((o) => groups.length === 0 || groups.some((g) => g.filters.every((f) => passes(o, f))));
    if (query) found = found.filter((o) => Object.values(o.properties).some((v) => (v ?? '').toLowerCase().includes(query)));
    const sort = (body.sorts as { propertyName: string; direction: string }[] | undefined)?.[0];
    if (sort) found = [...found].sort((a, b) => String(a.properties[sort.propertyName]).localeCompare(String(b.properties[sort.propertyName])) * (sort.direction === 'DESCENDING' ? -1 : 1));
    return page(found, body, ['hs_object_id']);
  };
  const refusedProperty = (properties: Row) => Object.keys(properties).find((name) => unknownProperties.has(name));

  const vendor = createFakeVendor({
    authorized: (request) => request.headers.get('authorization') === 'Bearer ' + fake.token,
    unauthorized: () => failure(401, 'Authentication credentials not found.', 'INVALID_AUTHENTICATION'),
    throttled: (seconds) => Response.json({ status: 'error', message: 'You have reached your secondly limit.', errorType: 'RATE_LIMIT', correlationId: '00000000-fake', policyName: 'SECONDLY' }, { status: 429, headers: { 'Retry-After': String(seconds) } }),
    notFound: () => failure(404, 'resource not found', 'OBJECT_NOT_FOUND'),
    routes: [
      route('GET', /^\/account-info\/v3\/details$/, () => Response.json(fake.details)),
      route('GET', /^\/crm\/v3\/objects\/(contacts)$/, ({ match, query }) => page(stores[match[1]!]!, query, ['firstname', 'lastname', 'email'])),
      route('POST', /^\/crm\/v3\/objects\/(contacts|tasks|deals)\/search$/, ({ match, body }) => search(match[1]!, body)),
      route('POST', /^\/crm\/v3\/objects\/(contacts|deals|emails)$/, ({ match, body }) => {
        const properties = (body.properties ?? {}) as Record<string, string>;
        const refused = match[1] === 'contacts' ? refusedProperty(properties) : undefined;
        if (refused) return failure(400, `Property values were not valid: [{"name":"${refused}","message":"Property \\"${refused}\\" does not exist"}]`, 'VALIDATION_ERROR');
        return create(match[1]!, properties);
      }),
      route('PATCH', /^\/crm\/v3\/objects\/(contacts|tasks)\/([^/]+)$/, ({ match, body }) => {
        const object = stores[match[1]!]!.find((o) => o.id === match[2]);
        if (!object) return failure(404, 'resource not found', 'OBJECT_NOT_FOUND');
        const properties = (body.properties ?? {}) as Record<string, string>;
        const refused = match[1] === 'contacts' ? refusedProperty(properties) : undefined;
        if (refused) return failure(400, `Property values were not valid: [{"name":"${refused}"}]`, 'VALIDATION_ERROR');
        Object.assign(object.properties, properties);
        return Response.json(object);
      }),
      route('GET', /^\/crm\/v4\/objects\/contacts\/([^/]+)\/associations\/deals$/, ({ match, query }) => {
        const ids = associations.get('contacts:' + match[1]) ?? [];
        const limit = Number(query.get('limit') ?? '500');
        const after = Number(query.get('after') ?? '0');
        const next = after + limit < ids.length ? { paging: { next: { after: String(after + limit) } } } : {};
        return Response.json({ results: ids.slice(after, after + limit).map((id) => ({ toObjectId: Number(id), associationTypes: [{ category: 'HUBSPOT_DEFINED', typeId: 4, label: null }] })), ...next });
      }),
      route('PUT', /^\/crm\/v4\/objects\/(emails|deals)\/([^/]+)\/associations\/default\/contacts\/([^/]+)$/, ({ match }) => {
        const key = `${match[1]}:${match[2]}`;
        associations.set(key, [...(associations.get(key) ?? []), match[3]!]);
        return Response.json({ status: 'COMPLETE', results: [{ from: { id: match[2] }, to: { id: match[3] }, associationSpec: { associationCategory: 'HUBSPOT_DEFINED', associationTypeId: 1 } }] });
      }),
      route('POST', /^\/crm\/v3\/objects\/deals\/batch\/read$/, ({ body }) => {
        const asked = (body.properties as string[] | undefined) ?? [];
        const ids = ((body.inputs as { id: string }[] | undefined) ?? []).map((input) => String(input.id));
        const results = stores.deals!.filter((d) => ids.includes(d.id)).map((d) => ({ id: d.id, properties: Object.fromEntries(asked.map((name) => [name, d.properties[name] ?? null])) }));
        return Response.json({ status: 'COMPLETE', results, startedAt: '2026-01-01T00:00:00Z', completedAt: '2026-01-01T00:00:00Z' });
      }),
      route('GET', /^\/crm\/v3\/owners$/, ({ query }) => {
        const email = (query.get('email') ?? '').toLowerCase();
        const found = fake.owners.filter((o) => !email || String(o.email).toLowerCase() === email);
        return Response.json({ results: found.slice(0, Number(query.get('limit') ?? '100')) });
      }),
      route('GET', /^\/crm\/v3\/pipelines\/deals$/, () => Response.json({ results: fake.pipelines })),
    ],
  });
  const fake: FakeHubspot = Object.assign(vendor, {
    token,
    details: { portalId: 4711, uiDomain: 'app-eu1.hubspot.com', timeZone: 'Europe/Berlin', companyCurrency: 'EUR', dataHostingLocation: 'eu1' } as Row,
    contacts: stores.contacts!,
    deals: stores.deals!,
    emails: stores.emails!,
    tasks: stores.tasks!,
    owners: [] as Row[],
    pipelines: [] as Row[],
    associations,
    unknownProperties,
  });
  return fake;
}
