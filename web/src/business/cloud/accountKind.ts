/**
 * The kind of the signed-in account, as the main screen tells it: OneDrive
 * is offered only to a Microsoft 365 account ("graph"). Apart from the
 * storage registry so that the main screen can tell it without loading the
 * providers and their sign-ins at the start.
 */
import { fireCloudChange } from './cloudStorage.ts';

let accountKind = '';

/** The main screen tells the signed-in account's kind; the storage tiles follow. */
export function setCloudAccountKind(kind: string): void {
  if (kind === accountKind) return;
  accountKind = kind;
  fireCloudChange();
}

export function cloudAccountKind(): string {
  return accountKind;
}
