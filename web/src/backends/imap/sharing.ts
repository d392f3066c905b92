/**
 * Folder sharing of an IMAP mailbox: the sharing answer (the server's ACL
 * and NAMESPACE support, the user's rights and the folders other users
 * share, read by the gateway), kept for a while so that every listing does
 * not ask again; the shared folders merged into the own listing with their
 * owner; and the rights of one folder, read and set (RFC 4314, labelled
 * with the levels of `acl.ts`). A server or gateway without the sharing
 * route switches the feature off for the session.
 */
import { scopedId } from '../../core/errors.ts';
import type { FolderRole, MailFolder } from '../../store/types.ts';
import { aclLevel, type AclLevel } from './acl.ts';
import { isUnknownRoute, type ImapContext } from './context.ts';

export const SHARING_TTL = 5 * 60_000;
export const SHARING_EMPTY_TTL = 6 * 60 * 60_000;

export interface SharingInfo {
  acl: boolean;
  namespace: boolean;
  rights: string;
  capabilities: string[];
  namespaces: Record<'personal' | 'other' | 'shared', { prefix: string; delimiter: string }[]>;
  folders: {
    path: string;
    name: string;
    kind: 'other' | 'shared';
    owner: string;
    rights?: string;
    unread: number;
    total: number;
    uidnext?: number;
    uidvalidity?: number;
    parent?: string;
  }[];
  truncated?: boolean;
}

/** The folder's rights as the sharing dialog shows them. */
export interface ImapFolderAcl {
  myRights: string;
  entries: { identifier: string; rights: string; level: AclLevel }[] | null;
}

/** The connector's sharing state. */
export interface SharingContext extends ImapContext {
  sharingUnsupported: boolean;
  sharingCache: { at: number; data: SharingInfo | null } | null;
}

export async function sharingInfo(ctx: SharingContext, force: boolean): Promise<SharingInfo | null> {
  if (ctx.sharingUnsupported) return null;
  const cache = ctx.sharingCache;
  if (cache && !force) {
    const ttl = cache.data && cache.data.folders.length > 0 ? SHARING_TTL : SHARING_EMPTY_TTL;
    if (ctx.now() - cache.at < ttl) return cache.data;
  }
  const started = ctx.now();
  try {
    const answer = await ctx.request<SharingInfo>('sharing', {});
    const valid = answer && Array.isArray(answer.folders) && answer.namespaces !== undefined && answer.namespaces !== null;
    ctx.sharingCache = { at: started, data: valid ? answer : null };
    return ctx.sharingCache.data;
  } catch (err) {
    if (isUnknownRoute(err)) {
      ctx.sharingUnsupported = true;
      return null;
    }
    if (ctx.sharingCache) return ctx.sharingCache.data;
    throw err;
  }
}

/** The sharing answer for a listing; a failure only leaves the shared folders out. */
export async function sharingOrNone(ctx: SharingContext): Promise<SharingInfo | null> {
  try {
    return await sharingInfo(ctx, false);
  } catch {
    return null;
  }
}

/** The own folders marked with the namespace they live in, then the other users' shared folders. */
export function mergeSharedFolders(accountId: string, folders: MailFolder[], sharing: SharingInfo | null): MailFolder[] {
  if (!sharing) return folders;
  const sharedPaths = new Set(sharing.folders.map((f) => f.path));
  const own = folders
    .filter((f) => !sharedPaths.has(f.remoteId))
    .map((f) => {
      for (const kind of ['other', 'shared'] as const) {
        for (const ns of sharing.namespaces[kind] ?? []) {
          if (!ns.prefix || !f.remoteId.startsWith(ns.prefix)) continue;
          let owner: string;
          if (kind === 'shared') {
            owner = ns.prefix.split(ns.delimiter || '\u0000').join('').trim() || 'Öffentliche Ordner';
          } else {
            const rest = f.remoteId.slice(ns.prefix.length);
            owner = (ns.delimiter ? rest.split(ns.delimiter)[0] : '') || rest;
          }
          return { ...f, role: 'other' as FolderRole, shared: { kind, owner } };
        }
      }
      return f;
    });
  const extra = sharing.folders.map((s): MailFolder => {
    const folder: MailFolder = {
      id: scopedId(accountId, s.path),
      accountId,
      remoteId: s.path,
      name: s.name,
      role: 'other',
      unreadCount: s.unread,
      totalCount: s.total,
      shared: { kind: s.kind, owner: s.owner, ...(s.rights !== undefined ? { rights: s.rights } : {}) },
    };
    if (s.parent) folder.parentId = scopedId(accountId, s.parent);
    return folder;
  });
  return [...own, ...extra];
}

export async function getFolderAcl(ctx: ImapContext, folder: MailFolder): Promise<ImapFolderAcl> {
  const answer = await ctx.request<{ myRights?: unknown; entries?: unknown }>('getacl', { path: folder.remoteId });
  const entries = Array.isArray(answer?.entries)
    ? (answer.entries as { identifier?: unknown; rights?: unknown }[]).map((entry) => {
        const rights = typeof entry?.rights === 'string' ? entry.rights : '';
        return { identifier: String(entry?.identifier ?? ''), rights, level: aclLevel(rights) };
      })
    : null;
  return { myRights: typeof answer?.myRights === 'string' ? answer.myRights : '', entries };
}

export async function setFolderAcl(ctx: ImapContext, folder: MailFolder, identifier: string, rights: string): Promise<void> {
  await ctx.request('setacl', { path: folder.remoteId, identifier: identifier.trim(), rights });
}
