/**
 * A fake of Xero's identity service and API for one public client, as
 * Xero documents them, served by one handler (the token endpoint is
 * "/connect/token", everything else the API): the code grant with PKCE
 * (the verifier must hash to the challenge the sign-in sent, the redirect
 * address must match) and the refresh grant, which rotates the refresh
 * token and takes the previous one no more (invalid_grant, 400); access
 * tokens that expire on demand (`expireTokens`); the organisations of the
 * grant under "/connections"; and the accounting API with the
 * Xero-tenant-id header, contacts (searchTerm, unique names refused with a
 * ValidationException), invoices (ContactIDs, Statuses, where on Type,
 * 100 a page), attachments, 401 and 403 bodies as Xero sends them, and 429
 * with Retry-After on demand.
 */
import { createFakeVendor, route, type FakeVendor, type Row } from './fakeVendor.ts';

export interface FakeXero extends FakeVendor {
  /** Makes a one-time code for the given PKCE challenge and redirect address. */
  issueCode(code: string, challenge: string, redirectUri: string): void;
  /** Every token request's form fields. */
  tokenRequests: Record<string, string>[];
  /** The refresh token currently valid (rotated on every refresh). */
  currentRefreshToken(): string;
  /** Every access token issued so far stops working. */
  expireTokens(): void;
  tenants: Row[];
  contacts: Row[];
  invoices: Row[];
  attachments: { invoiceId: string; fileName: string; contentType: string; bytes: Uint8Array }[];
}

const PAGE = 100;

