/**
 * An in-memory source and target for the transfer engine's tests: folders
 * with paged items, raw bytes per item, a target that keeps what was
 * appended with its flags, and per-call failures to inject (a queue of
 * errors per operation). Every call is logged, so tests can tell what was
 * fetched and what was written.
 */
import type { AppendFlags, SourceFolder, TargetFolder, TransferItem, TransferSource, TransferTarget } from '../plan.ts';

export interface MemoryFolder extends SourceFolder {
  items: TransferItem[];
}

export class MemorySource implements TransferSource {
  label = 'Quelle';
  readonly log: string[] = [];
  readonly failures = new Map<string, unknown[]>();
  /** Runs before each listItems answer (tests pause the job there). */
  onList?: (folder: SourceFolder, cursor?: string) => void;

  constructor(
    readonly folders: MemoryFolder[],
    readonly pageSize = 1000,
  ) {}

  private fail(op: string): void {
    const queue = this.failures.get(op);
    const next = queue?.shift();
    if (next !== undefined) throw next;
  }

  async listFolders(): Promise<SourceFolder[]> {
    this.log.push('folders');
    this.fail('folders');
    return this.folders.map(({ items: _i, ...f }) => f);
  }

  async listItems(folder: SourceFolder, cursor?: string): Promise<{ items: TransferItem[]; cursor?: string }> {
    this.log.push('list ' + folder.id + ' ' + (cursor ?? ''));
    this.fail('list');
    this.onList?.(folder, cursor);
    const items = this.folders.find((f) => f.id === folder.id)!.items;
    const start = Number(cursor ?? 0);
    const page = items.slice(start, start + this.pageSize);
    return start + this.pageSize < items.length ? { items: page, cursor: String(start + this.pageSize) } : { items: page };
  }

  async getRaw(_folder: SourceFolder, item: TransferItem): Promise<Uint8Array> {
    this.log.push('raw ' + item.id);
    this.fail('raw:' + item.id);
    this.fail('raw');
    const size = item.sizeBytes ?? 100;
    const header = `Message-ID: ${item.messageId ?? ''}\r\nSubject: ${item.id}\r\n\r\n`;
    const bytes = new Uint8Array(Math.max(size, header.length));
    bytes.set(new TextEncoder().encode(header));
    return bytes;
  }
}

export interface Appended {
  folder: string;
  id: string;
  messageId?: string;
  flags: AppendFlags;
  size: number;
}

export class MemoryTarget implements TransferTarget {
  label = 'Ziel';
  readonly log: string[] = [];
  readonly failures = new Map<string, unknown[]>();
  readonly appended: Appended[] = [];
  /** Message-IDs the target held before the run, per folder path. */
  readonly held = new Map<string, string[]>();

  constructor(
    public folders: TargetFolder[],
    public maxMessageBytes = 25 * 1024 * 1024,
  ) {}

  private fail(op: string): void {
    const next = this.failures.get(op)?.shift();
    if (next !== undefined) throw next;
  }

  async listFolders(): Promise<TargetFolder[]> {
    this.log.push('folders');
    this.fail('folders');
    return this.folders.map((f) => ({ ...f }));
  }

  async createFolder(name: string, parent?: TargetFolder): Promise<TargetFolder> {
    this.log.push('create ' + name + (parent ? ' in ' + parent.path : ''));
    this.fail('create');
    const folder: TargetFolder = parent ? { path: parent.path + '/' + name, name, role: 'other', parentPath: parent.path } : { path: name, name, role: 'other' };
    this.folders.push(folder);
    return { ...folder };
  }

  async messageIds(folder: TargetFolder): Promise<Set<string>> {
    this.log.push('ids ' + folder.path);
    this.fail('ids');
    return new Set([...(this.held.get(folder.path) ?? []), ...this.appended.filter((a) => a.folder === folder.path && a.messageId).map((a) => a.messageId!)]);
  }

  async append(folder: TargetFolder, bytes: Uint8Array, flags: AppendFlags): Promise<void> {
    this.fail('append');
    const text = new TextDecoder().decode(bytes.slice(0, 400));
    const messageId = /^Message-ID: (.*)\r$/m.exec(text)?.[1] || undefined;
    const id = /^Subject: (.*)\r$/m.exec(text)?.[1] ?? '';
    this.log.push('append ' + id + ' to ' + folder.path);
    this.appended.push({ folder: folder.path, id, ...(messageId ? { messageId } : {}), flags, size: bytes.length });
  }
}

/** A mail item with the usual defaults. */
export function mailItem(id: string, fields: Partial<TransferItem> = {}): TransferItem {
  return { id, messageId: `<${id}@example.org>`, isRead: false, isFlagged: false, receivedAt: '2026-12-01T08:00:00.000Z', ...fields };
}
