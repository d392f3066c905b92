/**
 * The main screen's commands for the palette: message commands on the
 * selection (disabled without one), the snooze and reply-reminder times,
 * moving to and going to every folder, the other views, and the screen's
 * own commands. Each entry carries the current scheme's shortcut, so the
 * palette teaches the keys.
 */
import { t } from '../../core/i18n.ts';
import type { PaletteCommand } from '../../keyboard/palette.ts';
import { shortcutFor, type ShortcutAction } from '../../keyboard/shortcuts.ts';
import { settingsCommands } from '../../core/settingsIndex.ts';
import { guideCommands } from '../../guide/guide.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { laterPresets, replyReminderPresets, type DatePreset } from '../actions/presets.ts';
import { folderPathLabel } from '../../store/folderTree.ts';

export interface PaletteHost {
  message: MailMessage | undefined;
  mine: boolean;
  folders: readonly MailFolder[];
  mainAccountId: string;
  searchView: boolean;
  compose(): void;
  reply(message: MailMessage, all: boolean): void;
  forward(message: MailMessage): void;
  archive(message: MailMessage): void;
  remove(message: MailMessage): void;
  flag(message: MailMessage): void;
  pin(message: MailMessage): void;
  setRead(message: MailMessage, read: boolean): void;
  mute(message: MailMessage): void;
  muted(message: MailMessage): boolean;
  snoozeMenu(message: MailMessage): void;
  snooze(message: MailMessage, at: Date): void;
  remindIfNoReply(message: MailMessage, at: Date | null): void;
  categoryMenu(message: MailMessage): void;
  moveMenu(message: MailMessage | undefined): void;
  moveTo(message: MailMessage, folder: MailFolder): void;
  junk(message: MailMessage, junk: boolean): void;
  phishing?(message: MailMessage): void;
  openFolder(folder: MailFolder): void;
  view(kind: 'calendar' | 'tasks' | 'today' | 'contacts'): void;
  search(query: string): void;
  focusSearch(): void;
  sync(): void;
  openSettings(): void;
  shortcuts(): void;
  saveView?(): void;
  /** The rules, sweep, section and manager dialogs, where the screen has them. */
  createRule?(message: MailMessage): void;
  manageRules?(): void;
  sweep?(message: MailMessage): void;
  sectionFrom?(message: MailMessage, kind: 'sender' | 'domain'): void;
  manageSections?(): void;
  nextSection?(): void;
  snippets?(): void;
  templates?(): void;
  /** The reminder window with the due reminders. */
  remindersWindow?(): void;
  /** Sender decisions; `held` tells a sender whose mails wait among the new senders. */
  senders?: { held(message: MailMessage): boolean; decide(message: MailMessage, status: 'accepted' | 'blocked'): void };
  /** A spontaneous online meeting ("Jetzt besprechen"). */
  meetNow?(): void;
  /** The event editor: a new appointment or meeting, or a meeting in answer to a mail. */
  newEvent?(kind: 'appointment' | 'meeting'): void;
  replyWithMeeting?(message: MailMessage): void;
  /** The web build's offline download. */
  download?(): void;
  now?: Date;
}

function cmd(id: string, label: string, run: () => void, action?: ShortcutAction, disabled?: boolean, keywords?: string): PaletteCommand {
  const shortcut = action ? shortcutFor(action) : '';
  return { id, label, run, ...(shortcut ? { shortcut } : {}), ...(disabled ? { disabled } : {}), ...(keywords ? { keywords } : {}) };
}

