/**
 * Puts the follow-up nudges above the inbox list: reads the newest sent
 * mails of the inbox's account from the store, asks the stored conversation
 * whether someone answered, and turns the banner's three buttons into a
 * reply, a reminder and a dismissal.
 *
 * The store is read again whenever the inbox, its account, the folder list
 * or a nudge action changes; an answer that arrives for an older reading is
 * dropped, so a quick switch between folders never shows a stale banner.
 */
import { useEffect, useMemo, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailDatabase } from '../../store/db.ts';
import type { MailEngine } from '../../store/engine.ts';
import { normalizeAddress } from '../../store/screening.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { laterPresets } from '../actions/presets.ts';
import { NudgeBanner } from './NudgeBanner.tsx';
import { answeredIn, dismissNudge, findNudges, readDismissedNudges, type Nudge } from './nudges.ts';

/** How many of the newest sent mails are looked at. */
export const NUDGE_SENT_WINDOW = 150;

export interface NudgeHostProps {
  db: Pick<MailDatabase, 'listNewest' | 'listConversation'>;
  engine: Pick<MailEngine, 'setReminder'>;
  /** The shown folder; nothing is shown unless it is an inbox. */
  folder: MailFolder | undefined;
  /** Every folder of every account (the sent folder is looked up here). */
  folders: readonly MailFolder[];
  /** Own and shared addresses. */
  ownAddresses: readonly string[];
  onFollowUp(message: MailMessage): void;
  notify: Notify;
  now?: () => number;
}

export function NudgeHost({ db, engine, folder, folders, ownAddresses, onFollowUp, notify, now = Date.now }: NudgeHostProps) {
  const [nudges, setNudges] = useState<readonly Nudge[]>([]);
  const [changes, setChanges] = useState(0);
  const enabled = folder?.role === 'inbox' && getPref('nudges') !== 'off';
  const sent = enabled ? folders.find((f) => f.accountId === folder.accountId && f.role === 'sent') : undefined;
  const ownKey = ownAddresses.map(normalizeAddress).join('\n');
  const own = useMemo(() => new Set(ownKey.split('\n').filter(Boolean)), [ownKey]);

  useEffect(() => {
    if (!sent) {
      setNudges([]);
      return;
    }
    let current = true;
    void (async () => {
      const rows = await db.listNewest(sent.id, NUDGE_SENT_WINDOW);
      const found = await findNudges(rows, {
        own,
        dismissed: new Set(readDismissedNudges()),
        now: now(),
        answered: async (message) => answeredIn(await db.listConversation(message.conversationId), message, own),
      });
      if (current) setNudges(found);
    })().catch(() => {
      // An unreadable store shows no nudges; the list itself reports the failure.
      if (current) setNudges([]);
    });
    return () => {
      current = false;
    };
    // `folders` stands for the folder list: any change of it reads again.
  }, [db, sent?.id, folder?.id, folders, own, changes]);

  if (!sent) return null;
  const dismiss = (message: MailMessage) => {
    dismissNudge(message.conversationId);
    // Gone at once; the reading that follows may bring up a further candidate.
    setNudges((list) => list.filter((n) => n.message.conversationId !== message.conversationId));
    setChanges((n) => n + 1);
  };
  return (
    <NudgeBanner
      nudges={nudges}
      reminderOptions={laterPresets(new Date(now())).map((p) => ({ id: p.id, label: t(p.label), at: p.at }))}
      onFollowUp={(message) => {
        dismiss(message);
        onFollowUp(message);
      }}
      onRemind={(message, at, note) => {
        engine.setReminder(message, at, note).then(
          (handle) => {
            notify(t('Erinnerung gesetzt'), () => void handle.undo().then(() => setChanges((n) => n + 1)));
            setChanges((n) => n + 1);
          },
          (err: unknown) => notify(errorMessage(err), undefined, undefined, { tone: 'error' }),
        );
      }}
      onDismiss={dismiss}
    />
  );
}
