/**
 * When a folder is due for a delta in an account sync: the order in which an
 * account's folders are read, and how long an unchanged folder waits by its
 * category and by what the back-end's folder states said. Pure functions
 * over plain records, so that the engine and its tests share one rule; the
 * engine re-exports them for its callers.
 */
import type { FolderState } from './connector.ts';
import type { FolderRole, MailFolder } from './types.ts';

const MINUTE = 60_000;

/** The order in which an account's folders are synchronised. */
export const ROLE_ORDER: readonly FolderRole[] = ['inbox', 'sent', 'drafts', 'archive', 'other', 'junk', 'trash'];

export type FolderCategory = 'inbox' | 'active' | 'other';

export function folderCategory(role: FolderRole): FolderCategory {
  if (role === 'inbox') return 'inbox';
  if (role === 'sent' || role === 'drafts') return 'active';
  return 'other';
}

/** How long an unchanged folder waits, by category. */
export const DUE_UNCHANGED: Readonly<Record<FolderCategory, number>> = { inbox: 5 * MINUTE, active: 15 * MINUTE, other: 30 * MINUTE };
/** How long a folder whose exact fingerprint did not change waits. */
export const DUE_EXACT = 6 * 60 * MINUTE;
/** How long a folder waits when the back-end can give states but gave none this time. */
export const DUE_NO_STATE: Readonly<Record<FolderCategory, number>> = { inbox: 0, active: 5 * MINUTE, other: 15 * MINUTE };
export const VERBS_INTERVAL = 5 * MINUTE;

export interface FolderSyncRecord {
  /** The time (ms) of the account sync that last synced the folder. */
  at: number;
  fingerprint?: string;
}

/** Whether a folder is due for a delta in this account sync. */
export function folderDue(
  role: FolderRole,
  record: FolderSyncRecord | undefined,
  state: FolderState | undefined,
  now: number,
  statesMissing: boolean,
): boolean {
  if (!record) return true;
  const age = now - record.at;
  const category = folderCategory(role);
  if (state) {
    if (state.fingerprint !== record.fingerprint) return true;
    return age >= (state.exact ? DUE_EXACT : DUE_UNCHANGED[category]);
  }
  if (statesMissing) return age >= DUE_NO_STATE[category];
  return true;
}

export function sortByRole(folders: MailFolder[]): MailFolder[] {
  const rank = (role: FolderRole) => {
    const index = ROLE_ORDER.indexOf(role);
    return index < 0 ? ROLE_ORDER.indexOf('other') : index;
  };
  // Array sort is stable: folders of one role keep the connector's order.
  return [...folders].sort((a, b) => rank(a.role) - rank(b.role));
}
