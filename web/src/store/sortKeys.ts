/**
 * Sort keys that the message rows carry for the list's sender and subject
 * sorts and for placing pinned rows, so that those orders come straight
 * from an index instead of sorting a whole folder in memory.
 *
 * A key is the text folded the way the German collator ranks letters first:
 * lower case, accents and umlauts on their base letter (also ø, ł, đ), "ß" as
 * "ss", runs of
 * white space as one blank. IndexedDB compares keys by code units, which
 * then matches the collator's order for names and subjects in Latin script
 * (accents and case only break ties, which the time then decides).
 *
 * Every write of a row passes `sortKeysMiddleware`, which sets the keys from
 * the row as written. Dexie hands a partial update (update, bulkUpdate,
 * modify) down as a put of the whole changed row, so one look at each value
 * covers all writes without reading the stored rows first (an 'updating'
 * hook would make Dexie read every existing row before each bulk put).
 */
import type { DBCore, DBCoreMutateRequest, DBCoreTable, Middleware } from 'dexie';
import { stripReplyPrefixes } from '../core/errors.ts';
import type { MailMessage } from './types.ts';

const COMBINING = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]/g;
// Letters that do not decompose but rank with their base letter.
const BASE_LETTERS: Readonly<Record<string, string>> = { ø: 'o', ł: 'l', đ: 'd', ħ: 'h', ı: 'i', æ: 'ae', œ: 'oe', þ: 'th', ß: 'ss' };
const NON_DECOMPOSING = /[øłđħıæœþß]/g;

export function collationKey(text: string): string {
  return text
    .normalize('NFD')
    .replace(COMBINING, '')
    .toLowerCase()
    .replace(NON_DECOMPOSING, (ch) => BASE_LETTERS[ch] ?? ch)
    .replace(/\s+/g, ' ')
    .trim();
}

export interface MessageSortKeys {
  senderKey: string;
  subjectKey: string;
  /** 1 for a pinned row; absent otherwise, so only pinned rows are in the pin index. */
  pinKey?: 1;
}

export function messageSortKeys(message: Pick<MailMessage, 'from' | 'subject' | 'isPinned'>): MessageSortKeys {
  const keys: MessageSortKeys = {
    senderKey: collationKey(message.from?.name || message.from?.address || ''),
    subjectKey: collationKey(stripReplyPrefixes(message.subject ?? '')),
  };
  if (message.isPinned === true) keys.pinKey = 1;
  return keys;
}

/** The row with its sort keys in step; the same object when they already are. */
export function withSortKeys<T extends MailMessage>(row: T): T {
  const keys = messageSortKeys(row);
  if (row.senderKey === keys.senderKey && row.subjectKey === keys.subjectKey && row.pinKey === keys.pinKey && (keys.pinKey !== undefined || !('pinKey' in row))) {
    return row;
  }
  const out = { ...row, senderKey: keys.senderKey, subjectKey: keys.subjectKey };
  if (keys.pinKey === undefined) delete out.pinKey;
  else out.pinKey = keys.pinKey;
  return out;
}

/** Keeps the sort keys of every row written to `tableName` in step with the row. */
export function sortKeysMiddleware(tableName: string): Middleware<DBCore> {
  return {
    stack: 'dbcore',
    name: 'SortKeys',
    create: (down) => ({
      ...down,
      table: (name) => {
        const table = down.table(name);
        if (name !== tableName) return table;
        const keyed: DBCoreTable = {
          ...table,
          mutate: (req: DBCoreMutateRequest) => {
            if (req.type !== 'put' && req.type !== 'add') return table.mutate(req);
            return table.mutate({ ...req, values: req.values.map((value) => withSortKeys(value as MailMessage)) });
          },
        };
        return keyed;
      },
    }),
  };
}
