/**
 * "„{name}“ freigeben": who may see or edit one of the user's calendars.
 * Lists the back-end's shares, adds one for an address (a local contact's
 * name goes with it), changes a share's role and removes a share, with an
 * undo that shares again with the old role. Every change goes to the
 * back-end at once; the list is read again after each, so it shows what the
 * server holds.
 */
import { useCallback, useEffect, useId, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import type { MailDatabase } from '../store/db.ts';
import { isMailAddress } from './model/localCalendar.ts';
import { SHARE_ROLES, type CalendarBackend, type CalendarShare, type ShareRole } from './model/types.ts';

export const ROLE_TEXTS: Record<ShareRole, string> = {
  freeBusyRead: 'Sieht nur, wann ich Zeit habe',
  limitedRead: 'Sieht Zeit, Betreff und Ort',
  read: 'Sieht alle Details',
  write: 'Darf Termine bearbeiten',
  delegateWithoutPrivateEventAccess: 'Stellvertretung (ohne private Termine)',
  delegateWithPrivateEventAccess: 'Stellvertretung (mit privaten Terminen)',
  none: 'Kein Zugriff',
  custom: 'Benutzerdefiniert',
};

interface Props {
  backend: CalendarBackend;
  /** undefined for the default calendar. */
  calendarId: string | undefined;
  name: string;
  db?: Pick<MailDatabase, 'contacts'>;
  onClose(): void;
}

interface Contact {
  name: string;
  address: string;
}

async function localContacts(db: Props['db']): Promise<Contact[]> {
  if (!db) return [];
  const rows = (await db.contacts.toArray()) as { displayName?: string; firstName?: string; lastName?: string; emails?: string[] }[];
  return rows.flatMap((row) => (row.emails ?? []).map((address) => ({ name: row.displayName || [row.firstName, row.lastName].filter(Boolean).join(' '), address: address.toLowerCase() })));
}

export function ShareDialog({ backend, calendarId, name, db, onClose }: Props) {
  const id = useId();
  const roles = backend.shareRoles ?? SHARE_ROLES;
  const [shares, setShares] = useState<CalendarShare[] | null>(null);
  const [address, setAddress] = useState('');
  const [role, setRole] = useState<ShareRole>(roles[0] ?? 'read');
  const [error, setError] = useState('');
  const [removed, setRemoved] = useState<CalendarShare | null>(null);
  const [contacts, setContacts] = useState<Contact[]>([]);

  const reload = useCallback(async () => {
    try {
      setShares((await backend.listShares?.(calendarId)) ?? []);
    } catch (err) {
      setError(errorMessage(err));
      setShares((list) => list ?? []);
    }
  }, [backend, calendarId]);

  useEffect(() => {
    void reload();
    void localContacts(db).then(setContacts, () => undefined);
  }, [reload, db]);

  const run = async (work: () => Promise<unknown>) => {
    setError('');
    try {
      await work();
    } catch (err) {
      setError(errorMessage(err));
    }
    await reload();
  };

  const add = () => {
    const clean = address.trim().toLowerCase();
    if (!isMailAddress(clean)) return setError(t('Bitte eine gültige E-Mail-Adresse angeben.'));
    if (shares?.some((share) => share.email?.toLowerCase() === clean)) return setError(t('Für diese Person besteht schon eine Freigabe – unten die Stufe ändern.'));
    const contactName = contacts.find((contact) => contact.address === clean)?.name;
    void run(async () => {
      await backend.share!(calendarId, contactName ? { email: clean, name: contactName } : { email: clean }, role);
      setAddress('');
      setRemoved(null);
    });
  };

  // The row shows the new level at once, so that a removal before the list
  // is read again keeps the level chosen last for its undo; a failed change
  // is put right by that reading.
  const changeRole = (share: CalendarShare, next: ShareRole) => {
    setShares((list) => list && list.map((entry) => (entry.id === share.id ? { ...entry, role: next } : entry)));
    void run(() => backend.updateShare!(calendarId, share.id, next));
  };

  const remove = (share: CalendarShare) =>
    void run(async () => {
      await backend.unshare!(calendarId, share.id);
      setRemoved(share);
    });

  const undo = (share: CalendarShare) =>
    void run(async () => {
      setRemoved(null);
      await backend.share!(calendarId, share.name ? { email: share.email ?? '', name: share.name } : { email: share.email ?? '' }, share.role);
    });

  const who = (share: CalendarShare) => (share.removable ? share.name || share.email || '' : t('Alle in meiner Organisation'));

  return (
    <Modal title={t('„{name}“ freigeben', { name })} onClose={onClose} className="cal-share">
      <p className="settings-hint">
        {backend.shareProvider
          ? t('Legen Sie fest, wer Ihren Kalender sehen oder bearbeiten darf. Die Person braucht ein Konto auf demselben Kalender-Server; der Kalender erscheint dort bei ihr.')
          : t('Legen Sie fest, wer Ihren Kalender sehen oder bearbeiten darf. Die Person bekommt von Microsoft 365 eine Einladung.')}
      </p>
      <div className="cal-share-add">
        <input type="email" aria-label={t('E-Mail-Adresse')} list={id + 'contacts'} value={address} onChange={(e) => setAddress(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && add()} />
        <datalist id={id + 'contacts'}>
          {contacts.map((contact) => (
            <option key={contact.address} value={contact.address}>
              {contact.name}
            </option>
          ))}
        </datalist>
        <select aria-label={t('Stufe')} value={role} onChange={(e) => setRole(e.target.value as ShareRole)}>
          {roles.map((entry) => (
            <option key={entry} value={entry}>
              {t(ROLE_TEXTS[entry])}
            </option>
          ))}
        </select>
        <button type="button" onClick={add}>
          {t('Hinzufügen')}
        </button>
      </div>
      {error && (
        <p className="cal-error" role="alert">
          {error}
        </p>
      )}
      {removed && (
        <p className="cal-share-removed" role="status">
          {t('Freigabe für {who} entfernt.', { who: who(removed) })}{' '}
          {removed.role !== 'none' && removed.role !== 'custom' && (
            <button type="button" onClick={() => undo(removed)}>
              {t('Rückgängig')}
            </button>
          )}
        </p>
      )}
      <h3>{t('Zugriff haben')}</h3>
      {shares === null ? (
        <p>{t('Wird geladen …')}</p>
      ) : shares.length === 0 ? (
        <p>{t('Noch keine Freigaben.')}</p>
      ) : (
        <ul className="cal-share-list">
          {shares.map((share) => {
            const allowed = share.allowedRoles.length > 0 ? share.allowedRoles : [...roles];
            const choices = allowed.includes(share.role) ? allowed : [...allowed, share.role];
            return (
              <li key={share.id}>
                <span className="cal-share-who">{who(share)}</span>
                {share.email && share.email !== who(share) && <span className="cal-share-address"> {share.email}</span>}
                {share.insideOrganization === false && <span> · {t('außerhalb der Organisation')}</span>}
                <select
                  aria-label={t('Stufe für {who}', { who: who(share) })}
                  value={share.role}
                  onChange={(e) => changeRole(share, e.target.value as ShareRole)}
                  disabled={!backend.updateShare}
                >
                  {choices.map((entry) => (
                    <option key={entry} value={entry}>
                      {t(ROLE_TEXTS[entry])}
                    </option>
                  ))}
                </select>
                {share.removable && backend.unshare && (
                  <button type="button" aria-label={t('Freigabe für {who} entfernen', { who: who(share) })} onClick={() => remove(share)}>
                    ✕
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="settings-hint">{t('Gruppen: die E-Mail-Adresse der Gruppe oder Verteilerliste eintragen.')}</p>
      <div className="cal-details-buttons">
        <button type="button" onClick={onClose}>
          {t('Fertig')}
        </button>
      </div>
    </Modal>
  );
}
