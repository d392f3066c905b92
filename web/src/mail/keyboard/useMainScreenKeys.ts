/**
 * The main screen's keys and command palette wired to its own handlers:
 * the shortcut scheme's actions and the palette's commands both end in the
 * message actions, the composer start and the view switch the buttons use,
 * so a key and a palette entry do exactly what the button of the same name
 * does. The main screen hands in what it has; this file only maps.
 */
import type { RefObject } from 'react';
import { t } from '../../core/i18n.ts';
import { openSettings } from '../../core/settingsOpen.ts';
import { platform } from '../../core/gateway.ts';
import { openGuide } from '../../guide/guideEvent.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailEngine } from '../../store/engine.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import type { MessageActions } from '../actions/useMessageActions.tsx';
import type { Conversation } from '../listLogic.ts';
import { saveSearchAsView } from '../views/savedViews.ts';
import { isMailView, type ViewState } from '../viewState.ts';
import type { PaletteHost } from './paletteCommands.ts';
import { useMainKeyboard } from './useMainKeyboard.tsx';

export interface MainScreenKeysInput {
  /** The composer is open: it owns the keyboard. */
  paused: boolean;
  view: ViewState | undefined;
  folder: MailFolder | undefined;
  folders: readonly MailFolder[];
  mainAccountId: string;
  conversations: Conversation[] | undefined;
  shownMessages: MailMessage[] | undefined;
  selectedMessage: MailMessage | undefined;
  /** The mail open in the reader though not among the rows (a held-back sender's), for the palette. */
  readerMessage?: MailMessage | undefined;
  checked: ReadonlySet<string>;
  checkedList: readonly MailMessage[];
  select(id: string | undefined): void;
  setChecked(ids: Set<string>): void;
  setView(view: ViewState | undefined): void;
  actions: MessageActions;
  engine: MailEngine;
  notify: Notify;
  isOwn(message: MailMessage): boolean;
  isMuted(message: MailMessage): boolean;
  mute(message: MailMessage): void;
  compose(): void;
  reply(message: MailMessage, all: boolean): void;
  forward(message: MailMessage): void;
  phishing(message: MailMessage): void;
  startSearch(query: string, live: boolean): void;
  searchInput: RefObject<HTMLInputElement | null>;
  undo(): boolean;
  isOnline: boolean;
  runSync(): Promise<void>;
  cycleSection(step: 1 | -1): boolean;
  /** The palette's dialogs, each where the screen offers it. */
  dialogs?: Pick<PaletteHost, 'createRule' | 'manageRules' | 'sweep' | 'sectionFrom' | 'manageSections' | 'snippets' | 'templates' | 'remindersWindow' | 'senders' | 'meetNow' | 'newEvent' | 'replyWithMeeting'>;
}

