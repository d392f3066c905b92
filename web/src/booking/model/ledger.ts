/**
 * The booking ledger every owner device keeps (local storage
 * "quorvel.booking-ledger", travelling with the settings sync): its entry
 * record, how two copies merge entry by entry (tombstones, status weights,
 * paid beats open, sent reminders stay sent), the pruning every write does,
 * and the small time rules over entries (reminder times, repeated guests,
 * processing age, hold expiry).
 */
import type { CancelPolicy, PriceQuote } from './records.ts';

export interface BookingReminder {
  at: number;
  serverId?: string;
  sent?: boolean;
  sentBy?: string;
  unconfirmed?: boolean;
}

export interface DocumentProof {
  title: string;
  url?: string;
  pdf?: string;
  version?: string;
  hash: string;
  at: string;
  kind?: 'cancel';
  text?: string;
}

export type LedgerStatus = 'confirmed' | 'reserved' | 'pending' | 'conflict' | 'cancelled' | 'declined';

export interface BookingLedgerEntry {
  ref: string;
  token: string;
  eventId: string;
  calendarId?: string;
  joinUrl?: string;
  typeId: string;
  typeName: string;
  personId: string;
  personName: string;
  personAddress: string;
  people?: { id: string; name: string; address: string }[];
  cancelPolicy?: CancelPolicy;
  guestName: string;
  guestEmail: string;
  guestZone: string;
  guestLang?: string;
  start: string;
  minutes: number;
  location: string;
  price?: PriceQuote;
  payment: string;
  paymentStatus: 'none' | 'open' | 'paid';
  status: LedgerStatus;
  expired?: boolean;
  holdUntil?: number;
  note?: string;
  confirm?: string;
  reminders: BookingReminder[];
  accepted: DocumentProof[];
  answers?: { label: string; kind: string; value: string }[];
  invoice?: { url: string } | { manual: true };
  cancelFee?: { due: boolean; grossCents: number; netCents: number; taxCents: number; taxRate: number; at: string; invoice?: { url: string }; waived?: boolean };
  crm?: unknown;
  spam?: boolean;
  proposedAt?: number;
  createdAt: string;
  updatedAt: number;
  removedAt?: number;
  device: string;
}

export const LEDGER_YEAR_MS = 31_536_000_000;
export const LEDGER_CAP = 500;

/** Money the owner still has to collect: an open payment, or a due fee neither invoiced nor waived. */
export function moneyOpen(entry: Pick<BookingLedgerEntry, 'paymentStatus' | 'cancelFee' | 'removedAt'>): boolean {
  if (entry.removedAt) return false;
  if (entry.paymentStatus === 'open') return true;
  const fee = entry.cancelFee;
  return fee !== undefined && fee.due && !fee.waived && !fee.invoice;
}

/**
 * Entries starting within the last 365 days, then at most 500 of them in
 * list order, the last ones kept. Entries with money still open are never
 * dropped by the cap (the bookkeeping needs them); they count towards it,
 * so the cap takes the oldest others first.
 */
export function pruneLedger<T extends BookingLedgerEntry>(entries: readonly T[], now: number): T[] {
  const recent = entries.filter((e) => Date.parse(e.start) > now - LEDGER_YEAR_MS);
  if (recent.length <= LEDGER_CAP) return recent;
  const open = recent.filter(moneyOpen).length;
  let othersToKeep = Math.max(0, LEDGER_CAP - open);
  const keep = new Array<boolean>(recent.length).fill(false);
  for (let i = recent.length - 1; i >= 0; i--) {
    if (moneyOpen(recent[i]!)) keep[i] = true;
    else if (othersToKeep > 0) {
      keep[i] = true;
      othersToKeep--;
    }
  }
  return recent.filter((_, i) => keep[i]);
}

function changeTime(entry: BookingLedgerEntry): number {
  const created = Date.parse(entry.createdAt);
  const updated = typeof entry.updatedAt === 'number' ? entry.updatedAt : Number.isFinite(created) ? created : 0;
  return Math.max(updated, entry.removedAt ?? 0);
}

const WEIGHT: Record<string, number> = { conflict: 0, reserved: 0, pending: 0, confirmed: 1, cancelled: 2, declined: 2 };

export function mergeLedgerEntry(a: BookingLedgerEntry, b: BookingLedgerEntry): BookingLedgerEntry {
  if (a.removedAt || b.removedAt) return (b.removedAt ?? 0) > (a.removedAt ?? 0) ? b : a;
  const [newer, older] = changeTime(b) > changeTime(a) ? [b, a] : [a, b];
  const status = (WEIGHT[older.status] ?? 0) > (WEIGHT[newer.status] ?? 0) ? older.status : newer.status;
  const merged: BookingLedgerEntry = { ...newer, status };
  merged.paymentStatus = older.paymentStatus === 'paid' && newer.paymentStatus === 'open' ? 'paid' : newer.paymentStatus;
  if (!newer.invoice && older.invoice) merged.invoice = older.invoice;
  if (status === 'cancelled' || status === 'declined') merged.reminders = [];
  else {
    const sentBefore = new Map((older.reminders ?? []).filter((r) => r.sent).map((r) => [r.at, r]));
    merged.reminders = (newer.reminders ?? []).map((r) => {
      const earlier = sentBefore.get(r.at);
      if (r.sent || !earlier) return r;
      return { ...r, sent: true, ...(earlier.sentBy ? { sentBy: earlier.sentBy } : {}) };
    });
  }
  merged.updatedAt = changeTime(newer);
  return merged;
}

