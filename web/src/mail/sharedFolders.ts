/**
 * The folder pane's shared folders: other people's folders and public areas
 * a mailbox reaches, grouped by "<kind>:<owner>" under their own heads, and
 * the tooltip that names the group and the user's rights. Pure, so the pane
 * only draws.
 */
import { aclLevel } from '../backends/imap/acl.ts';
import { t } from '../core/i18n.ts';
import type { MailFolder } from '../store/types.ts';

export interface SharedGroup {
  key: string;
  head: string;
  folders: MailFolder[];
}

export function sharedGroupHead(shared: NonNullable<MailFolder['shared']>): string {
  return shared.kind === 'other' ? t('Freigegeben von {owner}', { owner: shared.owner }) : t('Öffentliche Ordner ({area})', { area: shared.owner });
}

/** The shared folders of one mailbox by group, groups ordered by their key. */
export function sharedGroups(folders: readonly MailFolder[]): SharedGroup[] {
  const groups = new Map<string, SharedGroup>();
  for (const folder of folders) {
    if (!folder.shared) continue;
    const key = folder.shared.kind + ':' + folder.shared.owner;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, head: sharedGroupHead(folder.shared), folders: [] }));
    group.folders.push(folder);
  }
  return [...groups.values()].sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

const RIGHTS_TEXT: Partial<Record<ReturnType<typeof aclLevel>, string>> = {
  read: 'Ihre Rechte: nur lesen',
  write: 'Ihre Rechte: lesen und schreiben',
  manage: 'Ihre Rechte: verwalten',
};

/** The row's tooltip: the path, for shared folders the group and, when known, the rights. */
export function folderTooltip(folder: MailFolder, path: string): string {
  if (!folder.shared) return path;
  const rights = folder.shared.rights ? RIGHTS_TEXT[aclLevel(folder.shared.rights)] : undefined;
  return path + ' – ' + sharedGroupHead(folder.shared) + (rights ? ' · ' + t(rights) : '');
}
