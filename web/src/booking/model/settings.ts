/**
 * Reading the owner's booking settings: defaults and the normalising rules
 * applied on every read (so a damaged or older stored record never reaches
 * the slot generator unchecked), the persons of the page and of a type, and
 * the published form of a type's place and questions.
 */
import { MEETING_LABELS } from '../../calendar/model/meetings.ts';
import {
  DEFAULT_HOLD_HOURS,
  DEFAULT_REMINDERS,
  FREE_PRICE,
  MAX_HOLD_HOURS,
  MAX_OPTIONS,
  MAX_QUESTIONS,
  NO_CANCEL_RULE,
  QUESTION_KINDS,
  CATEGORY_MAX,
  randomId,
  type BookingPerson,
  type BookingPlace,
  type BookingQuestion,
  type BookingSettings,
  type BookingType,
  type CancelRule,
} from './records.ts';

type Raw = Record<string, unknown>;
const obj = (value: unknown): Raw => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Raw) : {});
const text = (value: unknown, fallback = ''): string => (typeof value === 'string' ? value : fallback);
const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const bool = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);

const WORKDAY: [string, string][] = [['09:00', '17:00']];
const DEFAULT_HOURS = (): Record<string, [string, string][]> => ({ '0': [], '1': WORKDAY, '2': WORKDAY, '3': WORKDAY, '4': WORKDAY, '5': WORKDAY, '6': [] });

function hoursOf(value: unknown): Record<string, [string, string][]> {
  const raw = obj(value);
  if (Object.keys(raw).length === 0) return DEFAULT_HOURS();
  const out: Record<string, [string, string][]> = {};
  for (let day = 0; day < 7; day++) {
    const ranges = raw[String(day)];
    out[String(day)] = Array.isArray(ranges)
      ? ranges.filter((r): r is [string, string] => Array.isArray(r) && typeof r[0] === 'string' && typeof r[1] === 'string').map(([a, b]) => [a, b])
      : [];
  }
  return out;
}

function placeOf(value: unknown): BookingPlace {
  const raw = obj(value);
  if (raw.kind === 'phone') return { kind: 'phone' };
  if (raw.kind === 'text') return { kind: 'text', text: text(raw.text) };
  return { kind: 'online', provider: text(raw.provider, 'teams') || 'teams' };
}

function cancelRuleOf(value: unknown): CancelRule {
  const raw = obj(value);
  const hours = typeof raw.freeHours === 'number' && Number.isFinite(raw.freeHours) ? Math.min(720, Math.max(0, Math.round(raw.freeHours))) : 0;
  const fee = typeof raw.feeValue === 'number' && Number.isFinite(raw.feeValue) ? Math.max(0, raw.feeValue) : NO_CANCEL_RULE.feeValue;
  return { freeHours: hours, feeKind: raw.feeKind === 'amount' ? 'amount' : 'percent', feeValue: fee, text: text(raw.text).slice(0, 600) };
}

function questionOf(value: unknown): BookingQuestion {
  const raw = obj(value);
  const kind = (QUESTION_KINDS as readonly string[]).includes(text(raw.kind)) ? (raw.kind as BookingQuestion['kind']) : 'text';
  return {
    id: text(raw.id) || randomId(6),
    label: text(raw.label),
    kind,
    required: raw.required === true,
    options: Array.isArray(raw.options) ? raw.options.filter((o): o is string => typeof o === 'string') : [],
  };
}

const positiveInt = (value: unknown) => (Number.isInteger(value) && (value as number) > 0 ? (value as number) : 0);

export function normalizeType(value: unknown, defaultName = 'Beratung'): BookingType {
  const raw = obj(value);
  const minutes = Number.isInteger(raw.minutes) && (raw.minutes as number) > 0 ? (raw.minutes as number) : 30;
  const durations = (Array.isArray(raw.durations) ? raw.durations : [])
    .filter((n): n is number => Number.isInteger(n) && n >= 5 && n <= 600 && n !== minutes)
    .slice(0, 3);
  const price = { ...FREE_PRICE, ...obj(raw.price) } as BookingType['price'];
  const payment = obj(raw.payment);
  const methods = (Array.isArray(payment.methods) ? payment.methods : ['invoice']).filter((m): m is 'invoice' | 'paypal' | 'link' =>
    m === 'invoice' || m === 'paypal' || m === 'link',
  );
  const redirect = obj(raw.redirect);
  const hold = raw.holdHours;
  const type: BookingType = {
    id: text(raw.id) || randomId(6),
    name: text(raw.name, defaultName),
    description: text(raw.description),
    minutes,
    durations,
    place: placeOf(raw.place),
    bufferBefore: Math.max(0, num(raw.bufferBefore, 0)),
    bufferAfter: Math.max(0, num(raw.bufferAfter, 10)),
    noticeHours: Math.max(0, num(raw.noticeHours, 12)),
    windowDays: Math.max(0, num(raw.windowDays, 30)),
    hours: hoursOf(raw.hours),
    personIds: Array.isArray(raw.personIds) ? raw.personIds.filter((id): id is string => typeof id === 'string') : [],
    choosePerson: bool(raw.choosePerson, true),
    price,
    payment: { methods, confirm: payment.confirm === 'afterPayment' ? 'afterPayment' : 'instant' },
    documents: Array.isArray(raw.documents) ? (raw.documents.filter((d) => d && typeof d === 'object') as BookingType['documents']) : [],
    reminders: Array.isArray(raw.reminders) ? raw.reminders.filter((m): m is number => typeof m === 'number') : [...DEFAULT_REMINDERS],
    changeHours: Math.max(0, num(raw.changeHours, 24)),
    slug: text(raw.slug),
    questions: Array.isArray(raw.questions) ? raw.questions.map(questionOf) : [],
    dailyLimit: positiveInt(raw.dailyLimit),
    redirect: { url: text(redirect.url), auto: redirect.auto === true },
    category: text(raw.category).slice(0, CATEGORY_MAX),
    approval: raw.approval === true,
    holdHours: Number.isInteger(hold) && (hold as number) >= 1 && (hold as number) <= MAX_HOLD_HOURS ? (hold as number) : DEFAULT_HOLD_HOURS,
    collective: raw.collective === true,
    cancelRule: cancelRuleOf(raw.cancelRule),
  };
  if (raw.draft === true) type.draft = true;
  return type;
}

