/**
 * The team submenu of the message menu in shared mailboxes: who is
 * responsible, done or open again, and the ways into the reader's own
 * assignment button and team-note field. Assignment and "done" live in the
 * message's categories (team/assignment.ts), so every client of the mailbox
 * sees them; the change is made from the freshest list the engine can read.
 */
import type { MenuItem } from '../../ui/contextMenu.tsx';
import { MENU_SEPARATOR } from '../../ui/contextMenu.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailEngine } from '../../store/engine.ts';
import type { MailMessage } from '../../store/types.ts';
import { assigneeOf, isDone, isMe, withAssignee, withDone } from '../../team/assignment.ts';
import { cleanTeamName, type TeamIdentity } from '../../team/presence.ts';

export interface TeamMenuContext {
  engine: Pick<MailEngine, 'updateCategories' | 'supportsTeamNotes'>;
  /** The shared mailboxes and who "me" is in them. */
  team?: { accountIds: readonly string[]; me: TeamIdentity };
  notify: Notify;
  select(id: string | undefined): void;
  /** Focuses a field of the open reader; by default the waiting DOM lookup below. */
  focusReader?(field: ReaderField): void;
}

export type ReaderField = 'assignee' | 'team-note';

const READER_FIELDS: Record<ReaderField, string> = {
  assignee: '.assignment-bar .assignment-button',
  'team-note': '.team-notes textarea, .team-notes .team-note-new',
};

/**
 * Focuses the reader's field once it is shown: the first try after 50 ms,
 * then every 100 ms, at most 20 tries. The team-note button is pressed so
 * its text area opens (and takes the focus itself).
 */
export function focusReaderField(field: ReaderField, root: ParentNode = document): void {
  let tries = 0;
  const attempt = () => {
    tries++;
    const element = root.querySelector<HTMLElement>(READER_FIELDS[field]);
    if (element && !(element as HTMLButtonElement).disabled) {
      if (element.tagName === 'TEXTAREA' || field === 'assignee') element.focus();
      else element.click();
      return;
    }
    if (tries < 20) setTimeout(attempt, 100);
  };
  setTimeout(attempt, 50);
}

/** The team submenu for one message; nothing outside a shared mailbox. */
export function teamMenuEntry(context: TeamMenuContext, message: MailMessage): MenuItem {
  const team = context.team;
  if (!team || !team.accountIds.includes(message.accountId)) return undefined;
  const assignee = assigneeOf(message.categories);
  const mine = isMe(assignee, team.me);
  const done = isDone(message.categories);
  const notes = context.engine.supportsTeamNotes(message.accountId);
  const myName = team.me.name || team.me.addresses[0] || '';
  const change = (edit: (categories: string[]) => string[], text: string) => () => {
    void (async () => {
      try {
        const next = await context.engine.updateCategories(message, edit);
        if (next) context.notify(text);
      } catch (err) {
        context.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    })();
  };
  const inReader = (field: ReaderField) => () => {
    context.select(message.id);
    (context.focusReader ?? focusReaderField)(field);
  };
  return {
    id: 'team',
    label: assignee ? t('Team: {name}', { name: assignee }) : t('Team'),
    submenu: [
      !mine &&
        myName !== '' && {
          id: 'team-me',
          label: t('Mir zuweisen'),
          run: change((c) => withAssignee(c, myName), t('Zuständig: {name} – für alle im Postfach sichtbar', { name: cleanTeamName(myName) })),
        },
      { id: 'team-assign', label: t('Zuweisen an …'), run: inReader('assignee') },
      assignee !== null && { id: 'team-unassign', label: t('Zuweisung entfernen'), run: change((c) => withAssignee(c, null), t('Zuweisung entfernt')) },
      MENU_SEPARATOR,
      done
        ? { id: 'team-open', label: t('Wieder öffnen'), run: change((c) => withDone(c, false), t('Wieder offen')) }
        : { id: 'team-done', label: t('Als erledigt markieren'), run: change((c) => withDone(c, true), t('Als erledigt markiert')) },
      notes && { id: 'team-note', label: t('Teamnotiz schreiben …'), run: inReader('team-note') },
    ],
  };
}
