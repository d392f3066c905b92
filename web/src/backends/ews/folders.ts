/**
 * The mail folders of an Exchange mailbox: the distinguished folders give
 * the roles, one deep FindFolder (pages of 500, at most 20) gives the tree;
 * only mail folders are kept (no calendars, contacts, tasks, search folders,
 * nor the hidden note classes of home pages, social connectors and
 * conversation settings). A top-level folder with an archive name counts as
 * the archive, since Exchange has no distinguished archive folder. The
 * folder's last commit time (0x670A) with its counts is the fingerprint
 * that lets the engine skip unchanged folders.
 */
import { scopedId } from '../../core/errors.ts';
import type { FolderState } from '../../store/connector.ts';
import { FOLDER_ROLES, type FolderRole, type MailFolder } from '../../store/types.ts';
import { EwsError, ewsResponseError, extendedTagRef, extendedValue, fieldRef, readId } from './service.ts';
import { isError, ownFolder, PROP_COMMIT_TIME, type EwsMailContext } from './items.ts';
import { xmlChild, xmlEscape, type XmlElement } from './xml.ts';

const ROLE_FOLDERS: [string, FolderRole][] = [
  ['inbox', 'inbox'],
  ['sentitems', 'sent'],
  ['drafts', 'drafts'],
  ['deleteditems', 'trash'],
  ['junkemail', 'junk'],
];
const ARCHIVE_NAMES = new Set(['archiv', 'archive', 'archives', 'archivio', 'archivo', 'arquivo', 'archief']);
const HIDDEN_CLASSES = ['ipf.note.outlookhomepage', 'ipf.note.socialconnector', 'ipf.note.microsoft.conversation'];
const PAGE = 500;
const MAX_PAGES = 20;

export interface FolderListing {
  folders: MailFolder[];
  states: Record<string, FolderState>;
  rootId: string;
}

function isMailClass(folderClass: string): boolean {
  const lower = folderClass.toLowerCase();
  if (lower !== '' && lower !== 'ipf.note' && !lower.startsWith('ipf.note.')) return false;
  return !HIDDEN_CLASSES.some((hidden) => lower.startsWith(hidden));
}

function count(text: string | undefined): number {
  const value = Number(text);
  return text !== undefined && text.trim() !== '' && Number.isFinite(value) ? value : 0;
}

/** Role order, then names in German collation. */
export function sortFolders(folders: MailFolder[]): MailFolder[] {
  const collator = new Intl.Collator('de');
  return folders.sort(
    (a, b) => FOLDER_ROLES.indexOf(a.role) - FOLDER_ROLES.indexOf(b.role) || collator.compare(a.name, b.name),
  );
}

async function distinguishedIds(ctx: EwsMailContext): Promise<{ rootId: string; roles: Map<string, FolderRole> }> {
  const names = ['msgfolderroot', ...ROLE_FOLDERS.map(([name]) => name)];
  const body =
    '<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape><m:FolderIds>' +
    names.map((name) => ownFolder(ctx, '@' + name)).join('') +
    '</m:FolderIds></m:GetFolder>';
  const { messages } = await ctx.service.call('GetFolder', body);
  const idOf = (message: XmlElement | undefined) => readId(xmlChild(message, 'Folders')?.children[0], 'FolderId')?.id;
  const top = messages[0];
  if (!top) throw new EwsError('ErrorEmptyResponse', 'GetFolder');
  if (isError(top)) throw ewsResponseError(top);
  const rootId = idOf(top) ?? '';
  const roles = new Map<string, FolderRole>();
  ROLE_FOLDERS.forEach(([, role], index) => {
    const message = messages[index + 1];
    if (!message || isError(message)) return;
    const id = idOf(message);
    if (id) roles.set(id, role);
  });
  return { rootId, roles };
}

