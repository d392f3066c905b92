/** Senders the user marked as important (vip) or muted, on this device. */
import { useEffect, useState } from 'react';

export const IMPORTANCE_KEY = 'tarvik-mail.importance';
export const IMPORTANCE_EVENT = 'quorvel:importance';

export interface SenderImportance {
  vip: Set<string>;
  muted: Set<string>;
}

function readList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

export function readSenderImportance(): SenderImportance {
  try {
    const raw = JSON.parse(localStorage.getItem(IMPORTANCE_KEY) ?? '{}') as { vip?: unknown; muted?: unknown } | null;
    return { vip: new Set(readList(raw?.vip)), muted: new Set(readList(raw?.muted)) };
  } catch {
    return { vip: new Set(), muted: new Set() };
  }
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

export function useSenderImportance(): SenderImportance {
  const [value, setValue] = useState(readSenderImportance);
  useEffect(() => {
    const update = () => setValue(readSenderImportance());
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === IMPORTANCE_KEY) update();
    };
    window.addEventListener(IMPORTANCE_EVENT, update);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(IMPORTANCE_EVENT, update);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return value;
}
