/**
 * The composer's two copies of what the user wrote, as one hook: the
 * server draft saved through the debounced saver, and the crash copy on
 * this device written shortly after every change. It also owns what
 * closing, discarding and sending do to both copies.
 *
 * The crash copy is the last line of defence, so it goes only once the
 * text is safe elsewhere: after a successful server save on closing, and
 * after a send was handed over (a send that throws leaves it in place). A
 * server draft of another mailbox (the sender was changed) is deleted only
 * after the new mailbox holds the draft, never before.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ComposedMail } from '../../store/types.ts';
import type { OutAttachment, ReplyContext } from '../replyContext.ts';
import { debouncedSaver, type DebouncedSaver } from './debouncedSaver.ts';
import type { DraftStatus } from './draftStatus.ts';
import {
  finalSaveOf,
  newOwnerId,
  registerFinalSave,
  removeLocalDraftOf,
  writeLocalDraft,
  type DraftReference,
  type LocalDraft,
} from './localDraft.ts';

export const CRASH_COPY_DELAY_MS = 400;

export type CrashFields = Pick<LocalDraft, 'to' | 'cc' | 'bcc' | 'subject' | 'body' | 'bodyHtml'>;

export interface DraftKeeperOptions {
  /** The crash copy this dialog was restored from. */
  restored?: LocalDraft | undefined;
  /** The server draft the dialog was opened on. */
  initialRef?: DraftReference | undefined;
  startDirty: boolean;
  online: boolean;
  senderId: string | undefined;
  saveDraft?: ((mail: ComposedMail, previous: DraftReference | undefined, attachmentsChanged: boolean) => Promise<DraftReference>) | undefined;
  deleteDraft?: ((draft: DraftReference) => Promise<void> | void) | undefined;
  /** The draft form of the mail (valid addresses only), without draftId. */
  draftMail: () => ComposedMail;
  crashFields: () => CrashFields;
  attachments: () => readonly OutAttachment[];
  replyTo?: ReplyContext | undefined;
}

export interface DraftKeeper {
  status: DraftStatus;
  owner: string;
  /** The user changed the form: the dialog counts as dirty from now on. */
  markDirty(): void;
  isDirty(): boolean;
  /** Some content changed; saved only while the dialog is dirty. */
  changed(): void;
  /** Closing: the final save runs on, the dialog goes at once. */
  close(): void;
  /** "Verwerfen": the mail as it was when the dialog had anything worth undoing. */
  discard(): Promise<ComposedMail | undefined>;
  /** Before a send: saving stops; the draft reference of the sending account, if any. */
  beforeSend(): Promise<DraftReference | undefined>;
  /** The send was handed over. */
  sent(): void;
  /** The send failed in the dialog: saving goes on. */
  sendFailed(): void;
}