function personOf(value: unknown): BookingPerson {
  const raw = obj(value);
  const source = raw.source === 'own' || raw.source === 'member' ? raw.source : 'microsoft';
  const person: BookingPerson = {
    id: text(raw.id) || randomId(8),
    name: text(raw.name),
    address: text(raw.address),
    role: text(raw.role),
    photo: text(raw.photo),
    source,
    dailyLimit: positiveInt(raw.dailyLimit),
  };
  if (typeof raw.memberKey === 'string') person.memberKey = raw.memberKey;
  if (raw.writeCalendar === true) person.writeCalendar = true;
  return person;
}

const CRM_TARGETS = ['off', 'contacts', 'corvida', 'odoo', 'lexware', 'sevdesk', 'xero', 'sapb1', 'c4c'];

export function normalizeSettings(value: unknown, defaultTypeName = 'Beratung'): BookingSettings {
  const raw = obj(value);
  const redirect = obj(raw.redirect);
  const guestLimit = Number.isInteger(raw.guestLimit) && (raw.guestLimit as number) >= 0 && (raw.guestLimit as number) <= 20 ? (raw.guestLimit as number) : 2;
  const layout = raw.typeLayout === 'cards' || raw.typeLayout === 'list' ? raw.typeLayout : 'auto';
  const types = Array.isArray(raw.types) && raw.types.length > 0 ? raw.types.map((t) => normalizeType(t, defaultTypeName)) : [normalizeType({}, defaultTypeName)];
  const settings: BookingSettings = {
    enabled: raw.enabled === true,
    id: text(raw.id),
    title: text(raw.title),
    intro: text(raw.intro),
    color: text(raw.color),
    theme: obj(raw.theme) as BookingSettings['theme'],
    logo: text(raw.logo),
    logoData: text(raw.logoData),
    redirect: { url: text(redirect.url), auto: redirect.auto === true },
    privacyUrl: text(raw.privacyUrl),
    imprintUrl: text(raw.imprintUrl),
    skipHolidays: bool(raw.skipHolidays, true),
    people: Array.isArray(raw.people) ? raw.people.map(personOf) : [],
    paypalMe: text(raw.paypalMe),
    paymentLink: text(raw.paymentLink),
    invoiceViaAccounting: bool(raw.invoiceViaAccounting, true),
    guestLimit,
    typeLayout: layout,
    crmTarget: CRM_TARGETS.includes(text(raw.crmTarget)) ? text(raw.crmTarget) : 'off',
    types,
  };
  const membership = obj(raw.membership);
  if (typeof membership.pageId === 'string' && typeof membership.personId === 'string' && typeof membership.memberKey === 'string') {
    settings.membership = { pageId: membership.pageId, personId: membership.personId, memberKey: membership.memberKey };
  }
  return settings;
}

/** The owner first (id "me"), then every other stored person. */
export function pagePersons(settings: BookingSettings, account: { displayName: string; address: string }): BookingPerson[] {
  const me = settings.people.find((p) => p.id === 'me');
  const owner: BookingPerson = {
    id: 'me',
    name: me?.name || account.displayName,
    address: account.address,
    role: me?.role ?? '',
    photo: me?.photo ?? '',
    source: 'own',
    dailyLimit: me?.dailyLimit ?? 0,
  };
  return [owner, ...settings.people.filter((p) => p.id !== 'me')];
}

export function typePersons(type: BookingType, persons: readonly BookingPerson[]): BookingPerson[] {
  const ids = type.personIds.length > 0 ? type.personIds : ['me'];
  return ids.flatMap((id) => persons.filter((p) => p.id === id).slice(0, 1));
}

export function placeLabel(place: BookingPlace, online = 'Online', phone = 'Telefon'): string {
  if (place.kind === 'phone') return phone;
  if (place.kind === 'text') return place.text;
  return (MEETING_LABELS as Readonly<Record<string, string>>)[place.provider] ?? online;
}

export interface PublishedQuestion {
  id: string;
  label: string;
  kind: BookingQuestion['kind'];
  required: boolean;
  options?: string[];
}

export function publishedQuestions(questions: readonly BookingQuestion[]): PublishedQuestion[] {
  const out: PublishedQuestion[] = [];
  for (const q of questions) {
    const label = q.label.trim();
    if (!label) continue;
    const choice = q.kind === 'select';
    if (!choice) {
      out.push({ id: q.id, label, kind: q.kind, required: q.required });
      continue;
    }
    const options = [...new Set(q.options.map((o) => o.replace(/\s+/g, ' ').trim()).filter(Boolean))].slice(0, MAX_OPTIONS);
    if (options.length === 0) continue;
    out.push({ id: q.id, label, kind: q.kind, required: q.required, options });
  }
  return out.slice(0, MAX_QUESTIONS);
}
