/**
 * What every section of the settings dialog is handed: the services, the
 * buffered draft with its setters, and the dialog-level state that a few
 * blocks share (the edited shared-mailbox list, the automatic reply).
 */
import type { ComposeInit } from '../../compose/replyContext.ts';
import type { Services } from '../../services/contracts.ts';
import type { SettingsSection } from '../../core/settingsIndex.ts';
import type { AutomaticReply } from '../automaticReply.tsx';
import type { SignatureDraft } from '../signatureDraft.ts';
import type { ContactKey, DialogPref, DialogSecret, DialogSetting, SettingsDraft } from '../draft.ts';

export interface SectionProps {
  services: Services;
  draft: SettingsDraft;
  setPref(name: DialogPref, value: string): void;
  setSetting(name: DialogSetting, value: string): void;
  setSecret(name: DialogSecret, value: string): void;
  setContact(name: ContactKey, value: string): void;
  sharedMailboxes: string[];
  setSharedMailboxes(list: string[]): void;
  reply: AutomaticReply;
  /** The signature library and own details as edited in this dialog. */
  signatures: SignatureDraft;
  setSignatures(draft: SignatureDraft): void;
  onMailboxRemoved(): void;
  onSection(section: SettingsSection): void;
  onCompose?: (init: ComposeInit) => void;
}

/** Account kinds whose main account has the shared-mailbox list of the dialog. */
export const SHARED_LIST_KINDS: readonly string[] = ['graph', 'ews'];
/** Account kinds that show the mailbox blocks. */
export const MAILBOX_KINDS: readonly string[] = ['graph', 'imap', 'gmail', 'ews', 'mock'];
