/**
 * What the main screen shows besides the mail panes: the views of the other
 * rail entries (calendar, all attachments, the placeholder of views still to
 * come) and the hosts of the dialogs and banners that float above every
 * view (file viewer, outbox banners, composer, snippet managers, settings,
 * guide, settings sync with the update banner, toasts). The composer, the
 * outbox banners, the calendar and the settings load when first needed, so
 * that their code is not in the way of the first screen.
 */
import { useEffect, useState, type ReactNode } from 'react';
import { lazyView } from '../ui/lazyView.tsx';
import type { ComposeHostProps } from '../compose/ComposeHost.tsx';
import type { OutboxBannersProps } from '../compose/outbox/OutboxBanners.tsx';
import type { ComposeRequest } from '../compose/replyContext.ts';
import { ManagersHost } from '../compose/snippets/ManagersHost.tsx';
import type { AttachmentsViewProps } from '../attachments/AttachmentsView.tsx';
import type { ContactsViewProps } from '../contacts/ContactsView.tsx';
import type { MarketingViewProps } from '../business/marketing/MarketingView.tsx';
import type { ChatViewProps } from '../chat/view/ChatView.tsx';
import { useChatOpenRequest } from '../chat/openRequest.ts';
import type { ContactRequest } from '../contacts/useContactsHost.ts';
import { afterPaint } from '../core/firstPaint.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { OPEN_SETTINGS_EVENT, pendingSettingsText } from '../core/settingsOpen.ts';
import { recordUsage } from '../core/usage.ts';
import { policySwitch } from '../core/companyPolicy.ts';
import { corvidaConnected } from '../core/outsideLinks.ts';
import { VALUE_OPEN_EVENT } from '../core/valueCounters.ts';
import { ToastStack, type ToastHost } from '../ui/toasts.tsx';
import { FileViewerHost } from '../files/FileViewerHost.tsx';
import { viewFile, type ForwardedFile } from '../files/files.ts';
import { GuideHost } from '../guide/GuideHost.tsx';
import type { Services } from '../services/contracts.ts';
import type { SettingsDialogProps } from '../settings/SettingsDialog.tsx';
import { SettingsSyncHost } from '../settings/sync/SettingsSyncHost.tsx';
import { setCloudAccountKind } from '../business/cloud/accountKind.ts';
import type { MailMessage } from '../store/types.ts';
import { RAIL } from './layout/AppRail.tsx';
import { UpdateBanner } from './layout/UpdateBanner.tsx';
import type { ViewState } from './viewState.ts';
import type { TasksViewProps } from '../tasks/TasksView.tsx';
import type { RemindersViewProps } from '../reminders/RemindersView.tsx';
import type { TodayViewProps } from '../today/TodayView.tsx';
import { appActions } from '../core/appActions.ts';
import type { TasksHost } from '../tasks/useTasks.ts';
import type { CalendarViewProps } from '../calendar/CalendarView.tsx';
import type { EventDialogProps } from '../calendar/EventDialog.tsx';
import type { CalendarEvent, EventRequest } from '../calendar/model/types.ts';

// The composer, the calendar, the settings and the attachments view load when first opened.
const ComposeHost = lazyView<ComposeHostProps>(() => import('../compose/ComposeHost.tsx'), 'ComposeHost');
const OutboxBanners = lazyView<OutboxBannersProps>(() => import('../compose/outbox/OutboxBanners.tsx'), 'OutboxBanners');
const CalendarView = lazyView<CalendarViewProps>(() => import('../calendar/CalendarView.tsx'), 'CalendarView');
const EventDialog = lazyView<EventDialogProps>(() => import('../calendar/EventDialog.tsx'), 'EventDialog');
const SettingsDialog = lazyView<SettingsDialogProps>(() => import('../settings/SettingsDialog.tsx'), 'SettingsDialog');
const AttachmentsView = lazyView<AttachmentsViewProps>(() => import('../attachments/AttachmentsView.tsx'), 'AttachmentsView');
const TasksView = lazyView<TasksViewProps>(() => import('../tasks/TasksView.tsx'), 'TasksView');
const TodayView = lazyView<TodayViewProps>(() => import('../today/TodayView.tsx'), 'TodayView');
const RemindersView = lazyView<RemindersViewProps>(() => import('../reminders/RemindersView.tsx'), 'RemindersView');
const ContactsView = lazyView<ContactsViewProps>(() => import('../contacts/ContactsView.tsx'), 'ContactsView');
const ValuePage = lazyView<{ onClose(): void }>(() => import('../business/value/ValuePage.tsx'), 'ValuePage');
const ChatView = lazyView<ChatViewProps>(() => import('../chat/view/ChatView.tsx'), 'ChatView');
const MarketingView = lazyView<MarketingViewProps>(() => import('../business/marketing/MarketingView.tsx'), 'MarketingView');
const CorvidaPane = lazyView<{ onNotice(text: string): void }>(() => import('../business/corvida/CorvidaView.tsx'), 'CorvidaPane');
export const OPEN_AI_SETTINGS_EVENT = 'quorvel:open-ai-settings';

