/**
 * The signed-in main screen: top bar, app rail, folder pane, message list,
 * reading pane and status bar. It wires the screen's hooks together (view
 * state, sync, the list pipeline, the selected mail, the composer, folder
 * commands, message actions, keys) and lays out the mail panes; the other
 * views and the floating hosts live in MainHosts.tsx, the bars in layout/.
 * Each hook takes what it needs as arguments, so data flows top-down here
 * and no hook reaches into another.
 */
import { useNotionFiling } from '../business/notion/useNotionFiling.ts';
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { prefetchViews } from '../ui/lazyView.tsx';
import { Icon } from '../ui/icons.tsx';
import { signOutAll } from '../services/signOutAll.ts';
import { useBookingWatch } from '../booking/watch.ts';
import { useMemberInviteAtStart } from '../booking/membership.ts';
import { readSessionState } from '../core/sessionState.ts';
import { useUnreadBadge } from '../core/background.ts';
import { useBackButtonClose } from '../ui/contextMenu.tsx';
import { t } from '../core/i18n.ts';
import { onBrowserConnect } from '../core/gateway.ts';
import { useToastHost } from '../ui/toasts.tsx';
import { AdChip } from '../classification/AdChip.tsx';
import { openSnippets, openTemplates } from '../compose/snippets/ManagersHost.tsx';
import { replyWithFile } from '../compose/maildrops/handOff.ts';
import { startReply } from './composeStarts.ts';
import { MenuButton } from '../keyboard/pickers.tsx';
import { useMailNotifications } from '../notifications/useMailNotifications.ts';
import { RemindersHost } from '../reminders/RemindersHost.tsx';
import { useRulesDialogs } from '../rules/useRulesDialogs.tsx';
import { searchTitle } from '../search/searchState.ts';
import { SearchTop } from '../search/SearchView.tsx';
import { ARCHIVE_ACCOUNT_ID, TEXT_ARCHIVE_LABEL } from '../backends/archive/archive.ts';
import type { Services } from '../services/contracts.ts';
import { groupScreenedSenders, normalizeAddress } from '../store/screening.ts';
import type { MailMessage } from '../store/types.ts';
import { TeamBadges, TeamFilterBar } from '../team/TeamBadges.tsx';
import { BulkBar } from './actions/BulkBar.tsx';
import { CommandBar } from './actions/CommandBar.tsx';
import { useSwipeActions } from './actions/swipe.ts';
import { useMessageActions } from './actions/useMessageActions.tsx';
import { setActiveServices } from './activeServices.ts';
import { DEFAULT_CATEGORIES, categoryColor } from './categories.ts';
import { DraftNotice, hasDraftIn, useDraftConversations } from './draftNotice.tsx';
import { emptyStateFor } from './emptyState.ts';
import { useFolderJobs } from './folderJobs.tsx';
import { FolderPane } from './FolderPane.tsx';
import { folderDisplayName } from '../store/folderTree.ts';
import type { Conversation } from './listLogic.ts';
import { useMainScreenKeys } from './keyboard/useMainScreenKeys.ts';
import { AppRail, type RailKind } from './layout/AppRail.tsx';
import { PaneResizer } from './layout/PaneResizer.tsx';
import { StatusBar, TopBar } from './layout/TopBar.tsx';
import { VIEW_MENU_TITLE, viewMenuItems } from './layout/viewMenu.ts';
import { MainHosts, OtherView, useSettingsDialogOpen } from './MainHosts.tsx';
import { MessageList } from './MessageList.tsx';
import { NudgeHost } from './nudges/NudgeHost.tsx';
import { ReadingPaneSlot } from './reader/ReadingPaneSlot.tsx';
import { useCrmAutoLog } from '../business/useCrmAutoLog.ts';
import { useCorvidaOpen } from '../business/corvida/openRequest.ts';
import { useTasks } from '../tasks/useTasks.ts';
import { usePhoneLine } from '../chat/usePhoneLine.ts';
import { phoneClient } from '../chat/model/phone.ts';
import { callNumber } from '../core/callNumber.ts';
import { decideSenders, reportPhishingFlow } from './screeningActions.ts';
import { useSnoozeWakeups } from './snoozeWakeups.ts';
import { useSuspicion } from './suspicion.ts';
import { openSettings } from '../core/settingsOpen.ts';
import { useComposeWiring } from './useComposeWiring.ts';
import { eventFromMail, eventRequestOf, useEventRequests } from './eventRequests.ts';
import { useFolderCommands } from './useFolderCommands.ts';
import { useMailList } from './useMailList.ts';
import { LIST_STEP, nextReadWindow, useMailViewState } from './useMailViewState.ts';
import { useMainSync } from './useMainSync.ts';
import { useMainScreenChat } from './chatHost.ts';
import { useAppActionRegistration, usePolicyRefresh } from './mainDuties.ts';
import { useContactsHost } from '../contacts/useContactsHost.ts';
import { useSelectedMail } from './useSelectedMail.tsx';
import { ReceiptTicks, useOpenTracking, useSentReceipts } from './sentStatus.tsx';
import { useMailViewSettings, writeMailViewSettings } from './viewSettings.ts';
import { removeSavedView } from './views/savedViews.ts';
import { isMailView, parseView, viewKey, type ViewState } from './viewState.ts';
import './mail.css';
import './layout.css';

