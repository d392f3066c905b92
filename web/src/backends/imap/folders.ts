/**
 * The folders of an IMAP mailbox: the listing (routes folders and, with the
 * fingerprints the engine uses to skip unchanged folders, imapstatus), the
 * shared folders merged in, the path of a role's folder, and creating,
 * deleting, moving and renaming. The first status listing may be the one
 * the sign-in started next to its account check (`firstListing.ts`); a
 * mailbox whose other side has no imapstatus is listed without states from
 * then on.
 */
import { scopedId } from '../../core/errors.ts';
import type { FolderState, FolderStates } from '../../store/connector.ts';
import type { FolderRole, MailFolder } from '../../store/types.ts';
import { isUnknownRoute, type ImapContext } from './context.ts';
import { takeFirstListing } from './firstListing.ts';
import { folderFingerprint } from './ids.ts';
import { mergeSharedFolders, sharingOrNone, type SharingContext } from './sharing.ts';
import type { MailCredentials } from './transports.ts';
import type { WireFolder } from './wire.ts';

const ROLE_RANK: readonly FolderRole[] = ['inbox', 'sent', 'drafts', 'archive', 'trash', 'junk', 'other'];
const KNOWN_ROLES = new Set<string>(ROLE_RANK);

/** The connector's listing state. */
export interface FolderContext extends SharingContext {
  /** Set once the other side answered imapstatus as unknown; never reset. */
  statusUnsupported: boolean;
  /** Set by the first status listing, which alone may take the sign-in's early one. */
  listedOnce: boolean;
}

/** The store's folders of a listing, in role order, then by name in German collation. */
export function mapFolders(accountId: string, wire: WireFolder[]): MailFolder[] {
  const folders = wire.map((f): MailFolder => {
    const folder: MailFolder = {
      id: scopedId(accountId, f.path),
      accountId,
      remoteId: f.path,
      name: f.name,
      role: (KNOWN_ROLES.has(f.role) ? f.role : 'other') as FolderRole,
      unreadCount: typeof f.unread === 'number' ? f.unread : 0,
      totalCount: typeof f.total === 'number' ? f.total : 0,
    };
    if (f.parent) folder.parentId = scopedId(accountId, f.parent);
    return folder;
  });
  const collator = new Intl.Collator('de');
  return folders.sort(
    (a, b) => ROLE_RANK.indexOf(a.role) - ROLE_RANK.indexOf(b.role) || collator.compare(a.name, b.name),
  );
}

/**
 * One of the sign-in's early answers for this login; undefined when there
 * is none or it failed (the caller then asks again, with the connector's
 * own error handling).
 */
export async function earlyAnswer(
  ctx: ImapContext,
  take: (credentials: MailCredentials, now: number) => Promise<unknown> | undefined,
): Promise<unknown> {
  const early = take(await ctx.getCredentials(), ctx.now());
  try {
    return await early;
  } catch {
    return undefined;
  }
}

/** The listing the sign-in started next to its check, on the first call only; undefined without one. */
async function earlyListing(ctx: FolderContext): Promise<{ folders?: WireFolder[] } | undefined> {
  if (ctx.listedOnce) return undefined;
  ctx.listedOnce = true;
  return (await earlyAnswer(ctx, takeFirstListing)) as { folders?: WireFolder[] } | undefined;
}

export async function listFolders(ctx: SharingContext): Promise<MailFolder[]> {
  const wire = await ctx.request<WireFolder[]>('folders', {});
  const folders = mergeSharedFolders(ctx.account.id, mapFolders(ctx.account.id, Array.isArray(wire) ? wire : []), await sharingOrNone(ctx));
  ctx.folders = folders;
  return folders;
}

export async function folderStates(ctx: FolderContext): Promise<FolderStates | undefined> {
  if (ctx.statusUnsupported) return undefined;
  let answer: { folders?: WireFolder[] };
  try {
    answer = (await earlyListing(ctx)) ?? (await ctx.request('imapstatus', {}));
  } catch (err) {
    if (!isUnknownRoute(err)) throw err;
    ctx.statusUnsupported = true;
    return undefined;
  }
  if (!answer || !Array.isArray(answer.folders)) {
    ctx.statusUnsupported = true;
    return undefined;
  }
  const sharing = await sharingOrNone(ctx);
  const folders = mergeSharedFolders(ctx.account.id, mapFolders(ctx.account.id, answer.folders), sharing);
  ctx.folders = folders;
  const states: Record<string, FolderState> = {};
  for (const f of answer.folders) {
    if (typeof f.uidnext === 'number' || typeof f.uidvalidity === 'number') {
      states[scopedId(ctx.account.id, f.path)] = folderFingerprint(f);
    }
  }
  for (const s of sharing?.folders ?? []) {
    if (s.uidnext !== undefined || s.uidvalidity !== undefined) {
      states[scopedId(ctx.account.id, s.path)] = { fingerprint: folderFingerprint({ ...s, modseq: undefined }).fingerprint, exact: false };
    }
  }
  return { folders, states };
}

/** The path of the role's folder, listing the folders first when none are known; null without one. */
export async function folderPath(ctx: ImapContext, role: FolderRole): Promise<string | null> {
  if (ctx.folders.length === 0) {
    const wire = await ctx.request<WireFolder[]>('folders', {});
    ctx.folders = mapFolders(ctx.account.id, Array.isArray(wire) ? wire : []);
  }
  return ctx.folders.find((f) => f.role === role)?.remoteId ?? null;
}

export async function createFolder(ctx: ImapContext, name: string, parent?: MailFolder): Promise<MailFolder> {
  const body: Record<string, unknown> = { name };
  if (parent) body.parent = parent.remoteId;
  const answer = await ctx.request<WireFolder>('createfolder', body);
  const folder: MailFolder = {
    id: scopedId(ctx.account.id, answer.path),
    accountId: ctx.account.id,
    remoteId: answer.path,
    name: answer.name,
    role: 'other',
    unreadCount: 0,
    totalCount: 0,
  };
  if (parent) folder.parentId = parent.id;
  ctx.folders = [...ctx.folders, folder];
  return folder;
}

export async function deleteFolder(ctx: ImapContext, folder: MailFolder): Promise<void> {
  await ctx.request('deletefolder', { path: folder.remoteId });
  const path = folder.remoteId;
  ctx.folders = ctx.folders.filter(
    (f) => f.remoteId !== path && !f.remoteId.startsWith(path + '/') && !f.remoteId.startsWith(path + '.'),
  );
}

export async function moveFolder(ctx: ImapContext, folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
  const body: Record<string, unknown> = { path: folder.remoteId };
  if (parent) body.parent = parent.remoteId;
  const answer = await ctx.request<WireFolder>('movefolder', body);
  const moved: MailFolder = { ...folder, id: scopedId(ctx.account.id, answer.path), remoteId: answer.path };
  if (parent) moved.parentId = parent.id;
  else delete moved.parentId;
  ctx.folders = ctx.folders.map((f) => (f.id === folder.id ? moved : f));
  return moved;
}

export async function renameFolder(ctx: ImapContext, folder: MailFolder, name: string): Promise<MailFolder> {
  const answer = await ctx.request<WireFolder>('renamefolder', { path: folder.remoteId, name });
  const renamed: MailFolder = { ...folder, id: scopedId(ctx.account.id, answer.path), remoteId: answer.path, name: answer.name };
  ctx.folders = ctx.folders.map((f) => (f.id === folder.id ? renamed : f));
  return renamed;
}