export function useMainScreenKeys(input: MainScreenKeysInput) {
  const { view, folder, folders, mainAccountId, selectedMessage, actions, engine, notify, setView } = input;
  const paletteMessage = selectedMessage ?? input.readerMessage;
  const goTo = (target: 'inbox' | 'sent' | 'drafts' | 'today' | 'calendar' | 'contacts') => {
    if (target === 'today' || target === 'calendar' || target === 'contacts') return setView({ kind: target });
    const base = folder?.accountId ?? mainAccountId;
    const hit = folders.find((f) => f.accountId === base && f.role === target) ?? folders.find((f) => f.accountId === mainAccountId && f.role === target);
    if (hit) setView({ kind: 'folder', folderId: hit.id });
  };
  const setReadOf = (targets: readonly MailMessage[], read: boolean) => {
    if (input.checked.size > 0) void actions.bulk(read ? 'read' : 'unread');
    else for (const m of targets) if (m.isRead !== read) void engine.setRead(m, read).catch(() => undefined);
  };
  const junkToggle = (message: MailMessage) => {
    if (input.isOwn(message)) return;
    const role = folders.find((f) => f.id === message.folderId)?.role;
    void actions.single(role === 'junk' ? 'notJunk' : 'junk', message);
  };
  const focusSearch = () => input.searchInput.current?.focus();
  const menuAnchor = () => ({ x: window.innerWidth / 2, y: window.innerHeight / 3 });
  const keyboard = useMainKeyboard({
    paused: input.paused,
    mailView: isMailView(view),
    rows: () =>
      input.conversations
        ? input.conversations.map((c) => ({ id: c.latest.id, members: c.messages }))
        : (input.shownMessages ?? []).map((m) => ({ id: m.id, members: [m] })),
    selected: isMailView(view) ? selectedMessage : undefined,
    checked: input.checkedList,
    select: input.select,
    setChecked: (ids) => input.setChecked(new Set(ids)),
    compose: input.compose,
    reply: (message, all) => input.reply(message, all),
    forward: input.forward,
    archive: (targets, bulk) => void (bulk ? actions.bulk('archive') : actions.quickAction(targets[0]!, 'archive')),
    remove: (targets, bulk) => void (bulk ? actions.bulk('delete') : actions.quickAction(targets[0]!, 'delete')),
    removeForever: (targets) => void actions.deleteForever(targets),
    setRead: setReadOf,
    flag: (message) => actions.quickAction(message, 'flag'),
    pin: (message) => actions.quickAction(message, 'pin'),
    mute: input.mute,
    spam: junkToggle,
    snooze: (message) => actions.openSnoozePicker(message),
    category: (message) => actions.openRowMenu(message, menuAnchor()),
    move: (message) => actions.openMovePicker(message),
    undo: input.undo,
    sync: () => void input.runSync(),
    openSettings: (section) => openSettings(section),
    focusSearch,
    go: goTo,
    cycleSection: input.cycleSection,
    paletteHost: (): PaletteHost => ({
      message: isMailView(view) ? paletteMessage : undefined,
      mine: paletteMessage ? input.isOwn(paletteMessage) : false,
      folders,
      mainAccountId,
      searchView: view?.kind === 'search',
      compose: input.compose,
      reply: (message, all) => input.reply(message, all),
      forward: input.forward,
      archive: (message) => actions.quickAction(message, 'archive'),
      remove: (message) => actions.quickAction(message, 'delete'),
      flag: (message) => actions.quickAction(message, 'flag'),
      pin: (message) => actions.quickAction(message, 'pin'),
      setRead: (message, read) => void engine.setRead(message, read).catch(() => undefined),
      mute: input.mute,
      muted: input.isMuted,
      snoozeMenu: (message) => actions.openSnoozePicker(message),
      snooze: (message, at) => void engine.snooze(message, at.toISOString()).then((h) => notify(t('Zurückgestellt'), () => void h.undo())),
      remindIfNoReply: (message, at) => void engine.setReplyReminder(message, at ? at.toISOString() : null),
      categoryMenu: (message) => actions.openRowMenu(message, menuAnchor()),
      moveMenu: (message) => actions.openMovePicker(message),
      moveTo: (message, target) => void engine.move(message, target).then((h) => notify(t('Verschoben'), () => void h.undo())),
      junk: (message, junk) => void actions.single(junk ? 'junk' : 'notJunk', message),
      phishing: input.phishing,
      openFolder: (target) => setView({ kind: 'folder', folderId: target.id }),
      view: (kind) => setView({ kind }),
      search: (query) => input.startSearch(query, false),
      focusSearch,
      sync: () => void input.runSync(),
      openSettings: () => openSettings(),
      shortcuts: () => keyboard.showHelp(),
      saveView: () => view?.kind === 'search' && void saveSearchAsView(view.query, (text) => notify(text)),
      ...input.dialogs,
      nextSection: () => void input.cycleSection(1),
      ...(platform() === 'web' ? { download: () => openGuide({ kind: 'install' }) } : {}),
    }),
  });
  return keyboard;
}
