/**
 * The mail folders of a Graph mailbox: the well-known folders give the
 * roles, then every page of the folder listing and of each folder's child
 * folders gives the tree (a folder beyond the first page must not count as
 * deleted); the service's hidden folders (outbox, conversation history,
 * sync issues, scheduled, search folders) and home-page folders are left
 * out. Also creating, deleting, renaming and moving a folder, its counts
 * for the folder jobs and its size.
 */
import { TransientError } from '../../core/errors.ts';
import type { MailFolder } from '../../store/types.ts';
import { PROP, expandProperties, mapGraphFolder, propertyValue, type GraphFolder, type GraphProperty } from './mapping.ts';
import { enc, graphGet, providerError, type GraphContext } from './request.ts';

const WELL_KNOWN = ['inbox', 'sentitems', 'drafts', 'archive', 'deleteditems', 'junkemail'];
const HIDDEN = ['outbox', 'conversationhistory', 'syncissues', 'scheduled', 'searchfolders'];

/** The connector's folder state. */
export interface GraphFolderContext extends GraphContext {
  /** The ids of the hidden folders, read by the first listing. */
  hiddenIds: Set<string> | undefined;
}

export async function listFolders(ctx: GraphFolderContext): Promise<MailFolder[]> {
  const result: MailFolder[] = [];
  const seen = new Set<string>();
  for (const name of WELL_KNOWN) {
    try {
      const folder = await graphGet<GraphFolder>(ctx, 'mailFolders/' + name);
      if (!folder?.id || seen.has(folder.id)) continue;
      seen.add(folder.id);
      result.push(mapGraphFolder(ctx.account.id, { ...folder, wellKnownName: name }));
    } catch (err) {
      if (err instanceof TransientError) throw err;
    }
  }
  if (!ctx.hiddenIds) {
    const hidden = new Set<string>();
    for (const name of HIDDEN) {
      try {
        const folder = await graphGet<GraphFolder>(ctx, 'mailFolders/' + name + '?$select=id');
        if (folder?.id) hidden.add(folder.id);
      } catch (err) {
        if (err instanceof TransientError) throw err;
      }
    }
    ctx.hiddenIds = hidden;
  }
  const hidden = ctx.hiddenIds;
  const visible = (f: GraphFolder): boolean => !hidden.has(f.id) && f.folderClass !== 'IPF.Note.OutlookHomepage';
  // Every page of each listing: folders beyond the first page must not count as deleted.
  const listed = (await ctx.all<GraphFolder>('mailFolders?$top=100')).filter(visible);
  for (let i = 0; i < listed.length; i++) {
    const folder = listed[i]!;
    if (!folder.childFolderCount) continue;
    listed.push(...(await ctx.all<GraphFolder>('mailFolders/' + enc(folder.id) + '/childFolders?$top=100')).filter(visible));
  }
  for (const folder of listed) {
    if (seen.has(folder.id)) continue;
    seen.add(folder.id);
    result.push(mapGraphFolder(ctx.account.id, folder, 'other'));
  }
  const ids = new Set(result.map((f) => f.id));
  for (const folder of result) if (folder.parentId && !ids.has(folder.parentId)) delete folder.parentId;
  return result;
}

export async function createFolder(ctx: GraphContext, name: string, parent?: MailFolder): Promise<MailFolder> {
  const path = parent ? 'mailFolders/' + enc(parent.remoteId) + '/childFolders' : 'mailFolders';
  const created = await ctx.request<GraphFolder>('POST', path, { displayName: name });
  if (!created?.id) throw providerError(200, 'folder without id');
  const folder = mapGraphFolder(ctx.account.id, created, 'other');
  if (parent) folder.parentId = parent.id;
  else delete folder.parentId;
  return folder;
}

export async function deleteFolder(ctx: GraphContext, folder: MailFolder): Promise<void> {
  await ctx.request('DELETE', 'mailFolders/' + enc(folder.remoteId));
}

export async function renameFolder(ctx: GraphContext, folder: MailFolder, name: string): Promise<MailFolder> {
  await ctx.request('PATCH', 'mailFolders/' + enc(folder.remoteId), { displayName: name });
  return { ...folder, name };
}

export async function moveFolder(ctx: GraphContext, folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
  await ctx.request('POST', 'mailFolders/' + enc(folder.remoteId) + '/move', { destinationId: parent?.remoteId ?? 'msgfolderroot' });
  const { parentId: _old, ...rest } = folder;
  return parent ? { ...rest, parentId: parent.id } : rest;
}

/** The folder's counts for a folder job; undefined when Graph refuses them. */
export async function folderCounts(ctx: GraphContext, folder: MailFolder): Promise<{ total: number; unread: number } | undefined> {
  try {
    const answer = await graphGet<GraphFolder>(ctx, 'mailFolders/' + enc(folder.remoteId) + '?$select=totalItemCount,unreadItemCount');
    return { total: answer?.totalItemCount ?? 0, unread: answer?.unreadItemCount ?? 0 };
  } catch (err) {
    if (err instanceof TransientError) throw err;
    return undefined;
  }
}

export async function folderSize(ctx: GraphContext, folder: MailFolder): Promise<number | undefined> {
  const answer = await graphGet<GraphFolder & { singleValueExtendedProperties?: GraphProperty[] }>(
    ctx,
    'mailFolders/' + enc(folder.remoteId) + '?$select=id&' + expandProperties([PROP.folderSize]),
  );
  const size = Number(propertyValue(answer?.singleValueExtendedProperties, PROP.folderSize));
  return Number.isFinite(size) && size >= 0 ? size : undefined;
}
