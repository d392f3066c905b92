/**
 * Mail rules: conditions on a message, then move, delete, mark read, flag or
 * categorise it. The pure half (normalising, matching, evaluating a list in
 * order) is shared by the engine and the rules dialog's live preview. The
 * engine half (`MailRules`, driven by the engine through a small host) keeps
 * local rules under the meta key "mailRules", hands rules to the back-end
 * where the server can keep them, and applies the local ones to every inbox
 * after each full sync.
 *
 * Mark-read, flag and categories act once per message: the ids of the inbox
 * at the end of the last full run ("rulesApplied") tell new mail from old.
 * Move and delete act on every run for as long as a matching mail stays in
 * the inbox. Every action goes through the engine's local-first operations,
 * so it shows at once and reaches the server through the outbox.
 */
import { withText } from '../core/errors.ts';
import { htmlToText } from '../core/htmlText.ts';
import { rulesOnServer, serverRules } from './capabilities.ts';
import type { MailConnector, UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import type { FolderRole, MailFolder, MailMessage } from './types.ts';

export interface MailRule {
  id: string;
  accountId?: string;
  location: 'local' | 'server';
  name: string;
  fromContains: string[];
  subjectContains: string[];
  toContains: string[];
  bodyContains: string[];
  sentOnlyToMe: boolean;
  hasAttachment: boolean;
  importanceHigh: boolean;
  moveToFolderId: string;
  markRead: boolean;
  flag: boolean;
  delete: boolean;
  categories: string[];
  stopProcessing: boolean;
  enabled: boolean;
  partial?: boolean;
  [extra: string]: unknown;
}

export interface RuleOutcome {
  rules: MailRule[];
  moveToFolderId?: string;
  delete: boolean;
  markRead: boolean;
  flag: boolean;
  categories: string[];
}

export interface RuleContext {
  /** Own addresses, lower case. */
  me: readonly string[];
  body?: string;
}

export const TEXT_NO_CONDITION = 'Bitte mindestens eine Bedingung angeben.';
export const TEXT_NO_ACTION = 'Bitte mindestens eine Aktion wählen.';
export const TEXT_NO_TARGET = 'Zielordner nicht gefunden';

const LISTS = ['fromContains', 'subjectContains', 'toContains', 'bodyContains'] as const;

function textList(value: unknown, unique = false): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const entry of value) {
    if (typeof entry !== 'string') continue;
    const text = entry.trim();
    if (text === '' || (unique && out.includes(text))) continue;
    out.push(text);
  }
  return out;
}

/** Lists of trimmed texts, booleans only when exactly true (or, for the defaults, unless exactly false). */
export function normalizeRule(rule: unknown): MailRule {
  const r = (rule && typeof rule === 'object' ? rule : {}) as Record<string, unknown>;
  const out: MailRule = {
    ...r,
    id: typeof r.id === 'string' ? r.id : '',
    location: r.location === 'server' ? 'server' : 'local',
    name: typeof r.name === 'string' ? r.name : '',
    fromContains: textList(r.fromContains),
    subjectContains: textList(r.subjectContains),
    toContains: textList(r.toContains),
    bodyContains: textList(r.bodyContains),
    sentOnlyToMe: r.sentOnlyToMe === true,
    hasAttachment: r.hasAttachment === true,
    importanceHigh: r.importanceHigh === true,
    moveToFolderId: typeof r.moveToFolderId === 'string' ? r.moveToFolderId : '',
    markRead: r.markRead === true,
    flag: r.flag === true,
    delete: r.delete === true,
    categories: textList(r.categories, true),
    stopProcessing: r.stopProcessing !== false,
    enabled: r.enabled !== false,
  };
  if (typeof r.accountId !== 'string') delete out.accountId;
  if (r.partial === true) out.partial = true;
  else delete out.partial;
  return out;
}

export function ruleHasCondition(rule: unknown): boolean {
  const r = normalizeRule(rule);
  return LISTS.some((key) => r[key].length > 0) || r.sentOnlyToMe || r.hasAttachment || r.importanceHigh;
}

export function ruleHasAction(rule: unknown): boolean {
  const r = normalizeRule(rule);
  return r.moveToFolderId !== '' || r.markRead || r.flag || r.delete || r.categories.length > 0;
}

function lowerList(list: readonly string[]): string[] {
  return list.map((entry) => entry.trim().toLowerCase()).filter((entry) => entry !== '');
}

function person(p: { name?: string; address?: string } | undefined): string {
  return ((p?.address ?? '') + ' ' + (p?.name ?? '')).toLowerCase();
}

function anyIn(entries: readonly string[], texts: readonly string[]): boolean {
  return entries.some((entry) => texts.some((text) => text.includes(entry)));
}

