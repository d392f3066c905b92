/**
 * Publishing the booking page: read the busy times of every person the
 * types use (the owner's own calendars, Microsoft 365 colleagues' free/busy,
 * members' published times), compute the slots of every released type and
 * send the snapshot to the gateway. Warnings never stop a publish; a failure
 * keeps the last publish time and lands in the status as lastError.
 */
import { germanHolidays } from '../calendar/model/holidays.ts';
import { getSetting } from '../core/prefs.ts';
import { t, uiLanguage, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { bookingPushGroups } from '../services/push/maintain.ts';
import { ensureCalendarWatch, readWatchState, watchStateForPublish } from './calendarWatch.ts';
import { bookingCall } from './gateway.ts';
import { DEFAULT_CANCEL_TEXT } from './model/prices.ts';
import { countedEntries, personSlugs, publishedPage, publishedType, releasedRefs, typeSlots, type PublishedType } from './model/published.ts';
import { MEMBER_HASH_LABEL, sha256Hex, type BookingPerson } from './model/records.ts';
import { pagePersons, typePersons } from './model/settings.ts';
import { countPerDay, dayKeyIn, type Busy } from './model/slots.ts';
import { liveTypeSlugs } from './model/links.ts';
import { bookingCallBody, bookingOwnerKey, ensureBookingIdentity, loadBookingSettings, readLedger, saveBookingSettings, writeBookingStatus } from './store.ts';

const DAY = 86_400_000;

/** Busy times members published, as the last fetch gave them (the request handling fills it). */
export const memberBusyCache = new Map<string, { busy: [number, number][]; updatedAt: number }>();

/** The owner's busy times over own calendars: events not shown as free and not cancelled. */
export async function ownBusyTimes(services: Pick<Services, 'calendar'>, from: number, to: number): Promise<Busy[]> {
  const calendar = services.calendar;
  let ids: (string | undefined)[] = [undefined];
  try {
    const own = (await calendar.listCalendars?.())?.filter((c) => !c.owner) ?? [];
    if (own.length > 0) ids = own.map((c) => (c.isDefault ? undefined : c.id));
  } catch {
    // the default calendar alone
  }
  const fromIso = new Date(from).toISOString();
  const toIso = new Date(to).toISOString();
  const lists = await Promise.all(ids.map((id) => calendar.listEvents(fromIso, toIso, id).catch(() => [])));
  const busy: Busy[] = [];
  for (const event of lists.flat()) {
    if (event.showAs === 'free' || event.isCancelled) continue;
    const start = Date.parse(event.start);
    const end = Date.parse(event.end);
    if (Number.isFinite(start) && Number.isFinite(end)) busy.push({ start, end });
  }
  return busy;
}

function holidayKeys(from: number, to: number): Set<string> {
  const state = getSetting('bundesland');
  const keys = new Set<string>();
  const first = new Date(from).toISOString().slice(0, 10);
  const last = new Date(to).toISOString().slice(0, 10);
  for (let year = new Date(from).getUTCFullYear(); year <= new Date(to).getUTCFullYear(); year++) {
    for (const holiday of germanHolidays(year, state)) if (holiday.date >= first && holiday.date <= last) keys.add(holiday.date);
  }
  return keys;
}

const nameOf = (person: BookingPerson) => person.name || person.address;

async function colleagueBusy(services: Services, persons: BookingPerson[], from: number, to: number, warnings: string[], busy: Map<string, Busy[]>): Promise<void> {
  const colleagues = persons.filter((p) => p.source === 'microsoft' && p.address);
  if (colleagues.length === 0) return;
  if (!services.calendar.getSchedule) {
    warnings.push(
      t('Frei/Gebucht von Kollegen gibt es nur mit Microsoft 365 – {names} bekommen keine freien Zeiten. Alternative: als Mitglied mit eigener Quorvel.app einladen.', {
        names: colleagues.map(nameOf).join(', '),
      }),
    );
    return;
  }
  try {
    const answers = await services.calendar.getSchedule(colleagues.map((p) => p.address), new Date(from).toISOString(), new Date(to).toISOString());
    for (const person of colleagues) {
      const answer = answers.find((a) => a.address.toLowerCase() === person.address.toLowerCase());
      if (!answer || answer.unavailable) {
        warnings.push(t('Der Kalender von {name} ist nicht einsehbar (andere Organisation oder keine Freigabe) – keine freien Zeiten für diese Person.', { name: nameOf(person) }));
        continue;
      }
      busy.set(person.id, answer.busy.map((b) => ({ start: Date.parse(b.start), end: Date.parse(b.end) })).filter((b) => Number.isFinite(b.start) && Number.isFinite(b.end)));
    }
  } catch (err) {
    warnings.push(t('Frei/Gebucht der Kollegen nicht abrufbar: {error}', { error: err instanceof Error ? err.message : String(err) }));
  }
}

function memberBusy(persons: BookingPerson[], now: number, warnings: string[], busy: Map<string, Busy[]>): void {
  for (const person of persons.filter((p) => p.source === 'member')) {
    const data = memberBusyCache.get(person.id);
    if (!data) {
      warnings.push(t('{name} hat noch keine Zeiten veröffentlicht (Einladungscode in der eigenen Quorvel.app eingeben).', { name: nameOf(person) }));
      continue;
    }
    if (now - data.updatedAt * 1000 > 2 * DAY) warnings.push(t('Die Zeiten von {name} sind älter als zwei Tage – ist die App dort geöffnet?', { name: nameOf(person) }));
    busy.set(person.id, data.busy.map(([start, end]) => ({ start: start * 1000, end: end * 1000 })));
  }
}

export interface PublishOptions {
  now?: () => number;
}

/** Publishes the page; answers the number of slots over all types (0 without an enabled page). */
export async function publishBookingPage(services: Services, options: PublishOptions = {}): Promise<number> {
  const first = loadBookingSettings();
  if (!first.enabled) return 0;
  const settings = await ensureBookingIdentity(first);
  const now = (options.now ?? Date.now)();
  const windowDays = Math.max(1, ...settings.types.map((type) => Math.min(90, type.windowDays)));
  const end = now + (windowDays + 1) * DAY;
  const page = pagePersons(settings, services.account);
  const live = settings.types.filter((type) => !type.draft);
  const used = new Map<string, BookingPerson>();
  for (const type of live) for (const person of typePersons(type, page)) used.set(person.id, person);
  const persons = [...used.values()];
  const warnings: string[] = [];
  const busy = new Map<string, Busy[]>();
  if (used.has('me')) busy.set('me', await ownBusyTimes(services, now, end));
  await colleagueBusy(services, persons, now, end, warnings, busy);
  memberBusy(persons, now, warnings, busy);
  const holidays = settings.skipHolidays ? holidayKeys(now, end) : new Set<string>();
  const members: Record<string, string> = {};
  for (const person of persons) if (person.source === 'member' && person.memberKey) members[person.id] = await sha256Hex(`${MEMBER_HASH_LABEL}|${person.memberKey}`);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  const ledger = readLedger();
  const counts = countPerDay(countedEntries(ledger, now), dayKeyIn(zone));
  const typeSlugs = liveTypeSlugs(live);
  const slugs = personSlugs(page);
  const texts = { defaultCancel: t(DEFAULT_CANCEL_TEXT), feeWord: t('{n} % des Preises'), online: t('Online'), phone: t('Telefon'), locale: uiLocale };
  const types: PublishedType[] = [];
  let total = 0;
  for (const type of live) {
    const result = typeSlots({ type, persons: typePersons(type, page).map((person) => ({ person, busy: busy.get(person.id) })), holidays, now, counts, dayKey: dayKeyIn(zone) });
    if (type.collective && result.people.length > 1 && result.missing.length > 0) {
      warnings.push(t('„{type}“ (gemeinsamer Termin): ohne die Zeiten von {names} gibt es keine gemeinsamen freien Zeiten.', { type: type.name, names: result.missing.map(nameOf).join(', ') }));
    }
    total += result.list.slots.length;
    types.push(await publishedType(type, typeSlugs.get(type.id) ?? type.id, result, slugs, texts));
  }
  let push: { group: string; secret: string }[] = [];
  try {
    push = bookingPushGroups();
  } catch {
    push = [];
  }
  const watch = services.account.kind === 'graph' ? watchStateForPublish() : undefined;
  const body = {
    ...bookingCallBody(settings),
    members,
    released: releasedRefs(ledger, now),
    push,
    ...(watch ? { watch: await watch.hash } : {}),
    computedAt: Math.floor(now / 1000),
    page: publishedPage(settings, types, { owner: services.account.displayName, sender: services.account.address, timeZone: zone, lang: uiLanguage }),
  };
  let answer: { watchUrl?: unknown };
  try {
    answer = await bookingCall<{ watchUrl?: unknown }>('bookingpublish', body);
  } catch (err) {
    writeBookingStatus({ lastError: err instanceof Error ? err.message : String(err), warnings });
    throw err;
  }
  // Switched off while this publish was under way: the page must not come back.
  if (!loadBookingSettings().enabled) {
    await bookingCall('bookingdelete', bookingCallBody(settings)).catch(() => undefined);
    return 0;
  }
  writeBookingStatus({ publishedAt: new Date(now).toISOString(), lastError: '', warnings });
  const state = readWatchState();
  if (state && typeof answer.watchUrl === 'string' && answer.watchUrl !== '') {
    try {
      await ensureCalendarWatch(state, answer.watchUrl, now);
    } catch (err) {
      writeBookingStatus({ watchError: err instanceof Error ? err.message : String(err) });
    }
  }
  return total;
}

export async function unpublishBookingPage(): Promise<void> {
  const settings = loadBookingSettings();
  if (settings.id && bookingOwnerKey()) await bookingCall('bookingdelete', bookingCallBody(settings)).catch(() => undefined);
  saveBookingSettings({ ...loadBookingSettings(), enabled: false });
  writeBookingStatus({ publishedAt: '' });
}
