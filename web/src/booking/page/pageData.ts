/**
 * What the public booking page reads from the gateway's bookingpage answer,
 * and the time helpers that show its slots in the zone the guest chose.
 * The answer comes from outside, so every field is read defensively: a
 * damaged type is left out rather than breaking the whole page.
 */
import { slotsForAll, slotsForDuration, dayKeyIn } from '../model/slots.ts';
import type { BookingTheme, CancelPolicy, SlotList } from '../model/records.ts';
import type { PublishedQuestion } from '../model/settings.ts';
import { safeRedirect } from '../model/links.ts';

export interface PagePerson {
  id: string;
  name: string;
  role: string;
  photo: string;
  slug: string;
}

export interface PagePrice {
  kind: string;
  amountCents: number;
  gross: boolean;
  taxRate: number;
  netCents: number;
  grossCents: number;
}

export interface PageDocument {
  id: string;
  title: string;
  url: string;
  pdf: string;
  version: string;
}

export interface PageType {
  id: string;
  name: string;
  description: string;
  minutes: number;
  durations: number[];
  location: string;
  online: boolean;
  category?: string;
  price: PagePrice | null;
  payment: { methods: string[]; confirm: string };
  documents: PageDocument[];
  people: PagePerson[];
  choosePerson: boolean;
  collective?: boolean;
  approval?: boolean;
  hold?: number;
  cancel?: CancelPolicy;
  slug: string;
  questions: PublishedQuestion[];
  redirect?: { url: string; auto: boolean };
  list: SlotList;
}

export interface PublicBookingPage {
  title: string;
  owner: string;
  intro: string;
  color: string;
  theme: BookingTheme;
  /** The uploaded logo as a data address, else a secure address, else empty. */
  logo: string;
  redirect?: { url: string; auto: boolean };
  timeZone: string;
  lang: string;
  privacyUrl: string;
  imprintUrl: string;
  sender: string;
  typeLayout: string;
  paypalMe: string;
  paymentLink: string;
  types: PageType[];
}

const str = (value: unknown) => (typeof value === 'string' ? value : '');
const strings = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const record = (value: unknown) => (value && typeof value === 'object' ? (value as Record<string, unknown>) : {});

function readType(raw: Record<string, unknown>): PageType | null {
  const minutes = Number(raw.minutes);
  if (typeof raw.id !== 'string' || !(minutes > 0)) return null;
  const durations = Array.isArray(raw.durations) ? raw.durations.filter((n): n is number => Number.isInteger(n) && n > 0) : [];
  const slots = strings(raw.slots);
  const who = Array.isArray(raw.who) ? strings(raw.who) : undefined;
  const fit = Array.isArray(raw.fit) ? strings(raw.fit) : slots.map((_, i) => '0'.repeat(Math.max(1, who?.[i]?.length ?? 1)));
  const payment = record(raw.payment);
  const price = raw.price && typeof raw.price === 'object' ? (raw.price as PagePrice) : null;
  const cancel = raw.cancel && typeof raw.cancel === 'object' ? (raw.cancel as CancelPolicy) : undefined;
  const redirect = raw.redirect && typeof raw.redirect === 'object' ? (raw.redirect as { url: string; auto: boolean }) : undefined;
  return {
    id: raw.id,
    name: str(raw.name),
    description: str(raw.description),
    minutes,
    durations: durations.length > 0 ? durations : [minutes],
    location: str(raw.location),
    online: raw.online === true,
    ...(typeof raw.category === 'string' && raw.category ? { category: raw.category } : {}),
    price: price && price.grossCents > 0 ? price : null,
    payment: { methods: strings(payment.methods), confirm: str(payment.confirm) },
    documents: (Array.isArray(raw.documents) ? raw.documents : []).map(record).map((d) => ({ id: str(d.id), title: str(d.title), url: str(d.url), pdf: str(d.pdf), version: str(d.version) })),
    people: (Array.isArray(raw.people) ? raw.people : []).map(record).map((p) => ({ id: str(p.id), name: str(p.name), role: str(p.role), photo: str(p.photo), slug: str(p.slug) })),
    choosePerson: raw.choosePerson === true,
    ...(raw.collective === true ? { collective: true } : {}),
    ...(raw.approval === true ? { approval: true, hold: Number(raw.hold) || 48 } : {}),
    ...(cancel && typeof cancel.text === 'string' ? { cancel } : {}),
    slug: str(raw.slug),
    questions: (Array.isArray(raw.questions) ? raw.questions : []).map(record).filter((q) => typeof q.id === 'string' && typeof q.label === 'string') as unknown as PublishedQuestion[],
    ...(redirect && typeof redirect.url === 'string' ? { redirect } : {}),
    list: { slots, fit, ...(who ? { who } : {}) },
  };
}

