/**
 * The mails assigned to the user in shared mailboxes, for the Today view: a
 * live list, newest first, of the given accounts' messages outside trash,
 * junk, sent and drafts that are assigned to the user and not done.
 */
import { liveQuery, type Observable } from 'dexie';
import type { MailDatabase } from '../store/db.ts';
import type { MailMessage } from '../store/types.ts';
import { assignedToMeOpen } from './assignment.ts';
import type { TeamIdentity } from './presence.ts';

const LEFT_OUT = new Set(['trash', 'junk', 'sent', 'drafts']);

export async function readAssignedToMe(db: MailDatabase, accountIds: readonly string[], me: TeamIdentity): Promise<MailMessage[]> {
  const accounts = new Set(accountIds);
  const skipped = new Set((await db.getFolders()).filter((f) => accounts.has(f.accountId) && LEFT_OUT.has(f.role)).map((f) => f.id));
  const rows = await db.messages
    .where('accountId')
    .anyOf([...accounts])
    .filter((row) => !skipped.has(row.folderId) && assignedToMeOpen(row.categories, me))
    .toArray();
  return rows.sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
}

export function assignedToMe(services: { db: MailDatabase }, accountIds: readonly string[], me: TeamIdentity): Observable<MailMessage[]> {
  return liveQuery(() => readAssignedToMe(services.db, accountIds, me));
}