export function ruleMatches(rule: unknown, message: MailMessage, context: RuleContext): boolean {
  const r = normalizeRule(rule);
  if (!r.enabled || !ruleHasCondition(r)) return false;
  const from = lowerList(r.fromContains);
  if (from.length > 0 && !anyIn(from, [person(message.from)])) return false;
  const subject = lowerList(r.subjectContains);
  if (subject.length > 0 && !anyIn(subject, [(message.subject ?? '').toLowerCase()])) return false;
  const to = lowerList(r.toContains);
  if (to.length > 0 && !anyIn(to, [...(message.to ?? []), ...(message.cc ?? [])].map(person))) return false;
  const body = lowerList(r.bodyContains);
  if (body.length > 0 && !anyIn(body, [((context.body ?? '') + '\n' + (message.preview ?? '')).toLowerCase()])) return false;
  if (r.sentOnlyToMe) {
    const me = context.me.map((a) => a.trim().toLowerCase()).filter((a) => a !== '');
    const to = message.to ?? [];
    if (me.length === 0 || (message.cc ?? []).length > 0 || to.length !== 1) return false;
    if (!me.includes((to[0]?.address ?? '').trim().toLowerCase())) return false;
  }
  if (r.hasAttachment && !message.hasAttachments) return false;
  if (r.importanceHigh && message.importance !== 'high') return false;
  return true;
}

/** The rules that act on the message, in order, with their joined actions; nothing when none acts. */
export function evaluateRules(
  rules: readonly unknown[],
  message: MailMessage,
  folders: readonly MailFolder[],
  context: RuleContext,
): RuleOutcome | undefined {
  const outcome: RuleOutcome = { rules: [], delete: false, markRead: false, flag: false, categories: [] };
  const known = new Set(folders.map((f) => f.id));
  for (const raw of rules) {
    const rule = normalizeRule(raw);
    if (!ruleMatches(rule, message, context)) continue;
    const target = rule.moveToFolderId !== '' && known.has(rule.moveToFolderId) && rule.moveToFolderId !== message.folderId ? rule.moveToFolderId : '';
    if (target === '' && !rule.markRead && !rule.flag && !rule.delete && rule.categories.length === 0) continue;
    outcome.rules.push(rule);
    if (target !== '' && outcome.moveToFolderId === undefined) outcome.moveToFolderId = target;
    if (rule.delete) outcome.delete = true;
    if (rule.markRead) outcome.markRead = true;
    if (rule.flag) outcome.flag = true;
    for (const category of rule.categories) if (!outcome.categories.includes(category)) outcome.categories.push(category);
    if (rule.stopProcessing) break;
  }
  return outcome.rules.length > 0 ? outcome : undefined;
}

export function ruleSummary(rule: unknown): { from: string; subject: string; to: string; body: string } {
  const r = normalizeRule(rule);
  const join = (list: string[]) => list.filter((e) => e !== '').join(', ');
  return { from: join(r.fromContains), subject: join(r.subjectContains), to: join(r.toContains), body: join(r.bodyContains) };
}

/** Whether the rule belongs to the account: by its account id, else by the prefix of its move target. */
export function ruleAccount(rule: MailRule, accountId: string): boolean {
  if (typeof rule.accountId === 'string') return rule.accountId === accountId;
  return rule.moveToFolderId.startsWith(accountId + ':');
}

// --- the engine half ---------------------------------------------------------------

/** What the rules need of the engine. */
export interface RulesHost {
  db: MailDatabase;
  accountIds(): string[];
  connector(accountId: string): MailConnector;
  newId(): string;
  folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined>;
  current(message: MailMessage): Promise<MailMessage>;
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle>;
  delete(message: MailMessage): Promise<UndoHandle | undefined>;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
  setFlag(message: MailMessage, isFlagged: boolean): Promise<void>;
  setCategories(message: MailMessage, names: string[]): Promise<void>;
}

export class MailRules {
  constructor(private readonly host: RulesHost) {}

  async localRules(): Promise<MailRule[]> {
    const stored = await this.host.db.getMeta<unknown>('mailRules');
    return Array.isArray(stored) ? stored.map(normalizeRule) : [];
  }

  rulesOnServer(accountId: string): boolean {
    return rulesOnServer(this.host.connector(accountId));
  }

  /** The back-end's rules, then the account's local ones. */
  async listRules(accountId: string): Promise<MailRule[]> {
    const connector = this.host.connector(accountId);
    const out: MailRule[] = [];
    if (connector.listRules && serverRules(connector)) {
      const folders = await this.host.db.getAccountFolders(accountId);
      for (const rule of await connector.listRules(folders)) {
        const r = normalizeRule({ ...(rule as object), location: 'server' });
        if (!ruleHasAction(r) && r.partial !== true) continue;
        out.push(r);
      }
    }
    for (const rule of await this.localRules()) if (ruleAccount(rule, accountId)) out.push(rule);
    return out;
  }

