/**
 * Moving rules between devices and programs: the export file ("quorvel-rules"
 * version 2, two-space JSON, keys in a fixed order so files diff well), and
 * the import of that file and of filter files in the msgFilterRules.dat
 * format. Imported rules name their target
 * by folder path, never by id, so `matchImportedRules` finds the folder in
 * this mailbox by its full path, else by a unique name.
 *
 * Everything read from a file is data: only text entries survive, booleans
 * only when exactly true, and anything the rule model cannot express makes
 * the rule skipped rather than half-imported.
 */
import { folderPathLabel } from '../store/folderTree.ts';
import { normalizeRule, type MailRule } from '../store/rules.ts';
import type { MailFolder } from '../store/types.ts';

export const TEXT_UNKNOWN_FORMAT = 'Unbekanntes Dateiformat';

export interface ExportedRule {
  name: string;
  fromContains: string[];
  subjectContains: string[];
  folder: string;
  enabled: boolean;
  toContains?: string[];
  sentOnlyToMe?: true;
  hasAttachment?: true;
  bodyContains?: string[];
  importanceHigh?: true;
  markRead?: true;
  flag?: true;
  categories?: string[];
  delete?: true;
  stopProcessing: boolean;
}

export interface RulesExportFile {
  format: 'quorvel-rules';
  version: 2;
  exportedAt: string;
  rules: ExportedRule[];
}

export type ImportedRule = Omit<ExportedRule, 'stopProcessing'> & { stopProcessing?: boolean };

export function rulesFileName(now: Date): string {
  return 'quorvel-regeln-' + now.toISOString().slice(0, 10) + '.json';
}

export function exportRules(rules: readonly unknown[], folders: readonly MailFolder[], now: Date): RulesExportFile {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const out: ExportedRule[] = [];
  for (const raw of rules) {
    const r = normalizeRule(raw);
    const target = r.moveToFolderId !== '' ? byId.get(r.moveToFolderId) : undefined;
    const e: ExportedRule = {
      name: r.name,
      fromContains: r.fromContains,
      subjectContains: r.subjectContains,
      folder: target ? folderPathLabel(target, folders, '/') : '',
      enabled: r.enabled,
    } as ExportedRule;
    if (r.toContains.length > 0) e.toContains = r.toContains;
    if (r.sentOnlyToMe) e.sentOnlyToMe = true;
    if (r.hasAttachment) e.hasAttachment = true;
    if (r.bodyContains.length > 0) e.bodyContains = r.bodyContains;
    if (r.importanceHigh) e.importanceHigh = true;
    if (r.markRead) e.markRead = true;
    if (r.flag) e.flag = true;
    if (r.categories.length > 0) e.categories = r.categories;
    if (r.delete) e.delete = true;
    e.stopProcessing = r.stopProcessing;
    out.push(e);
  }
  return { format: 'quorvel-rules', version: 2, exportedAt: now.toISOString(), rules: out };
}

export function exportText(file: RulesExportFile): string {
  return JSON.stringify(file, null, 2);
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function unknownFormat(): Error {
  return new Error(TEXT_UNKNOWN_FORMAT);
}

function parseOwn(text: string): ImportedRule[] {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    throw unknownFormat();
  }
  const file = data as { format?: unknown; rules?: unknown };
  if (!file || typeof file !== 'object' || file.format !== 'quorvel-rules' || !Array.isArray(file.rules)) throw unknownFormat();
  const out: ImportedRule[] = [];
  for (const entry of file.rules as unknown[]) {
    if (!entry || typeof entry !== 'object') continue;
    const r = entry as Record<string, unknown>;
    if (typeof r.name !== 'string' || typeof r.folder !== 'string') continue;
    const rule: ImportedRule = {
      name: r.name,
      fromContains: texts(r.fromContains),
      subjectContains: texts(r.subjectContains),
      folder: r.folder,
      enabled: r.enabled !== false,
    };
    for (const key of ['toContains', 'bodyContains', 'categories'] as const) {
      const list = texts(r[key]);
      if (list.length > 0) rule[key] = list;
    }
    for (const key of ['sentOnlyToMe', 'hasAttachment', 'importanceHigh', 'markRead', 'flag', 'delete'] as const) {
      if (r[key] === true) rule[key] = true;
    }
    if (typeof r.stopProcessing === 'boolean') rule.stopProcessing = r.stopProcessing;
    out.push(rule);
  }
  return out;
}

const FIELD_LISTS: Record<string, 'fromContains' | 'subjectContains' | 'toContains' | 'bodyContains'> = {
  from: 'fromContains',
  subject: 'subjectContains',
  'to or cc': 'toContains',
  to: 'toContains',
  cc: 'toContains',
  body: 'bodyContains',
};

function quoted(line: string, key: string): string | undefined {
  const match = new RegExp('^' + key + '="(.*)"\\s*$').exec(line);
  return match ? match[1] : undefined;
}

function unescapeValue(value: string): string {
  return value.replace(/\\(.)/g, '$1');
}

/** The folder path of a move target: a leading scheme://host/ part removed, URL-decoded. */
function folderFromUri(value: string): string {
  const path = value.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*\/?/i, '');
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

