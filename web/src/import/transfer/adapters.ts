/**
 * Any connected mailbox as the source of a transfer, and an IMAP mailbox as
 * its target, over the mail back-ends' own connectors: the source lists a
 * folder through one delta without a token (every message the back-end
 * delivers in one answer) and reads each message's raw bytes; the target
 * lists, creates and fills folders through the IMAP routes (folders,
 * createfolder, msgids, append, quota).
 */
import { NotFoundError, interpolate, markText, withText } from '../../core/errors.ts';
import type { MailConnector } from '../../store/connector.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import type { AppendFlags, SourceFolder, TargetFolder, TransferItem, TransferRole, TransferSource, TransferTarget } from './plan.ts';

export const DEFAULT_MAX_MESSAGE_BYTES = 20_971_520;
export const TEXT_TARGET_MISSING = markText('Zielordner fehlt: {path}');
const TEXT_RAW_MISSING = markText('Nachricht nicht gefunden');

const ROLES = new Set<TransferRole>(['inbox', 'sent', 'drafts', 'archive', 'other', 'junk', 'trash']);

/** Folder names from the top, following the parent chain (a loop ends the chain). */
export function folderNamePath(folder: MailFolder, byId: ReadonlyMap<string, MailFolder>): string[] {
  const names: string[] = [];
  const seen = new Set<string>();
  for (let at: MailFolder | undefined = folder; at && !seen.has(at.id); at = at.parentId ? byId.get(at.parentId) : undefined) {
    seen.add(at.id);
    names.unshift(at.name);
  }
  return names;
}

/** The connector's folders as the engine's source folders. */
export function sourceFoldersOf(folders: readonly MailFolder[]): SourceFolder[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  return folders
    .filter((f) => !f.shared)
    .map((f) => ({
      id: f.id,
      path: folderNamePath(f, byId),
      role: ROLES.has(f.role as TransferRole) ? (f.role as TransferRole) : 'other',
      total: f.totalCount,
    }));
}

function itemOf(message: MailMessage): TransferItem {
  const item: TransferItem = {
    id: message.id,
    isRead: message.isRead,
    isFlagged: message.isFlagged,
    receivedAt: message.internalDate ?? message.receivedAt,
  };
  if (message.internetMessageId) item.messageId = message.internetMessageId;
  if (message.lastVerb === 'reply' || message.lastVerb === 'replyAll') item.isAnswered = true;
  const categories = message.keywords ?? message.categories;
  if (categories && categories.length > 0) item.categories = [...categories];
  if (typeof message.sizeBytes === 'number' && message.sizeBytes > 0) item.sizeBytes = message.sizeBytes;
  return item;
}

export function connectorTransferSource(connector: MailConnector, label: string): TransferSource {
  let folders: MailFolder[] = [];
  const rows = new Map<string, MailMessage>();
  return {
    label,
    async listFolders() {
      folders = await connector.listFolders();
      return sourceFoldersOf(folders);
    },
    async listItems(folder) {
      const mailFolder = folders.find((f) => f.id === folder.id);
      if (!mailFolder) throw withText(new NotFoundError(TEXT_RAW_MISSING), TEXT_RAW_MISSING);
      const delta = await connector.delta(mailFolder);
      for (const message of delta.upserted) rows.set(message.id, message);
      return { items: delta.upserted.map(itemOf) };
    },
    async getRaw(_folder, item) {
      const row = rows.get(item.id);
      const raw = row && connector.getRawMessage ? await connector.getRawMessage(row) : undefined;
      if (!raw) throw withText(new NotFoundError(TEXT_RAW_MISSING), TEXT_RAW_MISSING);
      return raw;
    },
  };
}

/** What the target needs of an IMAP connector. */
export interface ImapTargetConnector {
  readonly maxAppendBytes?: number;
  listFolders(): Promise<MailFolder[]>;
  createFolder(name: string, parent?: MailFolder): Promise<MailFolder>;
  listMessageIds(folder: MailFolder): Promise<string[]>;
  appendRaw(folder: MailFolder, bytes: Uint8Array, options: AppendFlags): Promise<void>;
  quota?(): Promise<{ usedBytes: number; limitBytes: number } | undefined>;
}

export function connectorTransferTarget(imap: ImapTargetConnector, label: string): TransferTarget {
  let folders: MailFolder[] = [];
  const toTarget = (f: MailFolder): TargetFolder => {
    const parent = f.parentId ? folders.find((p) => p.id === f.parentId) : undefined;
    const out: TargetFolder = { path: f.remoteId, name: f.name, role: f.role };
    if (parent) out.parentPath = parent.remoteId;
    return out;
  };
  const folderAt = (target: TargetFolder): MailFolder => {
    const found = folders.find((f) => f.remoteId === target.path);
    if (!found) throw withText(new Error(interpolate(TEXT_TARGET_MISSING, { path: target.path })), TEXT_TARGET_MISSING, { path: target.path });
    return found;
  };
  const target: TransferTarget = {
    label,
    maxMessageBytes: imap.maxAppendBytes ?? DEFAULT_MAX_MESSAGE_BYTES,
    async listFolders() {
      folders = (await imap.listFolders()).filter((f) => !f.shared);
      return folders.map(toTarget);
    },
    async createFolder(name, parent) {
      const created = await imap.createFolder(name, parent ? folderAt(parent) : undefined);
      folders = [...folders.filter((f) => f.id !== created.id), created];
      return toTarget(created);
    },
    async messageIds(folder) {
      return new Set(await imap.listMessageIds(folderAt(folder)));
    },
    async append(folder, bytes, flags) {
      await imap.appendRaw(folderAt(folder), bytes, flags);
    },
  };
  if (imap.quota) {
    const quota = imap.quota.bind(imap);
    target.quota = () => quota();
  }
  return target;
}
