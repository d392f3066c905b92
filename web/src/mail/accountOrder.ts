/**
 * The order of the mailboxes in the folder pane, chosen by the user and
 * kept as a list of lower-cased labels under "quorvel.account-order" (the
 * labels travel with the settings sync, ids do not). Accounts missing from
 * the list follow in their given order; an unreadable list counts as none.
 * Every change fires "quorvel:account-order", and the pane follows that
 * event and storage changes of other windows.
 */
import { useCallback, useEffect, useMemo, useState } from 'react';

export const ACCOUNT_ORDER_KEY = 'quorvel.account-order';
const ACCOUNT_ORDER_EVENT = 'quorvel:account-order';

interface Labelled {
  id: string;
  label: string;
}

function readOrder(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(ACCOUNT_ORDER_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

/** The accounts by their position in the stored list, the others after them as given. */
export function orderAccounts<T extends Labelled>(accounts: readonly T[], stored: readonly string[]): T[] {
  const rank = (account: T) => {
    const at = stored.indexOf(account.label.toLowerCase());
    return at < 0 ? stored.length : at;
  };
  return accounts.map((account, index) => ({ account, index })).sort((a, b) => rank(a.account) - rank(b.account) || a.index - b.index).map(({ account }) => account);
}

/** The labels after moving one account to a new position (clamped to the list). */
export function movedOrder(ordered: readonly Labelled[], id: string, to: number): string[] {
  const from = ordered.findIndex((a) => a.id === id);
  const labels = ordered.map((a) => a.label.toLowerCase());
  if (from < 0) return labels;
  const [label] = labels.splice(from, 1);
  labels.splice(Math.max(0, Math.min(labels.length, to)), 0, label!);
  return labels;
}

export function useAccountOrder<T extends Labelled>(accounts: readonly T[]): { ordered: T[]; moveTo(id: string, to: number): void } {
  const [stored, setStored] = useState(readOrder);
  useEffect(() => {
    const reread = () => setStored(readOrder());
    const onStorage = (event: StorageEvent) => {
      if (event.key === ACCOUNT_ORDER_KEY || event.key === null) reread();
    };
    window.addEventListener(ACCOUNT_ORDER_EVENT, reread);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(ACCOUNT_ORDER_EVENT, reread);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  const ordered = useMemo(() => orderAccounts(accounts, stored), [accounts, stored]);
  const moveTo = useCallback(
    (id: string, to: number) => {
      const next = movedOrder(ordered, id, to);
      try {
        localStorage.setItem(ACCOUNT_ORDER_KEY, JSON.stringify(next));
      } catch {
        // kept for this page only
      }
      setStored(next);
      window.dispatchEvent(new Event(ACCOUNT_ORDER_EVENT));
    },
    [ordered],
  );
  return { ordered, moveTo };
}
