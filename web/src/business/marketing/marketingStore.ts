/**
 * The marketing rows in the account's mail database (lists, campaigns,
 * suppressions) and the account's record of campaign mails of the last 24
 * hours, which the per-run limit counts against. Rows are read back through
 * a shape check, so a damaged row is left out rather than breaking the view.
 */
import type { MailDatabase } from '../../store/db.ts';
import type { Campaign, MarketingList, Suppression } from './campaignModel.ts';

type Db = Pick<MailDatabase, 'marketingLists' | 'campaigns' | 'suppressions' | 'meta' | 'getMeta' | 'setMeta' | 'transaction'>;

const SENT_LOG_KEY = 'marketingSentLog';
const DAY_MS = 24 * 60 * 60 * 1000;

function isList(row: Record<string, unknown>): boolean {
  return typeof row.id === 'string' && typeof row.name === 'string' && Array.isArray(row.recipients);
}

function isCampaign(row: Record<string, unknown>): boolean {
  return typeof row.id === 'string' && typeof row.subject === 'string' && typeof row.bodyHtml === 'string';
}

export async function loadLists(db: Db): Promise<MarketingList[]> {
  const rows = await db.marketingLists.orderBy('createdAt').reverse().toArray();
  return rows.filter(isList) as unknown as MarketingList[];
}

export async function loadCampaigns(db: Db): Promise<Campaign[]> {
  const rows = await db.campaigns.orderBy('createdAt').reverse().toArray();
  return rows.filter(isCampaign) as unknown as Campaign[];
}

export async function loadSuppressions(db: Db): Promise<Suppression[]> {
  const rows = await db.suppressions.toArray();
  return (rows.filter((row) => typeof row.email === 'string') as unknown as Suppression[]).sort((a, b) => b.addedAt.localeCompare(a.addedAt));
}

export const saveList = (db: Db, list: MarketingList) => db.marketingLists.put({ ...list });
export const saveCampaign = (db: Db, campaign: Campaign) => db.campaigns.put({ ...campaign });
export const deleteList = (db: Db, id: string) => db.marketingLists.delete(id);
export const deleteCampaign = (db: Db, id: string) => db.campaigns.delete(id);
export const addSuppressions = (db: Db, emails: readonly string[], at = new Date().toISOString()) =>
  db.suppressions.bulkPut(emails.map((email) => ({ email: email.toLowerCase(), addedAt: at })));
export const removeSuppression = (db: Db, email: string) => db.suppressions.delete(email);

/**
 * Adds an address to the campaign's sentTo (and the day's log) in one
 * transaction, or takes it out again; the stored row is read fresh, so a
 * concurrent edit of name or subject is kept.
 */
export async function markSentTo(db: Db, campaignId: string, address: string, sent: boolean, now = Date.now()): Promise<void> {
  await db.transaction('rw', db.campaigns, db.meta, async () => {
    const row = (await db.campaigns.get(campaignId)) as unknown as Campaign | undefined;
    if (!row) return;
    const sentTo = new Set(row.sentTo ?? []);
    if (sent) sentTo.add(address);
    else sentTo.delete(address);
    await db.campaigns.put({ ...row, sentTo: [...sentTo] });
    const log = ((await db.getMeta<number[]>(SENT_LOG_KEY)) ?? []).filter((at) => typeof at === 'number' && now - at < DAY_MS);
    if (sent) log.push(now);
    else log.pop();
    await db.setMeta(SENT_LOG_KEY, log);
  });
}

/** Campaign mails this account handed to the engine in the last 24 hours. */
export async function sentInLastDay(db: Db, now = Date.now()): Promise<number> {
  const log = (await db.getMeta<number[]>(SENT_LOG_KEY)) ?? [];
  return log.filter((at) => typeof at === 'number' && now - at < DAY_MS).length;
}
