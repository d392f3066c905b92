/**
 * The published form of the booking page: each type with its packed slots
 * over the persons that have busy data (intersected for a collective type,
 * united otherwise, then the daily limits), its price, documents with their
 * hashes, people, questions and cancellation rule. Pure apart from the
 * SHA-256 of the document hashes; the publisher gathers the busy times.
 */
import type { BookingLedgerEntry } from './ledger.ts';
import { documentFingerprintSource, paypalMeName, safeRedirect, uniqueSlugs } from './links.ts';
import { allowedDurations, publicCancelPolicy, publishedPrice } from './prices.ts';
import { sha256Hex, type BookingPerson, type BookingSettings, type BookingType, type SlotList } from './records.ts';
import { placeLabel, publishedQuestions } from './settings.ts';
import { applyDailyLimits, countPerDay, intersectSlots, slotsWithFit, unionSlots, type Busy, type DayKey } from './slots.ts';

/** The ledger entries that count towards the daily limits. */
export function countedEntries(ledger: readonly BookingLedgerEntry[], now: number) {
  return ledger
    .filter((e) => !e.removedAt && e.status !== 'cancelled' && e.status !== 'declined' && Date.parse(e.start) > now - 86_400_000)
    .map((e) => ({ typeId: e.typeId, personId: e.personId, personIds: (e.people ?? []).map((p) => p.id), start: e.start }));
}

/** Refs of cancelled or declined bookings still in the future: their times are free again. */
export function releasedRefs(ledger: readonly BookingLedgerEntry[], now: number): string[] {
  return ledger.filter((e) => (e.status === 'cancelled' || e.status === 'declined') && Date.parse(e.start) > now).map((e) => e.ref);
}

export function personSlugs(persons: readonly BookingPerson[]): Map<string, string> {
  return uniqueSlugs(persons.map((p) => ({ id: p.id, slug: p.name || p.address.split('@')[0] || p.id })));
}

export interface TypeSlotInput {
  type: BookingType;
  /** The type's persons in order, each with its busy intervals (undefined: no data). */
  persons: readonly { person: BookingPerson; busy: readonly Busy[] | undefined }[];
  holidays: ReadonlySet<string>;
  now: number;
  counts: ReturnType<typeof countPerDay>;
  dayKey: DayKey;
}

/** The slots of one type, and the persons they were computed for (null: a collective type lacking someone's data). */
export function typeSlots(input: TypeSlotInput): { list: SlotList; people: BookingPerson[]; missing: BookingPerson[] } {
  const { type, persons } = input;
  const collective = type.collective && persons.length > 1;
  const withData = persons.filter((p) => p.busy !== undefined);
  const missing = persons.filter((p) => p.busy === undefined).map((p) => p.person);
  if (collective && missing.length > 0) return { list: { slots: [], who: [], fit: [] }, people: persons.map((p) => p.person), missing };
  const lists = withData.map((p) => slotsWithFit(type, p.busy!, input.holidays, input.now));
  const combined = collective ? intersectSlots(lists) : unionSlots(lists);
  const people = collective ? persons.map((p) => p.person) : withData.map((p) => p.person);
  const list = applyDailyLimits(combined, {
    typeId: type.id,
    typeLimit: type.dailyLimit,
    people: people.map((p) => ({ id: p.id, limit: p.dailyLimit })),
    counts: input.counts,
    dayKey: input.dayKey,
    all: collective,
  });
  return { list, people, missing };
}

export interface PublishTexts {
  defaultCancel: string;
  feeWord: string;
  online: string;
  phone: string;
  locale: string;
}

export async function publishedType(type: BookingType, typeSlug: string, slots: ReturnType<typeof typeSlots>, slugs: Map<string, string>, texts: PublishTexts) {
  const durations = allowedDurations(type);
  const price = publishedPrice(type);
  const cancel = publicCancelPolicy(type.cancelRule, price !== null, texts.defaultCancel, texts.feeWord, texts.locale);
  const collective = type.collective && slots.people.length > 1;
  const documents = await Promise.all(
    type.documents.map(async (doc) => ({
      id: doc.id,
      title: doc.title,
      url: doc.url ?? '',
      pdf: doc.pdf?.sha256 ?? '',
      version: doc.version ?? '',
      hash: await sha256Hex(documentFingerprintSource(doc)),
    })),
  );
  const redirect = safeRedirect(type.redirect.url);
  const category = type.category.trim();
  return {
    id: type.id,
    name: type.name,
    description: type.description,
    minutes: type.minutes,
    durations,
    location: placeLabel(type.place, texts.online, texts.phone),
    online: type.place.kind === 'online',
    place: type.place.kind === 'text' ? 'onsite' : type.place.kind,
    ...(category ? { category } : {}),
    notice: type.noticeHours * 60,
    price,
    payment: type.payment,
    documents,
    people: slots.people.map((p) => ({ id: p.id, name: p.name || p.address, role: p.role, photo: p.photo, slug: slugs.get(p.id) ?? p.id, dailyLimit: p.dailyLimit })),
    choosePerson: type.choosePerson && !collective,
    ...(collective ? { collective: true } : {}),
    ...(type.approval ? { approval: true, hold: type.holdHours } : {}),
    ...(cancel ? { cancel } : {}),
    changeHours: type.changeHours,
    slug: typeSlug,
    questions: publishedQuestions(type.questions),
    dailyLimit: type.dailyLimit,
    ...(redirect ? { redirect: { url: redirect, auto: type.redirect.auto } } : {}),
    slots: slots.list.slots,
    ...(slots.list.who ? { who: slots.list.who } : {}),
    ...(durations.length > 1 ? { fit: slots.list.fit } : {}),
  };
}

export type PublishedType = Awaited<ReturnType<typeof publishedType>>;

export function publishedPage(settings: BookingSettings, types: PublishedType[], context: { owner: string; sender: string; timeZone: string; lang: string }) {
  const redirect = safeRedirect(settings.redirect.url);
  return {
    title: settings.title || 'Termin vereinbaren',
    owner: context.owner,
    intro: settings.intro,
    color: settings.color,
    theme: settings.theme,
    logo: settings.logo,
    logoData: settings.logoData,
    ...(redirect ? { redirect: { url: redirect, auto: settings.redirect.auto } } : {}),
    timeZone: context.timeZone,
    lang: context.lang,
    privacyUrl: settings.privacyUrl,
    imprintUrl: settings.imprintUrl,
    sender: context.sender,
    guestLimit: settings.guestLimit,
    typeLayout: settings.typeLayout,
    paypalMe: paypalMeName(settings.paypalMe),
    paymentLink: settings.paymentLink,
    types,
  };
}
