/**
 * The main screen's sync: the sync driver with its busy and online state,
 * the poll planner and what wakes it (going online, focus, waking from
 * sleep, IMAP push, the push of Microsoft 365 and the demo), the clock the
 * list's relative dates follow, and the folder refresh after a send. One
 * hook, because the planner, the push watches and the sign-out's stop of
 * those watches share one lifetime. The IMAP push watch loads only when an
 * IMAP inbox is to be watched, so the demo and the other kinds never parse it.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Notify } from '../ui/toasts.tsx';
import { imapCredentials, imapExtraCredentials, listImapExtra } from '../core/accounts.ts';
import { loadModule } from '../ui/lazyView.tsx';
import { onReachability, serversAnswering } from '../core/reachability.ts';
import type { Services } from '../services/contracts.ts';
import { mailPushActive } from '../services/push/store.ts';
import { createSyncDriver, SyncPlanner, PUSH_BACKGROUND_MS } from '../store/planner.ts';
import type { MailFolder } from '../store/types.ts';
import { scheduleAiLabels, type AiLabelsSchedule } from '../ai/aiLabels.ts';
import { wakeDetector } from './standIns.ts';
import { useMainScreenPush } from './pushHost.ts';
import { syncFoldersOfRoles } from './syncAfterSend.ts';
import type { ViewState } from './viewState.ts';

let imapPush: typeof import('../backends/imap/push.ts') | undefined;

/**
 * The main screen's "online": the account's servers answered last
 * (core/reachability.ts), whatever the machine's default route says.
 */
export function online(): boolean {
  return serversAnswering();
}

export interface MainSyncOptions {
  services: Services;
  notify: Notify;
  folders: MailFolder[] | undefined;
  ownAddresses: readonly string[];
  openMessage(id: string, folderId: string): void;
  setView(view: ViewState | undefined): void;
}

export function useMainSync({ services, notify, folders, ownAddresses, openMessage, setView }: MainSyncOptions) {
  const { db, engine, account } = services;
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState(false);
  const [isOnline, setOnline] = useState(online);

  const driver = useMemo(
    () =>
      createSyncDriver({
        syncAll: async () => {
          await engine.syncAll();
        },
        // Every run tries the servers: a run while they did not answer is the probe that finds them back.
        online: () => true,
        notify: (text) => notify(text, undefined, undefined, { tone: 'error' }),
      }),
    [engine, notify, services],
  );
  // The AI labels follow every finished sync.
  const labels = useRef<AiLabelsSchedule | undefined>(undefined);
  useEffect(() => {
    const schedule = scheduleAiLabels(services);
    labels.current = schedule;
    return () => schedule.stop();
  }, [services]);
  useEffect(() => labels.current?.syncing(busy), [busy]);
  const runSync = useCallback(async () => {
    setBusy(true);
    try {
      await driver.run();
    } finally {
      setBusy(false);
    }
  }, [driver]);
  const planner = useRef<SyncPlanner | undefined>(undefined);
  const stopPushRef = useRef<(() => void) | undefined>(undefined);
  useMainScreenPush({
    account,
    ownAddresses,
    getMessage: (id) => db.getMessage(id),
    openMessage,
    openInbox: () => {
      const inbox = folders?.find((f) => f.accountId === account.id && f.role === 'inbox');
      if (inbox) setView({ kind: 'folder', folderId: inbox.id });
    },
    syncSoon: () => void planner.current?.kick('push'),
    contactAddresses: async () => (await db.contacts.toArray()).flatMap((c) => (Array.isArray(c.emails) ? (c.emails as unknown[]).filter((e): e is string => typeof e === 'string') : [])),
  });

  useEffect(() => {
    const imap = account.kind === 'imap';
    const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';
    const instance = new SyncPlanner(runSync, {
      // Planned runs go on while the servers do not answer; the failures lengthen the wait.
      online: () => true,
      focused: () => (imap ? visible() && document.hasFocus() : visible()),
      pushActive: () => (imapPush?.imapPushActive() ?? false) || mailPushActive(account.address),
      health: () => driver.health(),
      ...(account.kind === 'graph' || account.kind === 'mock' ? { pushBackgroundMs: PUSH_BACKGROUND_MS } : {}),
    });
    planner.current = instance;
    void instance.kick('start');
    const replan = () => instance.plan();
    const active = () => instance.active();
    // The browser's network events only make the next try come sooner; what
    // "online" shows is whether the servers answered.
    const goOnline = () => void instance.kick('online');
    const goOffline = () => replan();
    const stopReachability = onReachability(() => setOnline(online()));
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    window.addEventListener('blur', replan);
    window.addEventListener('focus', active);
    document.addEventListener('visibilitychange', active);
    const stopWake = wakeDetector(() => void instance.kick('aufgewacht'));
    // IMAP push: the main account when it is IMAP, plus every extra IMAP mailbox.
    const extraIds = new Set(services.sharedAccounts.filter((a) => a.kind === 'imap').map((a) => a.id));
    const extras = listImapExtra()
      .filter((record) => extraIds.has('imap-' + record.email.toLowerCase()))
      .map((record) => imapExtraCredentials(record));
    let stopWatch: () => void = () => undefined;
    let ended = false;
    const stopPush = () => {
      ended = true;
      stopWatch();
    };
    if (account.kind === 'imap' || extras.length > 0) {
      // Without its chunk (offline after an update) the planner keeps polling.
      void loadModule(() => import('../backends/imap/push.ts')).then(
        (push) => {
          imapPush = push;
          if (ended) return;
          stopWatch = push.watchImapPushDebounced(push.imapPushSources(account.kind, async () => imapCredentials(), extras), () => {
            engine.inboxChanged();
            void instance.kick('push');
          });
        },
        (err: unknown) => console.warn('IMAP-Push:', err),
      );
    }
    stopPushRef.current = stopPush;
    const clock = setInterval(() => setNow(Date.now()), 30_000);
    return () => {
      instance.stop();
      stopPush();
      stopPushRef.current = undefined;
      planner.current = undefined;
      stopWake();
      clearInterval(clock);
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
      stopReachability();
      window.removeEventListener('blur', replan);
      window.removeEventListener('focus', active);
      document.removeEventListener('visibilitychange', active);
    };
  }, [account.kind, driver, runSync, services.sharedAccounts]);

  // A mail that went out shows in "Gesendete Elemente" without waiting for
  // the next planned sync; its draft leaves "Entwürfe" the same way.
  useEffect(
    () => engine.onSent((event) => void syncFoldersOfRoles(db, engine, event.accountId, ['sent', 'drafts'])),
    [db, engine],
  );
  const onDraftSaved = useCallback((accountId: string) => void syncFoldersOfRoles(db, engine, accountId, ['drafts']), [db, engine]);

  /** Ends the push watches at once (sign-out), before the page leaves. */
  const stopPush = useCallback(() => {
    stopPushRef.current?.();
    stopPushRef.current = undefined;
  }, []);

  return { now, busy, isOnline, runSync, onDraftSaved, stopPush };
}
