/**
 * The composer's side of reply presence: while a reply to a mail of a shared
 * mailbox is open, the user's entry in the mail's presence list says
 * "replying" (rewritten every 60 s) and the mail carries the user's marker
 * category; closing writes "sent" or removes the entry, and removes the
 * marker. Before the send, `confirmSend` asks when a colleague is replying
 * or has just replied. Every presence failure is ignored: it must never keep
 * a mail from being sent.
 */
import { useEffect, useMemo, useRef } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { t } from '../core/i18n.ts';
import type { ReplyPresenceApi, Services } from '../services/contracts.ts';
import type { MailMessage, MailVerb } from '../store/types.ts';
import {
  collisionHintsEnabled,
  collisionQuestion,
  isMine,
  parseReplyPresence,
  prunePresence,
  REWRITE_MS,
  replyCollision,
  serializeReplyPresence,
  withMyPresence,
  withPresenceMarker,
  type PresenceEntry,
  type PresenceState,
  type TeamIdentity,
} from './presence.ts';
import { forgetPresence } from './ReplyPresenceNotice.tsx';
import { isSharedMailbox, teamIdentity } from './identity.ts';

const READ_LIMIT_MS = 4000;

export interface ReplyPresenceSessionOptions {
  port: ReplyPresenceApi;
  message: MailMessage;
  me: TeamIdentity;
  updateCategories: (change: (categories: string[]) => string[]) => Promise<unknown>;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export class ReplyPresenceSession {
  private readonly options: ReplyPresenceSessionOptions;
  private started: Promise<void> | undefined;
  private finished = false;
  private timer: unknown;

  constructor(options: ReplyPresenceSessionOptions) {
    this.options = options;
  }

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  /** The current list (and the server's last reply verb). */
  async read(): Promise<{ entries: PresenceEntry[]; lastVerb?: { verb: string; at: string } }> {
    const answer = (await this.options.port.getReplyPresence(this.options.message)) as
      | { raw?: unknown; lastVerb?: { verb: string; at: string } }
      | undefined;
    return { entries: parseReplyPresence(answer?.raw), ...(answer?.lastVerb ? { lastVerb: answer.lastVerb } : {}) };
  }

  /** Writes my state; tells whether the list held an unsent entry of mine before. */
  private async write(state: PresenceState): Promise<boolean> {
    const { entries } = await this.read();
    const now = this.now();
    const hadMine = entries.some((entry) => isMine(entry, this.options.me) && !entry.sentAt);
    const pruned = prunePresence(entries, now);
    if (!state && !hadMine && pruned.length === entries.length) return hadMine;
    await this.options.port.setReplyPresence(this.options.message, serializeReplyPresence(withMyPresence(entries, this.options.me, state, now)));
    return hadMine;
  }

  private marker(add: boolean): Promise<unknown> {
    return this.options.updateCategories((categories) => withPresenceMarker(categories, this.options.me.name || this.options.me.addresses[0] || '', add));
  }

  start(): Promise<void> {
    if (this.started) return this.started;
    forgetPresence(this.options.message.id);
    this.started = (async () => {
      try {
        await this.write('replying');
        await this.marker(true);
      } catch {
        // presence is a courtesy; failures are ignored
      }
      if (!this.finished) this.schedule();
    })();
    return this.started;
  }

  private schedule(): void {
    const set = this.options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
    this.timer = set(() => {
      if (this.finished) return;
      void (async () => {
        try {
          const hadMine = await this.write('replying');
          if (!hadMine) await this.marker(true);
        } catch {
          // ignored
        }
        if (!this.finished) this.schedule();
      })();
    }, REWRITE_MS);
  }

  async finish(result: 'sent' | 'discarded'): Promise<void> {
    if (this.finished) return;
    this.finished = true;
    const clear = this.options.clearTimer ?? ((timer: unknown) => clearTimeout(timer as ReturnType<typeof setTimeout>));
    if (this.timer !== undefined) clear(this.timer);
    await this.started;
    try {
      await this.write(result === 'sent' ? 'sent' : null);
    } catch {
      // ignored
    }
    try {
      await this.marker(false);
    } catch {
      // ignored
    }
    forgetPresence(this.options.message.id);
  }
}

function withLimit<T>(promise: Promise<T>, ms: number): Promise<T> {
  return Promise.race([promise, new Promise<T>((_, reject) => setTimeout(() => reject(new Error('timeout')), ms))]);
}

async function sentTimesOf(services: Services, message: MailMessage): Promise<string[]> {
  if (!message.conversationId) return [];
  const sentFolders = new Set(
    (await services.db.getFolders()).filter((f) => f.accountId === message.accountId && f.role === 'sent').map((f) => f.id),
  );
  const rows = await services.db.messages.where('conversationId').equals(message.conversationId).toArray();
  return rows.filter((row) => sentFolders.has(row.folderId)).map((row) => row.receivedAt);
}

/** The send check of a session: true when the send may go ahead. */
export async function confirmReplySend(
  session: ReplyPresenceSession,
  input: { me: TeamIdentity; message: MailMessage; openedAt: number; sentTimes: () => Promise<string[]>; now?: number },
): Promise<boolean> {
  try {
    const read = await withLimit(session.read(), READ_LIMIT_MS);
    const collision = replyCollision({
      entries: read.entries,
      me: input.me,
      now: input.now ?? Date.now(),
      receivedAt: input.message.receivedAt,
      openedAt: input.openedAt,
      ...(read.lastVerb ? { lastVerb: read.lastVerb } : {}),
      sentInConversation: await input.sentTimes(),
    });
    if (!collision) return true;
    const question = collisionQuestion(collision);
    return await ask({ message: t(question.text, question.params), confirmLabel: t('Trotzdem senden'), cancelLabel: t('Abbrechen') });
  } catch {
    return true;
  }
}

/** The composer's presence: starts a session for replies in shared mailboxes and ends it on close. */
export function useReplyPresence({
  services,
  source,
  verb,
}: {
  services: Services;
  source: MailMessage | undefined;
  verb: MailVerb | undefined;
}): { confirmSend: () => Promise<boolean>; markSent: () => void } {
  const sent = useRef(false);
  const openedAt = useRef(Date.now());
  const me = useMemo(() => teamIdentity(services), [services]);
  const session = useMemo(() => {
    if (!source || (verb !== 'reply' && verb !== 'replyAll')) return undefined;
    if (!isSharedMailbox(services, source.accountId) || !collisionHintsEnabled()) return undefined;
    const port = services.replyPresence?.(source.accountId);
    if (!port) return undefined;
    return new ReplyPresenceSession({
      port,
      message: source,
      me,
      updateCategories: (change) => services.engine.updateCategories(source, change),
    });
    // One session per opened reply.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services, source?.id, verb]);

  useEffect(() => {
    if (!session) return undefined;
    sent.current = false;
    void session.start();
    return () => void session.finish(sent.current ? 'sent' : 'discarded');
  }, [session]);

  return {
    confirmSend: () =>
      session && source && collisionHintsEnabled()
        ? confirmReplySend(session, { me, message: source, openedAt: openedAt.current, sentTimes: () => sentTimesOf(services, source) })
        : Promise.resolve(true),
    markSent: () => {
      sent.current = true;
    },
  };
}
