/**
 * sevDesk, an accounting system: contacts found through an index of its
 * e-mail communication ways (sevDesk has no search by address; the index is
 * read in pages of 1000 and kept for 10 minutes), their open invoices, and
 * receipts handed over as vouchers. The token goes as it is in the
 * Authorization header, and only to the sevDesk host; a refused token is
 * answered with the tariff hint, since accounts without API access refuse
 * every token. The bookkeeping version decides the tax fields of a voucher.
 * A saved contact joins a loaded index at once, so the side panel finds it
 * without waiting for the index to be read again.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText } from '../../../core/errors.ts';
import { crmFetch, serviceError, type CrmFetchOptions } from '../crmFetch.ts';
import { contactNameParts, crmDay, formatCurrency, multipartBody, normalizeContactDraft } from '../helpers.ts';
import type {
  ConnectorFetch,
  ContactDraft,
  CreatedRecord,
  CrmConnector,
  CrmContact,
  CrmContactHit,
  CrmId,
  CrmInvoice,
  InvoiceDraft,
  ReceiptFile,
  ReceiptInfo,
  SavedContact,
} from '../types.ts';

export const TEXT_SEVDESK_REFUSED = markText(
  'sevDesk lehnt den API-Token ab – Token prüfen. Die Schnittstelle gibt es bei sevDesk erst ab Tarif „Buchhaltung Pro“.',
);
export const TEXT_FILE_REFUSED = markText('sevDesk hat die Datei nicht angenommen.');
export const TEXT_NO_VOUCHER = markText('sevDesk hat keinen Beleg zurückgemeldet.');
export const TEXT_NO_CONTACT = markText('sevDesk hat keinen Kontakt zurückgemeldet.');
export const TEXT_NO_USER = markText('sevDesk nennt keinen Benutzer für die Rechnung.');
export const TEXT_NO_INVOICE = markText('sevDesk hat keinen Rechnungsentwurf zurückgemeldet.');

const INDEX_MS = 10 * 60_000;
const PAGE = 1000;
const MAX_PAGES = 10;

type Row = Record<string, unknown>;

interface IndexEntry {
  address: string;
  contact: Row;
}

interface AddressIndex {
  at: number;
  byAddress: Map<string, Row>;
  entries: IndexEntry[];
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const number = (value: unknown): number => {
  const n = typeof value === 'number' ? value : Number.parseFloat(text(value));
  return Number.isFinite(n) ? n : 0;
};

/** Day, month and year with dots, in local time. */
export function sevdeskDate(value: Date): string {
  return `${String(value.getDate()).padStart(2, '0')}.${String(value.getMonth() + 1).padStart(2, '0')}.${value.getFullYear()}`;
}

function contactName(contact: Row): string {
  return [text(contact.surename), text(contact.familyname)].filter(Boolean).join(' ') || text(contact.name);
}

export class SevdeskConnector implements CrmConnector {
  readonly label = 'sevDesk';
  readonly kind = 'sevdesk';
  private readonly token: string;
  private version: Promise<string> | null = null;
  private index: AddressIndex | null = null;

  constructor(
    token: string,
    private readonly fetcher: ConnectorFetch,
    private readonly clock: () => Date = () => new Date(),
  ) {
    this.token = token.trim();
    if (this.token === '') throw new Error('sevDesk: kein API-Token');
  }

  private host(): string {
    return endpoint('sevdesk').replace(/\/+$/, '');
  }

  private link(kind: 'contact' | 'invoice' | 'voucher', id: unknown): string {
    const path = kind === 'contact' ? '/crm/detail/id/' : kind === 'invoice' ? '/fi/detail/type/RE/id/' : '/ex/detail/id/';
    return this.host() + path + encodeURIComponent(text(id));
  }

  private async call(path: string, options: CrmFetchOptions = {}): Promise<Row> {
    try {
      const answer = await crmFetch(this.fetcher, this.label, this.host() + '/api/v1' + path, {
        ...options,
        headers: { ...(options.headers ?? {}), Authorization: this.token },
      });
      return (answer ?? {}) as Row;
    } catch (err) {
      const status = (err as { status?: number }).status;
      if (status === 401 || status === 403) throw serviceError(TEXT_SEVDESK_REFUSED, {}, status);
      throw err;
    }
  }

  private objects(answer: Row): Row[] {
    return Array.isArray(answer.objects) ? (answer.objects as Row[]) : [];
  }

  /** The bookkeeping version, asked once; a failure is asked again next time. */
  private bookkeepingVersion(): Promise<string> {
    this.version ??= this.call('/Tools/bookkeepingSystemVersion').then(
      (answer) => text((answer.objects as Row | undefined)?.version) || '2.0',
      (err: unknown) => {
        this.version = null;
        throw err;
      },
    );
    return this.version;
  }

