/**
 * Sharing one IMAP folder with people or groups of the same mail server, or
 * seeing one's own rights on a folder someone else shared. Every change runs
 * busy, awaits the server and reloads the rights, so the list always shows
 * what the server holds; a removed share can be restored with its exact old
 * letters, custom ones included.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useId, useState } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { Modal } from '../ui/Modal.tsx';
import { useBusyRunner } from '../ui/useBusyRunner.ts';
import { errorMessage, t } from '../core/i18n.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailFolder } from '../store/types.ts';
import { folderDisplayName } from '../store/folderTree.ts';
import {
  aclLevel,
  checkShareIdentifier,
  identifierLabel,
  levelDescription,
  levelLabel,
  OFFERED_LEVELS,
  rightsForLevel,
  type AclEntry,
  type FolderAcl,
  type OfferedLevel,
  type SharingPort,
} from './sharing.ts';
import './team.css';

export interface FolderSharingDialogProps {
  folder: MailFolder;
  port: SharingPort;
  db?: MailDatabase;
  ownIdentities: readonly string[];
  onClose: () => void;
}

export function FolderSharingDialog({ folder, port, db, ownIdentities, onClose }: FolderSharingDialogProps) {
  const [acl, setAcl] = useState<FolderAcl | null>(null);
  const [input, setInput] = useState('');
  const [level, setLevel] = useState<OfferedLevel>('read');
  const [removed, setRemoved] = useState<AclEntry | null>(null);
  const listId = useId();
  const name = folderDisplayName(folder);
  const sharedByOthers = !!folder.shared;
  const own = (identifier: string) => ownIdentities.some((id) => id.toLowerCase() === identifier.trim().toLowerCase());

  const suggestions = useLiveQuery(async () => {
    if (!db) return [];
    const out: { address: string; name: string }[] = [];
    for (const contact of (await db.contacts.toArray()) as { firstName?: unknown; lastName?: unknown; emails?: unknown }[]) {
      const label = [contact.firstName, contact.lastName].filter((part) => typeof part === 'string' && part).join(' ');
      if (Array.isArray(contact.emails)) for (const address of contact.emails) if (typeof address === 'string') out.push({ address, name: label });
    }
    return out;
  }, [db]);

  // Every change reloads the rights, failed or not.
  const { busy, error, setError, run: change } = useBusyRunner({ after: () => reload() });

  const reload = useCallback(async () => {
    try {
      setAcl(await port.getFolderAcl(folder));
    } catch (err) {
      setAcl({ myRights: '', entries: null });
      setError(errorMessage(err));
    }
  }, [port, folder]);

  useEffect(() => {
    setAcl(null);
    setError('');
    setRemoved(null);
    void reload();
  }, [reload]);


  const add = () => {
    const typed = input.trim();
    if (!typed) return;
    if (own(typed)) {
      setError(t('Das sind Sie selbst – Ihre eigenen Rechte lassen sich hier nicht ändern.'));
      return;
    }
    if (acl?.entries?.some((entry) => entry.identifier.toLowerCase() === typed.toLowerCase())) {
      setError(t('Für diese Person besteht schon eine Freigabe – unten die Stufe ändern.'));
      return;
    }
    let identifier: string;
    try {
      identifier = checkShareIdentifier(typed);
    } catch (err) {
      setError(errorMessage(err));
      return;
    }
    void change(async () => {
      await port.setFolderAcl(folder, identifier, rightsForLevel(level, port.serverRights));
      setInput('');
      setRemoved(null);
    });
  };

  const remove = async (entry: AclEntry) => {
    const who = identifierLabel(entry.identifier);
    const yes = await ask({
      title: t('Freigabe entfernen?'),
      message: t('{who} sieht den Ordner „{folder}“ danach nicht mehr.', { who, folder: name }),
      confirmLabel: t('Entfernen'),
      cancelLabel: t('Abbrechen'),
      danger: true,
    });
    if (!yes) return;
    void change(async () => {
      await port.setFolderAcl(folder, entry.identifier, '');
      setRemoved(entry);
    });
  };

  const undo = () => {
    const entry = removed;
    if (!entry) return;
    setRemoved(null);
    void change(() => port.setFolderAcl(folder, entry.identifier, entry.rights));
  };

  const title = sharedByOthers ? t('Berechtigungen für „{name}“', { name }) : t('„{name}“ freigeben', { name });
  const entries = acl?.entries ?? null;

  return (
    <Modal title={title} onClose={onClose} className="folder-sharing">
      {folder.shared && (
        <p>
          {folder.shared.kind === 'shared'
            ? t('Öffentlicher Ordner ({area}).', { area: folder.shared.owner })
            : t('Ordner von {owner}.', { owner: folder.shared.owner })}{' '}
          {acl ? t('Ihre Rechte: {level}', { level: levelLabel(aclLevel(acl.myRights)) }) : t('Wird geladen …')}
        </p>
      )}
      {!acl && !folder.shared && <p>{t('Wird geladen …')}</p>}
      {acl && !entries && (
        <p>
          {sharedByOthers
            ? t('Freigaben dieses Ordners ändert der Besitzer bzw. Ihre IT.')
            : t('Ihr Mail-Server erlaubt Ihnen nicht, die Freigaben dieses Ordners zu ändern.')}
        </p>
      )}
      {entries && (
        <>
          <p>
            {t(
              'Wer soll diesen Ordner sehen? Die Person braucht ein Konto auf demselben Mail-Server; der Ordner erscheint bei ihr unter „Freigegeben von …“.',
            )}
          </p>
          <form
            className="sharing-add"
            onSubmit={(event) => {
              event.preventDefault();
              add();
            }}
          >
            <input
              value={input}
              list={listId}
              placeholder={t('Benutzername oder E-Mail-Adresse')}
              aria-label={t('Person oder Gruppe')}
              onChange={(event) => setInput(event.target.value)}
            />
            <datalist id={listId}>
              {(suggestions ?? []).map((s) => (
                <option key={s.address} value={s.address}>
                  {s.name}
                </option>
              ))}
            </datalist>
            <select aria-label={t('Berechtigung')} value={level} onChange={(event) => setLevel(event.target.value as OfferedLevel)}>
              {OFFERED_LEVELS.map((option) => (
                <option key={option} value={option}>
                  {levelLabel(option)}
                </option>
              ))}
            </select>
            <button type="submit" className="primary" disabled={busy || input.trim() === ''}>
              {t('Freigeben')}
            </button>
          </form>
          <p className="sharing-level-text">{levelDescription(level)}</p>
          <h3>{t('Zugriff haben')}</h3>
          {entries.length === 0 ? (
            <p>{t('Noch keine Freigaben.')}</p>
          ) : (
            <ul className="sharing-list">
              {entries.map((entry) => {
                const who = identifierLabel(entry.identifier);
                const current = aclLevel(entry.rights);
                if (own(entry.identifier)) {
                  return (
                    <li key={entry.identifier}>
                      <strong>{t('Sie ({who})', { who })}</strong> {levelLabel(current)}
                    </li>
                  );
                }
                const choices = current === 'none' || current === 'custom' ? [current, ...OFFERED_LEVELS] : [...OFFERED_LEVELS];
                return (
                  <li key={entry.identifier}>
                    <strong>{who}</strong>
                    <select
                      aria-label={t('Berechtigung für {who}', { who })}
                      value={current}
                      disabled={busy}
                      onChange={(event) => {
                        const next = event.target.value;
                        if (next === current || next === 'none' || next === 'custom') return;
                        void change(() => port.setFolderAcl(folder, entry.identifier, rightsForLevel(next, port.serverRights)));
                      }}
                    >
                      {choices.map((choice) => (
                        <option key={choice} value={choice}>
                          {levelLabel(choice)}
                        </option>
                      ))}
                    </select>
                    <button
                      type="button"
                      title={t('Freigabe entfernen')}
                      aria-label={t('Freigabe für {who} entfernen', { who })}
                      disabled={busy}
                      onClick={() => void remove(entry)}
                    >
                      ✕
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
      {removed && (
        <p className="sharing-undo" role="status">
          {t('Freigabe für {who} entfernt.', { who: identifierLabel(removed.identifier) })}{' '}
          <button type="button" onClick={undo} disabled={busy}>
            {t('Rückgängig')}
          </button>
        </p>
      )}
      {error && (
        <p className="sharing-error" role="alert">
          {error}
        </p>
      )}
      <p className="sharing-footer">
        {t('Technik: IMAP-Ordnerrechte (ACL) – funktioniert mit grommunio, Dovecot (z. B. Open-Xchange, mailcow), Stalwart, Cyrus u. a.')}
      </p>
      <div className="form-actions">
        <button type="button" onClick={onClose}>
          {t('Fertig')}
        </button>
      </div>
    </Modal>
  );
}
