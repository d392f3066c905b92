/**
 * The booking page's records and the constants every side shares (this
 * device, the public page and the gateway, which enforces the same values),
 * plus the random ids they use. Kept free of storage and network, so the
 * gateway's reference implementation and the tests read the same module.
 */

export type PriceKind = 'free' | 'hourly' | 'quarter' | 'flat';

export interface BookingPrice {
  kind: PriceKind;
  /** Euros, decimal. */
  amount: number;
  gross: boolean;
  taxRate: number;
}

export interface PriceQuote {
  netCents: number;
  taxCents: number;
  grossCents: number;
  taxRate: number;
  currency: 'EUR';
  units: number;
}

export interface CancelRule {
  freeHours: number;
  feeKind: 'percent' | 'amount';
  feeValue: number;
  text: string;
}

export interface CancelPolicy {
  hours: number;
  kind: 'percent' | 'amount';
  /** Percent 0..100, or cents. */
  value: number;
  text: string;
}

export const QUESTION_KINDS = ['text', 'textarea', 'phone', 'email', 'number', 'select', 'checkbox'] as const;
export type QuestionKind = (typeof QUESTION_KINDS)[number];

export interface BookingQuestion {
  id: string;
  label: string;
  kind: QuestionKind;
  required: boolean;
  options: string[];
}

export interface BookingDocument {
  id: string;
  title: string;
  url?: string;
  pdf?: { sha256: string; name: string; size: number };
  version?: string;
}

export interface BookingRedirect {
  url: string;
  auto: boolean;
}

export type BookingPlace = { kind: 'online'; provider: string } | { kind: 'phone' } | { kind: 'text'; text: string };

export interface BookingType {
  id: string;
  name: string;
  description: string;
  minutes: number;
  durations: number[];
  place: BookingPlace;
  bufferBefore: number;
  bufferAfter: number;
  noticeHours: number;
  windowDays: number;
  /** Weekday 0 = Sunday .. 6 = Saturday -> local [from, to] ranges "HH:MM". */
  hours: Record<string, [string, string][]>;
  personIds: string[];
  choosePerson: boolean;
  price: BookingPrice;
  payment: { methods: ('invoice' | 'paypal' | 'link')[]; confirm: 'instant' | 'afterPayment' };
  documents: BookingDocument[];
  reminders: number[];
  changeHours: number;
  slug: string;
  questions: BookingQuestion[];
  dailyLimit: number;
  redirect: BookingRedirect;
  category: string;
  approval: boolean;
  holdHours: number;
  collective: boolean;
  cancelRule: CancelRule;
  draft?: true;
}

export interface BookingPerson {
  id: string;
  name: string;
  address: string;
  role: string;
  photo: string;
  source: 'own' | 'microsoft' | 'member';
  memberKey?: string;
  writeCalendar?: boolean;
  dailyLimit: number;
}

export interface BookingMembership {
  pageId: string;
  personId: string;
  memberKey: string;
}

export interface BookingTheme {
  mode?: 'auto' | 'light' | 'dark';
  background?: string;
  text?: string;
  card?: string;
  radius?: number;
  font?: 'system' | 'humanist' | 'geometric' | 'rounded' | 'serif';
}

export interface BookingSettings {
  enabled: boolean;
  id: string;
  title: string;
  intro: string;
  color: string;
  theme: BookingTheme;
  logo: string;
  logoData: string;
  redirect: BookingRedirect;
  privacyUrl: string;
  imprintUrl: string;
  skipHolidays: boolean;
  people: BookingPerson[];
  paypalMe: string;
  paymentLink: string;
  invoiceViaAccounting: boolean;
  guestLimit: number;
  typeLayout: 'auto' | 'cards' | 'list';
  crmTarget: string;
  types: BookingType[];
  membership?: BookingMembership;
}

/** The packed slots of one published type. */
export interface SlotList {
  slots: string[];
  who?: string[];
  fit: string[];
}

export const FREE_PRICE: BookingPrice = { kind: 'free', amount: 0, gross: false, taxRate: 19 };
export const MAX_DURATIONS = 4;
export const MAX_QUESTIONS = 10;
export const MAX_OPTIONS = 20;
export const ANSWER_MAX: Record<QuestionKind, number> = { text: 200, textarea: 2000, phone: 30, email: 200, number: 20, select: 100, checkbox: 2 };
export const CATEGORY_MAX = 60;
export const COMPACT_FROM = 4;
export const DEFAULT_HOLD_HOURS = 48;
export const HOLD_CHOICES = [12, 24, 48, 72, 120] as const;
export const MAX_HOLD_HOURS = 336;
export const DEFAULT_REMINDERS: readonly number[] = [1440, 60];
export const NO_CANCEL_RULE: CancelRule = { freeHours: 0, feeKind: 'percent', feeValue: 50, text: '' };
export const CANCEL_HOURS = [0, 2, 12, 24, 48, 72, 168] as const;
export const MEMBER_LINK_PARAM = 'buchung-mitglied';
export const LEDGER_STORAGE_KEY = 'quorvel.booking-ledger';
/** Fixed labels of the member and watch hashes, shared with the gateway. */
export const MEMBER_HASH_LABEL = 'quorvel-buchung-mitglied';
export const WATCH_HASH_LABEL = 'quorvel-buchung-kalender';
export const GUEST_HASH_LABEL = 'quorvel-buchung-gast';
/** Most slots one type publishes. */
export const MAX_SLOTS = 1500;

const ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';

/**
 * `length` random characters of a-z0-9. Bytes of 252 and above are drawn
 * again (252 = 7 × 36), so every character is equally likely.
 */
export function randomId(length: number, random: (bytes: Uint8Array) => void = (b) => crypto.getRandomValues(b)): string {
  let out = '';
  const buffer = new Uint8Array(Math.max(16, length * 2));
  while (out.length < length) {
    random(buffer);
    for (const byte of buffer) {
      if (byte >= 252) continue;
      out += ALPHABET[byte % 36];
      if (out.length === length) break;
    }
  }
  return out;
}

/** `bytes` random bytes as lower-case hex. */
export function randomHex(bytes: number): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Lower-case hex SHA-256 of a text's UTF-8 or of bytes. */
export async function sha256Hex(data: string | Uint8Array): Promise<string> {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  const digest = await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * What a blocked guest is known by at the gateway: the page id and the
 * address (trimmed, A-Z lower-cased) under a fixed label, so the gateway
 * keeps no addresses and a hash means nothing on another page.
 */
export function guestBlockHash(pageId: string, address: string): Promise<string> {
  return sha256Hex(`${GUEST_HASH_LABEL}|${pageId}|${address.trim().replace(/[A-Z]+/g, (c) => c.toLowerCase())}`);
}