function sameList(a: readonly OutAttachment[], b: readonly OutAttachment[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

async function quietly(run: () => Promise<void> | void): Promise<void> {
  try {
    await run();
  } catch {
    // a draft that cannot be deleted stays in "Entwürfe", where the user sees it
  }
}

export function useDraftKeeper(options: DraftKeeperOptions): DraftKeeper {
  const live = useRef(options);
  live.current = options;
  const owner = useRef('');
  if (owner.current === '') owner.current = newOwnerId();
  const restored = options.restored;
  const mine = () => (restored ? [owner.current, restored.owner] : [owner.current]);

  const ref = useRef<DraftReference | undefined>(
    options.initialRef ??
      (restored?.draftId && restored.accountId
        ? { accountId: restored.accountId, id: restored.draftId, ...(restored.replyTo ? { replyTo: restored.replyTo } : {}) }
        : undefined),
  );
  const dirty = useRef(options.startDirty || (restored !== undefined && !restored.draftId));
  const ended = useRef(false);
  const discarded = useRef(false);
  const adopted = useRef(false);
  const stale = useRef<DraftReference | undefined>(undefined);
  const savedAttachments = useRef<readonly OutAttachment[]>(options.attachments());
  const crashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [status, setStatus] = useState<DraftStatus>(() => {
    if (restored?.draftId) {
      const at = new Date(restored.savedAt);
      return Number.isNaN(at.getTime()) ? { kind: 'stored' } : { kind: 'saved', at };
    }
    if (options.initialRef && !options.startDirty) return { kind: 'stored' };
    return { kind: 'idle' };
  });
  const setLiveStatus = (next: DraftStatus) => {
    if (!ended.current) setStatus(next);
  };

  const writeCrash = useCallback(() => {
    clearTimeout(crashTimer.current);
    crashTimer.current = undefined;
    if (discarded.current || !dirty.current) return;
    const o = live.current;
    const current = ref.current;
    const record: LocalDraft = { ...o.crashFields(), savedAt: new Date().toISOString(), owner: owner.current };
    if (current) {
      record.accountId = current.accountId;
      record.draftId = current.id;
    } else if (o.senderId) record.accountId = o.senderId;
    const replyTo = current?.replyTo ?? o.replyTo;
    if (replyTo) record.replyTo = replyTo;
    writeLocalDraft(record);
  }, []);

  const save = useCallback(async (): Promise<boolean> => {
    const o = live.current;
    if (!o.saveDraft || !o.senderId) {
      setLiveStatus({ kind: 'local', reason: 'unsupported' });
      return true;
    }
    if (!o.online) {
      setLiveStatus({ kind: 'local', reason: 'offline' });
      return false;
    }
    if (!ref.current && restored && restored.owner !== owner.current && !adopted.current) {
      adopted.current = true;
      const theirs = await finalSaveOf(restored.owner);
      if (theirs && !ref.current) ref.current = theirs;
    }
    let previous = ref.current;
    if (previous && previous.accountId !== o.senderId) {
      stale.current = previous;
      previous = undefined;
    }
    setLiveStatus({ kind: 'saving' });
    const attachments = o.attachments();
    try {
      const mail = o.draftMail();
      const replyTo = previous?.replyTo ?? o.replyTo;
      if (replyTo) mail.replyTo = replyTo;
      if (previous) mail.draftId = previous.id;
      const next = await o.saveDraft(mail, previous, !sameList(attachments, savedAttachments.current));
      if (discarded.current) {
        await quietly(() => live.current.deleteDraft?.(next));
        return true;
      }
      ref.current = next;
      savedAttachments.current = attachments;
      const old = stale.current;
      stale.current = undefined;
      if (old) void quietly(() => live.current.deleteDraft?.(old));
      setLiveStatus({ kind: 'saved', at: new Date() });
      writeCrash();
      return true;
    } catch {
      setLiveStatus({ kind: 'local', reason: live.current.online ? 'error' : 'offline' });
      return false;
    }
  }, [restored, writeCrash]);

  const saver = useRef<DebouncedSaver | null>(null);
  saver.current ??= debouncedSaver(save);

  const changed = useCallback(() => {
    if (ended.current || !dirty.current) return;
    saver.current!.touch();
    clearTimeout(crashTimer.current);
    crashTimer.current = setTimeout(writeCrash, CRASH_COPY_DELAY_MS);
  }, [writeCrash]);

  const finalSave = useCallback(() => {
    writeCrash();
    const s = saver.current!;
    const outcome = (async () => {
      const ok = await s.flush();
      // Without a server draft the crash copy is the only copy: it stays.
      if (ok && ref.current) removeLocalDraftOf(mine());
      return ref.current;
    })();
    registerFinalSave(owner.current, outcome);
  }, [writeCrash]);

  const close = useCallback(() => {
    if (ended.current) return;
    if (dirty.current) finalSave();
    else if (restored?.draftId) removeLocalDraftOf(mine());
    ended.current = true;
    clearTimeout(crashTimer.current);
  }, [finalSave, restored]);

  // Coming online with a change waiting: save it now.
  useEffect(() => {
    if (options.online && saver.current!.pending && !ended.current) void saver.current!.flush();
  }, [options.online]);

  // A reload or a closed window: the crash copy is written at once, and leaving the dialog otherwise saves as closing does.
  useEffect(() => {
    const onHide = () => {
      if (!ended.current) writeCrash();
    };
    window.addEventListener('pagehide', onHide);
    window.addEventListener('beforeunload', onHide);
    if (dirty.current) changed();
    return () => {
      window.removeEventListener('pagehide', onHide);
      window.removeEventListener('beforeunload', onHide);
      if (!ended.current && saver.current!.pending) {
        finalSave();
        ended.current = true;
      }
      clearTimeout(crashTimer.current);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    status,
    owner: owner.current,
    markDirty: () => {
      dirty.current = true;
    },
    isDirty: () => dirty.current,
    changed,
    close,
    async discard() {
      const wasDirty = dirty.current;
      const s = saver.current!;
      s.cancel();
      discarded.current = true;
      ended.current = true;
      clearTimeout(crashTimer.current);
      removeLocalDraftOf(mine());
      const mail = wasDirty || ref.current ? live.current.draftMail() : undefined;
      await s.idle();
      const last = ref.current;
      ref.current = undefined;
      for (const draft of [last, stale.current]) if (draft) await quietly(() => live.current.deleteDraft?.(draft));
      stale.current = undefined;
      return mail;
    },
    async beforeSend() {
      const s = saver.current!;
      s.cancel();
      // Until the send is handed over, the crash copy holds the latest text.
      writeCrash();
      await s.idle();
      s.cancel();
      const current = ref.current;
      if (current && current.accountId !== live.current.senderId) {
        stale.current ??= current;
        return undefined;
      }
      return current;
    },
    sent() {
      ended.current = true;
      removeLocalDraftOf(mine());
      const old = stale.current;
      stale.current = undefined;
      if (old && old.accountId !== live.current.senderId) void quietly(() => live.current.deleteDraft?.(old));
    },
    sendFailed() {
      changed();
    },
  };
}
