/**
 * Mail summaries without the view: when a mail is long enough to be
 * summarised on opening, the shared rate limit of all summary requests of
 * the page, the cache key of a mail or conversation state, the prompt that
 * fits a conversation into a fixed budget (newest mails first), the reader
 * of the model's bullets and expected line, and the cache in the account's
 * database (500 rows, oldest dropped first).
 */
import { neutralizeFrameTags, promptText, removeThinkBlocks, stripQuotedText } from '../prompts.ts';

export const AUTO_MIN_TEXT = 1500;
export const AUTO_MIN_THREAD = 4;
export const MAX_BULLETS = 5;
export const EXPECTED_MARKER = 'ERWARTET:';
export const SUMMARY_CACHE_SIZE = 500;
export const AUTO_DELAY_MS = 900;
export const PROMPT_BUDGET = 24_000;

export const SUMMARY_LIMITS = {
  auto: { perMinute: 4, perHour: 40 },
  manual: { perMinute: 10, perHour: 120 },
} as const;

export interface SummaryResult {
  bullets: string[];
  expected: string | null;
}

export interface AiSummary extends SummaryResult {
  key: string;
  provider: string;
  createdAt: number;
}

export function wantsAutoSummary({ textLength, threadCount }: { textLength: number; threadCount: number }): boolean {
  return textLength > AUTO_MIN_TEXT || threadCount >= AUTO_MIN_THREAD;
}

/** Start times of the page's summary requests within the last hour. */
const starts: number[] = [];

/** Whether a run may start now; an allowed run is recorded, a refused one is not. */
export function summaryRunAllowed(auto: boolean, now = Date.now()): boolean {
  while (starts.length > 0 && starts[0]! <= now - 3_600_000) starts.shift();
  const limit = auto ? SUMMARY_LIMITS.auto : SUMMARY_LIMITS.manual;
  const lastMinute = starts.filter((at) => at > now - 60_000).length;
  if (lastMinute >= limit.perMinute || starts.length >= limit.perHour) return false;
  starts.push(now);
  return true;
}

/** @internal test seam */
export function resetSummaryStarts(): void {
  starts.length = 0;
}

export function aiSummaryKey(input: { messageId: string; conversationId?: string | undefined; threadIds: readonly string[]; language: string }): string {
  if (input.conversationId && input.threadIds.length >= 2) {
    return `c:${input.conversationId}:${input.threadIds.length}:${input.threadIds.at(-1)}:${input.language}`;
  }
  return `m:${input.messageId}:${input.language}`;
}

export interface SummaryMail {
  from: string;
  subject: string;
  date?: string;
  text: string;
}

/** The prompt for mails ordered oldest first. */
export function summaryPrompt(mails: readonly SummaryMail[], language: string, myName: string): string {
  const conversation = mails.length >= 2;
  const limit = conversation ? Math.max(1200, Math.floor(PROMPT_BUDGET / Math.min(mails.length, 12))) : PROMPT_BUDGET;
  let budget = PROMPT_BUDGET;
  const blocks: string[] = [];
  for (let i = mails.length - 1; i >= 0 && budget > 200; i--) {
    const mail = mails[i]!;
    const text = neutralizeFrameTags(stripQuotedText(mail.text)).slice(0, Math.min(limit, budget));
    budget -= text.length;
    const lines = ['<email>', 'Von: ' + promptText(mail.from, 160), 'Betreff: ' + promptText(mail.subject, 200)];
    if (mail.date) lines.push('Datum: ' + promptText(mail.date, 60));
    lines.push('', text, '</email>');
    blocks.unshift(lines.join('\n'));
  }
  const name = promptText(myName, 80);
  const who = name ? ` (${name})` : '';
  const head = [
    'Fasse ' + (conversation ? `diese E-Mail-Unterhaltung (${mails.length} Mails, älteste zuerst)` : 'diese E-Mail') + ' zusammen.',
    'Format – genau so, ohne Einleitung und ohne Überschriften:',
    `• 3 bis ${MAX_BULLETS} kurze Stichpunkte, je eine Zeile, beginnend mit „• “ – das Wichtigste zuerst (Entscheidungen, Zahlen, Termine, offene Punkte).`,
    `${EXPECTED_MARKER} eine Zeile, was vom Empfänger${who} erwartet wird (Aufgabe, Frage, Frist). Wird nichts erwartet, schreibe „${EXPECTED_MARKER} –“.`,
    `Erfinde nichts; was nicht in den Mails steht, lässt du weg. Schreibe in dieser Sprache: ${language}.`,
  ];
  const left = mails.length - blocks.length;
  if (left > 0) head.push(`(${left} ältere Mails der Unterhaltung sind aus Platzgründen weggelassen.)`);
  return head.join('\n') + '\n\n' + blocks.join('\n\n');
}

