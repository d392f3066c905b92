/**
 * Fetches the folders a send or a draft save has just changed on the server
 * ("Gesendete Elemente", "Entwürfe"), so the user sees the sent mail or the
 * saved draft at once instead of after the next planned sync: the folder's
 * counts with its rows, so that "Entwürfe [n]" never counts a draft the
 * list no longer has (or misses one it shows).
 *
 * A refresh is best effort: while it fails (offline, server busy) the next
 * regular sync brings the same rows.
 */
import type { MailDatabase } from '../store/db.ts';
import type { FolderRole, MailFolder } from '../store/types.ts';

export interface FolderSyncer {
  syncFolder(folder: MailFolder): Promise<void>;
  /** The folder's listed counts, then its rows. */
  refreshFolder?(folder: MailFolder): Promise<void>;
}

/** Syncs every folder of the account that has one of the roles; failures are dropped. */
export async function syncFoldersOfRoles(
  db: Pick<MailDatabase, 'getAccountFolders'>,
  engine: FolderSyncer,
  accountId: string,
  roles: readonly FolderRole[],
): Promise<void> {
  let folders;
  try {
    folders = (await db.getAccountFolders(accountId)).filter((folder) => roles.includes(folder.role));
  } catch {
    return;
  }
  for (const folder of folders) {
    try {
      await (engine.refreshFolder ? engine.refreshFolder(folder) : engine.syncFolder(folder));
    } catch {
      // the next regular sync brings it
    }
  }
}
