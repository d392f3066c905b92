/**
 * The signed-in main screen: top bar, app rail, folder pane, message list,
 * reading pane and status bar. It owns the view, the selection and the
 * checked messages, drives the sync planner, keeps the unread badge and
 * hosts the toast stack.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { lazyView, prefetchViews } from '../boot/lazyView.tsx';
import { signOutAll } from '../boot/signOutAll.ts';
import { readSessionState, writeSessionState } from '../boot/startup.ts';
import { useUnreadBadge } from '../core/background.ts';
import { imapCredentials, imapExtraCredentials, listImapExtra } from '../core/accounts.ts';
import { openContextMenu, useBackButtonClose } from '../core/contextMenu.tsx';
import { ask } from '../core/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import { getSetting } from '../core/prefs.ts';
import { OPEN_SETTINGS_EVENT, openSettings } from '../core/settingsIndex.ts';
import { ToastStack, useToastHost } from '../core/toasts.tsx';
import type { EventRequest } from '../calendar/types.ts';
import type { ComposeHostProps } from '../compose/ComposeHost.tsx';
import type { OutboxBannersProps } from '../compose/outbox/OutboxBanners.tsx';
import { mailToInit } from '../compose/mailInit.ts';
import { ManagersHost, openTemplates } from '../compose/snippets/ManagersHost.tsx';
import { DraftNotice, hasDraftIn, useDraftConversations } from './draftNotice.tsx';
import { pellumoHandler } from './attachmentEditing.ts';
import { replyWithFile, useDropHandOff } from '../compose/maildrops/handOff.ts';
import { openDraftForEditing, startForward, startReply, type ComposeRequest, type StartDeps } from '../compose/replyContext.ts';
import type { Services } from '../services/contracts.ts';
import type { SettingsDialogProps } from '../settings/SettingsDialog.tsx';
import { createSyncDriver, SyncPlanner, PUSH_BACKGROUND_MS } from '../store/planner.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { SearchBox } from '../search/SearchBox.tsx';
import { searchTitle, suggestPeople } from '../search/searchState.ts';
import { SearchTop, useSearchResults } from '../search/SearchView.tsx';
import { appVersion as VERSION } from '../version.ts';
import { setActiveServices } from './activeServices.ts';
import { imapPushActive, imapPushSources, watchImapPushDebounced } from '../backends/imap/push.ts';
import { useFolderJobs } from './folderJobs.tsx';
import { useSnoozeWakeups } from './snoozeWakeups.ts';
import { RemindersHost } from '../reminders/RemindersHost.tsx';
import { useMailNotifications } from '../notifications/useMailNotifications.ts';
import { isSharedMailbox, teamIdentity } from '../team/identity.ts';
import { replyAssignmentGuard } from '../team/replyAssignment.ts';
import { TeamBadges, TeamFilterBar } from '../team/TeamBadges.tsx';
import { assignedToMeOpen, teamFilter, type TeamFilter } from '../team/assignment.ts';
import { deleteFolderQuestion } from './folderMenu.ts';
import { readLaunchParams } from './launchParams.ts';
import { parseMailto } from '../mailtext/mailto.ts';
import { MAILTO_EVENT } from '../core/links.ts';
import { ARCHIVE_ACCOUNT_ID, TEXT_ARCHIVE_LABEL } from '../services/mailBackends.ts';
import { defaultFolder, folderDisplayName } from './folderTree.ts';
import { FolderPane } from './FolderPane.tsx';
import { effectiveDate, groupConversations, listPipeline, type Conversation, type InboxTab, type SortField } from './listLogic.ts';
import { MessageList } from './MessageList.tsx';
import { emptyStateFor } from './emptyState.ts';
import { runAiLabels, wakeDetector } from './neighbours.ts';
import { ReadingPane } from './reader/ReadingPane.tsx';
import { readStorage } from '../core/syncedKeys.ts';
import { isMutedIn, MUTED_KEY, readMutedMap } from '../store/muted.ts';
import { useMutedThreads } from './useMutedThreads.ts';
import { sectionContext } from './sections/sectionContext.ts';
import { useInboxSections } from './sections/SectionsBar.tsx';
import { ClassBar, classBarMode } from '../classification/ClassBar.tsx';
import { isAdClass } from '../classification/classify.ts';
import { useRulesDialogs } from '../rules/useRulesDialogs.tsx';
import { AdChip } from '../classification/AdChip.tsx';
import { archiveAllFrom } from '../classification/adCleanup.ts';
import { setSenderClass } from '../classification/feedback.ts';
import { useAutoArchive, useClassVersion } from './sections/useClassification.ts';
import { authFailureHint, groupScreenedSenders, normalizeAddress, readDecisions, type ScreeningContext } from '../store/screening.ts';
import { decideSenders, reportPhishingFlow } from './screeningActions.ts';
import { useMailViewSettings, writeMailViewSettings } from './viewSettings.ts';
import { useMainKeyboard } from './keyboard/useMainKeyboard.tsx';
import { mainPaletteCommands } from './keyboard/paletteCommands.ts';
import { PaneResizer } from './layout/PaneResizer.tsx';
import { NudgeHost } from './nudges/NudgeHost.tsx';
import { VIEW_MENU_TITLE, viewMenuItems } from './layout/viewMenu.ts';
import { MenuButton } from '../keyboard/pickers.tsx';
import { loadSavedViews, removeSavedView, saveSearchAsView, SAVED_VIEWS_EVENT } from './views/savedViews.ts';
import { syncFoldersOfRoles } from './syncAfterSend.ts';
import { isMailView, parseView, switchSelection, viewKey, type SwitchMemory, type ViewState } from './viewState.ts';
import { GuideHost } from '../guide/GuideHost.tsx';
import { SettingsSyncHost } from '../settings/sync/SettingsSyncHost.tsx';
import './mail.css';
import { FileViewer } from '../files/FileViewer.tsx';
import { AttachmentsView } from '../attachments/AttachmentsView.tsx';
import type { ForwardedFile } from '../files/files.ts';
import { bytesToBase64 } from '../core/base64.ts';
import { BulkBar } from './actions/BulkBar.tsx';
import { CommandBar } from './actions/CommandBar.tsx';
import { useSwipeActions } from './actions/swipe.ts';
import { useMessageActions } from './actions/useMessageActions.tsx';
import './layout.css';
import { useMainScreenPush } from './pushHost.ts';
import { mailPushActive } from '../settings/push/mailPush.ts';

// The composer and the calendar load when first opened.
const ComposeHost = lazyView<ComposeHostProps>(() => import('../compose/ComposeHost.tsx'), 'ComposeHost');
const OutboxBanners = lazyView<OutboxBannersProps>(() => import('../compose/outbox/OutboxBanners.tsx'), 'OutboxBanners');
const CalendarView = lazyView(() => import('../calendar/CalendarView.tsx'), 'CalendarView');
const SettingsDialog = lazyView<SettingsDialogProps>(() => import('../settings/SettingsDialog.tsx'), 'SettingsDialog');
export const OPEN_AI_SETTINGS_EVENT = 'quorvel:open-ai-settings';

export const LIST_STEP = 2000;
/**
 * Rows read from the store at a time. The list asks for the next window as
 * its last read rows come into view, so the first rows of a large folder
 * show after one small read in every sort; `limit` stays the step of
 * "Ältere Mails laden".
 */
