/**
 * A mail rule from the user's own words: the model gets the description,
 * the folder paths and the category names and must answer with one JSON
 * object of a fixed schema. Every key and type of the answer is checked
 * (nothing unknown is taken over), the folder is matched against the real
 * paths, and a proposal without condition or action is refused. The result
 * only fills the rules dialog; nothing is stored here. `countRuleMatches` is
 * the dialog's dry run over every stored mail.
 */
import type { Services } from '../services/contracts.ts';
import { folderPathLabel } from '../store/folderTree.ts';
import { ruleMatches, type MailRule } from '../store/rules.ts';
import type { MailFolder } from '../store/types.ts';
import { aiComplete } from './complete.ts';
import { extractJsonObject, promptText } from './prompts.ts';

export interface RuleProposal {
  name: string;
  fromContains: string[];
  subjectContains: string[];
  toContains: string[];
  bodyContains: string[];
  sentOnlyToMe: boolean;
  hasAttachment: boolean;
  importanceHigh: boolean;
  moveToFolderId: string;
  /** A folder the model wanted that does not exist. */
  unknownFolder?: string;
  markRead: boolean;
  flag: boolean;
  categories: string[];
  delete: boolean;
  stopProcessing: boolean;
}

export type RuleFromTextResult = { ok: true; proposal: RuleProposal } | { ok: false; error: 'json' | 'schema' | 'empty' };

interface FolderPath {
  id: string;
  path: string;
}

/** The account's folders in tree order without drafts and sent, with their display paths. */
function folderPaths(folders: readonly MailFolder[]): FolderPath[] {
  return folders
    .filter((f) => f.role !== 'drafts' && f.role !== 'sent')
    .map((f) => ({ id: f.id, path: folderPathLabel(f, folders) }))
    .sort((a, b) => a.path.localeCompare(b.path));
}

export function ruleFromTextPrompt(description: string, folders: readonly FolderPath[], categoryNames: readonly string[]): string {
  const schema =
    '{"name": "…", "conditions": {"from": ["…"], "subject": ["…"], "to": ["…"], "body": ["…"], "onlyToMe": false, "hasAttachment": false, "importanceHigh": false}, ' +
    '"actions": {"moveToFolder": "… oder null", "markRead": false, "flag": false, "categories": ["…"], "delete": false}, "stopProcessing": true}';
  const folderLines = folders.slice(0, 200).map((f) => '- ' + promptText(f.path, 160));
  const categoryLines = categoryNames.slice(0, 50).map((name) => '- ' + promptText(name, 80));
  return [
    'Übersetze die Beschreibung des Nutzers in eine E-Mail-Regel. Antworte ausschließlich mit einem JSON-Objekt genau nach diesem Schema, ohne Erklärung:',
    schema,
    'Regeln: Alle angegebenen Bedingungen müssen zutreffen; innerhalb einer Liste reicht ein Treffer. „from“ enthält Adressen, Domains oder Namensteile. ' +
      '„subject“ und „body“ enthalten kurze Suchwörter (für allgemeine Begriffe typische Wörter in mehreren Sprachen). ' +
      '„moveToFolder“ ist genau ein Pfad aus der Ordnerliste oder null – oder der gewünschte Name, wenn es den Ordner nicht gibt. ' +
      '„delete“ nur, wenn der Nutzer ausdrücklich löschen will. Erfinde keine Bedingungen.',
    'Ordner:',
    ...(folderLines.length > 0 ? folderLines : ['- (keine)']),
    'Vorhandene Kategorien:',
    ...(categoryLines.length > 0 ? categoryLines : ['- (keine)']),
    '',
    '<beschreibung>',
    promptText(description, 600),
    '</beschreibung>',
  ].join('\n');
}

class SchemaError extends Error {}

const TOP_KEYS = new Set(['name', 'conditions', 'actions', 'stopProcessing']);
const CONDITION_KEYS = new Set(['from', 'subject', 'to', 'body', 'onlyToMe', 'hasAttachment', 'importanceHigh']);
const ACTION_KEYS = new Set(['moveToFolder', 'markRead', 'flag', 'categories', 'delete']);

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function section(value: unknown, keys: Set<string>): Record<string, unknown> {
  if (value === undefined) return {};
  if (!isObject(value) || Object.keys(value).some((key) => !keys.has(key))) throw new SchemaError();
  return value;
}

function list(value: unknown, max = 120): string[] {
  if (value === undefined) return [];
  if (!Array.isArray(value) || value.some((item) => typeof item !== 'string')) throw new SchemaError();
  const out: string[] = [];
  for (const raw of value as string[]) {
    const item = raw.replace(/[,;]/g, ' ').replace(/\s+/g, ' ').trim();
    if (item === '' || item.length > max || out.some((kept) => kept.toLowerCase() === item.toLowerCase())) continue;
    out.push(item);
    if (out.length === 20) break;
  }
  return out;
}

