/**
 * The actions of one attachment, for the reader's cards and the attachments
 * view. The menu is built from what the surroundings offer: an entry whose
 * handler or provider is missing (cloud storage, receipt upload, office or
 * PDF editor, composer) is not shown at all, and offline every entry that
 * needs the file's bytes stays visible with the reason.
 */
import { MENU_SEPARATOR, openContextMenu, type MenuAnchor, type MenuItem } from '../ui/contextMenu.tsx';
import { t } from '../core/i18n.ts';

export interface AttachmentMenuContext {
  name: string;
  viewable: boolean;
  count: number;
  online: boolean;
  clouds?: { id: string; label: string }[];
  accounting?: { id: string; name: string }[];
  receipt?: { id: string; name: string }[];
  ownDraft?: boolean;
  /** The office entry's label where another editor than the installed program takes it. */
  officeLabel?: string;
}

export interface AttachmentMenuActions {
  open(): void;
  preview?(): void;
  openWindow?(): void;
  editPdf?(): void;
  editOffice?(): void;
  save(): void;
  saveAll?(): void;
  saveToCloud?(id: string): void;
  forward?(): void;
  sendToAccounting?(id: string): void;
  uploadReceipt?(id: string): void;
  openMail?(): void;
  copyName(): void;
  remove?(): void;
}

const OFFICE_EXTENSIONS = new Set([
  'docx', 'doc', 'odt', 'rtf', 'txt', 'docm', 'dotx', 'xlsx', 'xls', 'ods', 'csv', 'xlsm', 'xltx', 'pptx', 'ppt', 'odp', 'ppsx', 'potx', 'pdf',
]);

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The entries for a context; exported for the tests. */
export function attachmentMenuEntries(context: AttachmentMenuContext, actions: AttachmentMenuActions): MenuItem[] {
  const offline = context.online ? false : t('Offline nicht verfügbar');
  const ext = extension(context.name);
  const clouds = context.clouds ?? [];
  const accounting = context.accounting ?? [];
  const receipt = context.receipt ?? [];
  const oneOrMany = <T extends { id: string }>(
    list: T[],
    id: string,
    single: (item: T) => string,
    group: string,
    label: (item: T) => string,
    run: ((id: string) => void) | undefined,
  ): MenuItem => {
    if (!run || list.length === 0) return null;
    if (list.length === 1) return { id: `${id}-${list[0]!.id}`, label: single(list[0]!), disabled: offline, run: () => run(list[0]!.id) };
    return { id, label: group, disabled: offline, submenu: list.map((item) => ({ id: `${id}-${item.id}`, label: label(item), run: () => run(item.id) })) };
  };
  return [
    { id: 'open', label: t('Öffnen'), disabled: offline, run: actions.open },
    context.viewable && actions.preview && { id: 'preview', label: t('Vorschau'), disabled: offline, run: actions.preview },
    context.viewable && actions.openWindow && { id: 'open-window', label: t('In neuem Fenster öffnen'), disabled: offline, run: actions.openWindow },
    ext === 'pdf' && actions.editPdf && { id: 'edit-pdf', label: t('In pellumo bearbeiten'), disabled: offline, run: actions.editPdf },
    OFFICE_EXTENSIONS.has(ext) && actions.editOffice && { id: 'edit-office', label: context.officeLabel ?? t('Bearbeiten'), disabled: offline, run: actions.editOffice },
    MENU_SEPARATOR,
    { id: 'save', label: t('Speichern unter …'), disabled: offline, run: actions.save },
    context.count > 1 && actions.saveAll && { id: 'save-all', label: t('Alle speichern ({n}, ZIP)', { n: context.count }), disabled: offline, run: actions.saveAll },
    oneOrMany(clouds, 'cloud', (c) => t('In {cloud} speichern', { cloud: c.label }), t('In Cloud speichern'), (c) => c.label, actions.saveToCloud),
    MENU_SEPARATOR,
    actions.forward && { id: 'forward', label: t('Als Anlage weiterleiten'), disabled: offline, run: actions.forward },
    oneOrMany(accounting, 'acc', (a) => t('An {name} senden', { name: a.name }), t('An Buchhaltung senden'), (a) => a.name, actions.sendToAccounting),
    oneOrMany(receipt, 'receipt', (r) => t('Als Beleg in {name} hochladen', { name: r.name }), t('Als Beleg hochladen'), (r) => r.name, actions.uploadReceipt),
    actions.openMail && { id: 'open-mail', label: t('Zugehörige Mail öffnen'), run: actions.openMail },
    { id: 'copy-name', label: t('Dateinamen kopieren'), run: actions.copyName },
    context.ownDraft && actions.remove && { id: 'remove', label: t('Anhang entfernen'), danger: true, run: actions.remove },
  ];
}

export function openAttachmentMenu(anchor: MenuAnchor, context: AttachmentMenuContext, actions: AttachmentMenuActions): boolean {
  return openContextMenu(attachmentMenuEntries(context, actions), anchor, { label: t('Aktionen für den Anhang') });
}
