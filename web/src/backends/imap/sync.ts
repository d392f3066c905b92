/**
 * Folder deltas and server search of an IMAP mailbox. A delta is one delta
 * route call with the folder's token; the first INBOX delta without a token
 * may be the one the sign-in started next to its account check. Search asks
 * the server in the inbox, sent and archive folders, with the day bounds
 * widened by one day on each side, since IMAP's SINCE and BEFORE compare
 * whole dates without the time of day or zone.
 */
import type { FolderDelta } from '../../store/connector.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import type { ImapContext } from './context.ts';
import { FIRST_DELTA_PATH, takeFirstInboxDelta } from './firstListing.ts';
import { earlyAnswer, folderPath } from './folders.ts';
import { imapRemoteId } from './ids.ts';
import { mapMessage } from './items.ts';
import type { WireDelta, WireMessage } from './wire.ts';

/** The connector's delta state. */
export interface SyncContext extends ImapContext {
  /** Set by the first INBOX delta, which alone may take the sign-in's early one. */
  deltaTakenOnce: boolean;
}

/**
 * The INBOX delta the sign-in started next to its check, taken by the first
 * INBOX delta only (which uses it when it has no token); undefined without one.
 */
async function earlyInboxDelta(ctx: SyncContext): Promise<WireDelta | undefined> {
  if (ctx.deltaTakenOnce) return undefined;
  ctx.deltaTakenOnce = true;
  const answer = (await earlyAnswer(ctx, takeFirstInboxDelta)) as WireDelta | undefined;
  return answer && typeof answer === 'object' && typeof answer.token === 'string' ? answer : undefined;
}

export async function delta(ctx: SyncContext, folder: MailFolder, token?: string): Promise<FolderDelta> {
  const path = folder.remoteId;
  const body: Record<string, unknown> = { path };
  if (token) body.token = token;
  const early = path === FIRST_DELTA_PATH ? await earlyInboxDelta(ctx) : undefined;
  const answer = (!token ? early : undefined) ?? (await ctx.request<WireDelta>('delta', body));
  return {
    upserted: (answer.upserted ?? []).map((w) => mapMessage(ctx.account.id, path, w)),
    removedRemoteIds: (answer.removed ?? []).map((uid) => imapRemoteId(uid, path)),
    nextToken: typeof answer.token === 'string' ? answer.token : '',
  };
}

function shiftDay(text: string, days: number): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return undefined;
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + days));
  return date.toISOString().slice(0, 10);
}

export async function search(ctx: ImapContext, text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
  const paths: string[] = [];
  for (const role of ['inbox', 'sent', 'archive'] as const) {
    const path = await folderPath(ctx, role);
    if (path) paths.push(path);
  }
  const body: Record<string, unknown> = { paths, query: text };
  const since = options.after ? shiftDay(options.after, -1) : undefined;
  const before = options.before ? shiftDay(options.before, 1) : undefined;
  if (since) body.since = since;
  if (before) body.before = before;
  const answer = await ctx.request<{ path: string; messages: WireMessage[] }[]>('search', body);
  return (Array.isArray(answer) ? answer : []).flatMap((result) => (result.messages ?? []).map((w) => mapMessage(ctx.account.id, result.path, w)));
}
