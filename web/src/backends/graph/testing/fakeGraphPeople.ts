/**
 * The people-facing resources of the fake Microsoft Graph, kept apart from
 * the mail resources of fakeGraph.ts, which hands them every request first:
 * "POST /me/getMailTips" (the tips asked for in MailTipsOptions, one entry
 * per address in the order asked, automaticReplies.message as HTML),
 * "GET /me/people" ($search in double quotes matched against the name and
 * the addresses, $top honoured, the documented person shape with
 * scoredEmailAddresses) and "GET /me" (the signed-in user, only the fields
 * of $select). Each resource can be made to fail with a status, as a
 * throttled or refused call does; errors come as {"error":{"code","message"}}.
 */
export interface FakePerson {
  displayName: string;
  address: string;
  companyName?: string;
}

export interface FakeMailTip {
  /** The automatic reply as Graph gives it: HTML. */
  autoReply?: string;
  mailboxFull?: boolean;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Prefer',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
};

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...CORS } });
}

function failure(status: number): Response {
  const code = status === 429 ? 'TooManyRequests' : status === 403 ? 'ErrorAccessDenied' : 'ServiceUnavailable';
  return json(status, { error: { code, message: 'injected' } });
}

export class FakeGraphPeople {
  /** Address (lower case) -> its tip; addresses not here have none. */
  readonly tips = new Map<string, FakeMailTip>();
  readonly people: FakePerson[] = [];
  /** The directory entry of the signed-in user. */
  me: Record<string, unknown> = { id: '00000000-0000-0000-66f3-3332eca7ea81', displayName: 'Jana Kühn', mail: 'Jana.Kuehn@example.com' };
  /** While set, the resource answers this status. */
  readonly failing: { tips?: number; people?: number; me?: number } = {};

  /** The answer to a request for one of these resources, or null for any other path. */
  route(method: string, url: URL, body: string | undefined): Response | null {
    const path = url.pathname;
    if (path === '/v1.0/me/getMailTips' && method === 'POST') return this.failing.tips ? failure(this.failing.tips) : this.mailTips(body);
    if (path === '/v1.0/me/people' && method === 'GET') return this.failing.people ? failure(this.failing.people) : this.search(url.searchParams);
    if (path === '/v1.0/me' && method === 'GET') return this.failing.me ? failure(this.failing.me) : this.profile(url.searchParams);
    return null;
  }

  private mailTips(body: string | undefined): Response {
    const input = JSON.parse(body ?? '{}') as { EmailAddresses?: unknown; MailTipsOptions?: unknown };
    if (!Array.isArray(input.EmailAddresses) || typeof input.MailTipsOptions !== 'string') {
      return json(400, { error: { code: 'ErrorInvalidRequest', message: 'EmailAddresses and MailTipsOptions are required.' } });
    }
    const options = input.MailTipsOptions.split(',').map((option) => option.trim());
    const value = input.EmailAddresses.map((address) => {
      const tip = this.tips.get(String(address).toLowerCase()) ?? {};
      const entry: Record<string, unknown> = { emailAddress: { name: '', address: String(address) } };
      if (options.includes('automaticReplies')) entry.automaticReplies = { message: tip.autoReply ?? '' };
      if (options.includes('mailboxFullStatus')) entry.mailboxFull = tip.mailboxFull === true;
      return entry;
    });
    return json(200, { '@odata.context': 'https://graph.microsoft.com/v1.0/$metadata#Collection(microsoft.graph.mailTips)', value });
  }

  private search(query: URLSearchParams): Response {
    const search = (query.get('$search') ?? '').replace(/^"|"$/g, '').toLowerCase();
    const top = Number(query.get('$top') ?? 10);
    const hits = this.people.filter((p) => search === '' || p.displayName.toLowerCase().includes(search) || p.address.toLowerCase().includes(search));
    const value = hits.slice(0, top).map((p, index) => ({
      id: 'person-' + index,
      displayName: p.displayName,
      companyName: p.companyName ?? null,
      scoredEmailAddresses: [{ address: p.address, relevanceScore: 8, selectionLikelihood: 'notSpecified' }],
      personType: { class: 'Person', subclass: 'OrganizationUser' },
    }));
    return json(200, { value });
  }

  private profile(query: URLSearchParams): Response {
    const select = query.get('$select')?.split(',').map((field) => field.trim());
    if (!select) return json(200, this.me);
    return json(200, Object.fromEntries(['id', ...select].map((field) => [field, this.me[field] ?? null])));
  }
}