async function sha256Url(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return btoa(String.fromCharCode(...digest)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function createFakeXero(clientId: string): FakeXero {
  const codes = new Map<string, { challenge: string; redirectUri: string }>();
  const live = new Set<string>();
  let refresh = '';
  let serial = 0;
  const tokenRequests: Record<string, string>[] = [];
  const grantError = (error: string) => Response.json({ error }, { status: 400 });
  const issue = () => {
    const access = `xero-access-${++serial}`;
    refresh = `xero-refresh-${serial}`;
    live.add(access);
    return Response.json({ id_token: 'eyJ.fake', access_token: access, expires_in: 1800, token_type: 'Bearer', refresh_token: refresh, scope: 'openid offline_access accounting.contacts' });
  };
  const bearer = (request: Request) => live.has((request.headers.get('authorization') ?? '').replace(/^Bearer /, ''));
  const uuid = () => `00000000-0000-4000-8000-${String(++serial).padStart(12, '0')}`;
  const envelope = (name: string, list: Row[]) => Response.json({ Id: uuid(), Status: 'OK', ProviderName: 'Quorvel', DateTimeUTC: '/Date(1766052000000)/', [name]: list });
  const paged = (list: Row[], query: URLSearchParams) => {
    const page = Math.max(1, Number(query.get('page') ?? 1) || 1);
    return list.slice((page - 1) * PAGE, page * PAGE);
  };

  const api = createFakeVendor({
    authorized(request) {
      const path = new URL(request.url).pathname;
      if (path === '/connect/token') return true;
      if (!bearer(request)) return false;
      return path === '/connections' || fake.tenants.some((tenant) => tenant.tenantId === request.headers.get('xero-tenant-id'));
    },
    unauthorized: () => Response.json({ Type: null, Title: 'Unauthorized', Status: 401, Detail: 'AuthenticationUnsuccessful', Instance: uuid(), Extensions: {} }, { status: 401 }),
    throttled: (seconds) => new Response('', { status: 429, headers: { 'Retry-After': String(seconds), 'X-Rate-Limit-Problem': 'minute' } }),
    notFound: () => new Response('The resource you\'re looking for cannot be found', { status: 404 }),
    routes: [
      route('POST', /^\/connect\/token$/, async ({ call }) => {
        const form = Object.fromEntries(new URLSearchParams(typeof call.body === 'string' ? call.body : ''));
        tokenRequests.push(form);
        if (form.client_id !== clientId) return Response.json({ error: 'invalid_client' }, { status: 400 });
        if (form.grant_type === 'authorization_code') {
          const pending = codes.get(form.code ?? '');
          codes.delete(form.code ?? '');
          if (!pending || pending.redirectUri !== form.redirect_uri || pending.challenge !== (await sha256Url(form.code_verifier ?? ''))) return grantError('invalid_grant');
          return issue();
        }
        if (form.grant_type === 'refresh_token') return form.refresh_token === refresh && refresh !== '' ? issue() : grantError('invalid_grant');
        return grantError('unsupported_grant_type');
      }),
      route('GET', /^\/connections$/, () => Response.json(fake.tenants.map((tenant) => ({ id: uuid(), authEventId: uuid(), tenantType: 'ORGANISATION', createdDateUtc: '2026-12-01T10:00:00.0000000', ...tenant })))),
      route('GET', /^\/api\.xro\/2\.0\/Contacts$/, ({ query }) => {
        const term = (query.get('searchTerm') ?? '').toLowerCase();
        const hits = fake.contacts.filter(
          (row) =>
            term === '' ||
            [row.Name, row.FirstName, row.LastName, row.EmailAddress, ...((row.ContactPersons as Row[] | undefined) ?? []).map((person) => person.EmailAddress)].some((value) =>
              String(value ?? '').toLowerCase().includes(term),
            ),
        );
        return envelope('Contacts', paged(hits, query));
      }),
      route('POST', /^\/api\.xro\/2\.0\/Contacts$/, ({ body }) => {
        const wanted = ((body as Row).Contacts as Row[] | undefined)?.[0] ?? {};
        const name = String(wanted.Name ?? '');
        if (name === '' || fake.contacts.some((row) => row.ContactStatus !== 'ARCHIVED' && String(row.Name).toLowerCase() === name.toLowerCase())) {
          const message = name === '' ? 'The contact name must be provided.' : `The contact name ${name} is already assigned to another contact. The contact name must be unique across all active contacts.`;
          return Response.json({ ErrorNumber: 10, Type: 'ValidationException', Message: 'A validation exception occurred', Elements: [{ ...wanted, ValidationErrors: [{ Message: message }] }] }, { status: 400 });
        }
        const row = { ContactID: uuid(), ContactStatus: 'ACTIVE', ...wanted };
        fake.contacts.push(row);
        return envelope('Contacts', [row]);
      }),
      route('GET', /^\/api\.xro\/2\.0\/Invoices$/, ({ query }) => {
        const ids = (query.get('ContactIDs') ?? '').split(',').filter(Boolean);
        const statuses = (query.get('Statuses') ?? '').split(',').filter(Boolean);
        const type = /Type=="(\w+)"/.exec(query.get('where') ?? '')?.[1];
        const hits = fake.invoices.filter(
          (row) => (ids.length === 0 || ids.includes(String((row.Contact as Row | undefined)?.ContactID))) && (statuses.length === 0 || statuses.includes(String(row.Status))) && (!type || row.Type === type),
        );
        return envelope('Invoices', paged(hits, query));
      }),
      route('POST', /^\/api\.xro\/2\.0\/Invoices$/, ({ body }) => {
        const wanted = ((body as Row).Invoices as Row[] | undefined)?.[0] ?? {};
        if (!fake.contacts.some((row) => row.ContactID === (wanted.Contact as Row | undefined)?.ContactID)) {
          return Response.json({ ErrorNumber: 10, Type: 'ValidationException', Message: 'A validation exception occurred', Elements: [{ ValidationErrors: [{ Message: 'Contact not found' }] }] }, { status: 400 });
        }
        const row = { InvoiceID: uuid(), ...wanted };
        fake.invoices.push(row);
        return envelope('Invoices', [row]);
      }),
      route('PUT', /^\/api\.xro\/2\.0\/Invoices\/([\w-]+)\/Attachments\/(.+)$/, ({ match, request, call }) => {
        if (!fake.invoices.some((row) => row.InvoiceID === match[1])) return new Response('The resource you\'re looking for cannot be found', { status: 404 });
        // The frame has read the body as text: the tests' attachments are text files.
        const bytes = new TextEncoder().encode(typeof call.body === 'string' ? call.body : JSON.stringify(call.body));
        fake.attachments.push({ invoiceId: match[1]!, fileName: match[2]!, contentType: request.headers.get('content-type') ?? '', bytes });
        return envelope('Attachments', [{ AttachmentID: uuid(), FileName: match[2], MimeType: request.headers.get('content-type'), ContentLength: bytes.length }]);
      }),
    ],
  });
  const fake: FakeXero = Object.assign(api, {
    issueCode: (code: string, challenge: string, redirectUri: string) => void codes.set(code, { challenge, redirectUri }),
    tokenRequests,
    currentRefreshToken: () => refresh,
    expireTokens: () => live.clear(),
    tenants: [] as Row[],
    contacts: [] as Row[],
    invoices: [] as Row[],
    attachments: [] as FakeXero['attachments'],
  });
  return fake;
}
