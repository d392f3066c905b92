/**
 * The selected mail as the main screen needs it: the live row (also under
 * the new id a replayed move gave it), the
 * classification bar above its reading pane (fixed per shown mail, so a
 * decision keeps its undo until another mail is shown) and whether its
 * conversation is muted, with the mute toggle.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useMemo } from 'react';
import { archiveAllFrom } from '../classification/adCleanup.ts';
import { ClassBar, classBarMode } from '../classification/ClassBar.tsx';
import { setSenderClass } from '../classification/feedback.ts';
import type { ViewQueryContext } from '../classification/viewQuery.ts';
import { t } from '../core/i18n.ts';
import { readStorage } from '../core/syncedKeys.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { Services } from '../services/contracts.ts';
import { isMutedIn, MUTED_KEY, readMutedMap } from '../store/muted.ts';
import { normalizeAddress } from '../store/screening.ts';
import type { MailMessage } from '../store/types.ts';
import { useMutedThreads } from './useMutedThreads.ts';

export function useSelectedMail(services: Services, selectedId: string | undefined, viewContext: ViewQueryContext | undefined, notify: Notify) {
  const { db, engine } = services;
  const mutedMap = useMutedThreads();
  // A replayed move gives the row a new id: the row is found there, and
  // `movedTo` tells the caller the id the selection should follow to. (The
  // live result lags behind a new selection for a moment: it says which id
  // it was read for, so a stale one never moves the selection back.)
  const found = useLiveQuery(async () => {
    if (!selectedId) return undefined;
    const row = (await db.getMessage(selectedId)) ?? (await db.getMessage(engine.currentId(selectedId)));
    return { forId: selectedId, row };
  }, [db, engine, selectedId]);
  const selectedMessage = found && found.forId === selectedId ? found.row : undefined;
  const movedTo = selectedMessage && selectedMessage.id !== selectedId ? selectedMessage.id : undefined;
  const senderMails = useLiveQuery(async () => {
    const address = normalizeAddress(selectedMessage?.from?.address);
    if (address === '') return 0;
    return db.messages.filter((m) => normalizeAddress(m.from?.address) === address).limit(3).count();
  }, [db, selectedMessage?.from?.address]);
  const classResult = selectedMessage && viewContext ? viewContext.classify(selectedMessage) : undefined;
  const classFeedback = selectedMessage ? viewContext?.userClass?.(normalizeAddress(selectedMessage.from?.address)) : undefined;
  const classMode = useMemo(
    () => (selectedMessage && classResult ? classBarMode(classResult, classFeedback, normalizeAddress(selectedMessage.from?.address), senderMails ?? 0) : null),
    // Fixed per shown mail: a decision in the bar keeps it (with its undo) until another mail is shown.
    [selectedMessage?.id, classResult !== undefined, senderMails], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const classNotice =
    selectedMessage && classResult && classMode ? (
      <ClassBar
        message={selectedMessage}
        result={classResult}
        mode={classMode}
        feedback={classFeedback}
        setFeedback={setSenderClass}
        archiveAll={async (address) => (await archiveAllFrom(engine, address)).length}
        notify={(text) => notify(text)}
      />
    ) : null;

  const isMuted = (message: MailMessage) => isMutedIn(mutedMap, message, engine.muteContext(message.accountId).own);
  const selectedMuted = selectedMessage ? isMuted(selectedMessage) : false;
  const onMute = useCallback(
    async (message: MailMessage) => {
      const muting = !isMutedIn(readMutedMap(readStorage(MUTED_KEY)), message, engine.muteContext(message.accountId).own);
      const handle = await engine.muteConversation(message, muting);
      notify(muting ? t('Unterhaltung stummgeschaltet') : t('Stummschaltung aufgehoben'), () => void handle.undo());
    },
    [engine, notify],
  );

  return { selectedMessage, movedTo, classNotice, isMuted, selectedMuted, onMute };
}
