/**
 * Folder deltas and search of a Graph mailbox. A delta follows the
 * messages' delta query page by page (100 a page) to its delta link, which
 * is the next token; a row that comes without its fields is read once
 * more. A delta link the service no longer knows (410 Gone, or a refused
 * sync state) starts the folder over, and the result says so
 * (`restarted`). A next or delta link naming another host than Graph's is
 * refused before it is sent, and the delta link also before it is kept.
 * Search is the service's $search over the whole mailbox, with the day
 * bounds widened by one day on each side.
 */
import { TransientError, scopedId } from '../../core/errors.ts';
import type { FolderDelta } from '../../store/connector.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { MESSAGE_FIELDS, mapGraphMessage, type GraphMessage } from './mapping.ts';
import { MAX_PAGES, PROVIDER, TEXT_PROVIDER_STATUS, enc, graphGet, transient, type GraphContext } from './request.ts';

export async function delta(ctx: GraphContext, folder: MailFolder, token?: string): Promise<FolderDelta> {
  if (!token) return readDelta(ctx, folder, undefined);
  try {
    return await readDelta(ctx, folder, token);
  } catch (err) {
    // A delta link the service no longer knows (410 Gone, or a refused sync state): start over.
    if (!(err instanceof Error) || !/-Fehler 410:|SyncState|resync/i.test(err.message)) throw err;
    return { ...(await readDelta(ctx, folder, undefined)), restarted: true };
  }
}

async function readDelta(ctx: GraphContext, folder: MailFolder, token: string | undefined): Promise<FolderDelta> {
  let url = token ?? 'mailFolders/' + enc(folder.remoteId) + '/messages/delta?$select=' + MESSAGE_FIELDS;
  const upserted: MailMessage[] = [];
  const removedRemoteIds: string[] = [];
  for (let page = 0; page < MAX_PAGES; page++) {
    const answer = await ctx.request<{ value?: GraphMessage[]; '@odata.nextLink'?: string; '@odata.deltaLink'?: string }>(
      'GET',
      url,
      undefined,
      { Prefer: 'odata.maxpagesize=100' },
    );
    for (const value of answer?.value ?? []) {
      if (value['@removed'] !== undefined) {
        removedRemoteIds.push(value.id);
        continue;
      }
      let message: GraphMessage | undefined = value;
      if (!value.receivedDateTime && value.subject === undefined && !value.from) {
        try {
          message = await graphGet<GraphMessage>(ctx, 'messages/' + enc(value.id) + '?$select=' + MESSAGE_FIELDS);
        } catch (err) {
          if (err instanceof TransientError) throw err;
          message = undefined;
        }
        if (!message?.receivedDateTime) continue;
      }
      upserted.push(mapGraphMessage(ctx.account.id, folder.id, message));
    }
    const next = answer?.['@odata.nextLink'];
    if (next) {
      url = next;
      continue;
    }
    const deltaLink = answer?.['@odata.deltaLink'];
    // The next delta starts from this link; a foreign one would be refused there, so refuse it now.
    const nextToken = deltaLink ?? ctx.url(url);
    ctx.url(nextToken);
    return { upserted, removedRemoteIds, nextToken };
  }
  throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: 'zu viele Seiten' });
}

export async function search(ctx: GraphContext, text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
  const day = (value: string, shift: number): string => {
    const date = new Date(value.slice(0, 10) + 'T00:00:00Z');
    date.setUTCDate(date.getUTCDate() + shift);
    return date.toISOString().slice(0, 10);
  };
  const words = [text.replace(/"/g, '').trim()];
  if (options.after) words.push('received>=' + day(options.after, -1));
  if (options.before) words.push('received<' + day(options.before, 1));
  const query = enc('"' + words.filter((w) => w !== '').join(' ') + '"');
  const answer = await graphGet<{ value?: GraphMessage[] }>(ctx, 'messages?$search=' + query + '&$top=50&$select=' + MESSAGE_FIELDS + ',parentFolderId');
  return (answer?.value ?? []).map((m) => mapGraphMessage(ctx.account.id, scopedId(ctx.account.id, m.parentFolderId ?? ''), m));
}