export function mergeLedgers(local: readonly BookingLedgerEntry[], incoming: readonly unknown[], now: number): BookingLedgerEntry[] {
  const byRef = new Map<string, BookingLedgerEntry>();
  for (const entry of local) if (entry && typeof entry.ref === 'string') byRef.set(entry.ref, entry);
  for (const raw of incoming) {
    const entry = raw as BookingLedgerEntry;
    if (!entry || typeof entry !== 'object' || typeof entry.ref !== 'string' || !Array.isArray(entry.reminders)) continue;
    const mine = byRef.get(entry.ref);
    byRef.set(entry.ref, mine ? mergeLedgerEntry(mine, entry) : entry);
  }
  const sorted = [...byRef.values()].sort((x, y) => (x.start < y.start ? -1 : x.start > y.start ? 1 : 0));
  return pruneLedger(sorted, now);
}

export function parseLedger(text: string | null): BookingLedgerEntry[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as BookingLedgerEntry[]) : [];
  } catch {
    return [];
  }
}

export function mergeLedgerText(localText: string | null, incomingText: string, now = Date.now()): string {
  return JSON.stringify(mergeLedgers(parseLedger(localText), parseLedger(incomingText), now));
}

// --- times over entries ----------------------------------------------------------------

export function reminderTimes(start: number, minutes: readonly number[], now: number): number[] {
  const times = minutes.filter((m) => m > 0).map((m) => start - m * 60_000).filter((at) => at > now + 5 * 60_000);
  return [...new Set(times)].sort((a, b) => a - b);
}

export function reminderLabel(minutes: number): { n: number; unit: 'week' | 'day' | 'hour' | 'minute' } {
  if (minutes > 0 && minutes % 10080 === 0) return { n: minutes / 10080, unit: 'week' };
  if (minutes >= 1440 && minutes % 1440 === 0 && minutes !== 1440) return { n: minutes / 1440, unit: 'day' };
  if (minutes > 0 && minutes % 60 === 0) return { n: minutes / 60, unit: 'hour' };
  return { n: minutes, unit: 'minute' };
}

const fold = (text: string) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

function nameKey(name: string): string {
  return fold(name).replace(/[^a-z]/g, '');
}

function addressKey(address: string): string {
  const at = address.lastIndexOf('@');
  if (at < 0) return fold(address).replace(/[^a-z]/g, '');
  const local = fold(address.slice(0, at)).replace(/\+.*$/, '').replace(/[^a-z]/g, '');
  return local + '@' + address.slice(at + 1).toLowerCase();
}

export function suspiciousRefs(entries: readonly BookingLedgerEntry[], n = 3): Set<string> {
  const marked = new Set<string>();
  const live = entries.filter((e) => !e.removedAt && e.status !== 'cancelled' && Number.isFinite(Date.parse(e.createdAt)));
  for (const keyOf of [(e: BookingLedgerEntry) => nameKey(e.guestName), (e: BookingLedgerEntry) => addressKey(e.guestEmail)]) {
    const groups = new Map<string, BookingLedgerEntry[]>();
    for (const entry of live) {
      const key = keyOf(entry);
      if (key.replace('@', '').length < 3) continue;
      groups.set(key, [...(groups.get(key) ?? []), entry]);
    }
    for (const group of groups.values()) {
      group.sort((x, y) => Date.parse(x.createdAt) - Date.parse(y.createdAt));
      for (let i = 0; i + n <= group.length; i++) {
        if (Date.parse(group[i + n - 1]!.createdAt) - Date.parse(group[i]!.createdAt) <= 86_400_000) {
          for (let j = i; j < i + n; j++) marked.add(group[j]!.ref);
        }
      }
    }
  }
  return marked;
}

export function processedAgo(fetchedAt: number | undefined, now: number, warnAfter = 120): { minutes: number; warn: boolean } | null {
  if (typeof fetchedAt !== 'number' || !Number.isFinite(fetchedAt)) return null;
  const minutes = Math.max(0, Math.round((now - fetchedAt * 1000) / 60_000));
  return { minutes, warn: minutes > warnAfter };
}

export function holdExpired(holdUntil: number | undefined, now: number): boolean {
  return typeof holdUntil === 'number' && holdUntil <= now;
}
