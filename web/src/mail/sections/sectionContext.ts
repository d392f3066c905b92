/**
 * The view-query context of the main screen: own addresses, contacts and
 * the addresses written to, the user's class per sender, the VIP list, and
 * the classifier over them. `isAssignedToMe` comes from the assignment
 * model of shared mailboxes; without it no mail counts as assigned.
 */
import { classifyMail, type ClassContext } from '../../classification/classify.ts';
import { FEEDBACK_KEY, readFeedback } from '../../classification/feedback.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { readStorage } from '../../core/syncedKeys.ts';
import { isVip } from '../../services/serviceSettings.ts';
import type { MailMessage } from '../../store/types.ts';

export function sectionContext(
  inputs: { contacts: ReadonlySet<string>; corresponded: ReadonlySet<string> },
  ownAddresses: readonly string[],
  isAssignedToMe?: (message: MailMessage) => boolean,
): ViewQueryContext {
  const me = new Set(ownAddresses.map((a) => a.trim().toLowerCase()).filter((a) => a !== ''));
  const feedback = readFeedback(readStorage(FEEDBACK_KEY));
  const classContext: ClassContext = { me, contacts: inputs.contacts, corresponded: inputs.corresponded, feedback };
  const context: ViewQueryContext = {
    me,
    contacts: inputs.contacts,
    isVip,
    classify: (m) => classifyMail(m, classContext),
    userClass: (address) => feedback[address]?.c,
  };
  if (isAssignedToMe) context.isAssignedToMe = isAssignedToMe;
  return context;
}
