/**
 * Whole-folder jobs of the main screen: marking everything read, clearing a
 * folder into the trash (after a 6 s undo window) and emptying trash or junk
 * for good. One job at a time, cancellable, with a progress bar; leaving the
 * page while a job runs asks for confirmation.
 */
import { useCallback, useEffect, useRef, useState, type ReactElement } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import type { Notify } from '../ui/toasts.tsx';
import { isAborted } from '../store/failures.ts';
import type { Services } from '../services/contracts.ts';
import type { MailFolder } from '../store/types.ts';
import type { FolderJobEntries } from './FolderPane.tsx';
import type { EmptyFolderDialog as EmptyDialogView, FolderPropertiesDialog as PropertiesDialogView } from './folderDialogs.tsx';
import { folderDisplayName } from '../store/folderTree.ts';
import { lazyView } from '../ui/lazyView.tsx';
import type { FolderSharingDialogProps } from '../team/FolderSharingDialog.tsx';
import { canShareFolder } from '../team/sharing.ts';
import { sharingPortFor, useSharingInfo } from '../team/useSharingInfo.ts';

// The dialogs load when first opened.
const FolderSharingDialog = lazyView<FolderSharingDialogProps>(() => import('../team/FolderSharingDialog.tsx'), 'FolderSharingDialog');
const FolderPropertiesDialog = lazyView<Parameters<typeof PropertiesDialogView>[0]>(() => import('./folderDialogs.tsx'), 'FolderPropertiesDialog');
const EmptyFolderDialog = lazyView<Parameters<typeof EmptyDialogView>[0]>(() => import('./folderDialogs.tsx'), 'EmptyFolderDialog');

export const CLEAR_DELAY_MS = 6000;
/** Where Gmail users empty trash and spam that this program cannot empty for good. */
const GMAIL_WEB_URL = 'https://mail.google.com/mail/';

interface Job {
  title: string;
  done: number;
  total?: number;
  controller: AbortController;
}

type Operation = (options: { signal: AbortSignal; onProgress(done: number, total?: number): void }) => Promise<number>;

export function progressText(done: number, total: number | undefined, started: boolean, locale?: string): string {
  const format = (n: number) => n.toLocaleString(locale);
  if (total !== undefined) return t('{done} von {total}', { done: format(done), total: format(total) });
  if (started) return t('{done} erledigt', { done: format(done) });
  return t('Wird vorbereitet …');
}

/** The mailbox's address, or the local archive's own name. */
export function accountLabelOf(services: Services, accountId: string): string {
  const account = services.engine.accountIds().includes(accountId) ? services.engine.connector(accountId).account : undefined;
  if (account?.kind === 'archive') return t('Archiv (dieses Gerät)');
  return account?.address || account?.displayName || accountId;
}

/** The main address, its local part, and the shared mailbox's address the folder belongs to. */
function ownIdentitiesOf(services: Services, accountId: string): string[] {
  const main = services.account.address;
  const shared = services.sharedAccounts.find((account) => account.id === accountId)?.address;
  return [main, main.split('@')[0] ?? '', ...(shared ? [shared] : [])].filter(Boolean);
}

type FolderDialog = { kind: 'properties' | 'empty' | 'share'; folder: MailFolder };