export function mainPaletteCommands(host: PaletteHost): PaletteCommand[] {
  const m = host.message;
  const none = m === undefined;
  const on = (run: (message: MailMessage) => void) => () => m && run(m);
  const now = host.now ?? new Date();
  const list: PaletteCommand[] = [
    cmd('new', t('Neue E-Mail'), host.compose, 'compose'),
    ...(host.remindersWindow ? [cmd('reminders-window', t('Erinnerungen (fällige anzeigen)'), host.remindersWindow)] : []),
    cmd('reply', t('Antworten'), on((x) => host.reply(x, false)), 'reply', none),
    cmd('replyAll', t('Allen antworten'), on((x) => host.reply(x, true)), 'replyAll', none),
    cmd('forward', t('Weiterleiten'), on(host.forward), 'forward', none),
    ...(host.replyWithMeeting ? [cmd('replyMeeting', t('Mit Besprechung antworten'), on(host.replyWithMeeting), undefined, none)] : []),
    cmd('archive', t('Archivieren'), on(host.archive), 'archive', none),
    cmd('delete', t('Löschen'), on(host.remove), 'delete', none),
    cmd('flag', t('Kennzeichnen ein/aus'), on(host.flag), 'flag', none),
    cmd('read', t('Als gelesen markieren'), on((x) => host.setRead(x, true)), 'markRead', none),
    cmd('unread-mark', t('Als ungelesen markieren'), on((x) => host.setRead(x, false)), 'markUnread', none),
    cmd('snooze-menu', t('Zurückstellen …'), on(host.snoozeMenu), 'snooze', none),
    cmd('category-menu', t('Kategorisieren …'), on(host.categoryMenu), 'category', none),
    cmd('move-menu', t('Verschieben …'), () => host.moveMenu(m), 'move'),
    cmd('pin', t('Anheften ein/aus'), on(host.pin), 'pin', none),
    cmd('mute', m && host.muted(m) ? t('Stummschaltung aufheben') : t('Unterhaltung stummschalten'), on(host.mute), 'mute', none),
  ];
  if (m) {
    for (const preset of laterPresets(now)) list.push(cmd('snooze-' + preset.id, t('Später erinnern: {option}', { option: t(preset.label) }), () => host.snooze(m, preset.at), undefined, false, preset.detail));
    if (host.mine) {
      for (const preset of replyReminderPresets(now) as DatePreset[]) {
        list.push(cmd('remind-' + preset.id, t('Erinnern, falls keine Antwort: {option}', { option: t(preset.label) }), () => host.remindIfNoReply(m, preset.at), undefined, false, preset.detail));
      }
    }
    if (m.replyReminderAt) list.push(cmd('remind-off', t('Antwort-Erinnerung erledigt/entfernen'), () => host.remindIfNoReply(m, null)));
    const role = host.folders.find((f) => f.id === m.folderId)?.role;
    if (role === 'junk') list.push(cmd('not-junk', t('Kein Spam (zurück in den Posteingang)'), () => host.junk(m, false)));
    else list.push(cmd('junk', t('Als Spam markieren'), () => host.junk(m, true)));
    if (host.phishing) list.push(cmd('phishing', t('Phishing melden'), () => host.phishing!(m)));
    if (host.senders && !host.mine) {
      const senders = host.senders;
      if (senders.held(m)) list.push(cmd('sender-accept', t('Absender annehmen'), () => senders.decide(m, 'accepted')));
      list.push(cmd('sender-block', t('Absender blockieren'), () => senders.decide(m, 'blocked')));
    }
    if (host.createRule) list.push(cmd('rule', t('Regel erstellen'), () => host.createRule!(m)));
    if (host.sweep && !host.mine) list.push(cmd('sweep', t('Aufräumen: Mails dieses Absenders …'), () => host.sweep!(m)));
    if (host.sectionFrom) {
      list.push(
        cmd('section-sender', t('Bereich aus Absender erstellen'), () => host.sectionFrom!(m, 'sender')),
        cmd('section-domain', t('Bereich aus Domain erstellen'), () => host.sectionFrom!(m, 'domain')),
      );
    }
    for (const folder of host.folders) {
      if (folder.accountId !== m.accountId || folder.id === m.folderId || folder.role === 'drafts') continue;
      list.push(cmd('move-' + folder.id, t('Verschieben nach: {folder}', { folder: folderPathLabel(folder, host.folders) }), () => host.moveTo(m, folder)));
    }
  }
  if (host.manageRules) list.push(cmd('rules-manage', t('Regeln verwalten'), host.manageRules));
  if (host.manageSections) list.push(cmd('sections', t('Posteingangsbereiche verwalten'), host.manageSections));
  if (host.nextSection) list.push(cmd('section-next', t('Nächster Posteingangsbereich'), host.nextSection, 'nextSection'));
  if (host.snippets) list.push(cmd('snippets', t('Textbausteine verwalten'), host.snippets));
  if (host.templates) list.push(cmd('templates', t('Vorlagen'), host.templates));
  list.push(cmd('shortcuts', t('Tastaturkürzel'), host.shortcuts, 'help'));
  const goKeys: Partial<Record<string, ShortcutAction>> = { inbox: 'goInbox', sent: 'goSent', drafts: 'goDrafts' };
  for (const folder of host.folders) {
    const action = folder.accountId === host.mainAccountId && folder.role ? goKeys[folder.role] : undefined;
    list.push(cmd('go-' + folder.id, t('Gehe zu: {folder}', { folder: folderPathLabel(folder, host.folders) }), () => host.openFolder(folder), action));
  }
  list.push(
    cmd('calendar', t('Gehe zu: Kalender'), () => host.view('calendar'), 'goCalendar'),
    cmd('tasks', t('Gehe zu: Aufgaben'), () => host.view('tasks')),
    cmd('today', t('Gehe zu: Heute'), () => host.view('today'), 'goToday'),
    cmd('contacts', t('Gehe zu: Kontakte'), () => host.view('contacts'), 'goContacts'),
    ...(host.newEvent
      ? [cmd('event', t('Neuer Termin'), () => host.newEvent!('appointment')), cmd('meeting', t('Neue Besprechung (Webex, Teams, Google Meet …)'), () => host.newEvent!('meeting'))]
      : []),
    ...(host.meetNow ? [cmd('meetnow', t('Jetzt besprechen'), host.meetNow)] : []),
    cmd('search', t('Suchen'), host.focusSearch, 'search'),
    cmd('unread', t('Nur ungelesene anzeigen'), () => host.search('ist:ungelesen')),
    cmd('sync', t('Synchronisieren'), host.sync, 'sync'),
    cmd('settings', t('Einstellungen'), host.openSettings, 'settings'),
  );
  if (host.searchView && host.saveView) list.push(cmd('save-view', t('Als Ansicht speichern'), host.saveView));
  // Then every settings place and the help and guide entries.
  for (const entry of [...settingsCommands(), ...guideCommands()]) list.push({ id: entry.id, label: entry.label, keywords: entry.keywords, run: entry.action });
  if (host.download) list.push(cmd('download', t('Offline-Version herunterladen'), host.download));
  return list;
}
