/**
 * The records and the one interface every CRM, ERP and accounting system
 * sits behind. Every ability except the label is an optional method, so a
 * caller tests for the method before it offers the matching action; the
 * combination of several systems (combined.ts) keeps that rule by leaving a
 * method off when none of its systems has it.
 */
import type { MailBody, MailMessage } from '../../store/types.ts';

/** A record id as the system gives it; in a combination "<index>::<id>". */
export type CrmId = number | string;

export interface CrmRecordLink {
  id: CrmId;
  name: string;
  url: string;
  /** Formatted money text. */
  amount?: string;
}

export interface CrmInvoice {
  id: CrmId;
  name: string;
  url: string;
  /** Formatted money text of the amount still open. */
  amount: string;
  /** Local date, year-month-day. */
  due?: string;
  overdue?: boolean;
}

export interface CrmExtraList {
  kind: 'orders' | 'tickets';
  items: (Omit<CrmInvoice, 'amount'> & { amount?: string })[];
}

export interface CrmContactActions {
  log: boolean;
  lead: boolean;
  linkedin: boolean;
}

export interface CrmContact {
  partnerId: CrmId;
  name: string;
  email: string;
  companyName?: string;
  phone?: string;
  jobTitle?: string;
  emailCount?: number;
  linkedinUrl?: string;
  /** Opens the record in the system's web application; "" or "#" when there is none. */
  url: string;
  openLeads: CrmRecordLink[];
  openInvoices?: CrmInvoice[];
  extraLists?: CrmExtraList[];
  source?: string;
  sourceKind?: string;
  actions?: CrmContactActions;
}

export interface CrmContactHit {
  name: string;
  email: string;
  companyName: string | null;
  phone?: string | null;
  jobTitle?: string | null;
  url?: string;
  source?: string;
}

export interface CrmTask {
  id: string;
  subject: string;
  /** Local date, year-month-day. */
  due_on: string;
  kind?: string;
  note: string | null;
  related?: string;
  url?: string;
  overdue?: boolean;
  source?: string;
  sourceKind?: string;
  [field: string]: unknown;
}

export interface CrmTaskList {
  summary: string;
  data: CrmTask[];
  failed?: string[];
}

/** The address-book contact a system is asked to store. */
export interface ContactDraft {
  salutation?: string;
  firstName: string;
  lastName: string;
  company?: string;
  jobTitle?: string;
  phone?: string;
  mobile?: string;
  street?: string;
  postalCode?: string;
  city?: string;
  country?: string;
  website?: string;
  linkedinUrl?: string;
  emails: string[];
}

export interface SavedContact {
  id: CrmId;
  created: boolean;
  url?: string;
}

export interface CrmNote {
  subject: string;
  text: string;
  at: string;
  event?: { start: string; end: string };
}

export interface InvoiceDraft {
  customer: { name: string; email: string };
  serviceDate: string;
  lines: { name: string; description: string; quantity: number; unitName: string; netCents: number; taxRate: number }[];
  remark?: string;
}

export interface ReceiptFile {
  name: string;
  bytes: Uint8Array;
  contentType: string;
}

export interface ReceiptInfo {
  supplierName: string;
  supplierEmail: string;
  date: string;
  subject: string;
}

/** What an Odoo connector reports about its server. */
export interface OdooInfo {
  module_version: string;
  crm_installed: boolean;
  user: string;
}

export interface CreatedRecord {
  id: CrmId;
  url: string;
}

/** One CRM, ERP or accounting system. */
export interface CrmConnector {
  readonly label: string;
  readonly kind?: string;
  /** Marks a system that shows invoices without being an accounting system. */
  readonly invoices?: true;
  /** A combination only: the systems it merges, in order. */
  readonly providers?: readonly CrmConnector[];
  whoAmI?(): Promise<string>;
  findContact?(email: string): Promise<CrmContact | null>;
  searchContacts?(query: string, limit?: number): Promise<CrmContactHit[]>;
  logEmail?(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }>;
  logNote?(partnerId: CrmId, note: CrmNote): Promise<void>;
  createLead?(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord>;
  saveContact?(draft: ContactDraft): Promise<SavedContact>;
  dueTasks?(days?: number, ownAddresses?: readonly string[]): Promise<CrmTaskList>;
  completeTask?(taskId: CrmId, feedback?: string): Promise<void>;
  openInvoices?(partnerId: CrmId): Promise<CrmInvoice[]>;
  createInvoiceDraft?(draft: InvoiceDraft): Promise<CreatedRecord>;
  uploadReceipt?(file: ReceiptFile, info: ReceiptInfo): Promise<CreatedRecord>;
  setLinkedInUrl?(partnerId: CrmId, url: string): Promise<string | null>;
  info?(): Promise<OdooInfo>;
}

/** The subset of a fetch answer every connector reads. */
export interface ConnectorResponse {
  readonly status: number;
  readonly ok: boolean;
  readonly headers: { get(name: string): string | null };
  text(): Promise<string>;
}

export interface ConnectorRequest {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
}

/** The transport every connector is built with. */
export type ConnectorFetch = (url: string, init?: ConnectorRequest) => Promise<ConnectorResponse>;