const DATA_LOGO = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+=*$/;

/** Only pictures that cannot carry script: an uploaded PNG, JPEG or WebP, or an https address. */
function shownLogo(data: unknown, address: unknown): string {
  if (typeof data === 'string' && DATA_LOGO.test(data)) return data;
  return safeRedirect(address);
}

export function readPublicPage(raw: Record<string, unknown>): PublicBookingPage {
  return {
    title: str(raw.title),
    owner: str(raw.owner),
    intro: str(raw.intro),
    color: str(raw.color),
    theme: record(raw.theme) as BookingTheme,
    logo: shownLogo(raw.logoData, raw.logo),
    ...(raw.redirect && typeof raw.redirect === 'object' ? { redirect: raw.redirect as { url: string; auto: boolean } } : {}),
    timeZone: str(raw.timeZone) || 'Europe/Berlin',
    lang: str(raw.lang) || 'de',
    privacyUrl: str(raw.privacyUrl),
    imprintUrl: str(raw.imprintUrl),
    sender: str(raw.sender),
    typeLayout: str(raw.typeLayout) || 'auto',
    paypalMe: str(raw.paypalMe),
    paymentLink: str(raw.paymentLink),
    types: (Array.isArray(raw.types) ? raw.types : []).map(record).map(readType).filter((t): t is PageType => t !== null),
  };
}

/** The slots offered for a type, person index (-1 = anyone) and duration index. */
export function offeredSlots(type: PageType, personIndex: number, durationIndex: number): string[] {
  if (type.collective && type.people.length > 1) return slotsForAll(type.list, durationIndex, type.people.length);
  return slotsForDuration(type.list, durationIndex, personIndex);
}

export const ZONE_CHOICES = [
  'Europe/Berlin',
  'Europe/Vienna',
  'Europe/Zurich',
  'Europe/London',
  'Europe/Paris',
  'Europe/Madrid',
  'Europe/Rome',
  'Europe/Warsaw',
  'Europe/Athens',
  'Europe/Istanbul',
  'America/New_York',
  'Asia/Dubai',
  'UTC',
];

export function browserZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'Europe/Berlin';
  } catch {
    return 'Europe/Berlin';
  }
}

/** The selected zone, the usual ones, then every zone the platform knows, without repeats. */
export function zoneList(selected: string): string[] {
  let known: string[] = [];
  try {
    known = (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.('timeZone') ?? [];
  } catch {
    known = [];
  }
  return [...new Set([selected, ...ZONE_CHOICES, ...known])];
}

export interface ZoneFormat {
  dayKey: (time: string | number) => string;
  day: (time: string | number) => string;
  time: (time: string | number) => string;
  hour: (time: string | number) => number;
}

export function zoneFormat(zone: string, locale: string): ZoneFormat {
  const make = (options: Intl.DateTimeFormatOptions) => {
    try {
      return new Intl.DateTimeFormat(locale, { ...options, timeZone: zone });
    } catch {
      return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' });
    }
  };
  const day = make({ weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  const time = make({ hour: '2-digit', minute: '2-digit' });
  const hour = make({ hour: 'numeric', hourCycle: 'h23' });
  const at = (value: string | number) => new Date(typeof value === 'string' ? Date.parse(value) : value);
  return {
    dayKey: dayKeyIn(zone),
    day: (value) => day.format(at(value)),
    time: (value) => time.format(at(value)),
    hour: (value) => Number(hour.formatToParts(at(value)).find((p) => p.type === 'hour')?.value ?? 0) % 24,
  };
}