  async whoAmI(): Promise<string> {
    await this.bookkeepingVersion();
    try {
      const user = this.objects(await this.call('/SevUser'))[0] ?? {};
      return text(user.fullname) || text(user.username) || text(user.email);
    } catch {
      return '';
    }
  }

  private async addressIndex(): Promise<AddressIndex> {
    const now = this.clock().getTime();
    if (this.index && now - this.index.at < INDEX_MS) return this.index;
    const index: AddressIndex = { at: now, byAddress: new Map(), entries: [] };
    for (let page = 0; page < MAX_PAGES; page++) {
      const ways = this.objects(await this.call(`/CommunicationWay?type=EMAIL&embed=contact&limit=${PAGE}&offset=${page * PAGE}`));
      for (const way of ways) {
        const address = text(way.value).toLowerCase();
        const contact = way.contact as Row | undefined;
        if (address === '' || !contact || typeof contact !== 'object') continue;
        index.entries.push({ address, contact });
        if (!index.byAddress.has(address)) index.byAddress.set(address, contact);
      }
      if (ways.length < PAGE) break;
    }
    this.index = index;
    return index;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim().toLowerCase();
    if (address.length < 3) return null;
    const contact = (await this.addressIndex()).byAddress.get(address);
    if (!contact) return null;
    const id = text(contact.id);
    const parentId = text((contact.parent as Row | undefined)?.id);
    const [company, invoices] = await Promise.all([
      parentId ? this.call('/Contact/' + encodeURIComponent(parentId)).then((answer) => text(this.objects(answer)[0]?.name), () => '') : Promise.resolve(''),
      this.openInvoices(id).catch(() => []),
    ]);
    const name = contactName(contact) || address;
    return {
      partnerId: id,
      name,
      email: address,
      ...(company && company !== name ? { companyName: company } : {}),
      url: this.link('contact', id),
      openLeads: [],
      openInvoices: invoices,
    };
  }

