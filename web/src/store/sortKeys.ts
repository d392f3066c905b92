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
 */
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

/** The fields an update must change as well so that the keys follow the row; undefined when none. */
export function sortKeyChanges(row: MailMessage, next: MailMessage): Partial<Record<keyof MessageSortKeys, unknown>> | undefined {
  const keys = messageSortKeys(next);
  const changes: Partial<Record<keyof MessageSortKeys, unknown>> = {};
  if (row.senderKey !== keys.senderKey) changes.senderKey = keys.senderKey;
  if (row.subjectKey !== keys.subjectKey) changes.subjectKey = keys.subjectKey;
  if (row.pinKey !== keys.pinKey) changes.pinKey = keys.pinKey;
  return Object.keys(changes).length > 0 ? changes : undefined;
}
