/**
 * The accounting list of the booking ledger ("Abrechnungsliste"): one row
 * per entry that was not removed, every value quoted with inner quotes
 * doubled, ";" between values and CR LF between rows, as German spreadsheet
 * programs read it. Names, addresses and answers come from guests: a cell
 * of theirs that starts with "=", "+", "-", "@", a tab or a CR gets a
 * leading apostrophe, so a spreadsheet shows it as text instead of running
 * it as a formula.
 */
import { answerLines } from './answers.ts';
import { linkAmount } from './prices.ts';
import type { BookingLedgerEntry } from './ledger.ts';

export const CSV_COLUMNS = [
  'Buchung', 'Beginn', 'Minuten', 'Terminart', 'Person', 'Gast', 'E-Mail', 'Netto', 'MwSt', 'Brutto', 'Bezahlart', 'Zahlung', 'Status', 'Antworten', 'Stornogebühr',
] as const;

const quote = (value: string) => `"${value.replaceAll('"', '""')}"`;

/** A value typed by a guest: kept as text in a spreadsheet. */
export function guestCell(value: string): string {
  return /^[=+\-@\t\r]/.test(value) ? "'" + value : value;
}

const euros = (cents: number | undefined) => linkAmount(cents ?? 0);

export function bookingCsv(entries: readonly BookingLedgerEntry[]): string {
  const rows: string[][] = [[...CSV_COLUMNS]];
  for (const entry of entries) {
    if (entry.removedAt) continue;
    const fee = entry.cancelFee;
    rows.push([
      entry.ref,
      entry.start,
      String(entry.minutes),
      entry.typeName,
      entry.personName,
      guestCell(entry.guestName),
      guestCell(entry.guestEmail),
      euros(entry.price?.netCents),
      euros(entry.price?.taxCents),
      euros(entry.price?.grossCents),
      entry.payment,
      entry.paymentStatus,
      entry.status,
      guestCell(answerLines(entry.answers ?? []).join(' | ')),
      fee && fee.due && !fee.waived ? euros(fee.grossCents) : '',
    ]);
  }
  return rows.map((row) => row.map(quote).join(';')).join('\r\n');
}
