/**
 * A fake Odoo speaking the standard external API (JSON-RPC 2.0 on
 * /jsonrpc: services common, object and db) and the add-on module's routes
 * under /tarvik_mail/v1/, as a Request -> Response handler for unit tests
 * and, served over https on loopback, for the end-to-end tests. It keeps
 * small tables, evaluates the domains the connectors send, answers errors
 * the way Odoo does (HTTP 200 with an error member whose data names the
 * exception), and can act as an older Odoo without some fields, a server
 * without the CRM app, an expired session, a throttled server, or a module
 * that predates tasks or contact saving.
 */

type Row = Record<string, unknown>;

export interface FakeOdooOptions {
  db?: string;
  login?: string;
  apiKey?: string;
  /** Fields this server does not know (older versions). */
  missingFields?: string[];
  crmInstalled?: boolean;
  /** The module routes this server lacks (a module that predates them); "all" for no module at all. */
  missingRoutes?: string[] | 'all';
}

export interface FakeOdoo {
  handle(request: Request): Promise<Response>;
  tables: Record<string, Row[]>;
  /** Every object call: model and method (and the route of module calls). */
  calls: { model: string; method: string; args: unknown[]; kwargs: Row }[];
  /** The next object call answers as an expired session. */
  expireSession(): void;
  /** The next n requests answer 429 with Retry-After. */
  throttle(n: number, seconds?: number): void;
  options: Required<Omit<FakeOdooOptions, 'missingRoutes'>> & { missingRoutes: string[] | 'all' };
}

const UID = 2;

function rpcAnswer(id: unknown, result: unknown): Response {
  return Response.json({ jsonrpc: '2.0', id: id ?? null, result });
}

function rpcError(id: unknown, name: string, message: string, code = 200): Response {
  return Response.json({
    jsonrpc: '2.0',
    id: id ?? null,
    error: { code, message: code === 100 ? 'Odoo Session Expired' : 'Odoo Server Error', data: { name, debug: 'Traceback (most recent call last): …', message, arguments: [message], context: {} } },
  });
}

class OdooFault extends Error {
  constructor(
    readonly kind: string,
    message: string,
    readonly code = 200,
  ) {
    super(message);
  }
}

/** An =ilike pattern (with backslash escapes) as a regular expression. */
function likePattern(pattern: string, anchored: boolean): RegExp {
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === '\\' && i + 1 < pattern.length) out += pattern[++i]!.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    else if (c === '%') out += '.*';
    else if (c === '_') out += '.';
    else out += c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(anchored ? `^${out}$` : out, 'is');
}

function idOf(value: unknown): unknown {
  return Array.isArray(value) ? value[0] : value;
}

