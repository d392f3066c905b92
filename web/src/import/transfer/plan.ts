/**
 * The records of a mailbox transfer and everything decided before a message
 * moves: which source folders are taken and in what order, which target
 * folder each one fills (special folders found by role or by their usual
 * names in several languages, the rest rebuilt by name below them), how
 * folder names are cleaned for the target's hierarchy separator, and the
 * keys that tell a duplicate (the normalised Message-ID) and the IMAP
 * keywords a category becomes.
 *
 * Pure apart from `resolveTargetFolder`, which creates missing folders
 * through the target it is given; the run itself is `run.ts`. A job is a
 * plain JSON record, so its owner can store it after every step and hand
 * it back after a restart.
 */
import { markText } from '../../core/errors.ts';

export type TransferPhase = 'planned' | 'running' | 'waiting' | 'paused' | 'failed' | 'done';
export type TransferRole = 'inbox' | 'sent' | 'drafts' | 'archive' | 'other' | 'junk' | 'trash';
export type FolderStatus = 'pending' | 'running' | 'done' | 'error' | 'skipped';

export interface TransferError {
  /** The item's id; "" for an error of the whole folder. */
  id: string;
  reason: string;
}

export interface TransferFolder {
  sourceId: string;
  sourcePath: string[];
  role: TransferRole;
  targetRole?: TransferRole;
  targetPath: string[];
  status: FolderStatus;
  skipReason?: string;
  total?: number;
  sizeBytes?: number;
  copied: number;
  duplicates: number;
  skipped: number;
  failed: number;
  bytes: number;
  errors: TransferError[];
  cursor?: string;
  pageDone?: number;
  /** Items the source listed in the pages handled so far (with cursor and pageDone). */
  listed?: number;
  /**
   * Ids of copied items that carry no Message-ID: the target cannot tell them
   * apart, so the job remembers them and a later run never appends them twice.
   */
  copiedWithoutId?: string[];
  withMessageId?: number;
  verified?: number;
}

export interface TransferJob {
  version: 1;
  id: string;
  createdAt: string;
  updatedAt: string;
  sourceLabel: string;
  targetLabel: string;
  dryRun: boolean;
  phase: TransferPhase;
  note?: string;
  startedAt?: string;
  finishedAt?: string;
  folders: TransferFolder[];
}

export interface SourceFolder {
  id: string;
  path: string[];
  role: TransferRole;
  total?: number;
  sizeBytes?: number;
}

export interface TransferItem {
  id: string;
  messageId?: string;
  isRead: boolean;
  isFlagged: boolean;
  isAnswered?: boolean;
  isDraft?: boolean;
  receivedAt: string;
  categories?: string[];
  sizeBytes?: number;
  nonMail?: 'calendar' | 'contact' | 'task' | 'note';
}

export interface TransferSource {
  label: string;
  listFolders(): Promise<SourceFolder[]>;
  listItems(folder: SourceFolder, cursor?: string): Promise<{ items: TransferItem[]; cursor?: string }>;
  getRaw(folder: SourceFolder, item: TransferItem): Promise<Uint8Array>;
}

export interface TargetFolder {
  path: string;
  name: string;
  role: string;
  parentPath?: string;
}

export interface AppendFlags {
  seen: boolean;
  flagged: boolean;
  answered?: boolean;
  draft?: boolean;
  keywords?: string[];
  date: string;
}

export interface TransferTarget {
  label: string;
  maxMessageBytes: number;
  listFolders(): Promise<TargetFolder[]>;
  createFolder(name: string, parent?: TargetFolder): Promise<TargetFolder>;
  messageIds(folder: TargetFolder): Promise<Set<string>>;
  append(folder: TargetFolder, bytes: Uint8Array, flags: AppendFlags): Promise<void>;
  quota?(): Promise<{ usedBytes: number; limitBytes: number } | undefined>;
}

export const TEXT_NOT_CHOSEN = markText('Nicht ausgewählt');
export const TEXT_NO_TRASH = markText('Papierkorb nicht gewählt');
export const TEXT_NO_JUNK = markText('Junk/Spam nicht gewählt');
export const TEXT_NO_DRAFTS = markText('Entwürfe nicht gewählt');
export const TEXT_NO_NAME = markText('(ohne Namen)');

const ROLE_ORDER: readonly TransferRole[] = ['inbox', 'sent', 'drafts', 'archive', 'other', 'junk', 'trash'];

