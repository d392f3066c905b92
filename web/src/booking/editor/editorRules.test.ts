import { describe, expect, it } from 'vitest';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { MAX_QUESTIONS, type BookingQuestion } from '../model/records.ts';
import { normalizeType } from '../model/settings.ts';
import { bookingEntryMenu, listedEntries, rowNotes, statusSuffix, type EntryAction } from './bookingList.ts';
import { addQuestion, validateBookingType, withStandardDuration } from './typeChecks.ts';
import { warningText } from './DesignBlock.tsx';
import { themeWarnings } from '../page/bookingStyle.ts';

const NOW = Date.UTC(2026, 11, 14, 12);
const DAY = 86_400_000;

const entry = (ref: string, startOffset: number, fields: Partial<BookingLedgerEntry> = {}) =>
  ({ ref, start: new Date(NOW + startOffset).toISOString(), paymentStatus: 'none', status: 'confirmed', reminders: [], ...fields }) as BookingLedgerEntry;

const fee = { due: true, grossCents: 5950, netCents: 5000, taxCents: 950, taxRate: 19, at: new Date(NOW - 3 * DAY).toISOString() };

describe('the booking list', () => {
  it('lists ahead and last-day bookings and older ones with money open, in start order', () => {
    const listed = listedEntries(
      [
        entry('later', 2 * DAY),
        entry('old', -5 * DAY),
        entry('yesterday', -DAY / 2),
        entry('fee', -3 * DAY, { status: 'cancelled', cancelFee: fee }),
        entry('invoiced', -3 * DAY, { status: 'cancelled', cancelFee: { ...fee, invoice: { url: 'https://x' } } }),
        entry('waived', -3 * DAY, { status: 'cancelled', cancelFee: { ...fee, waived: true } }),
        entry('unpaid', -4 * DAY, { paymentStatus: 'open' }),
        entry('removed', DAY, { removedAt: NOW }),
      ],
      NOW,
    );
    expect(listed.map((e) => e.ref)).toEqual(['unpaid', 'fee', 'yesterday', 'later']);
  });

  it.each([
    [{ spam: true, status: 'cancelled' }, 'als Spam abgesagt, Adresse gesperrt'],
    [{ status: 'cancelled' }, 'abgesagt'],
    [{ status: 'declined', expired: true }, 'nicht rechtzeitig bestätigt – Gast hat eine Absage erhalten'],
    [{ status: 'declined' }, 'abgelehnt'],
    [{ status: 'reserved', paymentStatus: 'open' }, 'vorläufig – Zahlung offen'],
    [{ paymentStatus: 'open' }, 'Zahlung offen'],
    [{}, ''],
  ] as [Partial<BookingLedgerEntry>, string][])('status %j reads %j', (fields, want) => {
    expect(statusSuffix(entry('x', DAY, fields))).toBe(want);
  });

  it('notes a due fee, a request on hold and an expired hold', () => {
    const [due] = rowNotes(entry('f', -DAY, { status: 'cancelled', cancelFee: fee }), NOW, 'de-DE', '');
    expect(due!.label).toBe('Stornogebühr fällig:');
    expect(due!.text).toMatch(/^59,50\s€ – der Gast hat am .+ nach der kostenlosen Frist abgesagt\.$/);
    expect(rowNotes(entry('p', DAY, { status: 'pending', holdUntil: NOW + DAY }), NOW, 'de-DE', '')[0]!.text).toMatch(/^Wartet auf Ihre Freigabe\./);
    expect(rowNotes(entry('p', DAY, { status: 'pending', holdUntil: NOW - 1 }), NOW, 'de-DE', '')[0]!.text).toMatch(/^Die Reservierung ist abgelaufen/);
  });
});

