/**
 * Changes to mail items of an Exchange mailbox: read, flag, category and
 * verb updates (UpdateItem, one ItemChange per item), moves, permanent
 * deletes, batches of queued changes (moves grouped by destination, all
 * updates in one UpdateItem) and the folder jobs. A folder job works in
 * passes of 100 items and stops with the first error when a pass gets
 * nothing done, so a folder whose items all refuse never loops.
 */
import { AbortedError, NotFoundError, UnsupportedError } from '../../core/errors.ts';
import type { BatchOp, BatchOpResult, FolderJobOptions } from '../../store/connector.ts';
import type { MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import { EwsError, ewsResponseError, extendedTagRef, fieldRef, isEwsSchemaProblem, itemRef, readId } from './service.ts';
import { chunks, firstItem, isError, itemIdsXml, ownFolder, PROP_FLAG, PROP_ICON, PROP_VERB, PROP_VERB_AT, type EwsMailContext } from './items.ts';
import { foundItemIds } from './sync.ts';
import { xmlEscape, type XmlElement } from './xml.ts';

const CHUNK = 100;
const MAX_PASSES = 10_000;

/** One change of an item: the Updates children. */
export type ItemUpdate = string;

function setField(path: string, inner: string): string {
  return '<t:SetItemField>' + fieldRef(path) + '<t:Message>' + inner + '</t:Message></t:SetItemField>';
}

function setProperty(tag: number, type: string, value: string): string {
  const uri = extendedTagRef(tag, type);
  return (
    '<t:SetItemField>' + uri + '<t:Message><t:ExtendedProperty>' + uri + `<t:Value>${xmlEscape(value)}</t:Value>` +
    '</t:ExtendedProperty></t:Message></t:SetItemField>'
  );
}

export function readUpdate(isRead: boolean): ItemUpdate {
  return setField('message:IsRead', `<t:IsRead>${isRead}</t:IsRead>`);
}

export function flagUpdate(isFlagged: boolean): ItemUpdate {
  return isFlagged ? setProperty(PROP_FLAG, 'Integer', '2') : '<t:DeleteItemField>' + extendedTagRef(PROP_FLAG, 'Integer') + '</t:DeleteItemField>';
}

export function categoriesUpdate(categories: readonly string[]): ItemUpdate {
  if (categories.length === 0) return '<t:DeleteItemField>' + fieldRef('item:Categories') + '</t:DeleteItemField>';
  return setField('item:Categories', '<t:Categories>' + categories.map((c) => `<t:String>${xmlEscape(c)}</t:String>`).join('') + '</t:Categories>');
}

const VERB_CODES: Record<MailVerb, [string, string]> = { reply: ['102', '261'], replyAll: ['103', '261'], forward: ['104', '262'] };

export function verbUpdate(verb: MailVerb, at: string): ItemUpdate {
  const [code, icon] = VERB_CODES[verb] ?? VERB_CODES.reply;
  return setProperty(PROP_VERB, 'Integer', code) + setProperty(PROP_VERB_AT, 'SystemTime', at) + setProperty(PROP_ICON, 'Integer', icon);
}

/** One UpdateItem with one ItemChange per entry; the response messages. */
export async function updateItems(ctx: EwsMailContext, changes: { id: string; updates: ItemUpdate }[]): Promise<XmlElement[]> {
  const items = changes.map((change) => '<t:ItemChange>' + itemRef(change.id) + '<t:Updates>' + change.updates + '</t:Updates></t:ItemChange>').join('');
  // Written per attempt: after the fallback to Exchange2010_SP2 the attribute is no longer in the schema.
  const body = (version: string) =>
    `<m:UpdateItem MessageDisposition="SaveOnly" ConflictResolution="AlwaysOverwrite"${version.startsWith('Exchange2013') ? ' SuppressReadReceipts="true"' : ''}>` +
    '<m:ItemChanges>' + items + '</m:ItemChanges></m:UpdateItem>';
  return (await ctx.service.call('UpdateItem', body)).messages;
}

export async function updateOne(ctx: EwsMailContext, message: MailMessage, updates: ItemUpdate): Promise<void> {
  const [answer] = await updateItems(ctx, [{ id: message.remoteId, updates }]);
  if (answer && isError(answer)) throw ewsResponseError(answer);
}

/** MoveItem of these ids; the response messages. */
export async function moveItems(ctx: EwsMailContext, ids: readonly string[], destinationRemoteId: string): Promise<XmlElement[]> {
  const body =
    '<m:MoveItem><m:ToFolderId>' + ownFolder(ctx, destinationRemoteId) + '</m:ToFolderId>' + itemIdsXml(ids) + '</m:MoveItem>';
  return (await ctx.service.call('MoveItem', body)).messages;
}

export function movedId(message: XmlElement | undefined): string {
  return readId(firstItem(message))?.id ?? '';
}

export async function moveOne(ctx: EwsMailContext, message: MailMessage, destination: MailFolder): Promise<string> {
  const [answer] = await moveItems(ctx, [message.remoteId], destination.remoteId);
  if (answer && isError(answer)) throw ewsResponseError(answer);
  return movedId(answer);
}

/** DeleteItem in chunks; items already gone count as deleted. */
export async function deleteItems(ctx: Pick<EwsMailContext, 'service'>, ids: readonly string[], deleteType: string, extra = ''): Promise<void> {
  for (const chunk of chunks(ids, CHUNK)) {
    const { messages } = await ctx.service.call('DeleteItem', `<m:DeleteItem DeleteType="${deleteType}"${extra}>` + itemIdsXml(chunk) + '</m:DeleteItem>');
    for (const message of messages) {
      if (!isError(message)) continue;
      const error = ewsResponseError(message);
      if (!(error instanceof NotFoundError)) throw error;
    }
  }
}

function answered(messages: XmlElement[], index: number, operation: string, move: boolean): BatchOpResult {
  const message = messages[index];
  if (!message) return { ok: false, error: new EwsError(operation, operation) };
  if (isError(message)) return { ok: false, error: ewsResponseError(message) };
  return move ? { ok: true, newRemoteId: movedId(message) } : { ok: true };
}

export async function runBatch(ctx: EwsMailContext, ops: BatchOp[]): Promise<BatchOpResult[]> {
  const results = new Array<BatchOpResult>(ops.length);
  const groups = new Map<string, number[]>();
  const updates: number[] = [];
  ops.forEach((op, index) => {
    if (op.kind === 'move') {
      const group = groups.get(op.destination.remoteId) ?? [];
      group.push(index);
      groups.set(op.destination.remoteId, group);
    } else updates.push(index);
  });
  for (const [destination, indexes] of groups) {
    try {
      const messages = await moveItems(ctx, indexes.map((i) => ops[i]!.message.remoteId), destination);
      indexes.forEach((opIndex, i) => (results[opIndex] = answered(messages, i, 'MoveItem', true)));
    } catch (error) {
      for (const opIndex of indexes) results[opIndex] = { ok: false, error };
    }
  }
  if (updates.length > 0) {
    const changes = updates.map((i) => {
      const op = ops[i]!;
      let change = '';
      if (op.kind === 'setRead') change = readUpdate(op.isRead);
      else if (op.kind === 'setFlag') change = flagUpdate(op.isFlagged);
      else if (op.kind === 'setCategories') change = categoriesUpdate(op.categories);
      return { id: op.message.remoteId, updates: change };
    });
    try {
      const messages = await updateItems(ctx, changes);
      updates.forEach((opIndex, i) => (results[opIndex] = answered(messages, i, 'UpdateItem', false)));
    } catch (error) {
      for (const opIndex of updates) results[opIndex] = { ok: false, error };
    }
  }
  return results;
}

const UNREAD = '<t:IsEqualTo>' + fieldRef('message:IsRead') + '<t:FieldURIOrConstant><t:Constant Value="false"/></t:FieldURIOrConstant></t:IsEqualTo>';

/** Repeats "find 100, act on them" until the folder has none left. */
export async function folderJob(
  ctx: EwsMailContext,
  folder: MailFolder,
  unreadOnly: boolean,
  step: (ids: string[]) => Promise<XmlElement[]>,
  expected: number | undefined,
  options: FolderJobOptions,
): Promise<number> {
  let done = 0;
  options.onProgress?.(0, expected);
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    if (options.signal?.aborted) throw new AbortedError(done);
    const body =
      '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>' +
      `<m:IndexedPageItemView MaxEntriesReturned="${CHUNK}" Offset="0" BasePoint="Beginning"/>` +
      (unreadOnly ? '<m:Restriction>' + UNREAD + '</m:Restriction>' : '') +
      '<m:ParentFolderIds>' + ownFolder(ctx, folder.remoteId) + '</m:ParentFolderIds></m:FindItem>';
    const [found] = await ctx.service.callOk('FindItem', body);
    const ids = foundItemIds(found);
    if (ids.length === 0) break;
    const messages = await step(ids);
    const succeeded = messages.filter((message) => !isError(message)).length;
    if (succeeded === 0) {
      const failed = messages.find(isError);
      throw failed ? ewsResponseError(failed) : new EwsError('ErrorNoProgress', 'folderJob');
    }
    done += succeeded;
    options.onProgress?.(done, Math.max(expected ?? 0, done));
  }
  return done;
}

