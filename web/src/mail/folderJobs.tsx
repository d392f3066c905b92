/**
 * Whole-folder jobs of the main screen: marking everything read, clearing a
 * folder into the trash (after a 6 s undo window) and emptying trash or junk
 * for good. One job at a time, cancellable, with a progress bar; leaving the
 * page while a job runs asks for confirmation.
 */
import { useCallback, useEffect, useRef, useState, type ReactElement } from 'react';
import { ask } from '../core/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import type { Notify } from '../core/toasts.tsx';
import { isAborted } from '../store/failures.ts';
import type { Services } from '../services/contracts.ts';
import type { MailFolder } from '../store/types.ts';
import type { FolderJobEntries } from './FolderPane.tsx';
import { folderDisplayName } from './folderTree.ts';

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

export function useFolderJobs({
  services,
  online,
  folders,
  notify,
}: {
  services: Services;
  online: boolean;
  folders: readonly MailFolder[];
  notify: Notify;
}): { entries: FolderJobEntries; ui: ReactElement | null; busy: boolean } {
  const { engine } = services;
  const [job, setJob] = useState<Job | undefined>(undefined);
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
    onEmptyFolder: (folder) => {
      void (async () => {
        const fresh = foldersRef.current.find((f) => f.id === folder.id) ?? folder;
        const name = folderDisplayName(fresh);
        if (!onlineRef.current) {
          notify(t('Endgültig löschen geht nur mit Internetverbindung.'), undefined, undefined, { tone: 'error' });
          return;
        }
        const lines = [
          fresh.totalCount > 0
            ? t('{n} Mails in „{name}“ werden endgültig gelöscht.', { n: fresh.totalCount, name })
            : t('Alle Mails in „{name}“ werden endgültig gelöscht.', { name }),
          t('Das lässt sich nicht rückgängig machen.'),
          ...(fresh.totalCount > 2000 ? [t('Bei vielen Mails dauert das einen Moment. Sie können währenddessen weiterarbeiten oder jederzeit abbrechen.')] : []),
        ];
        const confirmed = await ask({
          title: t('„{name}“ leeren?', { name }),
          message: lines.join('\n'),
          confirmLabel: t('Endgültig löschen'),
          cancelLabel: t('Abbrechen'),
          danger: true,
        });
        if (!confirmed) return;
        await run(
          t('„{name}“ wird geleert …', { name }),
          (options) => engine.emptyFolder(fresh, options),
          (n) => t('„{name}“ ist leer – {n} Mails endgültig gelöscht', { name, n }),
        );
      })();
    },
    onSyncFolder: (folder) => {
      const name = folderDisplayName(folder);
      engine.refreshFolder(folder).then(() => notify(t('„{name}“ ist auf dem neuesten Stand', { name })), error);
    },
  };

  const ui = job ? (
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

  return { entries, ui, busy: job !== undefined };
}
