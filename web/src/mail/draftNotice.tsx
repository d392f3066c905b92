/**
 * Drafts as the main screen shows them outside the composer: the reader's
 * notice for a mail that lies in a drafts folder ("Weiter bearbeiten",
 * "Verwerfen" after a question), and the conversations that hold a draft,
 * for the list's draft badge. The set is read live from the store, so a
 * draft saved by the composer marks its conversation at once.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { MailDatabase } from '../store/db.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';

export const TEXT_DRAFT_NOTICE = 'Noch nicht gesendet – liegt in „Entwürfe“ auf allen Ihren Geräten.';
export const TEXT_DRAFT_DISCARD_ASK = 'Diesen Entwurf endgültig löschen?';
export const TEXT_DRAFT_DELETED = 'Entwurf gelöscht';

/** The conversations (and, without one, the messages) that have a mail in a drafts folder. */
export function useDraftConversations(db: MailDatabase, folders: readonly MailFolder[] | undefined): ReadonlySet<string> {
  const ids = (folders ?? []).filter((folder) => folder.role === 'drafts').map((folder) => folder.id);
  return (
    useLiveQuery(async () => {
      const out = new Set<string>();
      if (ids.length === 0) return out;
      for (const row of await db.messages.where('folderId').anyOf(ids).toArray()) out.add(row.conversationId || row.id);
      return out;
    }, [db, ids.join('\n')]) ?? EMPTY
  );
}
const EMPTY: ReadonlySet<string> = new Set();

/** Whether a list row (outside the drafts folders) carries the draft badge. */
export function hasDraftIn(drafts: ReadonlySet<string>, message: MailMessage, draftFolderIds: readonly string[]): boolean {
  if (draftFolderIds.includes(message.folderId)) return false;
  return message.conversationId ? drafts.has(message.conversationId) : false;
}

export interface DraftNoticeProps {
  message: MailMessage;
  engine: Pick<MailEngine, 'discardDraft' | 'draftIdFor'>;
  notify: Notify;
  onEdit: (message: MailMessage) => void;
  /** After the draft was deleted (the main screen clears the selection). */
  onDeleted: () => void;
}

/** Asks, then deletes the draft on the server and here. */
export async function discardDraftMessage(props: Omit<DraftNoticeProps, 'onEdit'>): Promise<void> {
  const confirmed = await ask({ message: t(TEXT_DRAFT_DISCARD_ASK), confirmLabel: t('Entwurf löschen'), cancelLabel: t('Abbrechen'), danger: true });
  if (!confirmed) return;
  try {
    await props.engine.discardDraft(props.message.accountId, props.engine.draftIdFor(props.message) || props.message.remoteId);
  } catch (err) {
    props.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
    return;
  }
  props.onDeleted();
  props.notify(t(TEXT_DRAFT_DELETED));
}

export function DraftNotice(props: DraftNoticeProps) {
  return (
    <div className="draft-notice" role="status">
      <strong>{t('Entwurf.')}</strong> {t(TEXT_DRAFT_NOTICE)}{' '}
      <button type="button" onClick={() => props.onEdit(props.message)}>
        {t('Weiter bearbeiten')}
      </button>{' '}
      <button type="button" onClick={() => void discardDraftMessage(props)}>
        {t('Verwerfen')}
      </button>
    </div>
  );
}
