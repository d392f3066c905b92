/**
 * The Today tile "Mir zugewiesen": open mails of the shared mailboxes that
 * a colleague assigned to the user, newest first, as a live list. Shown
 * only when the account has shared mailboxes.
 */
import { useEffect, useState } from 'react';
import { t } from '../core/i18n.ts';
import { Avatar } from '../mail/Avatar.tsx';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { assignedToMe } from '../team/assignedToMe.ts';
import { teamIdentity } from '../team/identity.ts';
import { Tile } from './Tile.tsx';

export interface AssignedTileProps {
  services: Services;
  onOpenMail(message: MailMessage): void;
  /** Shows a shared mailbox's inbox. */
  onOpenMailbox(accountId: string): void;
}

export function AssignedTile({ services, onOpenMail, onOpenMailbox }: AssignedTileProps) {
  const [mails, setMails] = useState<MailMessage[] | undefined>(undefined);
  const ids = services.sharedAccounts.map((a) => a.id).join('\n');
  useEffect(() => {
    const subscription = assignedToMe(services, ids.split('\n'), teamIdentity(services)).subscribe({ next: setMails, error: () => setMails([]) });
    return () => subscription.unsubscribe();
  }, [services, ids]);
  const first = mails?.[0]?.accountId ?? services.sharedAccounts[0]?.id;
  return (
    <Tile title={t('Mir zugewiesen ({n})', { n: mails?.length ?? 0 })} slot={5} {...(first ? { onHead: () => onOpenMailbox(first) } : {})}>
      {mails && mails.length === 0 && <p className="today-empty">{t('In den geteilten Postfächern ist Ihnen nichts Offenes zugewiesen.')}</p>}
      <ul className="today-list">
        {(mails ?? []).slice(0, 4).map((message) => (
          <li key={message.id} className="today-row">
            <Avatar name={message.from.name} email={message.from.address} />
            <button type="button" className="today-main today-open" onClick={() => onOpenMail(message)}>
              <span className="today-sender">{message.from.name || message.from.address}</span>
              <span className="today-subject">{message.subject || t('(kein Betreff)')}</span>
            </button>
          </li>
        ))}
      </ul>
    </Tile>
  );
}
