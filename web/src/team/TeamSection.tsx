/**
 * What the reader shows of team work for a mail: the assignment bar with the
 * presence notice in shared mailboxes, and the team notes wherever the
 * mailbox's back-end keeps them. The reader only places this one element.
 */
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { AssignmentBar } from './AssignmentBar.tsx';
import { ReplyPresenceNotice } from './ReplyPresenceNotice.tsx';
import { TeamNotesPanel } from './TeamNotesPanel.tsx';
import { isSharedMailbox, teamIdentity } from './identity.ts';

export function TeamSection({
  services,
  message,
  online,
  onNotice,
  onArchive,
}: {
  services: Services;
  message: MailMessage;
  online: boolean;
  onNotice: (text: string) => void;
  onArchive?: (message: MailMessage) => void;
}) {
  const me = teamIdentity(services);
  const shared = isSharedMailbox(services, message.accountId);
  const notes = services.engine.supportsTeamNotes(message.accountId);
  if (!shared && !notes) return null;
  return (
    <div className="team-section">
      {shared && (
        <AssignmentBar
          engine={services.engine}
          db={services.db}
          message={message}
          me={me}
          onNotice={onNotice}
          {...(onArchive ? { onArchive } : {})}
          presence={
            <ReplyPresenceNotice
              engine={services.engine}
              port={services.replyPresence?.(message.accountId)}
              message={message}
              me={me}
              online={online}
            />
          }
        />
      )}
      {notes && <TeamNotesPanel engine={services.engine} message={message} online={online} me={me} onNotice={onNotice} />}
    </div>
  );
}
