/**
 * Which blocks of the settings index the dialog shows for this account. The
 * index lists every setting the program may have; a block can be missing
 * here because its section has nothing to set yet, because its feature is
 * not in this version, or because this account or host has no use for it
 * (an out-of-office reply the server cannot keep, the shared-mailbox list of
 * Microsoft 365 and Exchange, running in the background on the desktop).
 * The settings search offers only what is shown, instead of offering a block
 * and then saying it is not there. The settings dialog's tests render every
 * section and hold this list to what the sections really show.
 */
import type { SettingsItem, SettingsSection } from '../../core/settingsIndex.ts';
import { MAILBOX_KINDS, SHARED_LIST_KINDS } from './types.ts';
import { cloudTargets } from '../../business/cloud/registry.ts';

export interface ShownContext {
  kind: string;
  desktop: boolean;
  automaticReplies: boolean;
  /** How many accounts the "Was Ihr Server kann" block lists. */
  capabilityAccounts: number;
  /** Sections whose view has nothing to set yet. */
  placeholders: ReadonlySet<SettingsSection>;
}

/** Blocks the index names ahead of their feature. */
const NOT_IN_THIS_VERSION: ReadonlySet<string> = new Set([
  'ki-kategorien',
]);

export function settingShown(item: SettingsItem, context: ShownContext): boolean {
  if (context.placeholders.has(item.section) || NOT_IN_THIS_VERSION.has(item.id)) return false;
  switch (item.id) {
    case 'abwesenheit':
      return context.automaticReplies;
    case 'geteilte-postfaecher':
      return MAILBOX_KINDS.includes(context.kind) && SHARED_LIST_KINDS.includes(context.kind);
    case 'hintergrund':
      return context.desktop;
    case 'grosse-anhaenge':
      return cloudTargets().length > 0;
    case 'was-ihr-server-kann':
      return context.capabilityAccounts > 0;
    default:
      return true;
  }
}