/** The settings dialog's open state: a target arriving while it is open is the dialog's own business. */
export function useSettingsDialogOpen() {
  const [settingsOpen, setSettingsOpen] = useState<{ section?: string } | null>(null);
  const isOpen = settingsOpen !== null;
  useEffect(() => {
    if (isOpen) recordUsage('EINST-001');
  }, [isOpen]);
  useEffect(() => {
    const open = () => setSettingsOpen((current) => current ?? {});
    const openAi = () => setSettingsOpen((current) => current ?? { section: 'ai' });
    window.addEventListener(OPEN_SETTINGS_EVENT, open);
    window.addEventListener(OPEN_AI_SETTINGS_EVENT, openAi);
    // A target asked for at start (a notification, an invitation) came before this listener.
    if (pendingSettingsText() !== null) open();
    return () => {
      window.removeEventListener(OPEN_SETTINGS_EVENT, open);
      window.removeEventListener(OPEN_AI_SETTINGS_EVENT, openAi);
    };
  }, []);
  return { settingsOpen, closeSettings: () => setSettingsOpen(null) };
}

export interface OtherViewProps {
  view: ViewState | undefined;
  services: Services;
  isOnline: boolean;
  notify(text: string, undo?: () => void): void;
  openMessage(id: string, folderId: string): void;
  forwardFile(file: ForwardedFile): void;
  /** The account's task store and its notices. */
  tasks?: TasksHost;
  /** The main screen's clock (the reminders view groups by it). */
  now?: number;
  /** Switches the main area (the Today view's tile heads). */
  setView?: (view: ViewState) => void;
  /** The calendar's pending request for a new event. */
  calendar?: { request: EventRequest | null; setRequest(request: EventRequest | null): void };
  /** The contacts view's pending request, and a composer to an address. */
  contacts?: { request: ContactRequest | null; setRequest(request: ContactRequest | null): void; compose(to: string): void; notify(text: string, undo?: () => void, until?: number): void };
}