  /** Checks and stores the rule, applies it once to the inbox, returns the stored rule. */
  async createRule(accountId: string, input: unknown): Promise<MailRule> {
    const rule = normalizeRule({ ...(input && typeof input === 'object' ? input : {}), accountId });
    if (!ruleHasCondition(rule)) throw withText(new Error(), TEXT_NO_CONDITION);
    if (!ruleHasAction(rule)) throw withText(new Error(), TEXT_NO_ACTION);
    let target: MailFolder | undefined;
    if (rule.delete) rule.moveToFolderId = '';
    else if (rule.moveToFolderId !== '') {
      target = await this.host.db.folders.get(rule.moveToFolderId);
      // A target in another account is no target of this account's rules.
      if (!target || target.accountId !== accountId) throw withText(new Error(), TEXT_NO_TARGET);
    }
    const connector = this.host.connector(accountId);
    let stored: MailRule;
    if (connector.createRule && serverRules(connector) && connector.canStoreRule?.(rule) !== false) {
      const answer = await connector.createRule(rule, target);
      stored = normalizeRule({ ...rule, ...(answer as object), location: 'server', accountId });
    } else {
      stored = { ...rule, id: this.host.newId(), location: 'local' };
      delete stored.partial;
      const list = await this.localRules();
      await this.host.db.setMeta('mailRules', [...list, stored]);
    }
    await this.applyRules([stored]);
    return stored;
  }

  async deleteRule(accountId: string, rule: MailRule): Promise<void> {
    if (rule.location === 'server') {
      const connector = this.host.connector(accountId);
      if (connector.deleteRule) await connector.deleteRule(rule);
      return;
    }
    const list = await this.localRules();
    await this.host.db.setMeta(
      'mailRules',
      list.filter((r) => r.id !== rule.id),
    );
  }

  /** Applies the given rules (every inbox mail new), or the local ones after a full sync; returns how many mails were acted on. */
  async applyRules(given?: readonly unknown[]): Promise<number> {
    const db = this.host.db;
    const full = given === undefined;
    const rules = (full ? await this.localRules() : given.map(normalizeRule)).filter((r) => r.enabled);
    const messages: MailMessage[] = [];
    for (const accountId of this.host.accountIds()) {
      for (const folder of await db.getAccountFolders(accountId)) {
        if (folder.role === 'inbox') messages.push(...(await db.listMessages(folder.id)));
      }
    }
    const inboxIds = messages.map((m) => m.id);
    if (rules.length === 0) {
      if (full) await db.setMeta('rulesApplied', inboxIds);
      return 0;
    }
    let seen: Set<string> | undefined;
    if (full) {
      const stored = await db.getMeta<unknown>('rulesApplied');
      seen = new Set(Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : []);
    }
    const folders = await db.getFolders();
    const byId = new Map(folders.map((f) => [f.id, f]));
    const needBody = rules.some((r) => r.bodyContains.length > 0);
    let count = 0;
    for (const message of messages) {
      const isNew = !seen || !seen.has(message.id);
      const own = rules.filter((r) => ruleAccount(r, message.accountId));
      if (own.length === 0) continue;
      let body = '';
      if (needBody) {
        const stored = await db.bodies.get(message.id);
        if (stored) body = stored.contentType === 'html' ? htmlToText(stored.content) : stored.content;
      }
      const me = this.ownAddresses(message.accountId);
      const outcome = evaluateRules(own, message, folders, { me, body });
      if (!outcome || (!isNew && !outcome.delete && outcome.moveToFolderId === undefined)) continue;
      if (isNew) {
        if (outcome.markRead) await this.host.setRead(await this.host.current(message), true);
        if (outcome.flag) await this.host.setFlag(await this.host.current(message), true);
        if (outcome.categories.length > 0) {
          const row = await this.host.current(message);
          const present = row.categories ?? [];
          const union = [...present, ...outcome.categories.filter((c) => !present.includes(c))];
          if (union.length > present.length) await this.host.setCategories(row, union);
        }
      }
      if (outcome.delete) {
        await this.host.delete(await this.host.current(message));
      } else if (outcome.moveToFolderId !== undefined) {
        const target = byId.get(outcome.moveToFolderId);
        if (target && target.accountId === message.accountId) await this.host.move(await this.host.current(message), target);
      }
      count++;
    }
    if (full) await db.setMeta('rulesApplied', inboxIds);
    return count;
  }

  private ownAddresses(accountId: string): string[] {
    try {
      const address = this.host.connector(accountId).account.address;
      return typeof address === 'string' && address.trim() !== '' ? [address.trim().toLowerCase()] : [];
    } catch {
      return [];
    }
  }
}
