/**
 * Senders the user marked as important (vip) or muted, on this device: one
 * local-storage key read by the reader's star, the new-mail notices, the
 * muted-conversation break-through and the "ist:vip" view filter. It sits
 * in core so the engine's wiring and the views read the same list.
 */
export const IMPORTANCE_KEY = 'tarvik-mail.importance';
export const IMPORTANCE_EVENT = 'quorvel:importance';

export interface SenderImportance {
  vip: Set<string>;
  muted: Set<string>;
}

function readList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string').map((a) => a.trim().toLowerCase()) : [];
}

function parse(text: string | null): SenderImportance {
  try {
    const raw = JSON.parse(text ?? '{}') as { vip?: unknown; muted?: unknown } | null;
    return { vip: new Set(readList(raw?.vip)), muted: new Set(readList(raw?.muted)) };
  } catch {
    return { vip: new Set(), muted: new Set() };
  }
}

function storedText(): string | null {
  try {
    return localStorage.getItem(IMPORTANCE_KEY);
  } catch {
    return null;
  }
}

export function readSenderImportance(): SenderImportance {
  return parse(storedText());
}

// Filters ask once per mail: the parsed list is kept until the stored text changes.
let cached: { text: string | null; vip: ReadonlySet<string> } | undefined;

/** Whether the address (any case, surrounding blanks) is on the list of important senders. */
export function isVipSender(address: string | undefined): boolean {
  const key = (address ?? '').trim().toLowerCase();
  if (key === '') return false;
  const text = storedText();
  if (cached?.text !== text) cached = { text, vip: parse(text).vip };
  return cached.vip.has(key);
}

/** true: important; false: muted; null: neither. */
export function setSenderImportance(address: string, value: boolean | null): void {
  const key = address.trim().toLowerCase();
  const { vip, muted } = readSenderImportance();
  vip.delete(key);
  muted.delete(key);
  if (value === true) vip.add(key);
  if (value === false) muted.add(key);
  try {
    localStorage.setItem(IMPORTANCE_KEY, JSON.stringify({ vip: [...vip], muted: [...muted] }));
  } catch {
    // kept for nobody: storage is full or off
  }
  window.dispatchEvent(new Event(IMPORTANCE_EVENT));
}
