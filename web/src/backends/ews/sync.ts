/**
 * Folder deltas and search of an Exchange mailbox. A delta pages through
 * SyncFolderItems (200 changes a page, at most 2000 requests) and then reads
 * the changed items; within one delta the last change of an item wins, so a
 * mail created and deleted in between is only a removal. A sync state the
 * server no longer accepts starts the folder over from nothing, and the
 * result says so (`restarted`), so the engine drops what the full listing
 * no longer holds. Search tries the server's QueryString first and falls
 * back to a plain substring restriction for servers without it.
 */
import { markText, TransientError, withText } from '../../core/errors.ts';
import type { FolderDelta } from '../../store/connector.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { EwsError, extendedTagRef, fieldRef, isEwsSchemaProblem, readId } from './service.ts';
import { ownFolder, PROP_SENDER_ADDRESS, PROP_SENDER_NAME, readMessages, type EwsMailContext } from './items.ts';
import { xmlChild, xmlEscape, type XmlElement } from './xml.ts';

export const TEXT_SYNC_TOO_LONG = markText('Der Abgleich des Ordners „{folder}“ braucht zu viele Anfragen; er wird später fortgesetzt.');

const PAGE = 200;
const MAX_REQUESTS = 2000;
const SEARCH_HITS = 50;

export async function folderDelta(ctx: EwsMailContext, folder: MailFolder, token: string | undefined): Promise<FolderDelta> {
  let state = token || undefined;
  let restarted = false;
  const changed = new Set<string>();
  const removed = new Set<string>();
  for (let request = 0; request < MAX_REQUESTS; request++) {
    const body =
      '<m:SyncFolderItems><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>' +
      '<m:SyncFolderId>' +
      ownFolder(ctx, folder.remoteId) +
      '</m:SyncFolderId>' +
      (state ? `<m:SyncState>${xmlEscape(state)}</m:SyncState>` : '') +
      `<m:MaxChangesReturned>${PAGE}</m:MaxChangesReturned><m:SyncScope>NormalItems</m:SyncScope></m:SyncFolderItems>`;
    let message;
    try {
      [message] = await ctx.service.callOk('SyncFolderItems', body);
    } catch (err) {
      if (state && err instanceof EwsError && err.code === 'ErrorInvalidSyncStateData') {
        state = undefined;
        restarted = true;
        changed.clear();
        removed.clear();
        continue;
      }
      throw err;
    }
    state = xmlChild(message, 'SyncState')?.text || state;
    for (const change of xmlChild(message, 'Changes')?.children ?? []) {
      if (change.name === 'Delete') {
        const id = readId(change)?.id;
        if (!id) continue;
        removed.add(id);
        changed.delete(id);
      } else {
        const id = readId(change)?.id ?? readId(change.children[0])?.id;
        if (!id) continue;
        changed.add(id);
        removed.delete(id);
      }
    }
    if (xmlChild(message, 'IncludesLastItemInRange')?.text.trim() !== 'false') {
      const upserted = await readMessages(ctx, [...changed], folder.remoteId);
      const delta: FolderDelta = { upserted, removedRemoteIds: [...removed], nextToken: state ?? '' };
      if (restarted) delta.restarted = true;
      return delta;
    }
  }
  throw withText(new TransientError(TEXT_SYNC_TOO_LONG), TEXT_SYNC_TOO_LONG, { folder: folder.name });
}

function findItemBody(folders: MailFolder[], filter: { restriction?: string; query?: string }, ctx: EwsMailContext): string {
  return (
    '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>' +
    `<m:IndexedPageItemView MaxEntriesReturned="${SEARCH_HITS}" Offset="0" BasePoint="Beginning"/>` +
    (filter.restriction ? '<m:Restriction>' + filter.restriction + '</m:Restriction>' : '') +
    '<m:SortOrder><t:FieldOrder Order="Descending">' +
    fieldRef('item:DateTimeReceived') +
    '</t:FieldOrder></m:SortOrder>' +
    '<m:ParentFolderIds>' +
    folders.map((folder) => ownFolder(ctx, folder.remoteId)).join('') +
    '</m:ParentFolderIds>' +
    (filter.query !== undefined ? `<m:QueryString>${xmlEscape(filter.query)}</m:QueryString>` : '') +
    '</m:FindItem>'
  );
}

/** The item ids a FindItem answer lists. */
export function foundItemIds(message: XmlElement | undefined): string[] {
  const items = xmlChild(xmlChild(message, 'RootFolder'), 'Items')?.children ?? [];
  return items.flatMap((item) => readId(item)?.id ?? []);
}

function containsAny(text: string): string {
  const contains = (path: string) =>
    '<t:Contains ContainmentMode="Substring" ContainmentComparison="IgnoreCase">' +
    path +
    `<t:Constant Value="${xmlEscape(text)}"/></t:Contains>`;
  return (
    '<t:Or>' +
    contains(fieldRef('item:Subject')) +
    contains(fieldRef('item:Body')) +
    contains(extendedTagRef(PROP_SENDER_ADDRESS, 'String')) +
    contains(extendedTagRef(PROP_SENDER_NAME, 'String')) +
    '</t:Or>'
  );
}

export async function searchMail(ctx: EwsMailContext, folders: MailFolder[], text: string): Promise<MailMessage[]> {
  const query = text.trim();
  const scope = folders.filter((folder) => folder.role === 'inbox' || folder.role === 'sent' || folder.role === 'archive');
  if (query === '' || scope.length === 0) return [];
  let ids: string[];
  try {
    const [message] = await ctx.service.callOk('FindItem', findItemBody(scope, { query }, ctx));
    ids = foundItemIds(message);
  } catch (err) {
    if (!isEwsSchemaProblem(err) && !(err instanceof EwsError)) throw err;
    const [message] = await ctx.service.callOk('FindItem', findItemBody(scope, { restriction: containsAny(query) }, ctx));
    ids = foundItemIds(message);
  }
  return readMessages(ctx, ids);
}