/** The name a missing special folder is created with, and the names it is known by (lower case). */
export const ROLE_FOLDERS: Readonly<Record<'sent' | 'drafts' | 'trash' | 'junk' | 'archive', { create: string; names: readonly string[] }>> = {
  sent: {
    create: 'Sent',
    names: ['sent', 'sent items', 'sent messages', 'gesendet', 'gesendete elemente', 'gesendete objekte', 'gesendete nachrichten', 'envoyés', 'envoyes'],
  },
  drafts: { create: 'Drafts', names: ['drafts', 'draft', 'entwürfe', 'entwurf', 'brouillons'] },
  trash: {
    create: 'Trash',
    names: ['trash', 'deleted', 'deleted items', 'deleted messages', 'papierkorb', 'gelöschte elemente', 'gelöschte objekte', 'corbeille', 'bin'],
  },
  junk: { create: 'Junk', names: ['junk', 'spam', 'junk e-mail', 'junk-e-mail', 'spamverdacht', 'unerwünscht', 'bulk mail'] },
  archive: { create: 'Archive', names: ['archive', 'archiv', 'archives', 'all mail', 'alle nachrichten'] },
};

export interface PlanOptions {
  only?: readonly string[];
  includeTrash?: boolean;
  includeJunk?: boolean;
  includeDrafts?: boolean;
}

/** A folder name as the target can take it: no control characters, no hierarchy separators. */
export function cleanFolderName(name: string, separator = '/'): string {
  let text = String(name ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/[\\/]/g, '-');
  if (separator && separator !== '/') text = text.split(separator).join('-');
  text = text.replace(/\s+/g, ' ').trim();
  return text === '' ? TEXT_NO_NAME : text;
}

/** The target's hierarchy separator, read off the first folder below another; "/" when none is. */
export function targetSeparator(folders: readonly TargetFolder[]): string {
  for (const folder of folders) {
    const parent = folder.parentPath;
    if (parent && folder.path.length > parent.length && folder.path.startsWith(parent)) return folder.path[parent.length]!;
  }
  return '/';
}

export function planTransferFolders(sourceFolders: readonly SourceFolder[], options: PlanOptions = {}): TransferFolder[] {
  const collator = new Intl.Collator('de');
  const rank = (role: TransferRole) => {
    const at = ROLE_ORDER.indexOf(role);
    return at < 0 ? ROLE_ORDER.indexOf('other') : at;
  };
  const sorted = [...sourceFolders].sort((a, b) => rank(a.role) - rank(b.role) || collator.compare(a.path.join('/'), b.path.join('/')));
  const topRole = (path: readonly string[]): TransferRole | undefined =>
    sourceFolders.find((f) => f.path.length === 1 && f.path[0] === path[0])?.role;
  const only = options.only ? new Set(options.only) : undefined;
  return sorted.map((source) => {
    const folder: TransferFolder = {
      sourceId: source.id,
      sourcePath: [...source.path],
      role: source.role,
      targetPath: [],
      status: 'pending',
      copied: 0,
      duplicates: 0,
      skipped: 0,
      failed: 0,
      bytes: 0,
      errors: [],
    };
    if (source.total !== undefined) folder.total = source.total;
    if (source.sizeBytes !== undefined) folder.sizeBytes = source.sizeBytes;
    const top = topRole(source.path);
    const within = (role: TransferRole) => source.role === role || top === role;
    let reason: string | undefined;
    if (only && !only.has(source.id)) reason = TEXT_NOT_CHOSEN;
    else if (within('trash') && !options.includeTrash) reason = TEXT_NO_TRASH;
    else if (within('junk') && !options.includeJunk) reason = TEXT_NO_JUNK;
    else if (source.role === 'drafts' && options.includeDrafts === false) reason = TEXT_NO_DRAFTS;
    if (reason) {
      folder.status = 'skipped';
      folder.skipReason = reason;
    }
    if (source.role !== 'other') {
      folder.targetRole = source.role;
    } else if (source.path.length > 1 && top && top !== 'other') {
      folder.targetRole = top;
      folder.targetPath = source.path.slice(1).map((name) => cleanFolderName(name));
    } else {
      folder.targetPath = source.path.map((name) => cleanFolderName(name));
    }
    return folder;
  });
}

export function createTransferJob(input: {
  id: string;
  sourceLabel: string;
  targetLabel: string;
  dryRun?: boolean;
  folders: TransferFolder[];
  now?: number;
}): TransferJob {
  const at = new Date(input.now ?? Date.now()).toISOString();
  return {
    version: 1,
    id: input.id,
    createdAt: at,
    updatedAt: at,
    sourceLabel: input.sourceLabel,
    targetLabel: input.targetLabel,
    dryRun: input.dryRun === true,
    phase: 'planned',
    folders: input.folders.map((f) => ({ ...f, sourcePath: [...f.sourcePath], targetPath: [...f.targetPath], errors: [...f.errors] })),
  };
}

/**
 * The job for a new run. The ids of copied items without Message-ID stay:
 * they are what keeps a second real run from appending those items again.
 */
