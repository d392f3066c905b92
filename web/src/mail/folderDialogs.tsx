/**
 * The two dialogs of the folder jobs: a folder's properties and the question
 * before emptying trash or junk for good. Both read the folder row live, so
 * the counts they show are the current ones while the dialog is open; the
 * empty dialog also follows the connection and refuses to confirm offline.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useState } from 'react';
import { formatSize } from '../files/fileInfo.ts';
import { Modal } from '../ui/Modal.tsx';
import { t } from '../core/i18n.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailDatabase } from '../store/db.ts';
import type { FolderRole, MailFolder } from '../store/types.ts';
import { folderDisplayName, folderPathLabel } from '../store/folderTree.ts';

const ROLE_LABELS: Readonly<Record<FolderRole, string>> = {
  inbox: 'Posteingang',
  sent: 'Gesendete Elemente',
  drafts: 'Entwürfe',
  trash: 'Gelöschte Elemente',
  junk: 'Junk-E-Mail',
  archive: 'Archiv',
  other: 'Eigener Ordner',
};

export function roleLabel(role: FolderRole): string {
  return t(ROLE_LABELS[role] ?? ROLE_LABELS.other);
}

function useLiveFolder(db: MailDatabase, folder: MailFolder): MailFolder {
  const row = useLiveQuery(() => db.folders.get(folder.id), [db, folder.id]);
  return row ?? folder;
}

export function FolderPropertiesDialog({
  folder,
  folders,
  db,
  engine,
  accountLabel,
  onClose,
}: {
  folder: MailFolder;
  folders: readonly MailFolder[];
  db: MailDatabase;
  engine: MailEngine;
  accountLabel: string;
  onClose: () => void;
}) {
  const fresh = useLiveFolder(db, folder);
  const name = folderDisplayName(fresh);
  const children = folders.filter((f) => f.parentId === fresh.id && f.accountId === fresh.accountId).length;
  const local = useLiveQuery(() => db.messages.where('folderId').equals(fresh.id).count(), [db, fresh.id]);
  const sized = engine.folderActions(fresh).size;
  // undefined: still asking; null: the back-end could not tell.
  const [size, setSize] = useState<number | null | undefined>(undefined);
  useEffect(() => {
    if (!sized) return undefined;
    let alive = true;
    setSize(undefined);
    engine.folderSize(fresh).then(
      (bytes) => alive && setSize(typeof bytes === 'number' ? bytes : null),
      () => alive && setSize(null),
    );
    return () => {
      alive = false;
    };
    // The row changes with every count; only the folder matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine, fresh.id, sized]);

  const rows: [string, string][] = [
    [t('Name'), name],
    [t('Ort'), folderPathLabel(fresh, folders)],
    [t('Postfach'), accountLabel],
    [t('Art'), roleLabel(fresh.role)],
    [t('Mails'), fresh.totalCount.toLocaleString()],
    [t('Ungelesen'), fresh.unreadCount.toLocaleString()],
  ];
  if (children > 0) rows.push([t('Unterordner'), String(children)]);
  if (sized && size !== null) rows.push([t('Speicher'), size === undefined ? t('wird ermittelt …') : formatSize(size)]);
  rows.push([t('Auf diesem Gerät'), local === undefined ? '…' : t('{n} Mails (offline lesbar)', { n: local })]);

  return (
    <Modal title={t('Eigenschaften von „{name}“', { name })} onClose={onClose} className="folder-properties">
      <dl className="folder-properties-list">
        {rows.map(([term, value]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="form-actions">
        <button type="button" className="primary" onClick={onClose} autoFocus>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}

export function EmptyFolderDialog({
  folder,
  db,
  online,
  onAnswer,
}: {
  folder: MailFolder;
  db: MailDatabase;
  online: boolean;
  onAnswer: (confirmed: boolean, folder: MailFolder) => void;
}) {
  const fresh = useLiveFolder(db, folder);
  const name = folderDisplayName(fresh);
  return (
    <Modal title={t('„{name}“ leeren?', { name })} onClose={() => onAnswer(false, fresh)} role="alertdialog" className="ask-modal">
      <div className="ask-body">
        <p className="ask-message">
          {fresh.totalCount > 0
            ? t('{n} Mails in „{name}“ werden endgültig gelöscht.', { n: fresh.totalCount, name })
            : t('Alle Mails in „{name}“ werden endgültig gelöscht.', { name })}
        </p>
        <p className="ask-message">{t('Das lässt sich nicht rückgängig machen.')}</p>
        {fresh.totalCount > 2000 && (
          <p className="ask-message">
            {t('Bei vielen Mails dauert das einen Moment. Sie können währenddessen weiterarbeiten oder jederzeit abbrechen.')}
          </p>
        )}
        {!online && (
          <p className="ask-message" role="alert">
            {t('Endgültig löschen geht nur mit Internetverbindung.')}
          </p>
        )}
        <div className="form-actions ask-actions">
          <button type="button" autoFocus onClick={() => onAnswer(false, fresh)}>
            {t('Abbrechen')}
          </button>
          <button type="button" className="primary ask-danger" disabled={!online} onClick={() => onAnswer(true, fresh)}>
            {t('Endgültig löschen')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