/** The main area when the rail shows something other than mail. */
export function OtherView({ view, services, isOnline, notify, openMessage, forwardFile, tasks, now, setView, contacts, calendar }: OtherViewProps) {
  if (view?.kind === 'today' && tasks && setView) {
    return (
      <main className="today-host">
        <TodayView
          services={services}
          name={services.account.displayName}
          me={[services.account.address, ...services.sharedAccounts.map((a) => a.address)]}
          taskStore={tasks.store}
          taskVersion={tasks.version}
          now={now ?? Date.now()}
          online={isOnline}
          onOpenMail={(message) => openMessage(message.id, message.folderId)}
          onOpenCalendar={() => setView({ kind: 'calendar' })}
          onOpenTasks={() => setView({ kind: 'tasks' })}
          onOpenReminders={() => setView({ kind: 'reminders' })}
          onOpenMailbox={(accountId) =>
            void services.db.getAccountFolders(accountId).then((list) => {
              const inbox = list.find((f) => f.role === 'inbox');
              if (inbox) setView({ kind: 'folder', folderId: inbox.id });
            })
          }
          onCompose={(request) => appActions().compose?.(request)}
          onNotice={tasks.notice}
        />
      </main>
    );
  }
  if (view?.kind === 'contacts' && contacts) {
    return (
      <main className="contacts-host">
        <ContactsView
          services={services}
          online={isOnline}
          request={contacts.request}
          onRequestChange={contacts.setRequest}
          onCompose={contacts.compose}
          onNotice={contacts.notify}
        />
      </main>
    );
  }
  if (view?.kind === 'reminders') {
    return (
      <main className="reminders-host">
        <RemindersView services={services} now={now ?? Date.now()} onNotice={(text: string) => notify(text)} onOpen={(message) => openMessage(message.id, message.folderId)} />
      </main>
    );
  }
  if (view?.kind === 'tasks' && tasks) {
    const openTaskMail = (id: string | undefined) =>
      void (id ? services.db.messages.get(id) : Promise.resolve(undefined)).then((message) =>
        message ? openMessage(message.id, message.folderId) : notify(t('Die Mail ist auf diesem Gerät nicht (mehr) vorhanden.')),
      );
    return (
      <main className="tasks-host">
        <TasksView store={tasks.store} label={tasks.label} online={isOnline} version={tasks.version} crm={services.crm} me={[services.account.address, ...services.sharedAccounts.map((a) => a.address)]} onNotice={tasks.notice} onOpenMail={(task) => openTaskMail(task.mail?.id)} />
      </main>
    );
  }
  if (view?.kind === 'calendar') {
    return (
      <main className="calendar-host">
        <CalendarView
          services={services}
          online={isOnline}
          onNotice={(text: string) => notify(text)}
          {...(calendar ? { request: calendar.request, onRequestChange: calendar.setRequest } : {})}
        />
      </main>
    );
  }
  if (view?.kind === 'marketing' && policySwitch('marketing')) {
    return (
      <main className="marketing-host">
        <MarketingView services={services} account={{ id: services.account.id, address: services.account.address }} onNotice={notify} />
      </main>
    );
  }
  if (view?.kind === 'attachments') {
    return (
      <main className="attachments-host">
        <AttachmentsView
          services={services}
          online={isOnline}
          onNotice={(text: string) => notify(text)}
          onOpenMessage={(message: MailMessage) => openMessage(message.id, message.folderId)}
          onForwardFile={forwardFile}
        />
      </main>
    );
  }
  if (view?.kind === 'corvida' && corvidaConnected()) {
    return (
      <main className="corvida-host">
        <CorvidaPane onNotice={(text: string) => notify(text)} />
      </main>
    );
  }
  if (view?.kind === 'chat') {
    return (
      <main className="chat-host">
        <ChatHost services={services} online={isOnline} notify={notify} />
      </main>
    );
  }
  // The folder list is still on its way: an empty pane, no placeholder text.
  if (view === undefined) return <main className="other-view" aria-busy="true" />;
  return (
    <main className="other-view">
      <h2>{t(RAIL.find((r) => r.kind === view.kind)?.label ?? 'E-Mail')}</h2>
      <p>{t('Dieser Bereich folgt in einer späteren Version.')}</p>
    </main>
  );
}

/** The chat view with what it was asked to open (a notice's click, a push target). */
function ChatHost({ services, online, notify }: { services: Services; online: boolean; notify(text: string): void }) {
  const request = useChatOpenRequest();
  return (
    <ChatView
      services={services}
      online={online}
      onNotice={(text: string) => notify(text)}
      openWith={request.target}
      onOpenedWith={request.done}
      onShareMail={(subject: string, body: string) => appActions().compose?.({ subject, body })}
      translate={(text: string) => import('../ai/writing/writing.ts').then((module) => module.translateText(text))}
      viewFile={viewFile}
    />
  );
}

/** „Ihr Nutzen“, opened by the window event of the top bar's entry and the Today tile. */
function ValueReportHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener(VALUE_OPEN_EVENT, show);
    return () => window.removeEventListener(VALUE_OPEN_EVENT, show);
  }, []);
  return open ? <ValuePage onClose={() => setOpen(false)} /> : null;
}

/** The notice of an event made over a mail view. */
function createdText(event: CalendarEvent): string {
  const invited = event.attendees.length;
  return event.onlineMeeting ? t('Besprechung angelegt – Einladungen mit Link verschickt: {n}', { n: invited }) : t('Termin angelegt');
}