describe('the entry menu', () => {
  const all = Object.fromEntries(
    (['accept', 'decline', 'fee-invoice', 'fee-waive', 'crm-retry', 'crm-open', 'confirm', 'propose', 'invoice', 'paid', 'write', 'copy', 'cancel', 'spam', 'remove'] as EntryAction[]).map((id) => [id, () => undefined]),
  );
  it.each([
    ['a pending request', entry('p', DAY, { status: 'pending', guestEmail: 'g@x.de' }), ['accept', 'decline', 'write', 'copy', 'spam', 'remove']],
    ['a future booking with payment open', entry('o', DAY, { paymentStatus: 'open', guestEmail: 'g@x.de' }), ['paid', 'write', 'copy', 'cancel', 'spam', 'remove']],
    ['a past booking', entry('o', -DAY / 2, { guestEmail: 'g@x.de' }), ['write', 'copy', 'spam', 'remove']],
    ['a cancelled booking with a due fee', entry('f', -DAY, { status: 'cancelled', cancelFee: fee }), ['fee-invoice', 'fee-waive', 'spam', 'remove']],
    ['a conflict', entry('c', DAY, { status: 'conflict', guestEmail: 'g@x.de' }), ['confirm', 'propose', 'write', 'copy', 'cancel', 'spam', 'remove']],
    ['a spam booking whose filing failed', entry('s', DAY, { status: 'cancelled', spam: true, guestEmail: 'g@x.de', crm: { ok: false, error: 'weg' } }), ['crm-retry', 'write', 'copy', 'remove']],
  ] as [string, BookingLedgerEntry, EntryAction[]][])('%s offers %j', (_name, item, want) => {
    expect(bookingEntryMenu(item, NOW, all).map((e) => e.id)).toEqual(want);
  });

  it('leaves out entries without an action and names the conflict cancellation an apology', () => {
    const conflict = entry('c', DAY, { status: 'conflict', guestEmail: 'g@x.de' });
    const menu = bookingEntryMenu(conflict, NOW, { cancel: () => undefined });
    expect(menu.map((e) => [e.id, e.label])).toEqual([['cancel', 'Absagen (mit Entschuldigung) …']]);
  });
});

describe('the type editor rules', () => {
  it('a priced type without an amount and a document without address or PDF are not ready', () => {
    const type = normalizeType({ name: ' ', price: { kind: 'quarter', amount: 0 }, documents: [{ id: 'd', title: 'AGB', url: 'http://agb.example' }, { id: 'e', title: '', url: 'https://ok.example' }] });
    expect(validateBookingType(type)).toEqual([
      'Bitte einen Namen eintragen.',
      'Bitte unter „Preis“ einen Betrag eintragen.',
      '„AGB“: bitte eine sichere Adresse (https://…) eintragen oder eine PDF hochladen.',
    ]);
    expect(validateBookingType(normalizeType({ name: 'Sprechstunde' }))).toEqual([]);
  });

  it('a new standard duration leaves the further durations', () => {
    expect(withStandardDuration(normalizeType({ minutes: 15, durations: [30, 45, 60] }), 45)).toMatchObject({ minutes: 45, durations: [30, 60] });
  });

  it('an eleventh question is refused with its text', () => {
    const question = (n: number): BookingQuestion => ({ id: `q${n}`, label: `Frage ${n}`, kind: 'text', required: false, options: [] });
    const full = normalizeType({ questions: Array.from({ length: MAX_QUESTIONS }, (_, n) => question(n)) });
    expect(addQuestion(full, question(11))).toBe('Höchstens 10 Fragen – jedes weitere Feld kostet Buchungen.');
    expect(addQuestion(normalizeType({}), question(1))).toMatchObject({ questions: [{ id: 'q1' }] });
  });
});

describe('the design warnings', () => {
  // Numbers follow the program's language (decimal comma in German).
  it('name the contrast, the minimum and, in the automatic look, the look they concern', () => {
    // Pale grey text on the light card, a pale accent: both warn in the light look only.
    const warnings = themeWarnings('#fde8c8', { text: '#bbbbbb' });
    expect(warnings.map((w) => [w.mode, w.kind])).toEqual([['light', 'text'], ['light', 'accent']]);
    expect(warningText(warnings[0]!, true)).toMatch(
      /^Text auf der Karte ist schwer lesbar \(Kontrast \d+[,.]\d : 1, nötig sind mindestens 4[,.]5 : 1\)\. Bitte Text oder Karte heller bzw\. dunkler wählen\. Betrifft die helle Darstellung\.$/,
    );
    expect(warningText(warnings[1]!, false)).toMatch(/^Die Akzentfarbe hebt sich kaum von der Karte ab \(Kontrast 1[,.]\d : 1, empfohlen mindestens 2[,.]5 : 1\) – freie Tage/);
    expect(warningText({ mode: 'dark', kind: 'text', ratio: 2 }, true)).toMatch(/Betrifft die dunkle Darstellung\.$/);
  });
});
