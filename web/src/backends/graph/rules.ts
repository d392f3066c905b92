/**
 * The inbox rules of a Graph mailbox (mailFolders/inbox/messageRules) as
 * the engine's `MailRule`s: listing them in their order, making one from
 * the conditions and actions the rules dialog knows, and deleting one. A
 * rule using anything the dialog cannot show (other conditions or actions,
 * an importance other than high, exceptions) is listed as partial, so the
 * views say that more settings live only in the mailbox and ask before
 * deleting it.
 *
 * Folder ids in a rule's move action are read only against this account's
 * own folders: a listed folder of another account never becomes a rule's
 * target, whatever id the server names.
 */
import { scopedId } from '../../core/errors.ts';
import { normalizeRule, ruleHasAction, type MailRule } from '../../store/rules.ts';
import type { MailFolder } from '../../store/types.ts';
import { enc, type GraphContext } from './request.ts';

const RULES = 'mailFolders/inbox/messageRules';

interface GraphRecipient {
  emailAddress?: { address?: string; name?: string };
}

interface GraphRule {
  id?: string;
  displayName?: string;
  sequence?: number;
  isEnabled?: boolean;
  conditions?: Record<string, unknown> | null;
  actions?: Record<string, unknown> | null;
  exceptions?: Record<string, unknown> | null;
}

const SHOWN_CONDITIONS = new Set([
  'senderContains',
  'subjectContains',
  'fromAddresses',
  'recipientContains',
  'sentToAddresses',
  'bodyContains',
  'hasAttachments',
  'sentOnlyToMe',
  'importance',
]);
const SHOWN_ACTIONS = new Set(['moveToFolder', 'markAsRead', 'assignCategories', 'delete', 'stopProcessingRules']);

/** A value Graph counts as set: not null, false, an empty list or the empty text. */
function isSet(value: unknown): boolean {
  if (value === undefined || value === null || value === false || value === '') return false;
  return !(Array.isArray(value) && value.length === 0);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

function addresses(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return (value as GraphRecipient[]).map((entry) => entry?.emailAddress?.address).filter((address): address is string => typeof address === 'string');
}

function usesMore(set: Record<string, unknown> | null | undefined, shown: ReadonlySet<string>): boolean {
  return Object.entries(set ?? {}).some(([name, value]) => !shown.has(name) && isSet(value));
}

/** One Graph rule as the engine's rule; `folders` are the account's own. */
function mapGraphRule(accountId: string, rule: GraphRule, folders: readonly MailFolder[]): MailRule {
  const conditions = rule.conditions ?? {};
  const actions = rule.actions ?? {};
  const target = typeof actions.moveToFolder === 'string' ? actions.moveToFolder : '';
  const listed = target ? folders.find((folder) => folder.accountId === accountId && folder.remoteId === target) : undefined;
  const importance = conditions.importance;
  const partial =
    usesMore(conditions, SHOWN_CONDITIONS) ||
    (isSet(importance) && importance !== 'high') ||
    usesMore(actions, SHOWN_ACTIONS) ||
    Object.values(rule.exceptions ?? {}).some(isSet);
  return normalizeRule({
    id: rule.id ?? '',
    accountId,
    location: 'server',
    name: rule.displayName ?? '',
    fromContains: [...texts(conditions.senderContains), ...addresses(conditions.fromAddresses)],
    subjectContains: texts(conditions.subjectContains),
    toContains: [...texts(conditions.recipientContains), ...addresses(conditions.sentToAddresses)],
    bodyContains: texts(conditions.bodyContains),
    hasAttachment: conditions.hasAttachments === true,
    sentOnlyToMe: conditions.sentOnlyToMe === true,
    importanceHigh: importance === 'high',
    moveToFolderId: listed ? listed.id : target ? scopedId(accountId, target) : '',
    markRead: actions.markAsRead === true,
    categories: texts(actions.assignCategories),
    delete: actions.delete === true,
    stopProcessing: actions.stopProcessingRules === true,
    enabled: rule.isEnabled !== false,
    partial,
  });
}

/** The inbox rules in their order; rules without anything to do and without hidden settings are left out. */
export async function listRules(ctx: GraphContext, folders: readonly MailFolder[]): Promise<MailRule[]> {
  const own = folders.filter((folder) => folder.accountId === ctx.account.id);
  const rules = (await ctx.all<GraphRule>(RULES)).sort((a, b) => (a.sequence ?? 0) - (b.sequence ?? 0));
  return rules.map((rule) => mapGraphRule(ctx.account.id, rule, own)).filter((rule) => rule.partial === true || ruleHasAction(rule));
}

/** Stores the rule after the last one; the stored rule with the server's id. */
export async function createRule(ctx: GraphContext, input: unknown, target?: MailFolder): Promise<MailRule> {
  const rule = normalizeRule(input);
  const into = target && target.accountId === ctx.account.id ? target : undefined;
  const existing = await ctx.all<GraphRule>(RULES);
  const sequence = 1 + Math.max(0, ...existing.map((r) => (typeof r.sequence === 'number' ? r.sequence : 0)));
  const conditions: Record<string, unknown> = {};
  if (rule.fromContains.length > 0) conditions.senderContains = rule.fromContains;
  if (rule.subjectContains.length > 0) conditions.subjectContains = rule.subjectContains;
  if (rule.toContains.length > 0) conditions.recipientContains = rule.toContains;
  if (rule.bodyContains.length > 0) conditions.bodyContains = rule.bodyContains;
  if (rule.hasAttachment) conditions.hasAttachments = true;
  if (rule.sentOnlyToMe) conditions.sentOnlyToMe = true;
  if (rule.importanceHigh) conditions.importance = 'high';
  const actions: Record<string, unknown> = {};
  if (rule.delete) actions.delete = true;
  else if (into) actions.moveToFolder = into.remoteId;
  if (rule.markRead) actions.markAsRead = true;
  if (rule.categories.length > 0) actions.assignCategories = rule.categories;
  actions.stopProcessingRules = rule.stopProcessing;
  const made = await ctx.request<GraphRule>('POST', RULES, { displayName: rule.name, sequence, isEnabled: rule.enabled, conditions, actions });
  return normalizeRule({
    ...rule,
    id: made?.id ?? '',
    moveToFolderId: into && !rule.delete ? into.id : '',
    accountId: ctx.account.id,
    location: 'server',
  });
}

export async function deleteRule(ctx: GraphContext, rule: unknown): Promise<void> {
  const id = normalizeRule(rule).id;
  await ctx.request('DELETE', RULES + '/' + enc(id));
}