export async function listMailFolders(ctx: EwsMailContext): Promise<FolderListing> {
  const { rootId, roles } = await distinguishedIds(ctx);
  const raw: XmlElement[] = [];
  const shape =
    '<m:FolderShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
    ['folder:ParentFolderId', 'folder:FolderClass', 'folder:DisplayName', 'folder:TotalCount', 'folder:UnreadCount', 'folder:ChildFolderCount']
      .map(fieldRef)
      .join('') +
    extendedTagRef(PROP_COMMIT_TIME, 'SystemTime') +
    '</t:AdditionalProperties></m:FolderShape>';
  for (let page = 0; page < MAX_PAGES; page++) {
    const body =
      '<m:FindFolder Traversal="Deep">' +
      shape +
      `<m:IndexedPageFolderView MaxEntriesReturned="${PAGE}" Offset="${raw.length}" BasePoint="Beginning"/>` +
      '<m:ParentFolderIds>' +
      ownFolder(ctx, '@msgfolderroot') +
      '</m:ParentFolderIds></m:FindFolder>';
    const [message] = await ctx.service.callOk('FindFolder', body);
    const rootFolder = xmlChild(message, 'RootFolder');
    const found = xmlChild(rootFolder, 'Folders')?.children ?? [];
    raw.push(...found);
    if (found.length === 0 || rootFolder?.attrs.IncludesLastItemInRange !== 'false') break;
  }

  const kept = raw.filter((element) => element.name === 'Folder' && isMailClass(xmlChild(element, 'FolderClass')?.text ?? ''));
  const keptIds = new Set(kept.map((element) => readId(element, 'FolderId')?.id ?? ''));
  const accountId = ctx.account.id;
  const folders: MailFolder[] = [];
  const states: Record<string, FolderState> = {};
  for (const element of kept) {
    const remoteId = readId(element, 'FolderId')?.id;
    if (!remoteId) continue;
    const text = (name: string) => xmlChild(element, name)?.text;
    const name = text('DisplayName') ?? '';
    const parent = readId(element, 'ParentFolderId')?.id;
    const topLevel = !parent || parent === rootId;
    const role = roles.get(remoteId) ?? (topLevel && ARCHIVE_NAMES.has(name.trim().toLowerCase()) ? 'archive' : 'other');
    const folder: MailFolder = {
      id: scopedId(accountId, remoteId),
      accountId,
      remoteId,
      name,
      role,
      unreadCount: count(text('UnreadCount')),
      totalCount: count(text('TotalCount')),
    };
    if (!topLevel && parent && keptIds.has(parent)) folder.parentId = scopedId(accountId, parent);
    folders.push(folder);
    const commit = extendedValue(element, PROP_COMMIT_TIME);
    if (commit !== undefined) {
      states[folder.id] = { fingerprint: (text('TotalCount') ?? '') + '/' + (text('UnreadCount') ?? '') + '/' + commit, exact: false };
    }
  }
  return { folders: sortFolders(folders), states, rootId };
}

/** CreateFolder below the parent or the top; the new folder's id. */
export async function createMailFolder(ctx: EwsMailContext, name: string, parent: MailFolder | undefined): Promise<MailFolder> {
  const body =
    '<m:CreateFolder><m:ParentFolderId>' +
    ownFolder(ctx, parent ? parent.remoteId : '@msgfolderroot') +
    `</m:ParentFolderId><m:Folders><t:Folder><t:FolderClass>IPF.Note</t:FolderClass><t:DisplayName>${xmlEscape(name)}</t:DisplayName></t:Folder></m:Folders></m:CreateFolder>`;
  const [message] = await ctx.service.callOk('CreateFolder', body);
  const remoteId = readId(xmlChild(message, 'Folders')?.children[0], 'FolderId')?.id ?? '';
  const folder: MailFolder = {
    id: scopedId(ctx.account.id, remoteId),
    accountId: ctx.account.id,
    remoteId,
    name,
    role: 'other',
    unreadCount: 0,
    totalCount: 0,
  };
  if (parent) folder.parentId = parent.id;
  return folder;
}

export async function deleteMailFolder(ctx: EwsMailContext, folder: MailFolder): Promise<void> {
  await ctx.service.callOk(
    'DeleteFolder',
    '<m:DeleteFolder DeleteType="MoveToDeletedItems"><m:FolderIds>' + ownFolder(ctx, folder.remoteId) + '</m:FolderIds></m:DeleteFolder>',
  );
}

export async function renameMailFolder(ctx: EwsMailContext, folder: MailFolder, name: string): Promise<MailFolder> {
  const body =
    '<m:UpdateFolder><m:FolderChanges><t:FolderChange>' +
    ownFolder(ctx, folder.remoteId) +
    '<t:Updates><t:SetFolderField>' +
    fieldRef('folder:DisplayName') +
    `<t:Folder><t:DisplayName>${xmlEscape(name)}</t:DisplayName></t:Folder>` +
    '</t:SetFolderField></t:Updates></t:FolderChange></m:FolderChanges></m:UpdateFolder>';
  await ctx.service.callOk('UpdateFolder', body);
  return { ...folder, name };
}

export async function moveMailFolder(ctx: EwsMailContext, folder: MailFolder, parent: MailFolder | undefined): Promise<MailFolder> {
  const body =
    '<m:MoveFolder><m:ToFolderId>' +
    ownFolder(ctx, parent ? parent.remoteId : '@msgfolderroot') +
    '</m:ToFolderId><m:FolderIds>' +
    ownFolder(ctx, folder.remoteId) +
    '</m:FolderIds></m:MoveFolder>';
  const [message] = await ctx.service.callOk('MoveFolder', body);
  const newId = readId(xmlChild(message, 'Folders')?.children[0], 'FolderId')?.id;
  const moved: MailFolder = { ...folder };
  if (newId) Object.assign(moved, { remoteId: newId, id: scopedId(ctx.account.id, newId) });
  if (parent) moved.parentId = parent.id;
  else delete moved.parentId;
  return moved;
}