export function resetTransferJob(job: TransferJob, dryRun: boolean): TransferJob {
  const { startedAt: _s, finishedAt: _f, note: _n, ...rest } = job;
  return {
    ...rest,
    phase: 'planned',
    dryRun,
    folders: job.folders.map((folder) => {
      const { cursor: _c, pageDone: _p, verified: _v, withMessageId: _w, listed: _l, ...kept } = folder;
      return {
        ...kept,
        status: folder.status === 'skipped' ? 'skipped' : 'pending',
        copied: 0,
        duplicates: 0,
        skipped: 0,
        failed: 0,
        bytes: 0,
        errors: [],
      };
    }),
  };
}

/** The target folder that serves a special role; none for "other". */
export function findRoleFolder(targetFolders: readonly TargetFolder[], role: string): TargetFolder | undefined {
  if (role === 'other') return undefined;
  const byRole = targetFolders.find((f) => f.role === role);
  if (byRole) return byRole;
  if (role === 'inbox') return targetFolders.find((f) => f.path.toUpperCase() === 'INBOX');
  const names = ROLE_FOLDERS[role as keyof typeof ROLE_FOLDERS]?.names;
  if (!names) return undefined;
  return targetFolders.find((f) => {
    const topLevel = !f.parentPath || f.parentPath.toUpperCase() === 'INBOX';
    const last = f.path.toUpperCase() === 'INBOX' ? 'inbox' : f.name.toLowerCase();
    return topLevel && names.includes(last);
  });
}

export interface ResolvedFolder {
  folder?: TargetFolder;
  created: number;
  missing: number;
}

/**
 * The target folder a transfer folder fills, created where missing when
 * `create` is set (the list grows by each created folder). An inbox is never
 * created: a target without one answers it as missing.
 */
export async function resolveTargetFolder(
  folder: Pick<TransferFolder, 'targetRole' | 'targetPath'>,
  targetFolders: TargetFolder[],
  target: Pick<TransferTarget, 'createFolder'>,
  create: boolean,
): Promise<ResolvedFolder> {
  const separator = targetSeparator(targetFolders);
  let created = 0;
  let current: TargetFolder | undefined;
  const role = folder.targetRole;
  if (role && role !== 'other') {
    current = findRoleFolder(targetFolders, role);
    if (!current) {
      if (!create || role === 'inbox') return { created: 0, missing: 1 + folder.targetPath.length };
      const made = await target.createFolder(ROLE_FOLDERS[role as keyof typeof ROLE_FOLDERS].create);
      current = { ...made, role };
      targetFolders.push(current);
      created++;
    }
  }
  for (let i = 0; i < folder.targetPath.length; i++) {
    const name = cleanFolderName(folder.targetPath[i]!, separator);
    const lower = name.toLowerCase();
    const parentPath = current?.path;
    const found = targetFolders.find((f) => {
      if ((f.parentPath || undefined) !== parentPath) return false;
      const last = separator ? f.path.split(separator).pop() ?? f.path : f.path;
      return f.name.toLowerCase() === lower || last.toLowerCase() === lower;
    });
    if (found) {
      current = found;
      continue;
    }
    if (!create) return { created, missing: folder.targetPath.length - i };
    current = await target.createFolder(name, current);
    targetFolders.push(current);
    created++;
  }
  return current ? { folder: current, created, missing: 0 } : { created, missing: 0 };
}

/** The duplicate key of a Message-ID: "<" + the trimmed, lower-cased id + ">"; none for an empty one. */
export function normalizeMessageId(text: string | undefined | null): string | undefined {
  let key = String(text ?? '').trim();
  if (key.startsWith('<')) key = key.slice(1);
  if (key.endsWith('>')) key = key.slice(0, -1);
  key = key.trim().toLowerCase();
  return key === '' ? undefined : '<' + key + '>';
}

const UMLAUTS: Record<string, string> = { ä: 'ae', ö: 'oe', ü: 'ue', Ä: 'Ae', Ö: 'Oe', Ü: 'Ue', ß: 'ss' };

/**
 * Categories as IMAP keywords: ASCII atoms of at most 64 characters. A
 * category that begins with "$" or "\" would name a system flag or one of
 * the server's own keywords, so it is dropped rather than renamed.
 */
export function toImapKeywords(categories: readonly string[] | undefined): string[] {
  const out: string[] = [];
  for (const category of categories ?? []) {
    const text = String(category ?? '');
    if (/^\s*[$\\]/.test(text)) continue;
    const keyword = text
      .replace(/[äöüÄÖÜß]/g, (c) => UMLAUTS[c]!)
      .normalize('NFKD')
      .replace(/\p{M}/gu, '')
      .replace(/[^A-Za-z0-9_.\-+&]/g, '_')
      .replace(/_+/g, '_')
      .replace(/^[_.]+|[_.]+$/g, '')
      .slice(0, 64);
    if (keyword === '' || keyword.startsWith('\\') || keyword.startsWith('$') || out.includes(keyword)) continue;
    out.push(keyword);
  }
  return out;
}
