/**
 * What an account's connector can do, answered at once: the views ask while
 * they render (the folder pane's menus, the composer's draft button, the
 * team notes tab), so these checks live apart from the engine halves that
 * do the work and load only when first used.
 */
import type { MailConnector } from './connector.ts';
import type { MailFolder, MailMessage } from './types.ts';

export interface FolderActions {
  emptyPermanently: boolean;
  moveToTrash: boolean;
  markAllRead: boolean;
  size: boolean;
}

export function canSendDeferred(connector: MailConnector | undefined): boolean {
  return !!connector?.sendDeferred && !!connector.cancelDeferred;
}

export function canSaveDrafts(connector: MailConnector | undefined): boolean {
  return !!connector?.saveDraft && !!connector.deleteDraft;
}

/** The id the back-end knows the draft by. */
export function draftIdOf(connector: MailConnector | undefined, message: MailMessage): string {
  return connector?.draftIdFor ? connector.draftIdFor(message) : message.remoteId;
}

export function folderActionsOf(connector: MailConnector | undefined, folder: MailFolder): FolderActions {
  if (!connector) return { emptyPermanently: false, moveToTrash: false, markAllRead: false, size: false };
  return {
    emptyPermanently: !!connector.emptyFolder || (!!connector.deletePermanently && connector.localOnly === true),
    moveToTrash: folder.role !== 'trash' && connector.localOnly !== true,
    markAllRead: true,
    size: !!connector.folderSize,
  };
}

/** The back-end keeps the account's rules unless it says `serverRules: false`. */
export function serverRules(connector: MailConnector): boolean {
  return connector.serverRules !== false;
}

export function rulesOnServer(connector: MailConnector): boolean {
  return typeof connector.createRule === 'function' && serverRules(connector);
}

export function supportsTeamNotes(connector: MailConnector | undefined): boolean {
  return !!connector?.getTeamNotes && !!connector.setTeamNotes;
}