export const READ_WINDOW = 300;

const PROVIDERS: Record<string, string> = {
  graph: 'Microsoft 365',
  gmail: 'Gmail',
  imap: 'IMAP',
  ews: 'Exchange',
  hosted: 'quorvel.app',
  mock: 'Demo',
};

const DEFAULT_CATEGORIES = [
  { name: 'Wichtig', color: '#e74856' },
  { name: 'Kunde', color: '#f7630c' },
  { name: 'Rechnung', color: '#ffb900' },
  { name: 'Erledigt', color: '#16c60c' },
  { name: 'Privat', color: '#0063b1' },
  { name: 'Später', color: '#8764b8' },
];

// Entries marked wideOnly move into the "Mehr" sheet of the phone layout.
const RAIL: { kind: ViewState['kind'] | 'mail'; label: string; icon: string; wideOnly?: boolean }[] = [
  { kind: 'today', label: 'Heute', icon: '☀' },
  { kind: 'mail', label: 'E-Mail', icon: '✉' },
  { kind: 'calendar', label: 'Kalender', icon: '▦' },
  { kind: 'contacts', label: 'Kontakte', icon: '☺', wideOnly: true },
  { kind: 'tasks', label: 'Aufgaben', icon: '✔', wideOnly: true },
  { kind: 'reminders', label: 'Erinnerungen', icon: '◷', wideOnly: true },
  { kind: 'attachments', label: 'Alle Anhänge', icon: '▣', wideOnly: true },
];