export interface MainHostsProps {
  services: Services;
  toasts: ToastHost;
  isOnline: boolean;
  composeRequest: ComposeRequest | null;
  setComposeRequest(request: ComposeRequest | null): void;
  onDraftSaved(accountId: string): void;
  settingsOpen: { section?: string } | null;
  closeSettings(): void;
  onOpenShortcuts(): void;
  onOpenPalette(): void;
  /** Opens the inbox-section manager (the guide's "sections" step). */
  onManageSections(): void;
  /** The main and shared addresses (the guide's signature manager works for them). */
  ownAddresses: readonly string[];
  /** The task store (the e-invoice card's payment task). */
  tasks?: TasksHost;
  /** A new event asked for over a mail view: the editor opens over it. */
  eventRequest?: EventRequest | null;
  onEventRequestDone?(): void;
  onOpenCalendar?(): void;
  /** The pickers and dialogs of the main screen's own hooks (folder jobs, actions, sections, rules). */
  dialogs: ReactNode;
  /** The command palette and the shortcut overview, above the dialogs. */
  keyboardUi: ReactNode;
}

export function MainHosts(props: MainHostsProps) {
  const { services, toasts, isOnline, setComposeRequest, settingsOpen } = props;
  const { account } = services;
  const { notify } = toasts;
  // The composer's seed snippets go in once per database, also for the snippet manager before any composer opened.
  useEffect(() => {
    void services.db.seedSnippets().catch(() => undefined);
  }, [services.db]);
  // OneDrive counts as a cloud storage only beside a Microsoft 365 account.
  useEffect(() => setCloudAccountKind(account.kind), [account.kind]);
  // The outbox banners come after the first painted frame: loading their
  // chunk from inside the first render (with its preloads and the suspended
  // render) held the main screen's first frame back.
  const [bannersDue, setBannersDue] = useState(OutboxBanners.loaded());
  useEffect(() => (bannersDue ? undefined : afterPaint(() => setBannersDue(true))), [bannersDue]);
  return (
    <>
      <FileViewerHost {...(props.tasks ? { onAddTask: props.tasks.addPayment } : {})} />
      {bannersDue && (
        <OutboxBanners
          services={services}
          notify={notify}
          online={isOnline}
          microsoft={account.kind === 'graph'}
          onEdit={(accountId, mail) =>
            // The outbox entry's fields become a composer's start; that code loads with the first edit.
            void import('../compose/mailInit.ts').then(({ mailToInit }) => setComposeRequest({ init: mailToInit(mail), accountId, startDirty: true }), (err: unknown) => notify(errorMessage(err)))
          }
        />
      )}
      {/* Mounted with the first request, or once the idle prefetch has brought it; then it stays. */}
      {(props.composeRequest !== null || ComposeHost.loaded()) && (
        <ComposeHost
          services={services}
          request={props.composeRequest}
          onRequestChange={setComposeRequest}
          notify={notify}
          online={isOnline}
          onDraftSaved={props.onDraftSaved}
        />
      )}
      {props.eventRequest && (
        <EventDialog
          services={services}
          online={isOnline}
          request={props.eventRequest}
          defaultDay={new Date()}
          onClose={() => props.onEventRequestDone?.()}
          onCreated={(event) => {
            props.eventRequest?.onCreated?.(event);
            props.onEventRequestDone?.();
            notify(createdText(event), undefined, undefined, props.onOpenCalendar ? { actions: [{ label: t('Im Kalender öffnen'), run: props.onOpenCalendar }] } : undefined);
          }}
        />
      )}
      <ManagersHost services={services} notify={notify} onCompose={(init) => setComposeRequest({ init, accountId: account.id })} />
      {props.dialogs}
      {settingsOpen && (
        <SettingsDialog
          services={services}
          {...(settingsOpen.section ? { initialSection: settingsOpen.section } : {})}
          onClose={props.closeSettings}
          onCompose={(init) => setComposeRequest({ init, accountId: account.id })}
        />
      )}
      <ValueReportHost />
      <GuideHost
        services={services}
        addresses={props.ownAddresses}
        notify={notify}
        onOpenShortcuts={props.onOpenShortcuts}
        onOpenPalette={props.onOpenPalette}
        onManageSections={props.onManageSections}
      />
      <SettingsSyncHost accountKind={account.kind}>
        <UpdateBanner />
      </SettingsSyncHost>
      {props.keyboardUi}
      <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismiss} onUndo={toasts.undo} />
    </>
  );
}
