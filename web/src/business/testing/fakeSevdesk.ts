/**
 * A fake sevDesk API as a Request -> Response handler (unit tests, and served
 * over https on loopback for the end-to-end tests), written from the
 * service's public API documentation: answers wrapped in "objects", the raw
 * token in Authorization, 401 with its error body for a wrong token,
 * communication ways paged with limit and offset, invoices by status and
 * contact, new contacts and communication ways, the temporary file upload
 * (multipart), the voucher factory, the invoice factory (which refuses an
 * invoice without a known contact, a SevUser or positions), and 429 with Retry-After on demand. Every request is recorded with its
 * decoded query values.
 */

type Row = Record<string, unknown>;

export interface FakeSevdesk {
  handle(request: Request): Promise<Response>;
  token: string;
  version: string;
  contacts: Row[];
  /** E-mail ways: value and the contact's id. */
  ways: { value: string; contact: string }[];
  /** Phone and mobile ways as created. */
  phoneWays: { value: string; contact: string; type: string; main: boolean }[];
  invoices: Row[];
  /** Uploaded temporary files by their name: the multipart body as received. */
  files: Map<string, { contentType: string; body: Uint8Array }>;
  vouchers: Row[];
  /** Saved invoices with their positions. */
  savedInvoices: { invoice: Row; positions: Row[] }[];
  received: { method: string; path: string; query: Record<string, string>; authorization: string | null; origin: string | null }[];
  throttle(n: number, seconds: number): void;
}

const answer = (objects: unknown, status = 200, headers: Record<string, string> = {}) => Response.json({ objects }, { status, headers });
const failure = (message: string, status: number, headers: Record<string, string> = {}) =>
  Response.json({ objects: null, error: { message, code: null, data: null } }, { status, headers });

export function createFakeSevdesk(token = 'a'.repeat(32)): FakeSevdesk {
  let throttled = 0;
  let retry = 7;
  let uploads = 0;
  const fake: FakeSevdesk = {
    token,
    version: '2.0',
    contacts: [],
    ways: [],
    phoneWays: [],
    invoices: [],
    files: new Map(),
    vouchers: [],
    savedInvoices: [],
    received: [],
    throttle: (n, seconds) => {
      throttled = n;
      retry = seconds;
    },
    async handle(request) {
      const url = new URL(request.url);
      const path = url.pathname.replace(/^\/api\/v1/, '');
      fake.received.push({ method: request.method, path, query: Object.fromEntries(url.searchParams), authorization: request.headers.get('authorization'), origin: request.headers.get('origin') });
      if (!url.pathname.startsWith('/api/v1/')) return failure('Not found', 404);
      if (request.headers.get('authorization') !== fake.token) return failure('Authentication required', 401);
      if (throttled > 0) {
        throttled -= 1;
        return failure('Too Many Requests', 429, { 'Retry-After': String(retry) });
      }
      const query = url.searchParams;
      const contactById = (id: string) => fake.contacts.find((c) => String(c.id) === id);
      if (path === '/Tools/bookkeepingSystemVersion') return answer({ version: fake.version });
      if (path === '/SevUser') return answer([{ id: '900', objectName: 'SevUser', fullname: 'Anna Admin', username: 'anna' }]);
      if (path === '/CommunicationWay' && request.method === 'GET') {
        const limit = Number(query.get('limit') ?? '100');
        const offset = Number(query.get('offset') ?? '0');
        const ways = fake.ways
          .filter(() => query.get('type') === 'EMAIL')
          .map((way, i) => ({
            id: String(5000 + i),
            objectName: 'CommunicationWay',
            type: 'EMAIL',
            value: way.value,
            contact: query.get('embed') === 'contact' ? contactById(way.contact) : { id: way.contact, objectName: 'Contact' },
          }));
        return answer(ways.slice(offset, offset + limit));
      }
      if (path === '/Contact' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        if (!sent.name && !sent.familyname && !sent.surename) return failure('Contact needs a name', 400);
        const created = { ...sent, id: String(100 + fake.contacts.length), objectName: 'Contact' };
        fake.contacts.push(created);
        return answer(created, 201);
      }
      if (path === '/CommunicationWay' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        const owner = String((sent.contact as Row | undefined)?.id ?? '');
        if (!contactById(owner)) return failure('Contact not found', 400);
        const way = { value: String(sent.value ?? ''), contact: owner, type: String(sent.type ?? ''), main: sent.main === true };
        if (way.type === 'EMAIL') fake.ways.push(way);
        else fake.phoneWays.push(way);
        return answer({ ...sent, id: String(8000 + fake.ways.length + fake.phoneWays.length), objectName: 'CommunicationWay' }, 201);
      }
      const contact = /^\/Contact\/([^/]+)$/.exec(path);
      if (contact && request.method === 'GET') {
        const found = contactById(decodeURIComponent(contact[1]!));
        return found ? answer([found]) : failure('Contact not found', 404);
      }
      if (path === '/Invoice' && request.method === 'GET') {
        const status = query.get('status');
        const who = query.get('contact[id]');
        const limit = Number(query.get('limit') ?? '100');
        return answer(fake.invoices.filter((i) => String(i.status) === status && String((i.contact as Row).id) === who).slice(0, limit));
      }
      if (path === '/Voucher/Factory/uploadTempFile' && request.method === 'POST') {
        const contentType = request.headers.get('content-type') ?? '';
        if (!contentType.startsWith('multipart/form-data; boundary=')) return failure('No file given', 400);
        const body = new Uint8Array(await request.arrayBuffer());
        const filename = `upload-${++uploads}.pdf`;
        fake.files.set(filename, { contentType, body });
        return answer({ pages: 1, mimeType: 'application/pdf', filename, contentHash: String(body.length), content: [] }, 201);
      }
      if (path === '/Voucher/Factory/saveVoucher' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        const filename = String(sent.filename ?? '');
        if (!fake.files.has(filename)) return failure('File not found', 400);
        const voucher = { ...(sent.voucher as Row), id: String(7000 + fake.vouchers.length), filename };
        fake.vouchers.push(voucher);
        return answer({ voucher, voucherPos: [] }, 201);
      }
      if (path === '/Invoice/Factory/saveInvoice' && request.method === 'POST') {
        const sent = (await request.json()) as Row;
        const invoice = (sent.invoice ?? {}) as Row;
        const positions = (sent.invoicePosSave ?? []) as Row[];
        if (!contactById(String((invoice.contact as Row | undefined)?.id ?? ''))) return failure('Contact not found', 400);
        if ((invoice.contactPerson as Row | undefined)?.id !== '900') return failure('contactPerson must be a SevUser', 400);
        if (positions.length === 0) return failure('Invoice needs positions', 400);
        const saved = { ...invoice, id: String(6000 + fake.savedInvoices.length) };
        fake.savedInvoices.push({ invoice: saved, positions });
        return answer({ invoice: saved, invoicePos: positions }, 201);
      }
      return failure('Not found', 404);
    },
  };
  return fake;
}