function parseFilterFile(text: string): { rules: ImportedRule[]; skipped: string[] } {
  const rules: ImportedRule[] = [];
  const skipped: string[] = [];
  const blocks = text.split(/\r?\n(?=name=")/);
  for (const block of blocks) {
    const lines = block.split(/\r?\n/).map((l) => l.trim());
    const head = lines[0] !== undefined ? /^name="([^"]*)/.exec(lines[0]) : null;
    if (!head) continue;
    const name = head[1]!;
    const lists = { fromContains: [] as string[], subjectContains: [] as string[], toContains: [] as string[], bodyContains: [] as string[] };
    const actions: { kind: string; value?: string }[] = [];
    let enabled = true;
    let supported = true;
    let condition = '';
    for (const line of lines.slice(1)) {
      const action = quoted(line, 'action');
      if (action !== undefined) {
        actions.push({ kind: action });
        continue;
      }
      const value = quoted(line, 'actionValue');
      if (value !== undefined) {
        const last = actions[actions.length - 1];
        if (last) last.value = value;
        continue;
      }
      const on = quoted(line, 'enabled');
      if (on !== undefined) {
        if (on === 'no') enabled = false;
        continue;
      }
      const cond = quoted(line, 'condition');
      if (cond !== undefined) condition = cond;
    }
    // Terms: (field,operator,value), with backslash escapes inside the value.
    const terms = [...condition.matchAll(/\(([^,()]*),([^,()]*),((?:\\.|[^\\)])*)\)/g)];
    for (const term of terms) {
      const field = term[1]!.trim().toLowerCase();
      const operator = term[2]!.trim().toLowerCase();
      const value = unescapeValue(term[3]!).trim();
      const list = FIELD_LISTS[field];
      if ((operator !== 'contains' && operator !== 'is') || !list) {
        supported = false;
        continue;
      }
      if (value !== '') lists[list].push(value);
    }
    const filled = Object.values(lists).filter((l) => l.length > 0);
    if (/^\s*OR\b/i.test(condition)) {
      if (filled.length > 1) supported = false;
    } else if (filled.some((l) => l.length > 1)) supported = false;
    const rule: ImportedRule = {
      name,
      fromContains: lists.fromContains,
      subjectContains: lists.subjectContains,
      folder: '',
      enabled,
      stopProcessing: false,
    };
    if (lists.toContains.length > 0) rule.toContains = lists.toContains;
    if (lists.bodyContains.length > 0) rule.bodyContains = lists.bodyContains;
    for (const action of actions) {
      const kind = action.kind.toLowerCase();
      if (kind === 'move to folder') {
        rule.folder = folderFromUri(action.value ?? '');
        rule.stopProcessing = true;
      } else if (kind === 'mark read') rule.markRead = true;
      else if (kind === 'mark flagged') rule.flag = true;
      else if (kind === 'delete') rule.delete = true;
      else if (kind === 'stop execution') rule.stopProcessing = true;
      else supported = false;
    }
    const hasAction = rule.folder !== '' || rule.markRead === true || rule.flag === true || rule.delete === true;
    if (!supported || filled.length === 0 || !hasAction) skipped.push(name);
    else rules.push(rule);
  }
  return { rules, skipped };
}

export function parseRulesFile(text: string): { rules: ImportedRule[]; skipped: string[]; source: 'quorvel' | 'msgFilterRules' } {
  const clean = String(text ?? '').replace(/^\uFEFF/, '').trim();
  if (clean.startsWith('{')) return { rules: parseOwn(clean), skipped: [], source: 'quorvel' };
  if (/^version="\d+"\s*$/m.test(clean) && /^name="/m.test(clean)) return { ...parseFilterFile(clean), source: 'msgFilterRules' };
  throw unknownFormat();
}

function normalizePath(path: string): string {
  return path
    .split(/[/\\›]/)
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== '')
    .map((p) => (p === 'inbox' || p === 'posteingang' ? 'inbox' : p))
    .join('/');
}

export function matchImportedRules(
  rules: readonly ImportedRule[],
  folders: readonly MailFolder[],
  accountId: string,
): { drafts: Partial<MailRule>[]; missingFolder: string[] } {
  const own = folders.filter((f) => f.accountId === accountId);
  const drafts: Partial<MailRule>[] = [];
  const missingFolder: string[] = [];
  for (const rule of rules) {
    let folderId = '';
    let missing = false;
    if (rule.folder !== '' && rule.delete !== true) {
      const path = normalizePath(rule.folder);
      const full = own.find((f) => normalizePath(folderPathLabel(f, own, '/')) === path);
      const inbox = path === 'inbox' ? own.find((f) => f.role === 'inbox') : undefined;
      const last = path.split('/').pop() ?? '';
      const byName = own.filter((f) => normalizePath(f.name) === last);
      const found = full ?? inbox ?? (byName.length === 1 ? byName[0] : undefined);
      if (found) folderId = found.id;
      else missing = true;
    }
    const { folder: _folder, ...fields } = rule;
    const draft: Partial<MailRule> = { ...fields, moveToFolderId: folderId };
    const hasAction = folderId !== '' || rule.markRead === true || rule.flag === true || rule.delete === true || (rule.categories ?? []).length > 0;
    if (missing || !hasAction) missingFolder.push(`${rule.name} (${rule.folder !== '' ? rule.folder : '—'})`);
    else drafts.push(draft);
  }
  return { drafts, missingFolder };
}
