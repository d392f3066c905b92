/**
 * Sweep rules: clear one sender's mail out of the inbox (all of it, all but
 * the newest, or what is older than some days) by archiving, deleting or
 * moving it. Always local, stored under the meta key "sweepRules", run by the
 * engine after a full sync at most every 15 minutes and at most 200 moves per
 * rule and run, so a big backlog drains over a few runs instead of flooding
 * the outbox at once.
 *
 * Pinned, flagged and snoozed mail is never swept. The batch runner at the
 * end carries out (and undoes) long series of moves for the dialogs: batches
 * of 25 with a yield between them, so progress can be drawn and an abort is
 * noticed.
 */
import { withText } from '../core/errors.ts';
import type { UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import type { FolderRole, MailAddress, MailFolder, MailMessage } from './types.ts';

export type SweepMode = 'all' | 'olderThan' | 'keepLatest';
export type SweepAction = 'archive' | 'delete' | 'move';

export interface SweepRule {
  id: string;
  accountId: string;
  sender: string;
  senderName?: string;
  mode: SweepMode;
  days?: number;
  action: SweepAction;
  folderId?: string;
  enabled: boolean;
  createdAt: string;
  lastRunAt?: string;
  lastCount?: number;
}

export const TEXT_NO_SENDER = 'Bitte einen Absender angeben.';
export const TEXT_SWEEP_NO_TARGET = 'Zielordner nicht gefunden';
export const SWEEP_INTERVAL_MS = 900_000;
export const SWEEP_MAX_MOVES = 200;
export const DAY_MS = 86_400_000;
const EPOCH = '1970-01-01T00:00:00.000Z';

/** A whole number of days, 1..3650; anything unusable (0 included) gives 10. */
export function clampSweepDays(days: unknown): number {
  const n = typeof days === 'number' ? Math.round(days) : typeof days === 'string' && days.trim() !== '' ? Math.round(Number(days)) : NaN;
  if (!Number.isFinite(n) || n < 1) return 10;
  return Math.min(n, 3650);
}

export function normalizeSenderAddress(address: unknown): string {
  if (typeof address !== 'string') return '';
  let text = address.trim();
  const angle = /<([^<>]*)>\s*$/.exec(text);
  if (angle) text = angle[1]!;
  text = text.replace(/^mailto:/i, '');
  text = text.replace(/^["'<\s]+/, '').replace(/["'>\s]+$/, '');
  return text.toLowerCase();
}

function normalizeName(name: unknown): string {
  if (typeof name !== 'string') return '';
  return name
    .trim()
    .replace(/^["']+|["']+$/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

/** The sender's normalised address, else "name:" and the display name; empty when both are empty. */
export function senderKey(from: Partial<MailAddress> | undefined | null): string {
  const address = normalizeSenderAddress(from?.address);
  if (address !== '') return address;
  const name = normalizeName(from?.name);
  return name === '' ? '' : 'name:' + name;
}

export function senderMatches(key: string, from: Partial<MailAddress> | undefined | null): boolean {
  const k = typeof key === 'string' && key.startsWith('name:') ? key : normalizeSenderAddress(key);
  if (k === '' || k === 'name:') return false;
  const address = normalizeSenderAddress(from?.address);
  if (k.startsWith('name:')) return address === '' && senderKey(from) === k;
  if (address === '') return false;
  if (k.startsWith('@')) return address.endsWith(k) || address.endsWith('.' + k.slice(1));
  return address === k;
}

function isoOrUndefined(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : undefined;
}

export function normalizeSweepRule(rule: unknown): SweepRule | undefined {
  if (!rule || typeof rule !== 'object') return undefined;
  const r = rule as Record<string, unknown>;
  const rawSender = typeof r.sender === 'string' ? r.sender.trim() : '';
  const sender = rawSender.toLowerCase().startsWith('name:')
    ? (() => {
        const name = normalizeName(rawSender.slice(5));
        return name === '' ? '' : 'name:' + name;
      })()
    : normalizeSenderAddress(rawSender);
  const accountId = typeof r.accountId === 'string' ? r.accountId.trim() : '';
  if (sender === '' || accountId === '') return undefined;
  const mode: SweepMode = r.mode === 'all' || r.mode === 'olderThan' || r.mode === 'keepLatest' ? r.mode : 'keepLatest';
  const folderId = typeof r.folderId === 'string' && r.folderId !== '' ? r.folderId : undefined;
  let action: SweepAction = r.action === 'archive' || r.action === 'delete' || r.action === 'move' ? r.action : 'archive';
  if (action === 'move' && !folderId) action = 'archive';
  const out: SweepRule = {
    id: typeof r.id === 'string' ? r.id : '',
    accountId,
    sender,
    mode,
    action,
    enabled: r.enabled !== false,
    createdAt: isoOrUndefined(r.createdAt) ?? EPOCH,
  };
  if (typeof r.senderName === 'string' && r.senderName.trim() !== '') out.senderName = r.senderName.trim().slice(0, 200);
  if (mode === 'olderThan') out.days = clampSweepDays(r.days);
  if (action === 'move') out.folderId = folderId;
  if (typeof r.lastRunAt === 'string') out.lastRunAt = r.lastRunAt;
  if (typeof r.lastCount === 'number' && Number.isFinite(r.lastCount)) out.lastCount = r.lastCount;
  return out;
}

/** Pinned, flagged, or snoozed until a time after now. */
export function isSweepProtected(message: MailMessage, now: number): boolean {
  if (message.isPinned === true || message.isFlagged) return true;
  const until = message.snoozedUntil ? Date.parse(message.snoozedUntil) : NaN;
  return Number.isFinite(until) && until > now;
}

export interface SweepPlan {
  targets: MailMessage[];
  kept: MailMessage[];
  protectedCount: number;
  total: number;
}

export function sweepTargets(
  messages: readonly MailMessage[],
  options: { sender: string; mode: SweepMode; days?: number; now: number },
): SweepPlan {
  const matching = messages
    .filter((m) => senderMatches(options.sender, m.from))
    .sort((a, b) => (a.receivedAt !== b.receivedAt ? (a.receivedAt < b.receivedAt ? 1 : -1) : a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
  let candidates: MailMessage[];
  if (options.mode === 'keepLatest') candidates = matching.slice(1);
  else if (options.mode === 'olderThan') {
    const limit = new Date(options.now - clampSweepDays(options.days) * DAY_MS).toISOString();
    candidates = matching.filter((m) => m.receivedAt < limit);
  } else candidates = matching;
  const targets = candidates.filter((m) => !isSweepProtected(m, options.now));
  const targetIds = new Set(targets.map((m) => m.id));
  return {
    targets,
    kept: matching.filter((m) => !targetIds.has(m.id)),
    protectedCount: matching.filter((m) => isSweepProtected(m, options.now)).length,
    total: matching.length,
  };
}

export function sweepRuleDue(rule: SweepRule, now: number): boolean {
  if (!rule.enabled) return false;
  if (rule.lastRunAt === undefined) return true;
  const last = Date.parse(rule.lastRunAt);
  if (!Number.isFinite(last)) return true;
  return now - last >= SWEEP_INTERVAL_MS || last > now;
}

const PARTS: Record<SweepMode, Record<SweepAction, string>> = {
  all: {
    archive: 'Von {sender}: neue Mails archivieren',
    delete: 'Von {sender}: neue Mails löschen',
    move: 'Von {sender}: neue Mails nach „{folder}“ verschieben',
  },
  keepLatest: {
    archive: 'Von {sender}: nur die neueste behalten, ältere archivieren',
    delete: 'Von {sender}: nur die neueste behalten, ältere löschen',
    move: 'Von {sender}: nur die neueste behalten, ältere nach „{folder}“ verschieben',
  },
  olderThan: {
    archive: 'Von {sender}: Mails älter als {days} Tage archivieren',
    delete: 'Von {sender}: Mails älter als {days} Tage löschen',
    move: 'Von {sender}: Mails älter als {days} Tage nach „{folder}“ verschieben',
  },
};

/** The source text of the rule's description and its variables, for translation. */
export function sweepRuleParts(rule: SweepRule, folderName?: string): { text: string; vars: Record<string, string | number> } {
  const sender = rule.sender.startsWith('name:') ? rule.sender.slice(5) : rule.sender;
  return {
    text: PARTS[rule.mode][rule.action],
    vars: { sender, days: clampSweepDays(rule.days), folder: folderName && folderName !== '' ? folderName : '?' },
  };
}

export interface BatchResult {
  undos: UndoHandle[];
  done: number;
  failed: number;
  aborted: boolean;
}

export interface BatchOptions {
  size?: number;
  pause?: () => Promise<void>;
  signal?: AbortSignal;
  onProgress?: (progress: { done: number; total: number }) => void;
}

const yieldOnce = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Runs the step on each item, a batch at a time; failures are counted, only the signal stops it between batches. */
export async function runInBatches<T>(
  items: readonly T[],
  step: (item: T) => Promise<UndoHandle | undefined | void | null | false>,
  options: BatchOptions = {},
): Promise<BatchResult> {
  const size = Math.max(1, Math.floor(options.size ?? 25) || 1);
  const pause = options.pause ?? yieldOnce;
  const result: BatchResult = { undos: [], done: 0, failed: 0, aborted: false };
  for (let start = 0; start < items.length; start += size) {
    if (options.signal?.aborted) return { ...result, aborted: true };
    for (const item of items.slice(start, start + size)) {
      try {
        const undo = await step(item);
        if (undo) result.undos.push(undo);
        result.done++;
      } catch {
        result.failed++;
      }
    }
    options.onProgress?.({ done: result.done + result.failed, total: items.length });
    if (start + size < items.length) await pause();
  }
  return result;
}

/** Undoes the handles in reverse order, in batches; returns how many succeeded. */
export async function undoInBatches(undos: readonly UndoHandle[], options: Omit<BatchOptions, 'signal'> = {}): Promise<number> {
  const result = await runInBatches([...undos].reverse(), async (handle) => {
    await handle.undo();
  }, options);
  return result.done;
}

// --- the engine half ---------------------------------------------------------------

/** What the sweep rules need of the engine. */
export interface SweepsHost {
  db: MailDatabase;
  hasConnector(accountId: string): boolean;
  now(): number;
  nowIso(): string;
  newId(): string;
  folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined>;
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle>;
}

function sameRule(a: SweepRule, b: SweepRule): boolean {
  return a.id === b.id || (a.accountId === b.accountId && a.sender === b.sender && a.mode === b.mode);
}

export class SweepRules {
  constructor(private readonly host: SweepsHost) {}

  private async stored(): Promise<SweepRule[]> {
    const list = await this.host.db.getMeta<unknown>('sweepRules');
    if (!Array.isArray(list)) return [];
    return list.map(normalizeSweepRule).filter((r): r is SweepRule => r !== undefined);
  }

  async listSweepRules(accountId?: string): Promise<SweepRule[]> {
    const list = await this.stored();
    return accountId === undefined ? list : list.filter((r) => r.accountId === accountId);
  }

  /** Validates and stores the rule, replacing the one of the same id or the same account, sender and mode. */
  async saveSweepRule(input: unknown): Promise<SweepRule> {
    const raw = (input && typeof input === 'object' ? input : {}) as Record<string, unknown>;
    const rule = normalizeSweepRule({
      ...raw,
      id: typeof raw.id === 'string' && raw.id !== '' ? raw.id : this.host.newId(),
      createdAt: typeof raw.createdAt === 'string' ? raw.createdAt : this.host.nowIso(),
    });
    if (!rule) throw withText(new Error(), TEXT_NO_SENDER);
    if (rule.action === 'move') {
      const folder = rule.folderId ? await this.host.db.folders.get(rule.folderId) : undefined;
      if (!folder || folder.accountId !== rule.accountId) throw withText(new Error(), TEXT_SWEEP_NO_TARGET);
    }
    const list = await this.stored();
    const next: SweepRule[] = [];
    let placed = false;
    for (const existing of list) {
      if (!sameRule(existing, rule)) next.push(existing);
      else if (!placed) {
        next.push({ ...rule, id: existing.id, createdAt: existing.createdAt });
        placed = true;
      }
    }
    if (!placed) next.push(rule);
    await this.host.db.setMeta('sweepRules', next);
    return next.find((r) => r.id === rule.id) ?? next.find((r) => sameRule(r, rule)) ?? rule;
  }

  async deleteSweepRule(id: string): Promise<void> {
    const list = await this.stored();
    await this.host.db.setMeta(
      'sweepRules',
      list.filter((r) => r.id !== id),
    );
  }

  /** Runs the due rules, or the given enabled ones; returns how many mails moved. */
  async applySweepRules(options: { ids?: readonly string[] } = {}): Promise<number> {
    const started = this.host.now();
    const startedIso = this.host.nowIso();
    const ids = options.ids ? new Set(options.ids) : undefined;
    const selected = (await this.stored()).filter(
      (r) => this.host.hasConnector(r.accountId) && (ids ? r.enabled && ids.has(r.id) : sweepRuleDue(r, started)),
    );
    const counts = new Map<string, number>();
    let total = 0;
    for (const rule of selected) {
      const moved = await this.runRule(rule, started);
      counts.set(rule.id, moved);
      total += moved;
    }
    if (selected.length > 0) {
      const list = await this.stored();
      for (const r of list) {
        const count = counts.get(r.id);
        if (count === undefined) continue;
        r.lastRunAt = startedIso;
        r.lastCount = count;
      }
      await this.host.db.setMeta('sweepRules', list);
    }
    return total;
  }

  private async runRule(rule: SweepRule, now: number): Promise<number> {
    const db = this.host.db;
    const inbox = await this.host.folderWithRole(rule.accountId, 'inbox');
    const target =
      rule.action === 'move'
        ? rule.folderId
          ? await db.folders.get(rule.folderId)
          : undefined
        : await this.host.folderWithRole(rule.accountId, rule.action === 'delete' ? 'trash' : 'archive');
    if (!inbox || !target || target.accountId !== rule.accountId || target.id === inbox.id) return 0;
    const plan = sweepTargets(await db.listMessages(inbox.id), { sender: rule.sender, mode: rule.mode, ...(rule.days !== undefined ? { days: rule.days } : {}), now });
    let moved = 0;
    for (const message of plan.targets.slice(0, SWEEP_MAX_MOVES)) {
      const row = await db.getMessage(message.id);
      if (!row || row.folderId !== inbox.id) continue;
      await this.host.move(row, target);
      moved++;
    }
    return moved;
  }
}
