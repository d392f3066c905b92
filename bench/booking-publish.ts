/**
 * What publishing a large booking page costs: 10 appointment types, each
 * bookable with 5 persons (one with further durations, one collective),
 * over N days (at most 90 count) with a busy calendar of two appointments a
 * workday per person; prints the time of the slot computation, the number
 * of slots and the size of the published JSON against the gateway's limit
 * of 512 KiB. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh booking-publish [N]   (default N = 90)
 */
import { countedEntries, personSlugs, publishedPage, publishedType, typeSlots } from '../web/src/booking/model/published.ts';
import { DEFAULT_CANCEL_TEXT } from '../web/src/booking/model/prices.ts';
import type { BookingPerson } from '../web/src/booking/model/records.ts';
import { normalizeSettings } from '../web/src/booking/model/settings.ts';
import { countPerDay, dayKeyIn, type Busy } from '../web/src/booking/model/slots.ts';

const DAY = 86_400_000;
const LIMIT = 512 * 1024;

export async function main(): Promise<void> {
  const days = Math.max(1, Number(process.argv[2] ?? 90) || 90);
  const people: BookingPerson[] = ['me', 'p1', 'p2', 'p3', 'p4'].map((id, i) => ({
    id,
    name: `Person ${i + 1}`,
    address: `person${i + 1}@example.org`,
    role: '',
    photo: '',
    source: i === 0 ? 'own' : 'microsoft',
    dailyLimit: i === 2 ? 4 : 0,
  }));
  const settings = normalizeSettings({
    enabled: true,
    id: 'benchmarkseite0000000',
    people: people.slice(1),
    types: Array.from({ length: 10 }, (_, i) => ({
      id: `typ${i}`,
      name: `Terminart ${i + 1}`,
      minutes: [15, 20, 30, 45, 60][i % 5],
      durations: i === 1 ? [40, 60] : [],
      windowDays: days,
      noticeHours: 2,
      personIds: people.map((p) => p.id),
      collective: i === 9,
      dailyLimit: i === 3 ? 6 : 0,
    })),
  });
  const now = Date.now();
  const busy = new Map<string, Busy[]>();
  for (const [p, person] of people.entries()) {
    const list: Busy[] = [];
    for (let d = 0; d <= days; d++) {
      const date = new Date(now + d * DAY);
      const start = new Date(date.getFullYear(), date.getMonth(), date.getDate(), 9 + ((d + p) % 6)).getTime();
      list.push({ start, end: start + 3_600_000 }, { start: start + 3 * 3_600_000, end: start + 4 * 3_600_000 });
    }
    busy.set(person.id, list);
  }
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  const counts = countPerDay(countedEntries([], now), dayKeyIn(zone));
  const texts = { defaultCancel: DEFAULT_CANCEL_TEXT, feeWord: '{n} % des Preises', online: 'Online', phone: 'Telefon', locale: 'de-DE' };
  const slugs = personSlugs(people);
  const began = performance.now();
  let slots = 0;
  const types = [];
  for (const type of settings.types) {
    const result = typeSlots({ type, persons: people.map((person) => ({ person, busy: busy.get(person.id) })), holidays: new Set(), now, counts, dayKey: dayKeyIn(zone) });
    slots += result.list.slots.length;
    types.push(await publishedType(type, type.id, result, slugs, texts));
  }
  const computed = performance.now() - began;
  const json = JSON.stringify(publishedPage(settings, types, { owner: 'Bench', sender: 'bench@example.org', timeZone: zone, lang: 'de' }));
  const bytes = new TextEncoder().encode(json).length;
  console.log(`booking-publish: 10 Terminarten × 5 Personen × ${days} Tage (bis 90 zählen)`);
  console.log(`  Zeitberechnung: ${computed.toFixed(0)} ms, ${slots} Zeiten`);
  console.log(`  veröffentlichtes JSON: ${(bytes / 1024).toFixed(1)} KiB von ${LIMIT / 1024} KiB (${((bytes / LIMIT) * 100).toFixed(0)} %)`);
}
