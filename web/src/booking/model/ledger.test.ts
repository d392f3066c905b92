// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mergeLedgerEntry, mergeLedgers, mergeLedgerText, pruneLedger, reminderLabel, reminderTimes, suspiciousRefs, type BookingLedgerEntry } from './ledger.ts';

const NOW = Date.UTC(2026, 0, 1);
const DAY = 86_400_000;

function entry(ref: string, fields: Partial<BookingLedgerEntry> = {}): BookingLedgerEntry {
  return {
    ref,
    token: '',
    eventId: '',
    typeId: 't',
    typeName: 'Beratung',
    personId: 'me',
    personName: 'Anna',
    personAddress: '',
    guestName: 'Gast',
    guestEmail: 'gast@example.org',
    guestZone: 'Europe/Berlin',
    start: new Date(NOW + DAY).toISOString(),
    minutes: 30,
    location: 'Online',
    payment: '',
    paymentStatus: 'none',
    status: 'confirmed',
    reminders: [],
    accepted: [],
    createdAt: new Date(NOW - DAY).toISOString(),
    updatedAt: 100,
    device: 'a',
    ...fields,
  };
}

describe('merging ledger entries', () => {
  it.each([
    ['a tombstone beats a newer live copy', entry('r', { removedAt: 200 }), entry('r', { updatedAt: 300 }), { removedAt: 200 }],
    ['two tombstones keep the later removal', entry('r', { removedAt: 200 }), entry('r', { removedAt: 250 }), { removedAt: 250 }],
    ['cancelled beats a later confirmed and drops reminders', entry('r', { status: 'cancelled', updatedAt: 100 }), entry('r', { status: 'confirmed', updatedAt: 300, reminders: [{ at: 5 }] }), { status: 'cancelled', reminders: [], updatedAt: 300 }],
    ['paid wins over a later open', entry('r', { paymentStatus: 'paid', updatedAt: 100 }), entry('r', { paymentStatus: 'open', updatedAt: 300 }), { paymentStatus: 'paid' }],
    ['the older invoice stays when the newer has none', entry('r', { invoice: { url: 'https://x' } }), entry('r', { updatedAt: 300 }), { invoice: { url: 'https://x' } }],
  ])('%s', (_name, a, b, expected) => {
    expect(mergeLedgerEntry(a, b)).toMatchObject(expected);
  });

  it('a reminder sent on device A comes out sent in B\'s newer copy, with A\'s sentBy', () => {
    const a = entry('r', { updatedAt: 100, reminders: [{ at: 7, sent: true, sentBy: 'A' }] });
    const b = entry('r', { updatedAt: 300, reminders: [{ at: 7 }, { at: 9 }] });
    expect(mergeLedgerEntry(b, a).reminders).toEqual([{ at: 7, sent: true, sentBy: 'A' }, { at: 9 }]);
  });

  it('merging two devices\' texts keeps both devices\' entries, sorted by start', () => {
    const local = [entry('b', { start: '2026-01-05T09:00:00.000Z', device: 'A' })];
    const incoming = [entry('a', { start: '2026-01-03T09:00:00.000Z', device: 'B' }), { ref: 'broken' }, 'junk'];
    const merged = JSON.parse(mergeLedgerText(JSON.stringify(local), JSON.stringify(incoming), NOW)) as BookingLedgerEntry[];
    expect(merged.map((e) => [e.ref, e.device])).toEqual([['a', 'B'], ['b', 'A']]);
    expect(mergeLedgerText('kaputt', '{"nicht":"liste"}', NOW)).toBe('[]');
  });
});

describe('pruning', () => {
  const many = (n: number, extra: (i: number) => Partial<BookingLedgerEntry> = () => ({})) =>
    Array.from({ length: n }, (_, i) => entry('r' + i, { start: new Date(NOW - 100 * DAY + i * 3_600_000).toISOString(), ...extra(i) }));

  it('drops entries that started 366 days ago and keeps the 500 that start last of 600', () => {
    expect(pruneLedger([entry('old', { start: new Date(NOW - 366 * DAY).toISOString() })], NOW)).toEqual([]);
    const merged = mergeLedgers(many(300), many(600).slice(300), NOW);
    expect(merged).toHaveLength(500);
    expect(merged[0]!.ref).toBe('r100');
  });

  it('the cap never drops an open payment or a due, unwaived fee; the year rule still does', () => {
    const entries = many(600, (i) =>
      i === 0 ? { paymentStatus: 'open' } : i === 1 ? { cancelFee: { due: true, grossCents: 100, netCents: 84, taxCents: 16, taxRate: 19, at: '' } } : i === 2 ? { cancelFee: { due: true, grossCents: 1, netCents: 1, taxCents: 0, taxRate: 0, at: '', waived: true } } : {},
    );
    const kept = pruneLedger(entries, NOW).map((e) => e.ref);
    expect(kept).toHaveLength(500);
    expect(kept.slice(0, 3)).toEqual(['r0', 'r1', 'r102']);
    expect(pruneLedger([entry('old', { start: new Date(NOW - 366 * DAY).toISOString(), paymentStatus: 'open' })], NOW)).toEqual([]);
  });
});

describe('times over entries', () => {
  it('reminders for a booking in 30 minutes are all too late; labels by unit', () => {
    expect(reminderTimes(NOW + 30 * 60_000, [1440, 60], NOW)).toEqual([]);
    expect(reminderTimes(NOW + 2 * DAY, [60, 1440, 60, 0], NOW)).toEqual([NOW + DAY, NOW + 2 * DAY - 3_600_000]);
    expect([10080, 2880, 1440, 120, 15].map(reminderLabel)).toEqual([
      { n: 1, unit: 'week' },
      { n: 2, unit: 'day' },
      { n: 24, unit: 'hour' },
      { n: 2, unit: 'hour' },
      { n: 15, unit: 'minute' },
    ]);
  });

  it('three bookings within 24 hours under one name in three spellings are marked; two are not', () => {
    const at = (h: number) => new Date(NOW + h * 3_600_000).toISOString();
    const three = [
      entry('a', { guestName: 'JÜRGEN MÜLLER', guestEmail: 'a@x.de', createdAt: at(0) }),
      entry('b', { guestName: 'jurgen muller', guestEmail: 'b@y.de', createdAt: at(5) }),
      entry('c', { guestName: 'Jürgen Müller', guestEmail: 'c@z.de', createdAt: at(20) }),
    ];
    expect([...suspiciousRefs(three)].sort()).toEqual(['a', 'b', 'c']);
    expect(suspiciousRefs(three.slice(0, 2)).size).toBe(0);
    const plus = [0, 1, 2].map((i) => entry('p' + i, { guestName: 'X' + i, guestEmail: `max+${i}@x.de`, createdAt: at(i) }));
    expect(suspiciousRefs(plus).size).toBe(3);
  });
});
