/**
 * bexio, an accounting system, described as a `CrmAdapter`: contacts found
 * through the search POST (by mail, then by the second address), their
 * open invoices in Swiss francs, filed mails as notes, and saved contacts.
 * An address that belongs to a company gets a person of its own, linked to
 * that company, since bexio keeps the people of a company as contacts of
 * their own. The user's own id (owner of new contacts and notes) is asked
 * once and asked again after a failure.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { contactNameParts, crmDay, dropEmpty, formatCurrency, splitStreet } from '../helpers.ts';
import type { ContactDraft, CrmInvoice } from '../types.ts';
import type { CrmAdapter, CrmCall, RestCrmConnector, RestRecord } from './rest.ts';

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const OPEN_STATES = new Set(['8', '16', '31']);
/** The fields of a stored person that an update sends back. */
const KEPT = [
  'contact_type_id', 'name_1', 'name_2', 'salutation_id', 'title_id', 'birthday', 'street_name', 'house_number', 'address_addition', 'postcode', 'city', 'country_id',
  'mail', 'mail_second', 'phone_fixed', 'phone_fixed_second', 'phone_mobile', 'fax', 'url', 'skype_name', 'remarks', 'language_id', 'user_id', 'owner_id',
];

const searchCall = (criteria: { field: string; value: unknown; criteria: string }[], limit: number, path = '/2.0/contact/search'): CrmCall => ({ path: `${path}?limit=${limit}`, method: 'POST', body: criteria });

/** Now in UTC as year-month-day, a blank and hours:minutes:seconds. */
function utcStamp(now: Date): string {
  return now.toISOString().slice(0, 19).replace('T', ' ');
}

export function bexioAdapter(token: string, clock: () => Date = () => new Date()): CrmAdapter {
  const key = token.trim();
  if (key === '') throw new Error('bexio: kein API-Token');
  const office = () => endpoint('bexioOffice');
  const contactUrl = (id: string) => `${office()}/index.php/kontakt/show/id/${encodeURIComponent(id)}`;
  let me: Promise<Row> | null = null;
  const user = (conn: RestCrmConnector): Promise<Row> => {
    me ??= conn.request({ path: '/3.0/users/me' }).then(
      (answer) => (answer ?? {}) as Row,
      (err: unknown) => {
        me = null;
        throw err;
      },
    );
    return me;
  };
  const ownId = async (conn: RestCrmConnector) => Number(text((await user(conn)).id));

  /** The address fields of a draft; house_number null clears a stored one when a street without number is given. */
  const fields = (draft: ContactDraft) => {
    const street = draft.street ? splitStreet(draft.street) : null;
    return {
      fields: dropEmpty({ phone_fixed: draft.phone, phone_mobile: draft.mobile, postcode: draft.postalCode, city: draft.city, url: draft.website, street_name: street?.street }),
      houseNumber: street ? (street.houseNumber ?? null) : undefined,
    };
  };

  const createPerson = async (draft: ContactDraft, conn: RestCrmConnector, mail: string | undefined) => {
    const names = contactNameParts(draft);
    const { fields: extra, houseNumber } = fields(draft);
    const owner = await ownId(conn);
    const created = (await conn.request({
      path: '/2.0/contact',
      method: 'POST',
      body: {
        contact_type_id: 2,
        name_1: names.lastName,
        ...(names.firstName ? { name_2: names.firstName } : {}),
        ...(mail ? { mail } : {}),
        ...extra,
        ...(houseNumber ? { house_number: houseNumber } : {}),
        user_id: owner,
        owner_id: owner,
      },
    })) as Row;
    return text(created.id);
  };

  return {
    kind: 'bexio',
    label: 'bexio',
    get baseUrl() {
      return endpoint('bexioApi');
    },
    headers: async () => ({ Authorization: 'Bearer ' + key }),
    findByEmail: (email) => [searchCall([{ field: 'mail', value: email, criteria: '=' }], 1), searchCall([{ field: 'mail_second', value: email, criteria: '=' }], 1)],
    search: (query, limit) => ['name_1', 'name_2', 'mail'].map((field) => searchCall([{ field, value: query, criteria: 'like' }], limit)),
    records: (json) =>
      rows(json).map((row): RestRecord => {
        const id = text(row.id);
        const person = text(row.contact_type_id) === '2';
        const record: RestRecord = { id, name: person ? [text(row.name_2), text(row.name_1)].filter(Boolean).join(' ') : text(row.name_1), url: contactUrl(id) };
        const email = text(row.mail) || text(row.mail_second);
        if (email) record.email = email;
        const phone = text(row.phone_fixed) || text(row.phone_mobile);
        if (phone) record.phone = phone;
        if (text(row.nr)) record.number = text(row.nr);
        return record;
      }),
    openInvoices: (record) => ({
      call: searchCall([{ field: 'contact_id', value: Number(record.id), criteria: '=' }], 50, '/2.0/kb_invoice/search'),
      items: (json) => {
        const today = crmDay(0, clock());
        return rows(json)
          .filter((row) => OPEN_STATES.has(text(row.kb_item_status_id)))
          .slice(0, 5)
          .map((row): CrmInvoice => {
            const id = text(row.id);
            const due = text(row.is_valid_to).slice(0, 10);
            return {
              id,
              name: [text(row.document_nr), text(row.title)].filter(Boolean).join(' · ') || id,
              url: `${office()}/index.php/kb_invoice/show/id/${encodeURIComponent(id)}`,
              amount: formatCurrency(Number.parseFloat(text(row.total)) || 0, 'CHF'),
              ...(due ? { due, overdue: due < today } : {}),
            };
          });
      },
    }),
    logEmail: async (id, mail, conn) => ({
      path: '/2.0/note',
      method: 'POST',
      body: { user_id: await ownId(conn), event_start: utcStamp(clock()), subject: mail.subject.slice(0, 255), info: mail.text.slice(0, 10000), contact_id: Number(id) },
    }),
    saveContact: async (draft, existing, conn) => {
      if (existing) {
        const stored = (await conn.request({ path: `/2.0/contact/${encodeURIComponent(existing.id)}` })) as Row;
        if (text(stored.contact_type_id) !== '2') {
          // A company's address: a person of its own, linked to the company.
          const person = await createPerson(draft, conn, draft.emails[0]);
          await conn.request({ path: '/2.0/contact_relation', method: 'POST', body: { contact_id: Number(existing.id), contact_sub_id: Number(person) } }).catch(() => undefined);
          return { id: person, url: contactUrl(person), created: true };
        }
        const { fields: extra, houseNumber } = fields(draft);
        const body: Row = Object.fromEntries(KEPT.filter((name) => stored[name] !== null && stored[name] !== undefined).map((name) => [name, stored[name]]));
        Object.assign(body, extra);
        if (houseNumber !== undefined) body.house_number = houseNumber;
        if (draft.lastName) body.name_1 = draft.lastName;
        if (draft.firstName) body.name_2 = draft.firstName;
        await conn.request({ path: `/2.0/contact/${encodeURIComponent(existing.id)}`, method: 'POST', body });
        return { id: existing.id, url: contactUrl(existing.id) };
      }
      const id = await createPerson(draft, conn, draft.emails[0]);
      return { id, url: contactUrl(id) };
    },
    whoAmI: async (conn) => {
      const me = await user(conn);
      return [[text(me.firstname), text(me.lastname)].filter(Boolean).join(' ') || text(me.email), 'bexio'].filter(Boolean).join(' · ');
    },
  };
}
