/**
 * A Notion API for tests, as a Request -> Response handler: bearer token and
 * Notion-Version checked, "/users/me", "/search" with start_cursor paging,
 * "/databases/<id>", "/pages" (children at most 100) and PATCH
 * "/blocks/<id>/children", Notion's error bodies {object "error", status,
 * code, message}, 404 for what is not shared, and a 429 with Retry-After
 * when `throttle` is set.
 */

export interface NotionFake {
  handle(request: Request): Promise<Response>;
  requests: string[];
  /** Pages created, with their children as sent and appended. */
  pages: { id: string; parent: Record<string, string>; properties: Record<string, unknown>; children: unknown[] }[];
  /** Retry-After seconds of one 429 for the next request. */
  throttle: number | null;
}

export const NOTION_TOKEN = 'ntn_e2e_secret_4711';

const error = (status: number, code: string, message: string, headers: Record<string, string> = {}) =>
  Response.json({ object: 'error', status, code, message }, { status, headers });

const title = (text: string) => [{ type: 'text', plain_text: text, text: { content: text } }];

/** `shared` search results: a database "Mails" with Datum/Von/Link, a database "Notizen" without them, a page "Projekt Dach", then `extra` pages. */
export function notionFake(extra = 0): NotionFake {
  const results: Record<string, unknown>[] = [
    { object: 'database', id: 'db-mails', url: 'https://www.notion.so/dbmails', title: title('Mails') },
    { object: 'database', id: 'db-notes', url: 'https://www.notion.so/dbnotes', title: title('Notizen') },
    { object: 'page', id: 'pg-dach', url: 'https://www.notion.so/pgdach', properties: { title: { id: 'title', type: 'title', title: title('Projekt Dach') } } },
    ...Array.from({ length: extra }, (_, i) => ({ object: 'page', id: 'pg-' + i, url: '', properties: { Name: { type: 'title', title: title('Seite ' + i) } } })),
  ];
  const databases: Record<string, Record<string, { type: string }>> = {
    'db-mails': { Betreff: { type: 'title' }, Datum: { type: 'date' }, Von: { type: 'email' }, Link: { type: 'url' } },
    'db-notes': { Name: { type: 'title' }, Stichwort: { type: 'rich_text' } },
  };
  const fake: NotionFake = {
    requests: [],
    pages: [],
    throttle: null,
    async handle(request) {
      const url = new URL(request.url);
      const path = url.pathname.replace(/^.*?\/v1/, '');
      fake.requests.push(request.method + ' ' + path);
      if (fake.throttle !== null) {
        const seconds = fake.throttle;
        fake.throttle = null;
        return error(429, 'rate_limited', 'Rate limited', { 'Retry-After': String(seconds) });
      }
      if (request.headers.get('authorization') !== 'Bearer ' + NOTION_TOKEN) return error(401, 'unauthorized', 'API token is invalid.');
      if (request.headers.get('notion-version') !== '2022-06-28') return error(400, 'missing_version', 'Notion-Version header failed validation');
      const body = request.method === 'GET' ? {} : ((await request.json()) as Record<string, unknown>);
      if (path === '/users/me') return Response.json({ object: 'user', id: 'bot-1', type: 'bot', name: 'Quorvel-Ablage', bot: { workspace_name: 'Dachdeckerei Berg' } });
      if (path === '/search' && request.method === 'POST') {
        const start = Number(body.start_cursor ?? 0);
        const size = Number(body.page_size ?? 100);
        const slice = results.slice(start, start + size);
        const more = start + size < results.length;
        return Response.json({ object: 'list', results: slice, has_more: more, next_cursor: more ? String(start + size) : null });
      }
      const database = /^\/databases\/([^/]+)$/.exec(path);
      if (database) {
        const properties = databases[decodeURIComponent(database[1]!)];
        return properties ? Response.json({ object: 'database', id: database[1], properties }) : error(404, 'object_not_found', 'Could not find database.');
      }
      if (path === '/pages' && request.method === 'POST') {
        const parent = body.parent as Record<string, string>;
        const id = parent.database_id ?? parent.page_id ?? '';
        if (!databases[id] && !results.some((r) => r.id === id)) return error(404, 'object_not_found', 'Could not find page.');
        const children = (body.children as unknown[]) ?? [];
        if (children.length > 100) return error(400, 'validation_error', 'body.children.length should be ≤ 100');
        const page = { id: 'new-' + (fake.pages.length + 1), parent, properties: body.properties as Record<string, unknown>, children: [...children] };
        fake.pages.push(page);
        return Response.json({ object: 'page', id: page.id, url: 'https://www.notion.so/' + page.id });
      }
      const append = /^\/blocks\/([^/]+)\/children$/.exec(path);
      if (append && request.method === 'PATCH') {
        const page = fake.pages.find((p) => p.id === decodeURIComponent(append[1]!));
        if (!page) return error(404, 'object_not_found', 'Could not find block.');
        const children = (body.children as unknown[]) ?? [];
        if (children.length > 100) return error(400, 'validation_error', 'body.children.length should be ≤ 100');
        page.children.push(...children);
        return Response.json({ object: 'list', results: children });
      }
      return error(404, 'object_not_found', 'Not found');
    },
  };
  return fake;
}
