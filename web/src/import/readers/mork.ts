/**
 * A reader of Mork files, the text format of old address books (".mab"), after
 * the format's public description: dictionaries fill an atom table and a
 * column table, rows hold cells that name a column and a literal value or an
 * atom, tables and transaction groups only wrap rows. A row written again
 * with "-" replaces the earlier version; without it the row goes on. The
 * reader never fails: what it cannot read is skipped, so damaged files give
 * fewer rows. Values are bytes ("$xx" escapes), read as UTF-8 where valid and
 * as Windows-1252 otherwise.
 */
import { decodeText } from './text.ts';

export interface MorkRow {
  /** The row's id, upper-cased, without its scope. */
  id: string;
  cells: Record<string, string>;
}

const isSpace = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v';
const isHex = (c: string | undefined) => c !== undefined && /^[0-9a-fA-F]$/.test(c);

export function readMork(input: Uint8Array | string): MorkRow[] {
  let text: string;
  if (typeof input === 'string') text = input;
  else {
    // Latin-1: one character per byte.
    const parts: string[] = [];
    for (let i = 0; i < input.length; i += 8192) parts.push(String.fromCharCode(...input.subarray(i, i + 8192)));
    text = parts.join('');
  }
  const atoms = new Map<string, string>();
  const columns = new Map<string, string>();
  const rows = new Map<string, MorkRow>();
  const order: MorkRow[] = [];
  let at = 0;

  const skipBlank = (): void => {
    while (at < text.length) {
      if (isSpace(text[at])) at++;
      else if (text[at] === '/' && text[at + 1] === '/') {
        const end = text.indexOf('\n', at);
        at = end < 0 ? text.length : end + 1;
      } else return;
    }
  };

  /** A value up to the next ")", which it consumes. */
  const value = (): string => {
    const bytes: number[] = [];
    while (at < text.length && text[at] !== ')') {
      const c = text[at]!;
      if (c === '\\' && at + 1 < text.length) {
        const next = text[at + 1]!;
        if (next === '\n' || next === '\r') {
          at += 2;
          if (next === '\r' && text[at] === '\n') at++;
          continue;
        }
        bytes.push(next.charCodeAt(0) & 0xff);
        at += 2;
      } else if (c === '$' && isHex(text[at + 1]) && isHex(text[at + 2])) {
        bytes.push(parseInt(text.slice(at + 1, at + 3), 16));
        at += 3;
      } else {
        bytes.push(c.charCodeAt(0) & 0xff);
        at++;
      }
    }
    at++;
    return decodeText(Uint8Array.from(bytes));
  };

  /** Text up to (not including) one of the stop characters. */
  const token = (stops: string): string => {
    const start = at;
    while (at < text.length && !stops.includes(text[at]!) && !isSpace(text[at])) at++;
    return text.slice(start, at);
  };

  /** Skips a block that opened just before `at`, with nested blocks of the same kind. */
  const skipBlock = (open: string, close: string): void => {
    let depth = 1;
    while (at < text.length && depth > 0) {
      if (text[at] === open) depth++;
      else if (text[at] === close) depth--;
      at++;
    }
  };

  const dictionary = (): void => {
    let target = atoms;
    while (at < text.length) {
      skipBlank();
      const c = text[at];
      if (c === undefined) return;
      at++;
      if (c === '>') return;
      if (c === '<') {
        const end = text.indexOf('>', at);
        const meta = text.slice(at, end < 0 ? text.length : end);
        if (/\(\s*a\s*=\s*c\s*\)/.test(meta)) target = columns;
        at = end < 0 ? text.length : end + 1;
      } else if (c === '(') {
        const close = text.indexOf(')', at);
        const eq = text.indexOf('=', at);
        if (eq >= 0 && (close < 0 || eq < close)) {
          const id = text.slice(at, eq).trim().toUpperCase();
          at = eq + 1;
          target.set(id, value());
        } else {
          at = close < 0 ? text.length : close + 1;
        }
      }
    }
  };

  const cell = (row: MorkRow): void => {
    let column: string;
    if (text[at] === '^') {
      at++;
      const id = token('=^)');
      column = columns.get(id.toUpperCase()) ?? atoms.get(id.toUpperCase()) ?? id;
    } else {
      column = token('=^)');
    }
    skipBlank();
    const kind = text[at];
    if (kind === '=') {
      at++;
      row.cells[column] = value();
    } else if (kind === '^') {
      at++;
      const id = token(')').toUpperCase();
      skipBlank();
      if (text[at] === ')') at++;
      row.cells[column] = atoms.get(id) ?? '';
    } else if (kind === ')') {
      at++;
    }
  };

  const row = (): void => {
    skipBlank();
    const replace = text[at] === '-';
    if (replace) at++;
    skipBlank();
    const id = token('(]').split(':')[0]!.toUpperCase();
    let current = rows.get(id);
    if (!current) {
      current = { id, cells: {} };
      rows.set(id, current);
      order.push(current);
    } else if (replace) {
      current.cells = {};
    }
    while (at < text.length) {
      skipBlank();
      const c = text[at];
      if (c === undefined) return;
      at++;
      if (c === ']') return;
      if (c === '[') skipBlock('[', ']');
      else if (c === '(') cell(current);
    }
  };

  const table = (): void => {
    skipBlank();
    token('{[}');
    skipBlank();
    if (text[at] === '{') {
      at++;
      skipBlock('{', '}');
    }
    while (at < text.length) {
      skipBlank();
      const c = text[at];
      if (c === undefined) return;
      at++;
      if (c === '}') return;
      if (c === '[') row();
    }
  };

  try {
    while (at < text.length) {
      skipBlank();
      const c = text[at];
      if (c === undefined) break;
      if (c === '@' && text.startsWith('@$$', at)) {
        const end = text.indexOf('@', at + 3);
        at = end < 0 ? text.length : end + 1;
        continue;
      }
      at++;
      if (c === '<') dictionary();
      else if (c === '[') row();
      else if (c === '{') table();
    }
  } catch {
    // nothing read so far is lost
  }
  return order.filter((r) => Object.keys(r.cells).length > 0);
}
