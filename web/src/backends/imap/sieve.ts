/**
 * The out-of-office reply of an IMAP mailbox, kept as one marked block in
 * the user's active ManageSieve script (RFC 5228, vacation RFC 5230, dates
 * RFC 5260). The script belongs to the user and to other programs as much
 * as to us, so nothing here rewrites it: the tokenizer only finds where our
 * block starts and ends and which extensions are required, the writer cuts
 * the old block out and puts the new one back at the same place (after the
 * require commands), and everything outside the block stays byte for byte.
 *
 * A script we cannot read is never written (`SieveSyntaxError`), and a
 * vacation command outside our block means another program manages the
 * reply, which we refuse to overwrite.
 */
import { markText, withText } from '../../core/errors.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';

export const VACATION_BEGIN = '# quorvel:vacation begin';
export const VACATION_END = '# quorvel:vacation end';
export const VACATION_SCRIPT = 'quorvel';
const VACATION_NOTE = '# Abwesenheitsnotiz – verwaltet von quorvel.app, bitte nicht von Hand ändern';

export const TEXT_SIEVE_UNSUPPORTED = markText('Ihr Mail-Server bietet keine Abwesenheitsnotiz über Sieve an');
export const TEXT_SIEVE_SYNTAX = markText(
  'Die Filterregeln am Mail-Server sind unlesbar – die Abwesenheitsnotiz wurde nicht geändert',
);
export const TEXT_SIEVE_ELSEWHERE = markText(
  'Die Abwesenheitsnotiz wird bereits in einem anderen Programm (z. B. Webmail) verwaltet – bitte dort ändern.',
);
export const TEXT_SIEVE_NO_DATES = markText(
  'Ihr Mail-Server kann die Abwesenheitsnotiz nicht zeitlich begrenzen – bitte „Eingeschaltet“ wählen und später selbst ausschalten',
);

export class AutomaticRepliesUnsupportedError extends Error {
  constructor() {
    super(TEXT_SIEVE_UNSUPPORTED);
    this.name = 'AutomaticRepliesUnsupportedError';
    withText(this, TEXT_SIEVE_UNSUPPORTED);
  }
}

export class SieveSyntaxError extends Error {
  constructor() {
    super(TEXT_SIEVE_SYNTAX);
    this.name = 'SieveSyntaxError';
    withText(this, TEXT_SIEVE_SYNTAX);
  }
}

export class AutomaticRepliesManagedElsewhereError extends Error {
  constructor() {
    super(TEXT_SIEVE_ELSEWHERE);
    this.name = 'AutomaticRepliesManagedElsewhereError';
    withText(this, TEXT_SIEVE_ELSEWHERE);
  }
}

export interface SieveToken {
  type: 'comment' | 'string' | 'tag' | 'number' | 'identifier' | 'punct';
  value: string;
  start: number;
  end: number;
}

const isLetter = (c: string | undefined) => c !== undefined && /[A-Za-z_]/.test(c);
const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_]/.test(c);

export function sieveTokens(script: string): SieveToken[] {
  const tokens: SieveToken[] = [];
  let i = 0;
  const n = script.length;
  while (i < n) {
    const c = script[i]!;
    const start = i;
    if (c === ' ' || c === '\t' || c === '\r' || c === '\n') {
      i++;
    } else if (c === '#') {
      while (i < n && script[i] !== '\r' && script[i] !== '\n') i++;
      tokens.push({ type: 'comment', value: script.slice(start, i), start, end: i });
    } else if (c === '/' && script[i + 1] === '*') {
      const close = script.indexOf('*/', i + 2);
      if (close < 0) throw new SieveSyntaxError();
      i = close + 2;
      tokens.push({ type: 'comment', value: script.slice(start, i), start, end: i });
    } else if (c === '"') {
      let value = '';
      i++;
      for (;;) {
        if (i >= n) throw new SieveSyntaxError();
        const ch = script[i]!;
        if (ch === '"') break;
        if (ch === '\\') {
          if (i + 1 >= n) throw new SieveSyntaxError();
          value += script[i + 1];
          i += 2;
        } else {
          value += ch;
          i++;
        }
      }
      i++;
      tokens.push({ type: 'string', value, start, end: i });
    } else if (script.slice(i, i + 5).toLowerCase() === 'text:') {
      const lineEnd = script.indexOf('\n', i + 5);
      if (lineEnd < 0) throw new SieveSyntaxError();
      i = lineEnd + 1;
      const lines: string[] = [];
      for (;;) {
        if (i >= n) throw new SieveSyntaxError();
        const next = script.indexOf('\n', i);
        const raw = next < 0 ? script.slice(i) : script.slice(i, next);
        const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
        i = next < 0 ? n : next + 1;
        if (line === '.') break;
        if (next < 0) throw new SieveSyntaxError();
        lines.push(line.startsWith('..') ? line.slice(1) : line);
      }
      tokens.push({ type: 'string', value: lines.map((line) => line + '\n').join(''), start, end: i });
    } else if (c === ':' && isLetter(script[i + 1])) {
      i++;
      while (isWordChar(script[i])) i++;
      tokens.push({ type: 'tag', value: script.slice(start, i).toLowerCase(), start, end: i });
    } else if (/[0-9]/.test(c)) {
      while (i < n && /[0-9KMGkmg]/.test(script[i]!)) i++;
      tokens.push({ type: 'number', value: script.slice(start, i), start, end: i });
    } else if (isLetter(c)) {
      while (isWordChar(script[i])) i++;
      tokens.push({ type: 'identifier', value: script.slice(start, i).toLowerCase(), start, end: i });
    } else if ('[](){},;'.includes(c)) {
      i++;
      tokens.push({ type: 'punct', value: c, start, end: i });
    } else {
      throw new SieveSyntaxError();
    }
  }
  return tokens;
}

