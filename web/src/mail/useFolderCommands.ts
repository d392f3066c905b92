/**
 * The folder pane's commands: create, rename, move and delete a folder,
 * each with its German confirmation or error and the view following the
 * folder (a renamed or moved folder gets a new id; a deleted one hands the
 * view to its account's inbox). Folder changes need the server, so each
 * refuses to start offline, except deleting a folder of the local archive.
 */
import { useCallback, type MutableRefObject } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { Services } from '../services/contracts.ts';
import type { MailFolder } from '../store/types.ts';
import { deleteFolderQuestion } from './folderMenu.ts';
import { folderDisplayName } from '../store/folderTree.ts';
import { online } from './useMainSync.ts';
import type { ViewState } from './viewState.ts';

export interface FolderCommandOptions {
  services: Services;
  notify: Notify;
  viewRef: MutableRefObject<ViewState | undefined>;
  setView(view: ViewState | undefined): void;
}

export function useFolderCommands({ services, notify, viewRef, setView }: FolderCommandOptions) {
  const { db, engine } = services;
  const onCreateFolder = useCallback(
    async (name: string, parent: MailFolder | undefined, accountId: string) => {
      if (!online()) throw new Error(t('Ordner lassen sich nur mit Internetverbindung anlegen.'));
      const created = await engine.createFolder(accountId, name, parent);
      notify(t('Ordner „{name}“ angelegt', { name }));
      setView({ kind: 'folder', folderId: created.id });
    },
    [engine, notify, setView],
  );

  const onRenameFolder = useCallback(
    async (target: MailFolder, name: string) => {
      if (!online()) throw new Error(t('Ordner lassen sich nur mit Internetverbindung umbenennen.'));
      const renamed = await engine.renameFolder(target, name);
      notify(t('Ordner in „{name}“ umbenannt', { name }));
      const shown = viewRef.current;
      if (shown?.kind === 'folder' && shown.folderId === target.id && renamed.id !== target.id) setView({ kind: 'folder', folderId: renamed.id });
    },
    [engine, notify, setView, viewRef],
  );

  const onMoveFolder = useCallback(
    async (target: MailFolder, parent: MailFolder | undefined) => {
      if (!online()) {
        notify(t('Ordner lassen sich nur mit Internetverbindung verschieben.'), undefined, undefined, { tone: 'error' });
        return;
      }
      const name = folderDisplayName(target);
      try {
        const moved = await engine.moveFolder(target, parent);
        notify(
          parent
            ? t('„{name}“ verschoben nach „{target}“', { name, target: folderDisplayName(parent) })
            : t('„{name}“ liegt jetzt auf oberster Ebene', { name }),
        );
        const shown = viewRef.current;
        if (shown?.kind === 'folder' && shown.folderId === target.id && moved.id !== target.id) setView({ kind: 'folder', folderId: moved.id });
      } catch (err) {
        notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    },
    [engine, notify, setView, viewRef],
  );

  const onDeleteFolder = useCallback(
    async (target: MailFolder) => {
      const connector = engine.connector(target.accountId);
      const mailbox = connector.localOnly ? 'archive' : connector.account.kind === 'graph' ? 'graph' : connector.account.kind === 'gmail' ? 'gmail' : 'other';
      const confirmed = await ask({
        message: deleteFolderQuestion(target, mailbox),
        confirmLabel: t('Ordner löschen'),
        cancelLabel: t('Abbrechen'),
        danger: true,
      });
      if (!confirmed) return;
      if (mailbox !== 'archive' && !online()) {
        notify(t('Ordner lassen sich nur mit Internetverbindung löschen.'), undefined, undefined, { tone: 'error' });
        return;
      }
      try {
        await engine.deleteFolder(target);
        notify(t('Ordner „{name}“ gelöscht', { name: folderDisplayName(target) }));
        const shown = viewRef.current;
        if (shown?.kind === 'folder' && shown.folderId === target.id) {
          const inbox = (await db.getAccountFolders(target.accountId)).find((f) => f.role === 'inbox');
          setView(inbox ? { kind: 'folder', folderId: inbox.id } : undefined);
        }
      } catch (err) {
        notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    },
    [db, engine, notify, setView, viewRef],
  );

  return { onCreateFolder, onRenameFolder, onMoveFolder, onDeleteFolder };
}