export function markRead(ctx: EwsMailContext, folder: MailFolder, options: FolderJobOptions): Promise<number> {
  return folderJob(ctx, folder, true, (ids) => updateItems(ctx, ids.map((id) => ({ id, updates: readUpdate(true) }))), folder.unreadCount || undefined, options);
}

export function moveAll(ctx: EwsMailContext, folder: MailFolder, target: MailFolder, options: FolderJobOptions): Promise<number> {
  return folderJob(ctx, folder, false, (ids) => moveItems(ctx, ids, target.remoteId), folder.totalCount || undefined, options);
}

export async function emptyWholeFolder(ctx: EwsMailContext, folder: MailFolder, options: FolderJobOptions): Promise<number> {
  if (options.signal?.aborted) throw new AbortedError(0);
  const total = folder.totalCount;
  options.onProgress?.(0, total);
  try {
    await ctx.service.callOk(
      'EmptyFolder',
      '<m:EmptyFolder DeleteType="HardDelete" DeleteSubFolders="false"><m:FolderIds>' + ownFolder(ctx, folder.remoteId) + '</m:FolderIds></m:EmptyFolder>',
    );
  } catch (err) {
    if (isEwsSchemaProblem(err)) throw new UnsupportedError('emptyFolder');
    throw err;
  }
  options.onProgress?.(total, total);
  return total;
}