const EXPECTED_LINE = /^(?:\*\*)?\s*(?:(?:ERWARTET|Erwartet|EXPECTED|Expected)\b|Was wird von mir erwartet\?)\s*:?\s*(?:\*\*)?\s*(.*)$/;
const NOTHING = /^(?:-+|–+|—+|nichts|kein|keine|keines|none|nothing|n\/a)\.?$/i;

export function parseSummary(answer: string): SummaryResult {
  const bullets: string[] = [];
  let expected: string | null = null;
  for (const raw of removeThinkBlocks(answer, true).split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const marked = EXPECTED_LINE.exec(line);
    if (marked) {
      const rest = marked[1]!.replace(/\*\*/g, '').trim();
      expected = rest === '' || NOTHING.test(rest) ? null : rest;
      continue;
    }
    if (/^#+\s/.test(line)) continue;
    const bullet = line
      .replace(/\*\*/g, '')
      .replace(/^(?:[•\-*–·]|\d+[.)])\s*/, '')
      .trim();
    if (bullet !== '' && bullets.length < MAX_BULLETS) bullets.push(bullet);
  }
  return { bullets, expected };
}

export function summaryAsText(result: SummaryResult, label: string): string {
  const lines = result.bullets.map((bullet) => `• ${bullet}`);
  if (result.expected) lines.push(`${label} ${result.expected}`);
  return lines.join('\n');
}

interface SummaryTable {
  get(key: string): Promise<Record<string, unknown> | undefined>;
  put(row: Record<string, unknown>): Promise<unknown>;
  count(): Promise<number>;
  orderBy(index: string): { limit(n: number): { primaryKeys(): Promise<string[]> } };
  bulkDelete(keys: string[]): Promise<unknown>;
}

export interface SummaryCache {
  get(key: string): Promise<AiSummary | undefined>;
  put(row: AiSummary): Promise<void>;
  prune(max: number): Promise<void>;
}

function asSummary(row: Record<string, unknown> | undefined): AiSummary | undefined {
  if (!row || !Array.isArray(row.bullets) || typeof row.key !== 'string') return undefined;
  return {
    key: row.key,
    bullets: row.bullets.filter((b): b is string => typeof b === 'string'),
    expected: typeof row.expected === 'string' ? row.expected : null,
    provider: typeof row.provider === 'string' ? row.provider : '',
    createdAt: typeof row.createdAt === 'number' ? row.createdAt : 0,
  };
}

/** The cache over the database's table; failing reads count as misses. */
export function summaryCache(db: { aiSummaries: unknown }): SummaryCache {
  const table = db.aiSummaries as SummaryTable;
  return {
    get: async (key) => {
      try {
        return asSummary(await table.get(key));
      } catch {
        return undefined;
      }
    },
    put: async (row) => {
      await table.put({ ...row });
    },
    prune: async (max) => {
      const count = await table.count();
      if (count <= max) return;
      await table.bulkDelete(await table.orderBy('createdAt').limit(count - max).primaryKeys());
    },
  };
}

/** Stores a result that has bullets, then keeps the newest max rows; failures are ignored. */
export async function saveSummary(cache: SummaryCache, key: string, result: SummaryResult, providerName: string, now = Date.now(), max = SUMMARY_CACHE_SIZE): Promise<void> {
  if (result.bullets.length === 0) return;
  try {
    await cache.put({ key, bullets: result.bullets, expected: result.expected, provider: providerName, createdAt: now });
    await cache.prune(max);
  } catch {
    // the summary stays on screen; only the cache misses it
  }
}
