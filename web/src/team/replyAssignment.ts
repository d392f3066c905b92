/**
 * The question before replying to a mail of a shared mailbox that a
 * colleague is responsible for: "Zuständig ist {name} – trotzdem
 * antworten?". It is asked once per message and screen; a confirmed message
 * replies without asking again. Mailboxes without server categories carry
 * no assignment, so they never ask.
 */
import { ask } from '../ui/dialogs.tsx';
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { othersAssignee } from './assignment.ts';
import { isSharedMailbox, teamIdentity } from './identity.ts';

export const TEXT_ASSIGNED_ASK = 'Zuständig ist {name} – trotzdem antworten?';

export type AskFn = typeof ask;

/** A guard with its own memory of confirmed messages (one per main screen). */
export function replyAssignmentGuard(askUser: AskFn = ask) {
  const confirmed = new Set<string>();
  return async (services: Pick<Services, 'account' | 'sharedAccounts' | 'engine'>, message: MailMessage): Promise<boolean> => {
    if (confirmed.has(message.id) || !isSharedMailbox(services, message.accountId)) return true;
    if (!services.engine.connector(message.accountId).setCategories) return true;
    const name = othersAssignee(message.categories, teamIdentity(services));
    if (!name) return true;
    const yes = await askUser({ message: t(TEXT_ASSIGNED_ASK, { name }), confirmLabel: t('Trotzdem antworten'), cancelLabel: t('Abbrechen') });
    if (yes) confirmed.add(message.id);
    return yes;
  };
}