/** A quoted Sieve string; line breaks and NULs become one space. */
export function sieveString(text: string): string {
  const flat = String(text ?? '').replace(/[\r\n\0]+/g, ' ');
  return '"' + flat.replace(/[\\"]/g, (c) => '\\' + c) + '"';
}

/** A multi-line "text:" string, dot-stuffed, with the given line end. */
export function sieveText(text: string, eol = '\r\n'): string {
  const clean = String(text ?? '')
    .replace(/\0/g, '')
    .replace(/\r\n?/g, '\n')
    .replace(/\s+$/, '');
  const lines = clean === '' ? [] : clean.split('\n');
  return 'text:' + eol + lines.map((line) => (line.startsWith('.') ? '.' : '') + line + eol).join('') + '.' + eol;
}

export function scriptEol(script: string): string {
  return script.includes('\r\n') || !script.includes('\n') ? '\r\n' : '\n';
}

export interface VacationBlock {
  start: number;
  end: number;
  tokens: SieveToken[];
}

export function findVacationBlock(script: string): VacationBlock | null {
  const tokens = sieveTokens(script);
  const marker = (token: SieveToken, text: string) => token.type === 'comment' && token.value.replace(/\s+$/, '') === text;
  const begin = tokens.findIndex((token) => marker(token, VACATION_BEGIN));
  if (begin < 0) return null;
  let end = -1;
  for (let k = begin + 1; k < tokens.length; k++) {
    if (marker(tokens[k]!, VACATION_END)) {
      end = k;
      break;
    }
  }
  if (end < 0) throw new SieveSyntaxError();
  let start = tokens[begin]!.start;
  while (start > 0 && (script[start - 1] === ' ' || script[start - 1] === '\t')) start--;
  let stop = tokens[end]!.end;
  if (script.startsWith('\r\n', stop)) stop += 2;
  else if (script[stop] === '\n' || script[stop] === '\r') stop += 1;
  return { start, end: stop, tokens: tokens.slice(begin + 1, end) };
}

function vacationOutside(script: string, block: VacationBlock | null): boolean {
  return sieveTokens(script).some(
    (token) => token.type === 'identifier' && token.value === 'vacation' && (!block || token.start < block.start || token.start >= block.end),
  );
}

export function sieveRequires(script: string): { required: string[]; insertAt: number } {
  const tokens = sieveTokens(script).filter((token) => token.type !== 'comment');
  const required: string[] = [];
  let insertAt = 0;
  let k = 0;
  while (tokens[k]?.type === 'identifier' && tokens[k]!.value === 'require') {
    k++;
    const arg = tokens[k];
    if (arg?.type === 'string') {
      required.push(arg.value.toLowerCase());
      k++;
    } else if (arg?.type === 'punct' && arg.value === '[') {
      k++;
      while (tokens[k]?.type === 'string') {
        required.push(tokens[k]!.value.toLowerCase());
        k++;
        if (tokens[k]?.type === 'punct' && tokens[k]!.value === ',') k++;
      }
      if (!(tokens[k]?.type === 'punct' && tokens[k]!.value === ']')) throw new SieveSyntaxError();
      k++;
    } else {
      throw new SieveSyntaxError();
    }
    const semicolon = tokens[k];
    if (!(semicolon?.type === 'punct' && semicolon.value === ';')) throw new SieveSyntaxError();
    insertAt = semicolon.end;
    k++;
  }
  if (insertAt > 0) {
    const rest = /^[ \t]*(#[^\r\n]*)?(\r\n|\n|\r|$)/.exec(script.slice(insertAt));
    if (rest) insertAt += rest[0].length;
  }
  return { required, insertAt };
}

const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/;

function readDate(text: string): string | undefined {
  if (!LOCAL_DATE.test(text)) return undefined;
  const date = new Date(text + 'Z');
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

export function readVacation(script: string): { settings: AutomaticRepliesSettings; subject?: string } {
  const block = findVacationBlock(script);
  if (vacationOutside(script, block)) return { settings: { status: 'managedElsewhere', message: '' } };
  if (!block) return { settings: { status: 'disabled', message: '' } };
  const tokens = block.tokens.filter((token) => token.type !== 'comment');
  let start: string | undefined;
  let end: string | undefined;
  for (let k = 0; k + 2 < tokens.length; k++) {
    const [a, b, c] = [tokens[k]!, tokens[k + 1]!, tokens[k + 2]!];
    if (a.type !== 'string' || b.type !== 'string' || b.value.toLowerCase() !== 'iso8601') continue;
    const when = c.type === 'string' ? readDate(c.value) : undefined;
    if (!when) continue;
    if (a.value === 'ge') start = when;
    else if (a.value === 'lt') end = when;
  }
  let message = '';
  let subject: string | undefined;
  const at = tokens.findIndex((token) => token.type === 'identifier' && token.value === 'vacation');
  for (let k = at + 1; at >= 0 && k < tokens.length; k++) {
    const token = tokens[k]!;
    if (token.type === 'punct' && token.value === ';') break;
    if (token.type === 'tag') {
      if (token.value === ':subject') {
        if (tokens[k + 1]?.type === 'string') subject = tokens[k + 1]!.value;
        k++;
      } else if (token.value === ':from' || token.value === ':handle' || token.value === ':days' || token.value === ':seconds') {
        k++;
      } else if (token.value === ':addresses') {
        if (tokens[k + 1]?.type === 'punct' && tokens[k + 1]!.value === '[') {
          k++;
          while (k + 1 < tokens.length && !(tokens[k]!.type === 'punct' && tokens[k]!.value === ']')) k++;
        } else {
          k++;
        }
      }
    } else if (token.type === 'string') {
      message = token.value;
    }
  }
  message = message.replace(/\r\n?/g, '\n').replace(/\n$/, '');
  const settings: AutomaticRepliesSettings = { status: start || end ? 'scheduled' : 'alwaysEnabled', message };
  if (start) settings.start = start;
  if (end) settings.end = end;
  return subject === undefined ? { settings } : { settings, subject };
}

export interface VacationOptions {
  addresses: string[];
  days?: number;
  subject?: string;
}

function bound(text: string | undefined): string | undefined {
  if (!text) return undefined;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString().slice(0, 19);
}

export function vacationBlock(settings: AutomaticRepliesSettings, options: VacationOptions, required: string[], eol: string): string {
  const scheduled = settings.status === 'scheduled';
  const start = scheduled ? bound(settings.start) : undefined;
  const end = scheduled ? bound(settings.end) : undefined;
  const wanted = ['vacation', ...(start || end ? ['date', 'relational'] : [])].filter((name) => !required.includes(name));
  const lines = [VACATION_BEGIN, VACATION_NOTE];
  if (wanted.length > 0) lines.push('require [' + wanted.map(sieveString).join(', ') + '];');
  const conditions = ['not header :contains "X-Spam-Flag" "YES"'];
  if (start) conditions.push('currentdate :zone "+0000" :value "ge" "iso8601" ' + sieveString(start));
  if (end) conditions.push('currentdate :zone "+0000" :value "lt" "iso8601" ' + sieveString(end));
  lines.push('if ' + (conditions.length === 1 ? conditions[0] : 'allof (' + conditions.join(', ') + ')') + ' {');
  const args = [':days', String(Math.max(1, Math.round(options.days ?? 1)))];
  if (options.subject) args.push(':subject', sieveString(options.subject));
  const addresses = [...new Set(options.addresses.map((a) => a.trim()).filter((a) => a !== ''))];
  if (addresses.length > 0) args.push(':addresses', '[' + addresses.map(sieveString).join(', ') + ']');
  // sieveText ends with its own line end, so the ";" goes on the line after ".".
  lines.push('  vacation ' + args.join(' ') + ' ' + sieveText(settings.message, eol) + ';');
  lines.push('}', VACATION_END);
  return lines.map((line) => line + eol).join('');
}

export function writeVacation(
  script: string,
  settings: AutomaticRepliesSettings,
  options: VacationOptions,
  serverExtensions: string[],
): string {
  const block = findVacationBlock(script);
  const base = block ? script.slice(0, block.start) + script.slice(block.end) : script;
  if (settings.status === 'disabled') return base;
  if (settings.status === 'managedElsewhere' || vacationOutside(base, null)) throw new AutomaticRepliesManagedElsewhereError();
  const extensions = serverExtensions.map((name) => String(name).toLowerCase());
  if (!extensions.includes('vacation')) throw new AutomaticRepliesUnsupportedError();
  if (
    settings.status === 'scheduled' &&
    (settings.start || settings.end) &&
    (!extensions.includes('date') || !extensions.includes('relational'))
  ) {
    throw withText(new Error(TEXT_SIEVE_NO_DATES), TEXT_SIEVE_NO_DATES);
  }
  const { required, insertAt } = sieveRequires(base);
  const eol = scriptEol(base);
  let head = base.slice(0, insertAt);
  if (insertAt > 0 && !/[\r\n]$/.test(head)) head += eol;
  return head + vacationBlock(settings, options, required, eol) + base.slice(insertAt);
}
