/**
 * Which folded histories the user opened, per message, for the page's
 * lifetime: a body rendered again (images allowed, scheme switched) keeps the
 * state the user left it in. Bounded so that a long session stays small.
 */
const LIMIT = 500;
const memory = new Map<string, boolean>();

export function foldOpen(messageId: string): boolean {
  return memory.get(messageId) ?? false;
}

export function rememberFold(messageId: string, open: boolean): void {
  memory.delete(messageId);
  memory.set(messageId, open);
  if (memory.size > LIMIT) memory.delete(memory.keys().next().value!);
}

/** The toggle's labels: with the number of mails when the history holds more than one. */
export const TEXT_SHOW_HISTORY_COUNT = '⋯ Vorherigen Verlauf anzeigen ({n} Mails)';
export const TEXT_SHOW_HISTORY = '⋯ Vorherigen Verlauf anzeigen';
export const TEXT_HIDE_HISTORY = 'Verlauf ausblenden';
