/**
 * Fetches the folders a send or a draft save has just changed on the server
 * ("Gesendete Elemente", "Entwürfe"), so the user sees the sent mail or the
 * saved draft at once instead of after the next planned sync: the folder's
 * counts with its rows, so that "Entwürfe [n]" never counts a draft the
 * list no longer has (or misses one it shows).
 *
 * A refresh is best effort: while it fails (offline, server busy) the next
 * regular sync brings the same rows. One that the back-end refuses for a
 * short wait (the account's back-off after a cut connection, which is also
 * what kept the sent copy from being filed) is tried once more after that
 * wait, since reading the sent folder files a copy still missing.
 */
import { retryAfterOf } from '../store/failures.ts';
import type { MailDatabase } from '../store/db.ts';
import type { FolderRole, MailFolder } from '../store/types.ts';

/** The longest wait a refresh is tried again after; a longer one is left to the next sync. */
const REFRESH_RETRY_LIMIT_MS = 30_000;

export interface FolderSyncer {
  syncFolder(folder: MailFolder): Promise<void>;
  /** The folder's listed counts, then its rows. */
  refreshFolder?(folder: MailFolder): Promise<void>;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Syncs every folder of the account that has one of the roles; failures are dropped. */
export async function syncFoldersOfRoles(
  db: Pick<MailDatabase, 'getAccountFolders'>,
  engine: FolderSyncer,
  accountId: string,
  roles: readonly FolderRole[],
  wait: (ms: number) => Promise<void> = pause,
): Promise<void> {
  let folders;
  try {
    folders = (await db.getAccountFolders(accountId)).filter((folder) => roles.includes(folder.role));
  } catch {
    return;
  }
  const refresh = (folder: MailFolder) =>
    engine.refreshFolder ? engine.refreshFolder(folder) : engine.syncFolder(folder);
  for (const folder of folders) {
    try {
      await refresh(folder);
    } catch (err) {
      const retryAfter = retryAfterOf(err);
      if (retryAfter === undefined || retryAfter > REFRESH_RETRY_LIMIT_MS) continue;
      await wait(retryAfter + 50);
      try {
        await refresh(folder);
      } catch {
        // the next regular sync brings it
      }
    }
  }
}