function flag(value: unknown, missing: boolean): boolean {
  if (value === undefined) return missing;
  if (typeof value !== 'boolean') throw new SchemaError();
  return value;
}

function normalisePath(path: string): string {
  return path.toLowerCase().replace(/\s*[›/\\>]\s*/g, '/').replace(/\s+/g, ' ').trim();
}

function lastSegment(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

/** The folder the model named: an equal path, else the only folder with that last segment. */
export function matchFolder(wanted: string, folders: readonly FolderPath[]): string | undefined {
  const target = normalisePath(wanted);
  const exact = folders.find((f) => normalisePath(f.path) === target);
  if (exact) return exact.id;
  const byLast = folders.filter((f) => lastSegment(normalisePath(f.path)) === lastSegment(target));
  return byLast.length === 1 ? byLast[0]!.id : undefined;
}

/** A model answer as a checked proposal. */
export function parseRuleAnswer(answer: string, folders: readonly FolderPath[]): RuleFromTextResult {
  const data = extractJsonObject(answer);
  if (!data) return { ok: false, error: 'json' };
  try {
    if (Object.keys(data).some((key) => !TOP_KEYS.has(key))) throw new SchemaError();
    const conditions = section(data.conditions, CONDITION_KEYS);
    const actions = section(data.actions, ACTION_KEYS);
    if (data.name !== undefined && typeof data.name !== 'string') throw new SchemaError();
    const move = actions.moveToFolder;
    if (move !== undefined && move !== null && typeof move !== 'string') throw new SchemaError();
    const proposal: RuleProposal = {
      name: promptText(typeof data.name === 'string' ? data.name : '', 80),
      fromContains: list(conditions.from),
      subjectContains: list(conditions.subject),
      toContains: list(conditions.to),
      bodyContains: list(conditions.body),
      sentOnlyToMe: flag(conditions.onlyToMe, false),
      hasAttachment: flag(conditions.hasAttachment, false),
      importanceHigh: flag(conditions.importanceHigh, false),
      moveToFolderId: '',
      markRead: flag(actions.markRead, false),
      flag: flag(actions.flag, false),
      categories: list(actions.categories, 80),
      delete: flag(actions.delete, false),
      stopProcessing: flag(data.stopProcessing, true),
    };
    // ">" separates path segments; the cleaning below would blank it.
    const wanted = typeof move === 'string' ? promptText(move.replace(/\s*>\s*/g, ' / '), 200) : '';
    if (wanted !== '' && !proposal.delete) {
      const id = matchFolder(wanted, folders);
      if (id !== undefined) proposal.moveToFolderId = id;
      else proposal.unknownFolder = wanted.slice(0, 80);
    }
    const hasCondition =
      proposal.fromContains.length + proposal.subjectContains.length + proposal.toContains.length + proposal.bodyContains.length > 0 ||
      proposal.sentOnlyToMe ||
      proposal.hasAttachment ||
      proposal.importanceHigh;
    const hasAction =
      proposal.moveToFolderId !== '' || proposal.unknownFolder !== undefined || proposal.markRead || proposal.flag || proposal.delete || proposal.categories.length > 0;
    if (!hasCondition || !hasAction) return { ok: false, error: 'empty' };
    return { ok: true, proposal };
  } catch (error) {
    if (error instanceof SchemaError) return { ok: false, error: 'schema' };
    throw error;
  }
}

export async function aiRuleFromText(
  description: string,
  folders: readonly MailFolder[],
  categoryNames: readonly string[],
  signal?: AbortSignal,
): Promise<RuleFromTextResult> {
  const paths = folderPaths(folders);
  const answer = await aiComplete(ruleFromTextPrompt(description, paths, categoryNames), undefined, signal);
  return parseRuleAnswer(answer, paths);
}

/** How many stored mails outside drafts, sent, trash and junk the rule matches. */
export async function countRuleMatches(
  services: Pick<Services, 'db'>,
  folders: readonly MailFolder[],
  rule: Partial<MailRule>,
  ownAddresses: readonly string[],
): Promise<number> {
  const skipped = new Set(folders.filter((f) => f.role === 'drafts' || f.role === 'sent' || f.role === 'trash' || f.role === 'junk').map((f) => f.id));
  const me = ownAddresses.map((a) => a.toLowerCase());
  let count = 0;
  await services.db.messages.each((message) => {
    if (!skipped.has(message.folderId) && ruleMatches({ ...rule, enabled: true }, message, { me })) count++;
  });
  return count;
}