export function useFolderJobs({
  services,
  online,
  folders,
  notify,
  accountLabel = (accountId) => accountLabelOf(services, accountId),
}: {
  services: Services;
  online: boolean;
  folders: readonly MailFolder[];
  notify: Notify;
  accountLabel?: (accountId: string) => string;
}): { entries: FolderJobEntries; ui: ReactElement | null; busy: boolean } {
  const { engine } = services;
  const [dialog, setDialog] = useState<FolderDialog | undefined>(undefined);
  const [job, setJob] = useState<Job | undefined>(undefined);
  const sharing = useSharingInfo(services, online);
  const current = useRef<Job | undefined>(undefined);
  const [started, setStarted] = useState(false);
  const foldersRef = useRef(folders);
  foldersRef.current = folders;
  const onlineRef = useRef(online);
  onlineRef.current = online;

  useEffect(() => {
    if (!job) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [job]);

  const error = useCallback((err: unknown) => notify(errorMessage(err), undefined, undefined, { tone: 'error' }), [notify]);

  const run = useCallback(
    async (title: string, operation: Operation, result: (n: number) => string) => {
      if (current.current) {
        notify(t('Bitte kurz warten – eine Ordner-Aktion läuft noch.'));
        return;
      }
      const mine: Job = { title, done: 0, controller: new AbortController() };
      current.current = mine;
      setJob(mine);
      setStarted(false);
      try {
        const n = await operation({
          signal: mine.controller.signal,
          onProgress: (done, total) => {
            if (current.current !== mine) return;
            const next: Job = { ...mine, done, ...(total !== undefined ? { total } : {}) };
            current.current = next;
            mine.done = done;
            setStarted(true);
            setJob(next);
          },
        });
        notify(result(n));
      } catch (err) {
        if (isAborted(err)) notify(t('Abgebrochen – {n} Mails waren schon erledigt.', { n: (err as { done?: number }).done ?? 0 }));
        else error(err);
      } finally {
        current.current = undefined;
        setJob(undefined);
      }
    },
    [notify, error],
  );

  const trashOf = useCallback(
    (folder: MailFolder) => foldersRef.current.find((f) => f.accountId === folder.accountId && f.role === 'trash' && f.shared === undefined),
    [],
  );

  const entries: FolderJobEntries = {
    folderActions: (folder) => engine.folderActions(folder),
    trashName: (folder) => {
      const trash = trashOf(folder);
      return trash ? folderDisplayName(trash) : undefined;
    },
    externalEmptyUrl: (folder) => {
      if (engine.connector(folder.accountId).account.kind !== 'gmail') return undefined;
      const address = engine.connector(folder.accountId).account.address;
      return `${GMAIL_WEB_URL}?authuser=${encodeURIComponent(address)}#${folder.role === 'junk' ? 'spam' : 'trash'}`;
    },
    onMarkFolderRead: (folder) => {
      const name = folderDisplayName(folder);
      void run(
        t('„{name}“ wird als gelesen markiert …', { name }),
        (options) => engine.markFolderRead(folder, options),
        (n) => (n === 0 ? t('In „{name}“ ist alles gelesen', { name }) : t('{n} Mails in „{name}“ als gelesen markiert', { n, name })),
      );
    },
    onClearFolder: (folder) => {
      const trash = trashOf(folder);
      if (!trash) {
        notify(t('Dieses Postfach hat keinen Ordner „Gelöschte Elemente“.'), undefined, undefined, { tone: 'error' });
        return;
      }
      const name = folderDisplayName(folder);
      const trashName = folderDisplayName(trash);
      let cancelled = false;
      const timer = setTimeout(() => {
        if (cancelled) return;
        void run(
          t('„{name}“ wird geleert …', { name }),
          (options) => engine.moveFolderContentsToTrash(folder, options),
          (n) => t('{n} Mails aus „{name}“ liegen jetzt in „{trash}“', { n, name, trash: trashName }),
        );
      }, CLEAR_DELAY_MS);
      notify(
        t('„{name}“ wird geleert – die Mails kommen nach „{trash}“', { name, trash: trashName }),
        () => {
          cancelled = true;
          clearTimeout(timer);
          notify(t('Leeren abgebrochen – nichts verändert'));
        },
        Date.now() + CLEAR_DELAY_MS,
      );
    },
    onEmptyFolder: (folder) => setDialog({ kind: 'empty', folder }),
    onFolderProperties: (folder) => setDialog({ kind: 'properties', folder }),
    onShareFolder: (folder) =>
      canShareFolder(folder, sharing) && sharingPortFor(services, folder, sharing.get(folder.accountId))
        ? () => setDialog({ kind: 'share', folder })
        : undefined,
    onSyncFolder: (folder) => {
      const name = folderDisplayName(folder);
      engine.refreshFolder(folder).then(() => notify(t('„{name}“ ist auf dem neuesten Stand', { name })), error);
    },
  };

  const answerEmpty = (confirmed: boolean, fresh: MailFolder) => {
    setDialog(undefined);
    if (!confirmed) return;
    if (!onlineRef.current) {
      notify(t('Endgültig löschen geht nur mit Internetverbindung.'), undefined, undefined, { tone: 'error' });
      return;
    }
    const name = folderDisplayName(fresh);
    void run(
      t('„{name}“ wird geleert …', { name }),
      (options) => engine.emptyFolder(fresh, options),
      (n) => t('„{name}“ ist leer – {n} Mails endgültig gelöscht', { name, n }),
    );
  };

  const dialogUi =
    dialog?.kind === 'properties' ? (
      <FolderPropertiesDialog
        folder={dialog.folder}
        folders={folders}
        db={services.db}
        engine={engine}
        accountLabel={accountLabel(dialog.folder.accountId)}
        onClose={() => setDialog(undefined)}
      />
    ) : dialog?.kind === 'share' && sharingPortFor(services, dialog.folder, sharing.get(dialog.folder.accountId)) ? (
      <FolderSharingDialog
        folder={dialog.folder}
        port={sharingPortFor(services, dialog.folder, sharing.get(dialog.folder.accountId))!}
        db={services.db}
        ownIdentities={ownIdentitiesOf(services, dialog.folder.accountId)}
        onClose={() => setDialog(undefined)}
      />
    ) : dialog?.kind === 'empty' ? (
      <EmptyFolderDialog folder={dialog.folder} db={services.db} online={online} onAnswer={answerEmpty} />
    ) : null;

  const jobUi = job ? (
    <div className="folder-job" role="status" aria-live="polite">
      <strong>{job.title}</strong>
      <span>{progressText(job.done, job.total, started)}</span>
      {job.total !== undefined && job.total > 0 ? (
        <progress max={100} value={Math.min(100, Math.round((job.done / job.total) * 100))} />
      ) : (
        <progress />
      )}
      <button type="button" disabled={job.controller.signal.aborted} onClick={() => {
        job.controller.abort();
        setJob({ ...job });
      }}>
        {job.controller.signal.aborted ? t('Wird angehalten …') : t('Abbrechen')}
      </button>
    </div>
  ) : null;

  const ui =
    dialogUi || jobUi ? (
      <>
        {jobUi}
        {dialogUi}
      </>
    ) : null;

  return { entries, ui, busy: job !== undefined };
}