  async openInvoices(partnerId: CrmId): Promise<CrmInvoice[]> {
    const id = encodeURIComponent(text(partnerId));
    const lists = await Promise.all(
      ['200', '750'].map((status) => this.call(`/Invoice?status=${status}&contact[id]=${id}&contact[objectName]=Contact&limit=10`).then((answer) => this.objects(answer))),
    );
    const today = crmDay(0, this.clock());
    const invoices = lists.flat().map((row) => {
      // The invoice's own calendar day, whatever the offset it is written with.
      const day = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(row.invoiceDate));
      const due = day ? crmDay(0, new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]) + number(row.timeToPay))) : '';
      const invoice: CrmInvoice = {
        id: text(row.id),
        name: text(row.invoiceNumber) || text(row.id),
        url: this.link('invoice', row.id),
        amount: formatCurrency(number(row.sumGross) - number(row.paidAmount), text(row.currency) || 'EUR'),
        overdue: due !== '' && due < today,
      };
      if (due) invoice.due = due;
      return invoice;
    });
    invoices.sort((a, b) => Number(b.overdue) - Number(a.overdue) || (a.due ?? '').localeCompare(b.due ?? ''));
    return invoices.slice(0, 8);
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim().toLowerCase();
    if (q.length < 2) return [];
    const hits: CrmContactHit[] = [];
    for (const { address, contact } of (await this.addressIndex()).entries) {
      const name = contactName(contact);
      if (!address.includes(q) && !name.toLowerCase().includes(q)) continue;
      hits.push({ name: name || address, email: address, companyName: null, url: this.link('contact', contact.id) });
      if (hits.length >= limit) break;
    }
    return hits;
  }

  private addWay(contactId: string, type: 'EMAIL' | 'PHONE' | 'MOBILE', value: string, main: boolean): Promise<Row> {
    return this.call('/CommunicationWay', {
      method: 'POST',
      body: { contact: { id: contactId, objectName: 'Contact' }, type, value, key: { id: 2, objectName: 'CommunicationWayKey' }, main },
    });
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const address = (draft.emails[0] ?? '').toLowerCase();
    const known = address ? (await this.addressIndex()).byAddress.get(address) : undefined;
    if (known) {
      const id = text(known.id);
      const number = draft.phone ?? draft.mobile;
      if (number) await this.addWay(id, draft.phone ? 'PHONE' : 'MOBILE', number, false).catch(() => undefined);
      return { id, created: false, url: this.link('contact', id) };
    }
    const onlyCompany = !draft.firstName && !draft.lastName && !!draft.company;
    const names = contactNameParts(draft);
    const body: Row = onlyCompany
      ? { name: draft.company }
      : { ...(names.firstName ? { surename: names.firstName } : {}), familyname: names.lastName, ...(draft.company ? { description: draft.company } : {}) };
    const created = (await this.call('/Contact', { method: 'POST', body: { ...body, category: { id: 3, objectName: 'Category' }, status: 1000 } })).objects;
    const id = text(((Array.isArray(created) ? created[0] : created) as Row | undefined)?.id);
    if (!id) throw serviceError(TEXT_NO_CONTACT, {});
    if (address) await this.addWay(id, 'EMAIL', draft.emails[0]!, true);
    if (draft.phone) await this.addWay(id, 'PHONE', draft.phone, false).catch(() => undefined);
    if (draft.mobile) await this.addWay(id, 'MOBILE', draft.mobile, false).catch(() => undefined);
    // A loaded index learns the new address, so a lookup right after finds it.
    if (this.index && address) {
      const contact: Row = { ...body, id, objectName: 'Contact' };
      this.index.entries.push({ address, contact });
      if (!this.index.byAddress.has(address)) this.index.byAddress.set(address, contact);
    }
    return { id, created: true, url: this.link('contact', id) };
  }

  async uploadReceipt(file: ReceiptFile, info: ReceiptInfo): Promise<CreatedRecord> {
    const version = await this.bookkeepingVersion();
    const body = multipartBody([{ name: 'file', filename: file.name, contentType: file.contentType || 'application/pdf', value: file.bytes }]);
    const uploaded = await this.call('/Voucher/Factory/uploadTempFile', { method: 'POST', raw: body });
    const filename = text((uploaded.objects as Row | undefined)?.filename);
    if (!filename) throw serviceError(TEXT_FILE_REFUSED, {});
    const date = new Date(info.date);
    const voucher: Row = {
      objectName: 'Voucher',
      mapAll: true,
      voucherDate: sevdeskDate(Number.isNaN(date.getTime()) ? this.clock() : date),
      supplierName: (info.supplierName.trim() || info.supplierEmail.trim()).slice(0, 255),
      description: info.subject.slice(0, 255),
      status: 50,
      creditDebit: 'C',
      voucherType: 'VOU',
      currency: 'EUR',
      ...(version === '1.0' ? { taxType: 'default' } : { taxRule: { id: '9', objectName: 'TaxRule' } }),
    };
    const saved = await this.call('/Voucher/Factory/saveVoucher', {
      method: 'POST',
      body: { voucher, voucherPosSave: [], voucherPosDelete: null, filename },
    });
    const id = text(((saved.objects as Row | undefined)?.voucher as Row | undefined)?.id);
    if (!id) throw serviceError(TEXT_NO_VOUCHER, {});
    return { id, url: this.link('voucher', id) };
  }

  /** A sales invoice draft (status 100) for the customer, saved or found by address first. */
  async createInvoiceDraft(draft: InvoiceDraft): Promise<CreatedRecord> {
    const version = await this.bookkeepingVersion();
    const user = text(this.objects(await this.call('/SevUser'))[0]?.id);
    if (!user) throw serviceError(TEXT_NO_USER, {});
    const words = draft.customer.name.trim().split(/\s+/).filter(Boolean);
    const customer = await this.saveContact({
      firstName: words.slice(0, -1).join(' '),
      lastName: words.at(-1) ?? draft.customer.email.trim(),
      emails: [draft.customer.email],
    } as ContactDraft);
    const service = new Date(draft.serviceDate);
    const invoice: Row = {
      objectName: 'Invoice',
      mapAll: true,
      invoiceDate: sevdeskDate(this.clock()),
      deliveryDate: sevdeskDate(Number.isNaN(service.getTime()) ? this.clock() : service),
      status: 100,
      invoiceType: 'RE',
      currency: 'EUR',
      discount: 0,
      taxRate: 0,
      showNet: true,
      contact: { id: customer.id, objectName: 'Contact' },
      contactPerson: { id: user, objectName: 'SevUser' },
      addressCountry: { id: 1, objectName: 'StaticCountry' },
      ...(draft.remark ? { headText: draft.remark.slice(0, 1000) } : {}),
      ...(version === '1.0' ? { taxType: 'default' } : { taxRule: { id: '1', objectName: 'TaxRule' } }),
      taxText: 'Umsatzsteuer',
    };
    const invoicePosSave = draft.lines.map((line, position) => {
      const detail = [line.description, line.unitName].map((part) => part.trim()).filter(Boolean).join(' · ');
      return {
        objectName: 'InvoicePos',
        mapAll: true,
        positionNumber: position,
        name: line.name.slice(0, 255),
        ...(detail ? { text: detail.slice(0, 2000) } : {}),
        quantity: line.quantity,
        price: line.netCents / 100,
        priceNet: line.netCents / 100,
        taxRate: line.taxRate,
        unity: { id: 1, objectName: 'Unity' },
      };
    });
    const saved = await this.call('/Invoice/Factory/saveInvoice', { method: 'POST', body: { invoice, invoicePosSave, invoicePosDelete: null, discountSave: [] } });
    const id = text(((saved.objects as Row | undefined)?.invoice as Row | undefined)?.id);
    if (!id) throw serviceError(TEXT_NO_INVOICE, {});
    return { id, url: this.link('invoice', id) };
  }
}
