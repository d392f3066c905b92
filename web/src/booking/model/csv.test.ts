import { describe, expect, it } from 'vitest';
import { bookingCsv, guestCell } from './csv.ts';
import type { BookingLedgerEntry } from './ledger.ts';

const entry = (fields: Partial<BookingLedgerEntry>): BookingLedgerEntry => ({
  ref: 'r1',
  token: 't',
  eventId: 'e',
  typeId: 'erst',
  typeName: 'Erstberatung',
  personId: 'me',
  personName: 'Anna Berg',
  personAddress: '',
  guestName: 'Jonas Weber',
  guestEmail: 'jonas@example.org',
  guestZone: '',
  start: '2026-12-16T10:00:00.000Z',
  minutes: 30,
  location: '',
  payment: '',
  paymentStatus: 'none',
  status: 'confirmed',
  reminders: [],
  accepted: [],
  createdAt: '2026-12-14T06:00:00.000Z',
  updatedAt: 0,
  device: 'd',
  ...fields,
});

describe('the accounting list', () => {
  it.each([
    ['=HYPERLINK("http://x")', `'=HYPERLINK("http://x")`],
    ['+49 171 234', `'+49 171 234`],
    ['-2+3', `'-2+3`],
    ['@SUM(A1)', `'@SUM(A1)`],
    ['\tTab', `'\tTab`],
    ['\rCR', `'\rCR`],
    ['Anna = Berg', 'Anna = Berg'],
  ])('a guest cell %j is written as %j', (value, want) => {
    expect(guestCell(value)).toBe(want);
  });

  it('quotes every value, doubles inner quotes, separates with ";" and CR LF, and leaves removed entries out', () => {
    const csv = bookingCsv([
      entry({ guestName: '=cmd|"/c calc"!A0', answers: [{ label: 'Firma', kind: 'text', value: 'Weber "& Söhne"' }, { label: 'Rückruf', kind: 'checkbox', value: 'true' }] }),
      entry({ ref: 'r2', removedAt: 5 }),
      entry({
        ref: 'r3',
        status: 'cancelled',
        price: { netCents: 10000, taxCents: 1900, grossCents: 11900, taxRate: 19, currency: 'EUR', units: 1 },
        payment: 'invoice',
        paymentStatus: 'paid',
        cancelFee: { due: true, grossCents: 5950, netCents: 5000, taxCents: 950, taxRate: 19, at: '2026-12-16T05:00:00.000Z' },
      }),
      entry({ ref: 'r4', cancelFee: { due: true, grossCents: 5950, netCents: 5000, taxCents: 950, taxRate: 19, at: '', waived: true } }),
    ]);
    const rows = csv.split('\r\n');
    expect(rows).toHaveLength(4);
    expect(rows[0]).toBe('"Buchung";"Beginn";"Minuten";"Terminart";"Person";"Gast";"E-Mail";"Netto";"MwSt";"Brutto";"Bezahlart";"Zahlung";"Status";"Antworten";"Stornogebühr"');
    expect(rows[1]).toBe(
      `"r1";"2026-12-16T10:00:00.000Z";"30";"Erstberatung";"Anna Berg";"'=cmd|""/c calc""!A0";"jonas@example.org";"0.00";"0.00";"0.00";"";"none";"confirmed";"Firma: Weber ""& Söhne"" | Rückruf: ja";""`,
    );
    expect(rows[2]).toContain('"100.00";"19.00";"119.00";"invoice";"paid";"cancelled";"";"59.50"');
    expect(rows[3]!.endsWith(';""')).toBe(true);
  });
});
