/** Commands for the reading pane from elsewhere (message menu, palette): one pending at a time. */
export type ReaderCommand = 'note' | 'unsubscribe' | 'translate';
export const READER_COMMAND_EVENT = 'quorvel:reader-command';

let pending: { id: string; cmd: ReaderCommand } | null = null;
let offeringUnsubscribe: string | null = null;

export function runReaderCommand(messageId: string, cmd: ReaderCommand): void {
  pending = { id: messageId, cmd };
  window.dispatchEvent(new Event(READER_COMMAND_EVENT));
}

/** The pending command of this message, taken once. */
export function takeReaderCommand(messageId: string): ReaderCommand | null {
  if (!pending || pending.id !== messageId) return null;
  const { cmd } = pending;
  pending = null;
  return cmd;
}

export function setUnsubscribeOffer(messageId: string | null): void {
  offeringUnsubscribe = messageId;
}

export function readerOffersUnsubscribe(messageId: string): boolean {
  return offeringUnsubscribe !== null && offeringUnsubscribe === messageId;
}