function online(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

function initialView(): ViewState | undefined {
  const stored = parseView(readSessionState('view'));
  if (stored && (stored.kind === 'corvida' || stored.kind === 'chat' || stored.kind === 'marketing')) return undefined;
  // A first start on a narrow window opens the inbox (the default folder)
  // until the Today view exists.
  return stored;
}

interface ScreeningData {
  context: ScreeningContext;
}

export function MailApp({ services }: { services: Services }) {
  const { db, engine, account } = services;
  const toasts = useToastHost();
  const { notify } = toasts;
  const [view, setViewState] = useState<ViewState | undefined>(initialView);
  const [selectedId, setSelectedId] = useState<string | undefined>(() => readSessionState<string>('selected') ?? undefined);
  const [checked, setChecked] = useState<Set<string>>(() => new Set());
  const [limit, setLimit] = useState(LIST_STEP);
  const [readWindow, setReadWindow] = useState(READ_WINDOW);
  const [sortBy, setSortBy] = useState<SortField>('date');
  const [ascending, setAscending] = useState(false);
  const [tabChoice, setTabChoice] = useState<InboxTab | undefined>(undefined);
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState(false);
  const [isOnline, setOnline] = useState(online);
  const searchInput = useRef<HTMLInputElement>(null);
  const [foldersOpen, setFoldersOpen] = useState(false);
  const memory = useRef<SwitchMemory>({});
  const searchReturn = useRef<ViewState | undefined>(undefined);
  const settings = useMailViewSettings();
  const [savedViews, setSavedViews] = useState(loadSavedViews);
  useEffect(() => {
    const reload = () => setSavedViews(loadSavedViews());
    window.addEventListener(SAVED_VIEWS_EVENT, reload);
    return () => window.removeEventListener(SAVED_VIEWS_EVENT, reload);
  }, []);

  useEffect(() => {
    setActiveServices(services);
    return () => setActiveServices(undefined);
  }, [services]);

  const folders = useLiveQuery(() => db.getFolders(), [db]);
  useUnreadBadge(folders);
  useSnoozeWakeups(engine);
  const outboxPending = useLiveQuery(async () => (await db.listOutbox()).filter((e) => !e.failed).length, [db]) ?? 0;

  // --- view switching -----------------------------------------------------------------
  const viewRef = useRef(view);
  viewRef.current = view;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  const select = useCallback((id: string | undefined) => {
    setSelectedId(id);
    writeSessionState('selected', id ?? null);
  }, []);

  const setView = useCallback(
    (next: ViewState | undefined) => {
      const from = viewRef.current;
      if (next) {
        select(switchSelection(from, next, selectedRef.current, memory.current));
        if (isMailView(next)) writeSessionState('last-mail-view', next);
        if (next.kind === 'search' && from?.kind !== 'search') searchReturn.current = from;
      } else {
        select(undefined);
      }
      setChecked(new Set());
      setLimit(LIST_STEP);
      setReadWindow(READ_WINDOW);
      setViewState(next);
      writeSessionState('view', next ?? null);
    },
    [select],
  );

  // Default folder: no view yet, or a folder view whose folder is gone.
  useEffect(() => {
    if (!folders || folders.length === 0) return;
    const missing = view?.kind === 'folder' && !folders.some((f) => f.id === view.folderId);
    if (view === undefined || missing) {
      const target = defaultFolder(folders, account.id);
      if (target) setView({ kind: 'folder', folderId: target.id });
    }
  }, [folders, view, account.id, setView]);

  const ownAddresses = useMemo(() => [account.address, ...services.sharedAccounts.map((a) => a.address)], [account.address, services.sharedAccounts]);
  const openMessage = useCallback(
    (id: string, folderId: string) => {
      setView({ kind: 'folder', folderId });
      select(id);
    },
    [setView, select],
  );
  useMailNotifications({
    services,
    ownAddresses,
    selectMail: (message) => openMessage(message.id, message.folderId),
    openToday: () => setView({ kind: 'today' }),
  });

  const nonEmptyFolders = (folders?.length ?? 0) > 0;
  useEffect(() => {
    if (nonEmptyFolders) prefetchViews();
  }, [nonEmptyFolders]);

  // --- sync ------------------------------------------------------------------------------
  const driver = useMemo(
    () =>
      createSyncDriver({
        syncAll: async () => {
          await engine.syncAll();
          void runAiLabels(services).catch(() => undefined);
        },
        online,
        notify: (text) => notify(text, undefined, undefined, { tone: 'error' }),
      }),
    [engine, notify, services],
  );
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
      online,
      focused: () => (imap ? visible() && document.hasFocus() : visible()),
      pushActive: () => imapPushActive() || mailPushActive(account.address),
      health: () => driver.health(),
      ...(account.kind === 'graph' || account.kind === 'mock' ? { pushBackgroundMs: PUSH_BACKGROUND_MS } : {}),
    });
    planner.current = instance;
    void instance.kick('start');
    const replan = () => instance.plan();
    const active = () => instance.active();
    const goOnline = () => {
      setOnline(true);
      void instance.kick('online');
    };
    const goOffline = () => {
      setOnline(false);
      replan();
    };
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
    const stopPush = watchImapPushDebounced(
      imapPushSources(account.kind, async () => imapCredentials(), extras),
      () => {
        engine.inboxChanged();
        void instance.kick('push');
      },
    );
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

  // --- the list source -----------------------------------------------------------------
  const folder = view?.kind === 'folder' ? folders?.find((f) => f.id === view.folderId) : undefined;
  const isInbox = folder?.role === 'inbox';
  const inboxIds = useMemo(() => (folders ?? []).filter((f) => f.role === 'inbox').map((f) => f.id), [folders]);
  const reading = Math.min(limit, readWindow);
  const source = useLiveQuery(async (): Promise<MailMessage[]> => {
    if (!view || !isMailView(view)) return [];
    // The search view's rows come from useSearchResults.
    if (view.kind === 'search') return [];
    if (view.kind === 'unified') {
      const lists = await Promise.all(inboxIds.map((id) => db.listNewest(id, reading)));
      return lists
        .flat()
        .sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0))
        .slice(0, reading);
    }
    // Only the rows up to the read window in the chosen order are read (plus the pinned ones).
    const list =
      sortBy === 'date' ? await db.listNewestPage(view.folderId, reading) : await db.listSortedPage(view.folderId, sortBy, ascending, reading);
    const role = (await db.folders.get(view.folderId))?.role;
    if (role !== 'inbox') return list;
    const accountId = list[0]?.accountId ?? (await db.folders.get(view.folderId))?.accountId;
    const present = new Set(list.map((m) => m.id));
    const reminded = [...(await db.listReplyReminders()), ...(await db.listReminders())].filter(
      (m) => m.accountId === accountId && !present.has(m.id) && (present.add(m.id), true),
    );
    return [...list, ...reminded];
  }, [db, view ? viewKey(view) : '', sortBy, sortBy === 'date' ? false : ascending, reading, inboxIds.join('\n')]);

  const screening = useLiveQuery(async (): Promise<ScreeningData | undefined> => {
    if (getSetting('sender-screening') === 'off') return undefined;
    const known = await db.getMeta<string[]>('knownRecipients');
    const since = await db.getMeta<string>('screeningSince');
    if (!Array.isArray(known) || typeof since !== 'string') return undefined;
    const decisions = readDecisions(await db.getMeta('senderDecisions'));
    const recipients = new Set(known.map(normalizeAddress));
    for (const contact of await db.contacts.toArray()) {
      const emails = contact.emails;
      if (Array.isArray(emails)) for (const e of emails) if (typeof e === 'string') recipients.add(normalizeAddress(e));
    }
    return {
      context: { ownAddresses: [account.address], knownRecipients: recipients, decisions, since },
    };
  }, [db, account.address]);

  const focusedMode = getSetting('inbox-mode') === 'focused';
  const tabs: InboxTab[] = view?.kind === 'folder' ? (isInbox && focusedMode ? ['focused', 'other'] : ['all', 'unread']) : [];
  const tab = tabs.length === 0 ? undefined : tabChoice && tabs.includes(tabChoice) ? tabChoice : tabs[0];

  const searchQuery = view?.kind === 'search' ? view.query : undefined;
  const results = useSearchResults(db, engine, searchQuery, view?.kind === 'search' && view.live === true, isOnline);
  const [teamFilterChoice, setTeamFilterChoice] = useState<TeamFilter>('all');
  const teamFolder = searchQuery === undefined && folder && isSharedMailbox(services, folder.accountId) ? folder : undefined;
  const unfilteredSource = searchQuery !== undefined ? results.messages : source;
  const teamMe = useMemo(() => teamIdentity(services), [services]);
  useEffect(() => setTeamFilterChoice('all'), [folder?.id]);
  const listSource = useMemo(
    () =>
      teamFolder && teamFilterChoice !== 'all' && unfilteredSource
        ? unfilteredSource.filter((m) => teamFilter(m.categories, teamFilterChoice, teamMe))
        : unfilteredSource,
    [teamFolder, teamFilterChoice, unfilteredSource, teamMe],
  );
  // Mails whose stored body shows an authentication failure earn no trust by company domain.
  const authFailures = useLiveQuery(async () => {
    if (!isInbox || !source || !screening) return undefined;
    const bodies = await db.bodies.bulkGet(source.map((m) => m.id));
    return new Set(source.filter((_m, index) => authFailureHint(bodies[index])).map((m) => m.id));
  }, [db, source, isInbox, screening]);
  const piped = useMemo(() => {
    if (!listSource) return undefined;
    const screeningOn =
      isInbox && folder && screening
        ? { context: authFailures ? { ...screening.context, authFailures } : screening.context, inboxId: folder.id }
        : undefined;
    return listPipeline(listSource, { now, sortBy, ascending, ...(tab ? { tab } : {}), ...(screeningOn ? { screening: screeningOn } : {}) });
  }, [listSource, now, sortBy, ascending, tab, isInbox, folder, screening, authFailures]);

  // Inbox sections: the classification inputs as sets, then the first matching section per mail.
  const classInputs = useLiveQuery(async () => {
    const contacts = new Set<string>();
    for (const contact of await db.contacts.toArray()) {
      if (Array.isArray(contact.emails)) for (const e of contact.emails) if (typeof e === 'string') contacts.add(normalizeAddress(e));
    }
    const known = await db.getMeta<unknown>('knownRecipients');
    const corresponded = new Set(Array.isArray(known) ? known.filter((a): a is string => typeof a === 'string').map(normalizeAddress) : []);
    return { contacts, corresponded };
  }, [db]);
  const classVersion = useClassVersion();
  const viewContext = useMemo(
    () =>
      classInputs
        ? sectionContext(
            classInputs,
            [account.address, ...services.sharedAccounts.map((a) => a.address)],
            // "ist:zugewiesen": assigned to me in a shared mailbox and not done yet.
            (message) => assignedToMeOpen(message.categories, teamMe),
          )
        : undefined,
    [classInputs, account.address, services.sharedAccounts, classVersion, teamMe], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useAutoArchive(engine, viewContext, notify);
  const mutedMap = useMutedThreads();
  const selectedMessage = useLiveQuery(async () => (selectedId ? db.getMessage(selectedId) : undefined), [db, selectedId]);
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
  const sections = useInboxSections(piped?.messages, isInbox && view?.kind === 'folder', viewContext, { notify, onSwitch: () => setChecked(new Set()), savedViews });
  const shownMessages = sections.filtered;

  const conversations = useMemo((): Conversation[] | undefined => {
    if (!shownMessages || !settings.conversations || view?.kind === 'search') return undefined;
    return groupConversations(shownMessages, {
      dateOf: (m) => effectiveDate(m, now),
      ownAddresses: [account.address, ...services.sharedAccounts.map((a) => a.address)],
      meLabel: t('Ich'),
    });
  }, [shownMessages, settings.conversations, view?.kind, now, account.address, services.sharedAccounts]);

  // --- actions ---------------------------------------------------------------------------
  const [composeRequest, setComposeRequest] = useState<ComposeRequest | null>(null);
  // Kept for the event editor; until it exists the calendar gets no request
  // handler, so it offers no "Neuer Termin hier" that would do nothing.
  const [, setEventRequest] = useState<EventRequest | null>(null);
  const compose = useCallback(() => setComposeRequest({ init: {}, accountId: account.id }), [account.id]);
  const forwardFile = useCallback(
    (file: ForwardedFile) =>
      setComposeRequest({ init: { subject: `WG: ${file.name}`, attachments: [{ name: file.name, contentType: file.contentType, contentBase64: bytesToBase64(file.bytes) }] }, accountId: account.id }),
    [account.id],
  );
  // The settings dialog: a target arriving while it is open is the dialog's own business.
  const [settingsOpen, setSettingsOpen] = useState<{ section?: string } | null>(null);
  useEffect(() => {
    const open = () => setSettingsOpen((current) => current ?? {});
    const openAi = () => setSettingsOpen((current) => current ?? { section: 'ai' });
    window.addEventListener(OPEN_SETTINGS_EVENT, open);
    window.addEventListener(OPEN_AI_SETTINGS_EVENT, openAi);
    return () => {
      window.removeEventListener(OPEN_SETTINGS_EVENT, open);
      window.removeEventListener(OPEN_AI_SETTINGS_EVENT, openAi);
    };
  }, []);
  const composeMailto = useCallback(
    (url: string) => {
      const init = parseMailto(url);
      if (init) setComposeRequest({ init, accountId: account.id });
    },
    [account.id],
  );
  // Start parameters of the address, read once and then taken out of it.
  const launched = useRef(false);
  useEffect(() => {
    if (launched.current) return;
    launched.current = true;
    const { actions, cleaned } = readLaunchParams(window.location.href);
    if (cleaned !== undefined) window.history.replaceState(window.history.state, '', cleaned);
    for (const action of actions) {
      if (action.kind === 'compose') compose();
      else if (action.kind === 'event') {
        setView({ kind: 'calendar' });
        setEventRequest({ kind: 'appointment' });
      } else if (action.kind === 'view') setView({ kind: action.view });
      else if (action.kind === 'settings') openSettings(action.section);
      else if (action.kind === 'mailto') composeMailto(action.url);
    }
  }, [compose, composeMailto, setView]);
  useEffect(() => {
    const onMailto = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string') composeMailto(detail);
    };
    window.addEventListener(MAILTO_EVENT, onMailto);
    return () => window.removeEventListener(MAILTO_EVENT, onMailto);
  }, [composeMailto]);

  const startDeps = useCallback(
    (): StartDeps => ({
      engine: services.engine,
      ownAddresses: [account.address, ...services.sharedAccounts.map((a) => a.address)],
      online: isOnline,
      notify: (text) => notify(text),
    }),
    [services, account.address, isOnline, notify],
  );
  const dropHandOff = useDropHandOff(services, notify, isOnline);
  const openComposer = useCallback(
    (start: Promise<ComposeRequest>) => {
      start.then(setComposeRequest, (err: unknown) => notify(errorMessage(err), undefined, undefined, { tone: 'error' }));
    },
    [notify],
  );

  // A reply to a mail a colleague is responsible for asks first (once per mail).
  const replyGuard = useMemo(() => replyAssignmentGuard(), []);
  const reply = (message: MailMessage, toAll: boolean, text?: string) =>
    void replyGuard(services, message).then((go) => go && openComposer(startReply(startDeps(), message, toAll, text)));

  const { runLastUndo } = toasts;
  // On narrow windows the device's Back closes the open mail.
  useBackButtonClose(selectedId !== undefined && isMailView(view), () => select(undefined), 'reader');
  // The folder drawer of narrower windows closes on a press outside it and on Escape.
  useEffect(() => {
    if (!foldersOpen) return;
    const outside = (event: Event) => {
      const target = event.target as Element | null;
      if (!target?.closest?.('.folder-pane, .topbar-folders, #context-menu-host, [role="dialog"]')) setFoldersOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setFoldersOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
  }, [foldersOpen]);

  const searchRows = results.messages;
  const onSelect = useCallback(
    (id: string, conversation?: Conversation) => {
      // A hit found only on the server is stored first, so the reader finds it.
      const hit = viewRef.current?.kind === 'search' ? searchRows?.find((m) => m.id === id) : undefined;
      if (hit) {
        void engine.keepSearchHit(hit).then(
          () => select(id),
          () => select(id),
        );
        return;
      }
      select(id);
      // Opening a conversation marks its other unread members read.
      if (conversation) {
        for (const member of conversation.messages) {
          if (member.id !== id && !member.isRead) void engine.setRead(member, true).catch(() => undefined);
        }
      }
    },
    [engine, select, searchRows],
  );

  const onCheck = useCallback((ids: string[], on: boolean) => {
    setChecked((current) => {
      const next = new Set(current);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });
  }, []);

  const selectedMuted = selectedMessage ? isMutedIn(mutedMap, selectedMessage, engine.muteContext(selectedMessage.accountId).own) : false;
  const onMute = useCallback(
    async (message: MailMessage) => {
      const muting = !isMutedIn(readMutedMap(readStorage(MUTED_KEY)), message, engine.muteContext(message.accountId).own);
      const handle = await engine.muteConversation(message, muting);
      notify(muting ? t('Unterhaltung stummgeschaltet') : t('Stummschaltung aufgehoben'), () => void handle.undo());
    },
    [engine, notify],
  );

  const screeningDeps = useMemo(
    () => ({
      engine,
      notify,
      me: account.address,
      beforeRemoval: (message: MailMessage) => {
        if (selectedRef.current === message.id) select(undefined);
      },
    }),
    [engine, notify, account.address, select],
  );
  const onSenderDecision = useCallback(
    (addresses: string[], status: 'accepted' | 'blocked') => decideSenders(screeningDeps, addresses, status),
    [screeningDeps],
  );

  const onCreateFolder = useCallback(
    async (name: string, parent: MailFolder | undefined, accountId: string) => {
      if (!online()) throw new Error(t('Ordner lassen sich nur mit Internetverbindung anlegen.'));
      const created = await engine.createFolder(accountId, name, parent);
      notify(t('Ordner „{name}“ angelegt', { name }));
      setView({ kind: 'folder', folderId: created.id });
    },
    [engine, notify, setView],
  );

  const onRenameFolder = useCallback(
    async (target: MailFolder, name: string) => {
      if (!online()) throw new Error(t('Ordner lassen sich nur mit Internetverbindung umbenennen.'));
      const renamed = await engine.renameFolder(target, name);
      notify(t('Ordner in „{name}“ umbenannt', { name }));
      const shown = viewRef.current;
      if (shown?.kind === 'folder' && shown.folderId === target.id && renamed.id !== target.id) setView({ kind: 'folder', folderId: renamed.id });
    },
    [engine, notify, setView],
  );

  const onMoveFolder = useCallback(
    async (target: MailFolder, parent: MailFolder | undefined) => {
      if (!online()) {
        notify(t('Ordner lassen sich nur mit Internetverbindung verschieben.'), undefined, undefined, { tone: 'error' });
        return;
      }
      const name = folderDisplayName(target);
      try {
        const moved = await engine.moveFolder(target, parent);
        notify(
          parent
            ? t('„{name}“ verschoben nach „{target}“', { name, target: folderDisplayName(parent) })
            : t('„{name}“ liegt jetzt auf oberster Ebene', { name }),
        );
        const shown = viewRef.current;
        if (shown?.kind === 'folder' && shown.folderId === target.id && moved.id !== target.id) setView({ kind: 'folder', folderId: moved.id });
      } catch (err) {
        notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    },
    [engine, notify, setView],
  );

  const onDeleteFolder = useCallback(
    async (target: MailFolder) => {
      const connector = engine.connector(target.accountId);
      const mailbox = connector.localOnly ? 'archive' : connector.account.kind === 'graph' ? 'graph' : connector.account.kind === 'gmail' ? 'gmail' : 'other';
      const confirmed = await ask({
        message: deleteFolderQuestion(target, mailbox),
        confirmLabel: t('Ordner löschen'),
        cancelLabel: t('Abbrechen'),
        danger: true,
      });
      if (!confirmed) return;
      if (mailbox !== 'archive' && !online()) {
        notify(t('Ordner lassen sich nur mit Internetverbindung löschen.'), undefined, undefined, { tone: 'error' });
        return;
      }
      try {
        await engine.deleteFolder(target);
        notify(t('Ordner „{name}“ gelöscht', { name: folderDisplayName(target) }));
        const shown = viewRef.current;
        if (shown?.kind === 'folder' && shown.folderId === target.id) {
          const inbox = (await db.getAccountFolders(target.accountId)).find((f) => f.role === 'inbox');
          setView(inbox ? { kind: 'folder', folderId: inbox.id } : undefined);
        }
      } catch (err) {
        notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    },
    [db, engine, notify, setView],
  );

  const folderJobs = useFolderJobs({ services, online: isOnline, folders: folders ?? [], notify });

  const endSearch = useCallback(() => {
    if (viewRef.current?.kind === 'search') setView(searchReturn.current);
  }, [setView]);
  const startSearch = useCallback((query: string, live: boolean) => setView({ kind: 'search', query, ...(live ? { live } : {}) }), [setView]);
  const contactPeople = useLiveQuery(async () => {
    const people: { name: string; address: string }[] = [];
    for (const contact of await db.contacts.toArray()) {
      const name = [contact.firstName, contact.lastName].filter((part) => typeof part === 'string' && part !== '').join(' ');
      if (Array.isArray(contact.emails)) for (const address of contact.emails) if (typeof address === 'string') people.push({ name, address });
    }
    return people;
  }, [db]);
  const suggest = useCallback(
    (text: string) => suggestPeople(text, [...(contactPeople ?? []), ...(piped?.messages ?? []).map((m) => m.from)]),
    [contactPeople, piped],
  );
  const alsoFoundSources = useMemo(
    () => ({
      contacts: () => db.contacts.toArray(),
      events: (from: string, to: string) => services.calendar.listEvents(from, to),
    }),
    [db, services.calendar],
  );

  const swipe = useSwipeActions();
  const clearChecked = useCallback(() => setChecked(new Set()), []);
  const isOwn = (message: MailMessage) => ownAddresses.some((a) => normalizeAddress(a) === normalizeAddress(message.from.address));
  const rulesDialogs = useRulesDialogs(services, folders ?? [], notify);
  // With at least 3 ad mails in the shown inbox list the list offers the subscriptions dialog.
  const adMails = useMemo(
    () => (isInbox && viewContext && shownMessages ? shownMessages.filter((m) => isAdClass(viewContext.classify(m))).length : 0),
    [isInbox, viewContext, shownMessages],
  );
  const adCleanup =
    adMails >= 3 ? (
      <button type="button" className="ad-cleanup" onClick={rulesDialogs.subscriptions}>
        {t('Werbung aufräumen ({n})', { n: adMails })}
      </button>
    ) : null;
  const actions = useMessageActions({
    createRule: rulesDialogs.createRule,
    sweep: rulesDialogs.sweep,
    services,
    notify,
    online: isOnline,
    folders: folders ?? [],
    folder,
    shownMessages,
    conversations,
    selectedId,
    select,
    checked,
    clearChecked,
    ownAddresses,
    categories: DEFAULT_CATEGORIES,
    isMuted: (message) => isMutedIn(mutedMap, message, engine.muteContext(message.accountId).own),
    toggleMute: (message) => void onMute(message),
    decideSenders: (addresses, status) => void onSenderDecision(addresses, status),
    reportPhishing: (message) => void reportPhishingFlow(screeningDeps, message),
    reply: (message, all) => reply(message, all === true),
    forward: (message) => openComposer(startForward(startDeps(), message)),
    editDraft: (message) => openComposer(openDraftForEditing(startDeps(), message)),
    openCompose: setComposeRequest,
    search: (query) => startSearch(query, false),
    ...(isInbox && view?.kind === 'folder' ? { sectionFrom: (message: MailMessage, kind: 'sender' | 'domain') => void sections.createFromMail(message, kind) } : {}),
    createFolder: (accountId, name) => engine.createFolder(accountId, name),
  });
  const checkedList = useMemo(() => (shownMessages ?? []).filter((m) => checked.has(m.id)), [shownMessages, checked]);

  // Keyboard: the shortcut scheme's keys, the command palette and the overview (not while the composer is open).
  const goTo = (target: 'inbox' | 'sent' | 'drafts' | 'today' | 'calendar' | 'contacts') => {
    if (target === 'today' || target === 'calendar' || target === 'contacts') return setView({ kind: target });
    const base = folder?.accountId ?? account.id;
    const hit = (folders ?? []).find((f) => f.accountId === base && f.role === target) ?? (folders ?? []).find((f) => f.accountId === account.id && f.role === target);
    if (hit) setView({ kind: 'folder', folderId: hit.id });
  };
  const setReadOf = (targets: readonly MailMessage[], read: boolean) => {
    if (checked.size > 0) void actions.bulk(read ? 'read' : 'unread');
    else for (const m of targets) if (m.isRead !== read) void engine.setRead(m, read).catch(() => undefined);
  };
  const junkToggle = (message: MailMessage) => {
    if (isOwn(message)) return;
    const role = (folders ?? []).find((f) => f.id === message.folderId)?.role;
    void actions.single(role === 'junk' ? 'notJunk' : 'junk', message);
  };
  const keyboard = useMainKeyboard({
    paused: composeRequest !== null,
    mailView: isMailView(view),
    rows: () => (conversations ? conversations.map((c) => ({ id: c.latest.id, members: c.messages })) : (shownMessages ?? []).map((m) => ({ id: m.id, members: [m] }))),
    selected: isMailView(view) ? selectedMessage : undefined,
    checked: checkedList,
    select,
    setChecked: (ids) => setChecked(new Set(ids)),
    compose,
    reply: (message, all) => reply(message, all),
    forward: (message) => openComposer(startForward(startDeps(), message)),
    archive: (targets, bulk) => void (bulk ? actions.bulk('archive') : actions.quickAction(targets[0]!, 'archive')),
    remove: (targets, bulk) => void (bulk ? actions.bulk('delete') : actions.quickAction(targets[0]!, 'delete')),
    removeForever: (targets) => void actions.deleteForever(targets),
    setRead: setReadOf,
    flag: (message) => actions.quickAction(message, 'flag'),
    pin: (message) => actions.quickAction(message, 'pin'),
    mute: (message) => void onMute(message),
    spam: junkToggle,
    snooze: (message) => actions.openSnoozePicker(message),
    category: (message) => actions.openRowMenu(message, { x: window.innerWidth / 2, y: window.innerHeight / 3 }),
    move: (message) => actions.openMovePicker(message),
    undo: runLastUndo,
    sync: () => void (isOnline ? runSync() : undefined),
    openSettings: (section) => openSettings(section),
    focusSearch: () => searchInput.current?.focus(),
    go: goTo,
    cycleSection: (step) => sections.cycle(step),
    commands: () =>
      mainPaletteCommands({
        message: isMailView(view) ? selectedMessage : undefined,
        mine: selectedMessage ? isOwn(selectedMessage) : false,
        folders: folders ?? [],
        mainAccountId: account.id,
        searchView: view?.kind === 'search',
        compose,
        reply: (message, all) => reply(message, all),
        forward: (message) => openComposer(startForward(startDeps(), message)),
        archive: (message) => actions.quickAction(message, 'archive'),
        remove: (message) => actions.quickAction(message, 'delete'),
        flag: (message) => actions.quickAction(message, 'flag'),
        pin: (message) => actions.quickAction(message, 'pin'),
        setRead: (message, read) => void engine.setRead(message, read).catch(() => undefined),
        mute: (message) => void onMute(message),
        muted: (message) => isMutedIn(mutedMap, message, engine.muteContext(message.accountId).own),
        snoozeMenu: (message) => actions.openSnoozePicker(message),
        snooze: (message, at) => void engine.snooze(message, at.toISOString()).then((h) => notify(t('Zurückgestellt'), () => void h.undo())),
        remindIfNoReply: (message, at) => void engine.setReplyReminder(message, at ? at.toISOString() : null),
        categoryMenu: (message) => actions.openRowMenu(message, { x: window.innerWidth / 2, y: window.innerHeight / 3 }),
        moveMenu: (message) => actions.openMovePicker(message),
        moveTo: (message, target) => void engine.move(message, target).then((h) => notify(t('Verschoben'), () => void h.undo())),
        junk: (message, junk) => void actions.single(junk ? 'junk' : 'notJunk', message),
        phishing: (message) => void reportPhishingFlow(screeningDeps, message),
        openFolder: (target) => setView({ kind: 'folder', folderId: target.id }),
        view: (kind) => setView({ kind }),
        search: (query) => startSearch(query, false),
        focusSearch: () => searchInput.current?.focus(),
        sync: () => void runSync(),
        openSettings: () => openSettings(),
        shortcuts: () => keyboard.showHelp(),
        saveView: () => view?.kind === 'search' && void saveSearchAsView(view.query, (text) => notify(text)),
      }),
  });

  // --- layout ----------------------------------------------------------------------------
  const mailMode = isMailView(view);
  const accounts = useMemo(
    () => [
      { id: account.id, label: account.displayName || account.address },
      ...services.sharedAccounts.map((a) => ({ id: a.id, label: a.displayName || a.address })),
      // The archive's section shows once it holds a folder.
      { id: ARCHIVE_ACCOUNT_ID, label: t(TEXT_ARCHIVE_LABEL) },
    ],
    [account, services.sharedAccounts],
  );
  const categoryColor = useCallback(
    (name: string) => DEFAULT_CATEGORIES.find((c) => c.name.toLowerCase() === name.toLowerCase())?.color ?? '#7a7574',
    [],
  );
  const title =
    view?.kind === 'search' ? searchTitle(view.query, piped?.messages.length ?? 0) : view?.kind === 'unified' ? t('Alle Posteingänge') : folder ? folderDisplayName(folder) : t('E-Mail');
  const otherTab = tab !== undefined && (source?.length ?? 0) > 0 ? tabs.find((x) => x !== tab) : undefined;
  const nudgeBanner =
    isInbox && view?.kind === 'folder' ? (
      <NudgeHost
        db={db}
        engine={engine}
        folder={folder}
        folders={folders ?? []}
        ownAddresses={ownAddresses}
        onFollowUp={(message) => openComposer(startReply(startDeps(), message, false))}
        notify={notify}
      />
    ) : null;
  const empty = emptyStateFor(view, folder, { tab: otherTab ? tab : undefined, otherTab }, { endSearch, showTab: setTabChoice, compose });
  const shownCount = folder ? folder.totalCount : piped?.messages.length ?? 0;
  const unreadCount = folder ? folder.unreadCount : view?.kind === 'unified' ? (folders ?? []).filter((f) => f.role === 'inbox').reduce((s, f) => s + f.unreadCount, 0) : 0;
  const filledWindow = view?.kind !== 'search' && (source?.length ?? 0) >= reading;
  const canLoadOlder = filledWindow && reading >= limit;
  const canReadMore = filledWindow && reading < limit;
  const held = piped?.held ?? [];
  const newSenders = useMemo(() => (held.length > 0 ? groupScreenedSenders(held) : undefined), [held]);
  const draftFolderIds = useMemo(() => (folders ?? []).filter((f) => f.role === 'drafts').map((f) => f.id), [folders]);
  const draftConversations = useDraftConversations(db, folders);
  const editDraft = (message: MailMessage) => openComposer(openDraftForEditing(startDeps(), message));
  const onEditInPellumo = pellumoHandler({ startDeps, openComposer: setComposeRequest, notify });
  const status = busy ? t('Wird abgeglichen …') : isOnline ? t('Online') : t('Offline');
  const signOut = () => {
    stopPushRef.current?.();
    stopPushRef.current = undefined;
    void signOutAll();
  };
  const switchRail = (kind: (typeof RAIL)[number]['kind']) => {
    setFoldersOpen(false);
    if (kind === 'mail') setView(parseView(readSessionState('last-mail-view')));
    else setView({ kind } as ViewState);
  };
  // The phone layout's "Mehr": the rail entries that have no room at the bottom.
  const openMore = (event: React.MouseEvent<HTMLButtonElement>) =>
    openContextMenu(
      [
        ...RAIL.filter((entry) => entry.wideOnly).map((entry) => ({ id: entry.kind, label: t(entry.label), run: () => switchRail(entry.kind) })),
        { id: 'settings', label: t('Einstellungen'), run: () => openSettings() },
        { id: 'sign-out', label: t('Abmelden'), run: signOut },
      ],
      event.currentTarget,
      { sheet: true, title: t('Mehr') },
    );
  const rootClass = [
    'app',
    selectedId ? 'has-selection' : '',
    mailMode ? '' : 'calendar-mode',
    foldersOpen && mailMode ? 'folders-open' : '',
    `reading-${settings.reading}`,
    `density-${settings.density}`,
    settings.preview ? '' : 'no-preview',
    settings.avatars ? '' : 'no-avatars',
  ]
    .filter((c) => c !== '')
    .join(' ');

  return (
    <div className={rootClass}>
      <header className="topbar">
        <button
          type="button"
          className="topbar-folders"
          aria-expanded={foldersOpen}
          title={t('Ordner')}
          aria-label={t('Ordner')}
          onClick={() => setFoldersOpen((open) => !open)}
        >
          <span aria-hidden="true">☰</span>
        </button>
        <span className="topbar-brand">
          <img src="/icon.svg" width={22} height={22} alt="" /> <span className="topbar-brand-name">Quorvel.app</span>
        </span>
        <SearchBox
          inputRef={searchInput}
          activeQuery={searchQuery ?? ''}
          busy={results.busy}
          suggest={suggest}
          onSearch={startSearch}
          onClear={endSearch}
        />
        <span className={'topbar-status ' + (busy ? 'busy' : isOnline ? 'online' : 'offline')}>
          <span className="dot" aria-hidden="true" title={status} />
          <span className="topbar-status-text">{status}</span>
          {outboxPending > 0 && <span className="topbar-badge">{t('{n} ausstehend', { n: outboxPending })}</span>}
        </span>
        <RemindersHost
          services={services}
          online={isOnline}
          onOpenMessage={openMessage}
          onOpenCalendar={() => setView({ kind: 'calendar' })}
          notify={(text) => notify(text)}
        />
        <button
          type="button"
          className="topbar-button"
          disabled={busy || !isOnline}
          aria-label={t('Synchronisieren')}
          title={t('Synchronisieren')}
          onClick={() => void runSync()}
        >
          <span aria-hidden="true">⟳ </span>
          <span className="topbar-sync-label">{t('Synchronisieren')}</span>
        </button>
        <span className="topbar-account">
          <span className="mailapp-account">{account.displayName}</span>
          <span className="mailapp-address">{account.address}</span>
        </span>
        <button type="button" className="topbar-button topbar-settings" onClick={() => openSettings()}>
          {t('Einstellungen')}
        </button>
        <button type="button" className="topbar-button topbar-signout" onClick={signOut}>
          {t('Abmelden')}
        </button>
      </header>
      <nav className="rail" aria-label={t('Bereiche')}>
        {RAIL.map((entry) => {
          const active = entry.kind === 'mail' ? mailMode : view?.kind === entry.kind;
          return (
            <button
              key={entry.kind}
              type="button"
              className={'rail-entry' + (active ? ' active' : '') + (entry.wideOnly ? ' rail-wide-only' : '')}
              aria-current={active ? 'page' : undefined}
              title={t(entry.label)}
              onClick={() => switchRail(entry.kind)}
            >
              <span className="rail-icon" aria-hidden="true">
                {entry.icon}
              </span>
              <span className="rail-label">{t(entry.label)}</span>
            </button>
          );
        })}
        <button type="button" className="rail-entry rail-more" title={t('Mehr')} onClick={openMore}>
          <span className="rail-icon" aria-hidden="true">
            ⋯
          </span>
          <span className="rail-label">{t('Mehr')}</span>
        </button>
      </nav>
      {mailMode ? (
        <>
          <CommandBar
            actions={actions}
            engine={engine}
            notify={notify}
            folder={folder}
            message={selectedMessage}
            mine={selectedMessage ? isOwn(selectedMessage) : false}
            checked={checkedList}
            categories={DEFAULT_CATEGORIES}
            selectedId={selectedId}
            select={select}
            compose={compose}
            onTemplates={openTemplates}
            reply={actions.context.reply}
            forward={actions.context.forward}
            reportPhishing={actions.context.reportPhishing}
            onCreateRule={rulesDialogs.createRule}
            onSweep={rulesDialogs.sweep}
            onNewsletters={rulesDialogs.subscriptions}
          >
            <MenuButton label={t('Ansicht')} title={t(VIEW_MENU_TITLE)} items={viewMenuItems(settings)} />
          </CommandBar>
          <button type="button" className="compose-fab" aria-label={t('Neue E-Mail')} title={t('Neue E-Mail')} onClick={compose}>
            ✎
          </button>
          <FolderPane
            folders={folders ?? []}
            view={view}
            onSelect={(next) => {
              setFoldersOpen(false);
              setView(next);
            }}
            accounts={accounts}
            onCreateFolder={onCreateFolder}
            onRenameFolder={onRenameFolder}
            onMoveFolder={onMoveFolder}
            onDeleteFolder={onDeleteFolder}
            onDropMessages={(ids, target) => void actions.dropMessages(ids, target)}
            jobs={folderJobs.entries}
            savedViews={savedViews}
            onDeleteView={(id) => setSavedViews(removeSavedView(id))}
          />
          <PaneResizer showList={settings.reading === 'right'} />
          <MessageList
            teamBadges={teamFolder ? (message) => <TeamBadges message={message} me={teamMe} /> : undefined}
            adChip={viewContext ? (message) => <AdChip result={viewContext.classify(message)} /> : undefined}
            hasDraft={(message) => hasDraftIn(draftConversations, message, draftFolderIds)}
            messages={shownMessages}
            gestures={{ swipe, onQuick: actions.quickAction, onMenu: actions.openRowMenu, onSwipeExtra: actions.swipeExtra }}
            {...(checked.size > 0
              ? {
                  bulkBar: (
                    <BulkBar
                      actions={actions}
                      count={checked.size}
                      purge={folder?.role === 'trash' || folder?.role === 'junk'}
                      folders={folders ?? []}
                      accountLabel={(id) => accounts.find((a) => a.id === id)?.label ?? id}
                      onClear={clearChecked}
                    />
                  ),
                }
              : {})}
            loading={busy && (folder?.totalCount ?? 0) > 0}
            conversations={conversations}
            selectedId={selectedId}
            onSelect={onSelect}
            isInbox={isInbox || view?.kind === 'unified'}
            tabs={tabs}
            tab={tab}
            onTabChange={setTabChoice}
            sortBy={sortBy}
            ascending={ascending}
            onSortChange={(field, up) => {
              setSortBy(field);
              setAscending(up);
              setReadWindow(READ_WINDOW);
            }}
            now={now}
            canLoadOlder={canLoadOlder}
            onLoadOlder={() => setLimit((l) => l + LIST_STEP)}
            {...(canReadMore ? { onReadMore: () => setReadWindow((w) => (w < reading ? w : reading + READ_WINDOW)) } : {})}
            checked={checked}
            onCheck={onCheck}
            {...(newSenders ? { newSenders } : {})}
            onSenderDecision={(addresses, decision) => void onSenderDecision(addresses, decision)}
            ownAddress={account.address}
            empty={empty}
            scrollKey={(view ? viewKey(view) : '') + '|' + (tab ?? '') + '|' + sortBy + '|' + String(ascending)}
            title={title}
            conversationsOn={settings.conversations}
            onConversationsChange={(on) => writeMailViewSettings({ conversations: on })}
            categoryColor={categoryColor}
            highlighter={results.highlighter}
            {...(teamFolder && unfilteredSource
              ? {
                  topSlot: (
                    <>
                      {nudgeBanner}
                      <TeamFilterBar messages={unfilteredSource} me={teamMe} filter={teamFilterChoice} onChange={setTeamFilterChoice} />
                    </>
                  ),
                }
              : {})}
            {...(searchQuery !== undefined
              ? {
                  topSlot: (
                    <SearchTop
                      scope={results.scope}
                      alsoFound={{
                        query: searchQuery,
                        sources: alsoFoundSources,
                        onOpenContact: () => setView({ kind: 'contacts' }),
                        onOpenCalendar: () => setView({ kind: 'calendar' }),
                        onOpenTasks: () => setView({ kind: 'tasks' }),
                        onCall: () => undefined,
                      }}
                    />
                  ),
                }
              : sections.bar || adCleanup
                ? {
                    topSlot: (
                      <>
                        {nudgeBanner}
                        {sections.bar}
                        {adCleanup}
                      </>
                    ),
                  }
                : nudgeBanner && !(teamFolder && unfilteredSource)
                  ? { topSlot: nudgeBanner }
                  : {})}
          />
          <ReadingPane
            services={services}
            messageId={selectedId}
            online={isOnline}
            notice={
              selectedMessage && draftFolderIds.includes(selectedMessage.folderId) ? (
                <DraftNotice message={selectedMessage} engine={engine} notify={notify} onEdit={editDraft} onDeleted={() => select(undefined)} />
              ) : null
            }
            classNotice={classNotice}
            onNotice={(text) => notify(text)}
            onReply={(message) => reply(message, false)}
            onReplyAll={(message) => reply(message, true)}
            onForward={(message) => openComposer(startForward(startDeps(), message))}
            onForwardFile={forwardFile}
            onReplyWithText={(message, text) => reply(message, false, text)}
            onSearchText={(text) => startSearch(text, false)}
            onMailTo={(address) => composeMailto('mailto:' + encodeURIComponent(address))}
            onEditDraft={editDraft}
            {...(onEditInPellumo ? { onEditInPellumo } : {})}
            {...dropHandOff}
            onReplyWithFile={(message, file) => openComposer(replyWithFile(startDeps(), message, file))}
            draftFolderIds={draftFolderIds}
            onBack={() => select(undefined)}
            {...(searchQuery !== undefined ? { searchText: searchQuery } : {})}
            muted={selectedMuted}
            onMute={(message) => void onMute(message)}
            myAddress={account.address}
            myName={account.displayName}
            categoryColor={categoryColor}
            {...(selectedMessage && !ownAddresses.some((a) => normalizeAddress(a) === normalizeAddress(selectedMessage.from?.address))
              ? {
                  extraActions: (
                    <>
                      <button type="button" title={t('Verdächtige Mail melden – der Absender wird blockiert')} onClick={() => void reportPhishingFlow(screeningDeps, selectedMessage)}>
                        {t('Phishing melden')}
                      </button>
                      <button type="button" title={t('Mails dieses Absenders wegräumen – auch als Regel')} onClick={() => rulesDialogs.sweep(selectedMessage)}>
                        {t('Aufräumen …')}
                      </button>
                      {isInbox && view?.kind === 'folder' && (
                        <>
                          <button type="button" onClick={() => sections.createFromMail(selectedMessage, 'sender')}>
                            {t('Bereich aus Absender erstellen')}
                          </button>
                          <button type="button" onClick={() => sections.createFromMail(selectedMessage, 'domain')}>
                            {t('Bereich aus Domain erstellen')}
                          </button>
                        </>
                      )}
                    </>
                  ),
                }
              : {})}
          />
        </>
      ) : view?.kind === 'calendar' ? (
        <main className="calendar-host">
          <CalendarView
            services={services}
            online={isOnline}
            onNotice={(text: string) => notify(text)}
          />
        </main>
      ) : view?.kind === 'attachments' ? (
        <main className="attachments-host">
          <AttachmentsView
            services={services}
            online={isOnline}
            onNotice={(text: string) => notify(text)}
            onOpenMessage={(message) => openMessage(message.id, message.folderId)}
            onForwardFile={forwardFile}
          />
        </main>
      ) : view === undefined ? (
        // The folder list is still on its way: an empty pane, no placeholder text.
        <main className="other-view" aria-busy="true" />
      ) : (
        <main className="other-view">
          <h2>{t(RAIL.find((r) => r.kind === view.kind)?.label ?? 'E-Mail')}</h2>
          <p>{t('Dieser Bereich folgt in einer späteren Version.')}</p>
        </main>
      )}
      <footer className="statusbar">
        {mailMode && <span>{t('Elemente: {n}', { n: shownCount })}</span>}
        {mailMode && unreadCount > 0 && <span>{t('Ungelesen: {n}', { n: unreadCount })}</span>}
        {outboxPending > 0 && <span>{t('Ausstehend: {n}', { n: outboxPending })}</span>}
        <span>{busy ? t('Wird abgeglichen …') : isOnline ? t('Alle Ordner sind auf dem neuesten Stand.') : t('Offline – Änderungen werden später übertragen')}</span>
        <span className="statusbar-right statusbar-provider">{t('Verbunden mit {provider}', { provider: t(PROVIDERS[account.kind] ?? account.kind) })}</span>
        <span className="statusbar-version" title={t('Quorvel.app Version {version}', { version: VERSION })}>{t('Version {version}', { version: VERSION })}</span>
      </footer>
      <FileViewer />
      <OutboxBanners
        services={services}
        notify={notify}
        online={isOnline}
        onEdit={(accountId, mail) => setComposeRequest({ init: mailToInit(mail), accountId, startDirty: true })}
      />
      <ComposeHost
        services={services}
        request={composeRequest}
        onRequestChange={setComposeRequest}
        notify={notify}
        online={isOnline}
        onDraftSaved={onDraftSaved}
      />
      <ManagersHost services={services} notify={notify} onCompose={(init) => setComposeRequest({ init, accountId: account.id })} />
      {folderJobs.ui}
      {actions.ui}
      {sections.dialog}
      {rulesDialogs.ui}
      {settingsOpen && (
        <SettingsDialog
          services={services}
          {...(settingsOpen.section ? { initialSection: settingsOpen.section } : {})}
          onClose={() => setSettingsOpen(null)}
          onCompose={(init) => setComposeRequest({ init, accountId: account.id })}
        />
      )}
      <GuideHost accountKind={account.kind} notify={notify} onOpenShortcuts={keyboard.showHelp} onOpenPalette={keyboard.showPalette} />
      <SettingsSyncHost accountKind={account.kind} address={account.address} />
      {keyboard.ui}
      <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismiss} onUndo={toasts.undo} />
    </div>
  );
}