export function createFakeOdoo(given: FakeOdooOptions = {}): FakeOdoo {
  const options = {
    db: given.db ?? 'firma',
    login: given.login ?? 'anna@firma.example',
    apiKey: given.apiKey ?? 'odoo-key-1',
    missingFields: given.missingFields ?? [],
    crmInstalled: given.crmInstalled ?? true,
    missingRoutes: given.missingRoutes ?? [],
  };
  const tables: Record<string, Row[]> = {
    'res.users': [{ id: UID, name: 'Anna Admin', partner_id: [3, 'Anna Admin'] }],
    'res.partner': [{ id: 3, name: 'Anna Admin', email: options.login, is_company: false }],
    'res.country': [{ id: 57, name: 'Deutschland', code: 'DE' }],
    'crm.lead': [],
    'account.move': [],
    'mail.message': [],
    'mail.activity': [],
    'calendar.event': [],
    'ir.module.module': [{ id: 1, name: 'crm', state: options.crmInstalled ? 'installed' : 'uninstalled' }],
  };
  const calls: FakeOdoo['calls'] = [];
  let expired = false;
  let throttled = 0;
  let retrySeconds = 7;
  let nextId = 1000;

  const partnerChain = (id: unknown): unknown[] => {
    const chain: unknown[] = [];
    let current = tables['res.partner']!.find((p) => p.id === id);
    while (current) {
      chain.push(current.id);
      const parent = idOf(current.parent_id);
      current = parent ? tables['res.partner']!.find((p) => p.id === parent) : undefined;
    }
    return chain;
  };

  const matches = (model: string, row: Row, leaf: unknown[]): boolean => {
    const [field, op, value] = leaf as [string, string, unknown];
    if (options.missingFields.includes(field)) throw new OdooFault('builtins.ValueError', `Invalid field '${field}' on model '${model}'`);
    const actual = field === 'email_normalized' ? String(row.email ?? '').toLowerCase() : idOf(row[field]);
    switch (op) {
      case '=':
        return actual === value || (value === false && (actual === undefined || actual === false));
      case '!=':
        return actual !== value;
      case '=ilike':
        return typeof actual === 'string' && likePattern(String(value), true).test(actual);
      case 'ilike':
        return typeof actual === 'string' && actual.toLowerCase().includes(String(value).toLowerCase());
      case 'in':
        return Array.isArray(actual) ? actual.some((a) => (value as unknown[]).includes(a)) : (value as unknown[]).includes(actual);
      case 'child_of':
        return model === 'res.partner' ? partnerChain(row.id).includes(value) : partnerChain(actual).includes(value);
      case '<':
        return (actual as number) < (value as number);
      case '<=':
        return String(actual) <= String(value);
      case '>=':
        return String(actual) >= String(value);
      default:
        throw new OdooFault('builtins.ValueError', `Invalid leaf ${JSON.stringify(leaf)}`);
    }
  };

  // Prefix notation: "|" and "&" take the next two terms; bare terms are joined by "&".
  const evaluate = (model: string, row: Row, domain: unknown[]): boolean => {
    let i = 0;
    const term = (): boolean => {
      const item = domain[i++];
      if (item === '|') {
        const a = term();
        const b = term();
        return a || b;
      }
      if (item === '&') {
        const a = term();
        const b = term();
        return a && b;
      }
      return matches(model, row, item as unknown[]);
    };
    let all = true;
    while (i < domain.length) all = term() && all;
    return all;
  };

  const tableOf = (model: string): Row[] => {
    if (model === 'crm.lead' && !options.crmInstalled) throw new OdooFault('builtins.KeyError', `Object ${model} doesn't exist`);
    const table = tables[model];
    if (!table) throw new OdooFault('builtins.KeyError', `Object ${model} doesn't exist`);
    return table;
  };

  const checkFields = (model: string, fields: unknown) => {
    for (const field of Array.isArray(fields) ? fields : Object.keys((fields ?? {}) as Row)) {
      if (options.missingFields.includes(String(field))) throw new OdooFault('builtins.ValueError', `Invalid field '${field}' on model '${model}'`);
    }
  };

  const pick = (row: Row, fields: unknown): Row => {
    if (!Array.isArray(fields)) return { ...row };
    const out: Row = { id: row.id };
    for (const field of fields as string[]) out[field] = row[field] ?? false;
    return out;
  };

  const search = (model: string, domain: unknown[], kwargs: Row): Row[] => {
    let rows = tableOf(model).filter((row) => evaluate(model, row, domain ?? []));
    const order = typeof kwargs.order === 'string' ? kwargs.order : '';
    if (/id desc/.test(order)) rows = [...rows].sort((a, b) => (b.id as number) - (a.id as number));
    if (/is_company asc/.test(order)) rows = [...rows].sort((a, b) => Number(a.is_company === true) - Number(b.is_company === true));
    if (typeof kwargs.limit === 'number') rows = rows.slice(0, kwargs.limit);
    return rows;
  };

  const execute = (model: string, method: string, args: unknown[], kwargs: Row): unknown => {
    calls.push({ model, method, args, kwargs });
    switch (method) {
      case 'search_read':
        checkFields(model, kwargs.fields);
        return search(model, args[0] as unknown[], kwargs).map((row) => pick(row, kwargs.fields));
      case 'search_count':
        return search(model, args[0] as unknown[], {}).length;
      case 'search':
        return search(model, args[0] as unknown[], kwargs).map((row) => row.id);
      case 'read': {
        checkFields(model, kwargs.fields);
        const ids = args[0] as unknown[];
        return tableOf(model)
          .filter((row) => ids.includes(row.id))
          .map((row) => pick(row, kwargs.fields));
      }
      case 'create': {
        const values = args[0] as Row;
        checkFields(model, values);
        const row: Row = { id: nextId++, ...values };
        if (model === 'res.partner' && typeof values.parent_id === 'number') {
          const parent = tables['res.partner']!.find((p) => p.id === values.parent_id);
          row.parent_id = [values.parent_id, parent?.name ?? ''];
          row.parent_name = parent?.name;
          row.commercial_partner_id = [values.parent_id, parent?.name ?? ''];
        }
        if (model === 'calendar.event' && Array.isArray(values.partner_ids)) row.partner_ids = (values.partner_ids as unknown[][])[0]![2];
        tableOf(model).push(row);
        return row.id;
      }
      case 'write': {
        const [ids, values] = args as [unknown[], Row];
        checkFields(model, values);
        for (const row of tableOf(model)) if (ids.includes(row.id)) Object.assign(row, values);
        return true;
      }
      case 'message_post': {
        const [ids] = args as [unknown[]];
        const row: Row = { id: nextId++, model, res_id: ids[0], body: kwargs.body, subject: kwargs.subject, message_type: kwargs.message_type, message_id: `<${nextId}.odoo@firma.example>` };
        tables['mail.message']!.push(row);
        return row.id;
      }
      case 'action_feedback': {
        const [ids] = args as [unknown[]];
        tables['mail.activity'] = tables['mail.activity']!.filter((row) => !ids.includes(row.id));
        return true;
      }
      default:
        throw new OdooFault('builtins.AttributeError', `The method '${method}' does not exist on the model '${model}'`);
    }
  };

  const jsonRpc = async (request: Request): Promise<Response> => {
    let envelope: Row;
    try {
      envelope = (await request.json()) as Row;
    } catch {
      return Response.json({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    }
    const params = (envelope.params ?? {}) as Row;
    const args = (params.args ?? []) as unknown[];
    const id = envelope.id;
    try {
      if (params.service === 'common' && (params.method === 'authenticate' || params.method === 'login')) {
        const [db, login, key] = args;
        if (db !== options.db) throw new OdooFault('psycopg2.OperationalError', `FATAL:  database "${String(db)}" does not exist`);
        return rpcAnswer(id, login === options.login && key === options.apiKey ? UID : false);
      }
      if (params.service === 'common' && params.method === 'version') return rpcAnswer(id, { server_version: '17.0' });
      if (params.service === 'object' && params.method === 'execute_kw') {
        const [db, uid, key, model, method, callArgs, kwargs] = args as [string, number, string, string, string, unknown[], Row];
        if (expired) {
          expired = false;
          throw new OdooFault('odoo.http.SessionExpiredException', 'Session expired', 100);
        }
        if (db !== options.db || uid !== UID || key !== options.apiKey) throw new OdooFault('odoo.exceptions.AccessDenied', 'Access Denied');
        return rpcAnswer(id, execute(model, method, callArgs ?? [], kwargs ?? {}));
      }
      throw new OdooFault('builtins.Exception', `No such service or method: ${String(params.service)}.${String(params.method)}`);
    } catch (err) {
      if (err instanceof OdooFault) return rpcError(id, err.kind, err.message, err.code);
      throw err;
    }
  };

  const moduleRoute = async (request: Request, route: string): Promise<Response> => {
    if (options.missingRoutes === 'all' || options.missingRoutes.includes(route)) return new Response('<html>404 Not Found</html>', { status: 404 });
    if (request.headers.get('authorization') !== `Bearer ${options.apiKey}`) return Response.json({ error: 'invalid api key' }, { status: 401 });
    const envelope = (await request.json()) as Row;
    const params = (envelope.params ?? {}) as Row;
    calls.push({ model: 'module', method: route, args: [params], kwargs: {} });
    const partners = tables['res.partner']!;
    switch (route) {
      case 'info':
        return rpcAnswer(null, { module_version: '19.0.0.6.0', crm_installed: options.crmInstalled, user: 'Anna Admin' });
      case 'contact': {
        const row = partners.find((p) => String(p.email ?? '').toLowerCase() === String(params.email).toLowerCase());
        return rpcAnswer(null, row ? { partnerId: row.id, name: row.name, email: row.email, url: `https://odoo/p/${row.id}`, openLeads: [], linkedinUrl: row.linkedin_url } : null);
      }
      case 'log_email': {
        const duplicate = tables['mail.message']!.some((m) => m.message_id && m.message_id === params.internet_message_id);
        if (!duplicate) tables['mail.message']!.push({ id: nextId++, model: 'res.partner', res_id: params.partner_id, message_type: 'email', message_id: params.internet_message_id, subject: params.subject });
        return rpcAnswer(null, { duplicate });
      }
      case 'contact/linkedin': {
        const row = partners.find((p) => p.id === params.partner_id);
        if (row) row.linkedin_url = params.url;
        return rpcAnswer(null, { linkedinUrl: params.url || null });
      }
      case 'activity/due':
        return rpcAnswer(
          null,
          tables['mail.activity']!.filter((a) => String(a.date_deadline) <= String(params.until)).map((a) => ({ id: a.id, summary: a.summary, type: many(a.activity_type_id), res_name: a.res_name, date_deadline: a.date_deadline, note: a.note, url: 'https://odoo/a' })),
        );
      default:
        return rpcAnswer(null, true);
    }
  };

  return {
    tables,
    calls,
    options,
    expireSession: () => {
      expired = true;
    },
    throttle: (n, seconds = 7) => {
      throttled = n;
      retrySeconds = seconds;
    },
    async handle(request) {
      if (throttled > 0) {
        throttled -= 1;
        return Response.json({ error: 'Too Many Requests' }, { status: 429, headers: { 'Retry-After': String(retrySeconds) } });
      }
      const path = new URL(request.url).pathname;
      if (request.method === 'POST' && path === '/jsonrpc') return jsonRpc(request);
      const route = /^\/tarvik_mail\/v1\/(.+)$/.exec(path)?.[1];
      if (request.method === 'POST' && route) return moduleRoute(request, route);
      return new Response('<html>404 Not Found</html>', { status: 404, headers: { 'Content-Type': 'text/html' } });
    },
  };
}

function many(value: unknown): string {
  return Array.isArray(value) ? String(value[1]) : '';
}