export function MailApp({ services }: { services: Services }) {
  const { db, engine, account } = services;
  const toasts = useToastHost();
  const { notify } = toasts;
  const folders = useLiveQuery(() => db.getFolders(), [db]);
  const nav = useMailViewState(folders, account.id);
  const { view, setView, selectedId, select, checked, setChecked, clearChecked, openMessage, startSearch, endSearch } = nav;
  const searchInput = useRef<HTMLInputElement>(null);
  const [foldersOpen, setFoldersOpen] = useState(false);
  const settings = useMailViewSettings();

  useEffect(() => {
    setActiveServices(services);
    return () => setActiveServices(undefined);
  }, [services]);

  useUnreadBadge(folders);
  useSnoozeWakeups(engine);
  const outboxPending = useLiveQuery(async () => (await db.listOutbox()).filter((e) => !e.failed).length, [db]) ?? 0;

  const ownAddresses = useMemo(() => [account.address, ...services.sharedAccounts.map((a) => a.address)], [account.address, services.sharedAccounts]);
  usePolicyRefresh(ownAddresses);
  useCrmAutoLog(services, notify);
  useCorvidaOpen(() => setView({ kind: 'corvida' }));
  usePhoneLine(account.address);
  const suspicious = useSuspicion(db, ownAddresses);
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

  const sync = useMainSync({ services, notify, folders, ownAddresses, openMessage, setView });
  useMainScreenChat(services.account.kind, () => setView({ kind: 'chat' }));
  // A Webex or Slack sign-in handed to the system browser: a notice, and the settings sync soon brings it over.
  useEffect(() => onBrowserConnect((text, vars) => notify(t(text, vars))), [notify]);
  const { now, busy, isOnline, runSync } = sync;
  useBookingWatch(services, true, isOnline);
  useMemberInviteAtStart();
  const showContacts = useCallback(() => setView({ kind: 'contacts' }), [setView]);
  const contactsHost = useContactsHost(services, isOnline, showContacts);

  const list = useMailList({
    services,
    folders,
    view,
    limit: nav.limit,
    readWindow: nav.readWindow,
    setReadWindow: nav.setReadWindow,
    isOnline,
    now,
    conversationsOn: settings.conversations,
    notify,
    clearChecked,
    savedViews: nav.savedViews,
  });
  const { folder, isInbox, reading, source, tabs, tab, searchQuery, results, teamFolder, teamMe, unfilteredSource, piped, viewContext, sections, shownMessages, conversations } = list;
  const sentReceipts = useSentReceipts(services, folder, shownMessages);
  useOpenTracking({
    online: isOnline,
    notify,
    openSent: () => {
      const sentFolder = folders?.find((f) => f.accountId === account.id && f.role === 'sent');
      if (sentFolder) setView({ kind: 'folder', folderId: sentFolder.id });
    },
  });
  const selected = useSelectedMail(services, selectedId, viewContext, notify);
  const { onMute } = selected;
  const selectedRow = selected.selectedMessage;
  // The selection follows its row to the new id a replayed move gave it.
  const { movedTo } = selected;
  const { follow } = nav;
  useEffect(() => {
    if (movedTo !== undefined && selectedId !== undefined) follow(selectedId, movedTo);
  }, [movedTo, selectedId, follow]);
  // Keys and the command bar act only on the row the list shows selected,
  // taken from the list itself: at once after the selection moved (the
  // reader's own read of the row comes a moment later), and never a mail
  // that left the list (moved, filtered, not yet back).
  // A row the outbox just gave a new id counts as selected under it at once
  // (the selection's own state follows a moment later).
  const shownSelectedId = useMemo(() => {
    if (selectedId === undefined || !shownMessages) return selectedId;
    if (shownMessages.some((m) => m.id === selectedId)) return selectedId;
    const current = engine.currentId(selectedId);
    return shownMessages.some((m) => m.id === current) ? current : selectedId;
  }, [shownMessages, selectedId, engine]);
  const selectedMessage = useMemo(
    () => (shownSelectedId === undefined ? undefined : shownMessages?.find((m) => m.id === shownSelectedId)),
    [shownMessages, shownSelectedId],
  );

  // Before the composer wiring: its start parameters may open the settings,
  // whose event must find this listener in place.
  const { settingsOpen, closeSettings } = useSettingsDialogOpen();
  const eventRequests = useEventRequests(view, setView);
  const composer = useComposeWiring({ services, notify, isOnline, setView, newEventInCalendar: eventRequests.inCalendar });
  const replyWithMeeting = (message: MailMessage) => eventRequests.open(eventFromMail(message, account.address, true, new Date()));
  const eventFromMessage = (message: MailMessage) => eventRequests.open(eventFromMail(message, account.address, false, new Date()));
  const tasks = useTasks(account, notify, () => setView({ kind: 'tasks' }));
  const { compose, forwardFile, composeMailto, startDeps, openComposer, reply, editDraft, setComposeRequest } = composer;
  useAppActionRegistration({
    compose,
    composeWith: (init) => setComposeRequest({ init, accountId: account.id }),
    search: (query) => startSearch(query, false),
    notify,
    addTask: tasks.addTask,
    openContact: contactsHost.openPerson,
    newEvent: (request) => eventRequests.open(eventRequestOf(request)),
  });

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
  const viewRef = nav.viewRef;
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
    [engine, select, searchRows, viewRef],
  );

  const screeningDeps = useMemo(
    () => ({
      engine,
      notify,
      me: account.address,
      beforeRemoval: (message: MailMessage) => {
        if (nav.selectedRef.current === message.id) select(undefined);
      },
    }),
    [engine, notify, account.address, select, nav.selectedRef],
  );
  const onSenderDecision = useCallback(
    (addresses: string[], status: 'accepted' | 'blocked') => decideSenders(screeningDeps, addresses, status),
    [screeningDeps],
  );

  const folderCommands = useFolderCommands({ services, notify, viewRef: nav.viewRef, setView });
  const folderJobs = useFolderJobs({ services, online: isOnline, folders: folders ?? [], notify });

  const alsoFoundSources = useMemo(
    () => ({
      contacts: () => db.contacts.toArray(),
      events: (from: string, to: string) => services.calendar.listEvents(from, to),
      // The caller-ID service's contact search, while the mailbox is paired.
      directory: async (text: string) => (await phoneClient()?.search(text)) ?? [],
      tasks: () => tasks.store.list(),
    }),
    [db, services.calendar, tasks.store],
  );

  const swipe = useSwipeActions();
  const isOwn = (message: MailMessage) => ownAddresses.some((a) => normalizeAddress(a) === normalizeAddress(message.from.address));
  const rulesDialogs = useRulesDialogs(services, folders ?? [], notify);
  const adCleanup =
    list.adMails >= 3 ? (
      <button type="button" className="ad-cleanup" onClick={rulesDialogs.subscriptions}>
        {t('Werbung aufräumen ({n})', { n: list.adMails })}
      </button>
    ) : null;
  const saveToNotion = useNotionFiling(engine, notify);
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
    selectedId: shownSelectedId,
    select,
    checked,
    clearChecked,
    ownAddresses,
    categories: DEFAULT_CATEGORIES,
    isMuted: selected.isMuted,
    toggleMute: (message) => void onMute(message),
    decideSenders: (addresses, status) => void onSenderDecision(addresses, status),
    reportPhishing: (message) => void reportPhishingFlow(screeningDeps, message),
    reply: (message, all) => reply(message, all === true),
    forward: composer.forward,
    editDraft,
    openCompose: setComposeRequest,
    search: (query) => startSearch(query, false),
    ...(isInbox && view?.kind === 'folder' ? { sectionFrom: (message: MailMessage, kind: 'sender' | 'domain') => void sections.createFromMail(message, kind) } : {}),
    createFolder: (accountId, name) => engine.createFolder(accountId, name),
    addTask: tasks.addFromMail,
    ...(saveToNotion ? { saveToNotion } : {}),
    datevTargets: composer.datev.targets,
    sendToDatev: (messages, target) => void composer.datev.send(messages, target),
    ...(services.calendar.createEvent ? { replyWithMeeting, newEvent: eventFromMessage } : {}),
  });
  const checkedList = useMemo(() => (shownMessages ?? []).filter((m) => checked.has(m.id)), [shownMessages, checked]);

  const remindersOpener = useRef<(() => void) | undefined>(undefined);
  const heldSenders = useMemo(() => new Set((piped?.held ?? []).map((m) => normalizeAddress(m.from?.address))), [piped]);
  // Keyboard: the shortcut scheme's keys, the command palette and the overview (not while the composer is open).
  const keyboard = useMainScreenKeys({
    paused: composer.composeRequest !== null,
    view,
    folder,
    folders: folders ?? [],
    mainAccountId: account.id,
    conversations,
    shownMessages,
    selectedMessage,
    readerMessage: selectedRow,
    checked,
    checkedList,
    select,
    setChecked,
    setView,
    actions,
    engine,
    notify,
    isOwn,
    isMuted: selected.isMuted,
    mute: (message) => void onMute(message),
    compose,
    reply,
    forward: composer.forward,
    phishing: (message) => void reportPhishingFlow(screeningDeps, message),
    startSearch,
    searchInput,
    // Strg+Z: after the actions still on their way have shown their toasts.
    undo: () => {
      void actions.settled().then(() => toasts.runLastUndo());
      return true;
    },
    isOnline,
    runSync,
    cycleSection: (step) => sections.cycle(step),
    dialogs: {
      createRule: rulesDialogs.createRule,
      manageRules: rulesDialogs.manageRules,
      sweep: rulesDialogs.sweep,
      manageSections: sections.manage,
      snippets: openSnippets,
      templates: openTemplates,
      remindersWindow: () => remindersOpener.current?.(),
      senders: {
        held: (message) => heldSenders.has(normalizeAddress(message.from?.address)),
        decide: (message, status) => void onSenderDecision([message.from.address], status),
      },
      ...(services.calendar.createEvent ? { newEvent: (kind: 'appointment' | 'meeting') => eventRequests.open({ kind }), replyWithMeeting } : {}),
      meetNow: () =>
        void import('../calendar/meetNow.ts').then(({ meetNow }) =>
          meetNow(services, { notify: (text, tone) => notify(text, undefined, undefined, tone ? { tone } : undefined) }),
        ),
      ...(isInbox && view?.kind === 'folder' ? { sectionFrom: (message: MailMessage, kind: 'sender' | 'domain') => void sections.createFromMail(message, kind) } : {}),
    },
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
  const filtered = (source?.length ?? 0) > 0 && (sections.active !== 'all' || list.teamFilterChoice !== 'all');
  const resetFilter = filtered
    ? () => {
        sections.reset();
        list.setTeamFilterChoice('all');
      }
    : undefined;
  const empty = emptyStateFor(view, folder, { tab: otherTab ? tab : undefined, otherTab, resetFilter }, { endSearch, showTab: list.setTabChoice, compose });
  const shownCount = folder ? folder.totalCount : piped?.messages.length ?? 0;
  const unreadCount = folder ? folder.unreadCount : view?.kind === 'unified' ? (folders ?? []).filter((f) => f.role === 'inbox').reduce((s, f) => s + f.unreadCount, 0) : 0;
  const filledWindow = view?.kind !== 'search' && (source?.length ?? 0) >= reading;
  const canLoadOlder = filledWindow && reading >= nav.limit;
  const canReadMore = filledWindow && reading < nav.limit;
  const held = piped?.held ?? [];
  const newSenders = useMemo(() => (held.length > 0 ? groupScreenedSenders(held) : undefined), [held]);
  const draftFolderIds = useMemo(() => (folders ?? []).filter((f) => f.role === 'drafts').map((f) => f.id), [folders]);
  const draftConversations = useDraftConversations(db, folders);
  // The list's per-row parts stay the same objects while their inputs do, so
  // a render of the main screen renders no list row again by itself.
  const rowTeamBadges = useMemo(() => (teamFolder ? (message: MailMessage) => <TeamBadges message={message} me={teamMe} /> : undefined), [teamFolder, teamMe]);
  const rowAdChip = useMemo(() => (viewContext ? (message: MailMessage) => <AdChip result={viewContext.classify(message)} /> : undefined), [viewContext]);
  const rowReceipt = useMemo(
    () => (sentReceipts ? (message: MailMessage) => <ReceiptTicks status={sentReceipts.get(message.id)} /> : undefined),
    [sentReceipts],
  );
  const rowHasDraft = useCallback((message: MailMessage) => hasDraftIn(draftConversations, message, draftFolderIds), [draftConversations, draftFolderIds]);
  const rowGestures = useMemo(
    () => ({ swipe, onQuick: actions.quickAction, onMenu: actions.openRowMenu, onSwipeExtra: actions.swipeExtra }),
    [swipe, actions.quickAction, actions.openRowMenu, actions.swipeExtra],
  );
  const signOut = () => {
    sync.stopPush();
    void signOutAll();
  };
  const switchRail = (kind: RailKind) => {
    setFoldersOpen(false);
    if (kind === 'mail') setView(parseView(readSessionState('last-mail-view')));
    else setView({ kind } as ViewState);
  };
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
      <TopBar
        account={account}
        foldersOpen={foldersOpen}
        onToggleFolders={() => setFoldersOpen((open) => !open)}
        searchInput={searchInput}
        searchQuery={searchQuery ?? ''}
        searchBusy={results.busy}
        suggest={list.suggest}
        onSearch={startSearch}
        onClearSearch={endSearch}
        loadSearchContext={async () => ({ folders: (folders ?? []).map((f) => f.name), fileIndex: (await db.attachmentScans.count()) > 0 })}
        busy={busy}
        isOnline={isOnline}
        outboxPending={outboxPending}
        reminders={
          <RemindersHost
            services={services}
            online={isOnline}
            onOpenMessage={openMessage}
            onOpenCalendar={() => setView({ kind: 'calendar' })}
            notify={(text) => notify(text)}
            opener={remindersOpener}
            tasks={tasks}
            onOpenTasks={() => setView({ kind: 'tasks' })}
          />
        }
        onSync={() => void runSync()}
        onSignOut={signOut}
      />
      <AppRail mailMode={mailMode} view={view} onSwitch={switchRail} onSignOut={signOut} onOpenPalette={keyboard.showPalette} />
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
            folders={folders ?? []}
            selectedId={shownSelectedId}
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
            <button type="button" disabled={busy || !isOnline} onClick={() => void runSync()}>
              {t('Synchronisieren')}
            </button>
          </CommandBar>
          <button type="button" className="compose-fab" aria-label={t('Neue E-Mail')} title={t('Neue E-Mail')} onClick={compose}>
            <Icon name="draft" size={24} />
          </button>
          <FolderPane
            folders={folders ?? []}
            view={view}
            onSelect={(next) => {
              setFoldersOpen(false);
              setView(next);
            }}
            accounts={accounts}
            onCreateFolder={folderCommands.onCreateFolder}
            onRenameFolder={folderCommands.onRenameFolder}
            onMoveFolder={folderCommands.onMoveFolder}
            onDeleteFolder={folderCommands.onDeleteFolder}
            onDropMessages={(ids, target) => void actions.dropMessages(ids, target)}
            jobs={folderJobs.entries}
            savedViews={nav.savedViews}
            onDeleteView={(id) => nav.setSavedViews(removeSavedView(id))}
            owner={{ name: account.displayName, address: account.address }}
            onOpenSettings={() => {
              setFoldersOpen(false);
              openSettings();
            }}
          />
          <PaneResizer showList={settings.reading === 'right'} />
          <MessageList
            teamBadges={rowTeamBadges}
            adChip={rowAdChip}
            receiptFor={rowReceipt}
            hasDraft={rowHasDraft}
            isSuspicious={suspicious}
            onRefresh={isOnline ? runSync : undefined}
            messages={shownMessages}
            gestures={rowGestures}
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
            selectedId={shownSelectedId}
            onSelect={onSelect}
            isInbox={isInbox || view?.kind === 'unified'}
            tabs={tabs}
            tab={tab}
            onTabChange={list.setTabChoice}
            sortBy={list.sortBy}
            ascending={list.ascending}
            onSortChange={list.changeSort}
            now={now}
            canLoadOlder={canLoadOlder}
            onLoadOlder={() => nav.setLimit((l) => l + LIST_STEP)}
            {...(canReadMore ? { onReadMore: () => nav.setReadWindow((w) => (w < reading ? w : nextReadWindow(reading))) } : {})}
            checked={checked}
            onCheck={nav.onCheck}
            {...(newSenders ? { newSenders } : {})}
            onSenderDecision={(addresses, decision) => void onSenderDecision(addresses, decision)}
            ownAddress={account.address}
            empty={empty}
            scrollKey={(view ? viewKey(view) : '') + '|' + (tab ?? '') + '|' + list.sortBy + '|' + String(list.ascending)}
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
                      <TeamFilterBar messages={unfilteredSource} me={teamMe} filter={list.teamFilterChoice} onChange={list.setTeamFilterChoice} />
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
                        onOpenContact: (id) => void contactsHost.openId(id),
                        onOpenCalendar: () => setView({ kind: 'calendar' }),
                        onOpenTasks: () => setView({ kind: 'tasks' }),
                        onCall: (phone, name) => void callNumber(phone, name),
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
          <ReadingPaneSlot
            services={services}
            messageId={selectedId}
            online={isOnline}
            notice={
              selectedRow && draftFolderIds.includes(selectedRow.folderId) ? (
                <DraftNotice message={selectedRow} engine={engine} notify={notify} onEdit={editDraft} onDeleted={() => select(undefined)} />
              ) : null
            }
            classNotice={selected.classNotice}
            onNotice={(text) => notify(text)}
            onReply={(message) => reply(message, false)}
            onReplyAll={(message) => reply(message, true)}
            onForward={composer.forward}
            onForwardFile={forwardFile}
            onReplyWithText={(message, text) => reply(message, false, text)}
            {...(services.calendar.createEvent ? { onReplyWithMeeting: replyWithMeeting } : {})}
            onSearchText={(text) => startSearch(text, false)}
            onMailTo={(address) => composeMailto('mailto:' + encodeURIComponent(address))}
            onOpenContact={() => void (selectedRow && contactsHost.openSender(selectedRow))}
            onSaveContact={contactsHost.openPerson}
            {...(contactsHost.addresses ? { contactAddresses: contactsHost.addresses } : {})}
            onEditDraft={editDraft}
            onAddTask={tasks.addFromMail}
            {...(saveToNotion ? { onSaveToNotion: saveToNotion } : {})}
            {...(composer.onEditInPellumo ? { onEditInPellumo: composer.onEditInPellumo } : {})}
            {...composer.dropHandOff}
            onReplyWithFile={(message, file) => openComposer(replyWithFile(startDeps(), message, file))}
            onOfficeResult={composer.onOfficeResult}
            draftFolderIds={draftFolderIds}
            onBack={() => select(undefined)}
            {...(searchQuery !== undefined ? { searchText: searchQuery } : {})}
            muted={selected.selectedMuted}
            onMute={(message) => void onMute(message)}
            myAddress={account.address}
            myName={account.displayName}
            categoryColor={categoryColor}
            {...(selectedRow && !ownAddresses.some((a) => normalizeAddress(a) === normalizeAddress(selectedRow.from?.address))
              ? {
                  extraActions: (
                    <>
                      <button type="button" title={t('Verdächtige Mail melden – der Absender wird blockiert')} onClick={() => void reportPhishingFlow(screeningDeps, selectedRow)}>
                        {t('Phishing melden')}
                      </button>
                      <button type="button" title={t('Mails dieses Absenders wegräumen – auch als Regel')} onClick={() => rulesDialogs.sweep(selectedRow)}>
                        {t('Aufräumen …')}
                      </button>
                      {isInbox && view?.kind === 'folder' && (
                        <>
                          <button type="button" onClick={() => sections.createFromMail(selectedRow, 'sender')}>
                            {t('Bereich aus Absender erstellen')}
                          </button>
                          <button type="button" onClick={() => sections.createFromMail(selectedRow, 'domain')}>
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
      ) : (
        <OtherView
          view={view}
          services={services}
          isOnline={isOnline}
          notify={(text, undo) => notify(text, undo)}
          openMessage={openMessage}
          forwardFile={forwardFile}
          tasks={tasks}
          now={now}
          setView={setView}
          calendar={{ request: eventRequests.calendarRequest, setRequest: eventRequests.setCalendarRequest }}
          contacts={{ request: contactsHost.request, setRequest: contactsHost.setRequest, compose: (to) => composeMailto('mailto:' + encodeURIComponent(to)), notify }}
        />
      )}
      <StatusBar
        accountKind={account.kind}
        mailMode={mailMode}
        shownCount={shownCount}
        unreadCount={unreadCount}
        outboxPending={outboxPending}
        busy={busy}
        isOnline={isOnline}
      />
      <MainHosts
        services={services}
        toasts={toasts}
        isOnline={isOnline}
        composeRequest={composer.composeRequest}
        setComposeRequest={setComposeRequest}
        onDraftSaved={sync.onDraftSaved}
        settingsOpen={settingsOpen}
        closeSettings={closeSettings}
        onOpenShortcuts={keyboard.showHelp}
        onOpenPalette={keyboard.showPalette}
        onManageSections={sections.manage}
        ownAddresses={ownAddresses}
        tasks={tasks}
        eventRequest={eventRequests.mailRequest}
        onEventRequestDone={eventRequests.closeMailRequest}
        onOpenCalendar={() => setView({ kind: 'calendar' })}
        dialogs={
          <>
            {folderJobs.ui}
            {actions.ui}
            {sections.dialog}
            {rulesDialogs.ui}
          </>
        }
        keyboardUi={keyboard.ui}
      />
    </div>
  );
}
