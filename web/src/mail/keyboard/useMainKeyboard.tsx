/**
 * The main screen's keyboard: the window key handler over the shortcut
 * schemes, the effect of each action on the shown rows, the command
 * palette (Ctrl+K) and the shortcut overview ("?").
 *
 * It only decides and dispatches: every effect is one of the screen's own
 * handlers (the message actions, the composer start, the view switch), so a
 * key does exactly what the button of the same name does.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isMac } from '../../core/accounts.ts';
import { getPref } from '../../core/prefs.ts';
import { recordUsage } from '../../core/usage.ts';
import { lazyView } from '../../ui/lazyView.tsx';
import type { ShortcutHelpProps } from '../../keyboard/ShortcutHelp.tsx';
import { matchShortcut, normalizeScheme, type PendingPrefix, type ShortcutAction } from '../../keyboard/shortcuts.ts';
import { isEditableTarget } from '../mainKeys.ts';
import { openHelp } from '../../guide/guideEvent.ts';
import type { MailMessage } from '../../store/types.ts';
import type { MainPaletteProps } from './MainPalette.tsx';
import type { PaletteHost } from './paletteCommands.ts';

// The palette and the shortcut overview load when first opened; while a
// chunk loads its overlay already counts as open, so no key reaches a list
// action meanwhile.
const MainPalette = lazyView<MainPaletteProps>(() => import('./MainPalette.tsx'), 'MainPalette');
const ShortcutHelp = lazyView<ShortcutHelpProps>(() => import('../../keyboard/ShortcutHelp.tsx'), 'ShortcutHelp');

export interface KeyboardRow {
  /** The row's message (a conversation's latest). */
  id: string;
  /** Every message of the row. */
  members: readonly MailMessage[];
}

export interface MainKeyboardInput {
  /** The composer or another owner of the keyboard is open. */
  paused: boolean;
  mailView: boolean;
  rows(): readonly KeyboardRow[];
  selected: MailMessage | undefined;
  checked: readonly MailMessage[];
  select(id: string | undefined): void;
  setChecked(ids: readonly string[]): void;
  compose(): void;
  reply(message: MailMessage, all: boolean): void;
  forward(message: MailMessage): void;
  archive(targets: readonly MailMessage[], bulk: boolean): void;
  remove(targets: readonly MailMessage[], bulk: boolean): void;
  removeForever(targets: readonly MailMessage[]): void;
  setRead(targets: readonly MailMessage[], read: boolean): void;
  flag(message: MailMessage): void;
  pin(message: MailMessage): void;
  mute(message: MailMessage): void;
  spam(message: MailMessage): void;
  snooze(message: MailMessage): void;
  category(message: MailMessage): void;
  move(message: MailMessage | undefined): void;
  undo(): boolean;
  sync(): void;
  openSettings(section?: string): void;
  focusSearch(): void;
  go(target: 'inbox' | 'sent' | 'drafts' | 'today' | 'calendar' | 'contacts'): void;
  cycleSection(step: 1 | -1): boolean;
  /** What the palette's entries act on, asked when it opens. */
  paletteHost(): PaletteHost;
}

const MESSAGE_ACTIONS = new Set<ShortcutAction>([
  'next', 'prev', 'back', 'reply', 'replyAll', 'forward', 'archive', 'delete', 'deleteForever', 'toggleRead', 'markRead',
  'markUnread', 'select', 'selectAll', 'snooze', 'flag', 'pin', 'mute', 'spam', 'category', 'move',
]);

/** The row index of the selected message, or -1. */
function selectedIndex(rows: readonly KeyboardRow[], id: string | undefined): number {
  if (id === undefined) return -1;
  return rows.findIndex((row) => row.id === id || row.members.some((m) => m.id === id));
}

/** Runs one action; true when the screen handled it (the key's default is then cancelled). */
export function runShortcut(action: ShortcutAction, input: MainKeyboardInput, ui: { togglePalette(): void; showHelp(): void }): boolean {
  if (!input.mailView && MESSAGE_ACTIONS.has(action)) return false;
  const rows = input.rows();
  const index = selectedIndex(rows, input.selected?.id);
  const row = index >= 0 ? rows[index] : undefined;
  const message = input.selected;
  const targets = input.checked.length > 0 ? input.checked : message ? [message] : [];
  const bulk = input.checked.length > 0;
  switch (action) {
    case 'palette':
      ui.togglePalette();
      return true;
    case 'help':
      ui.showHelp();
      return true;
    case 'settings':
      input.openSettings();
      return true;
    case 'next':
    case 'prev': {
      if (rows.length === 0) return false;
      const step = action === 'next' ? 1 : -1;
      const next = index < 0 ? (step > 0 ? 0 : rows.length - 1) : Math.max(0, Math.min(rows.length - 1, index + step));
      input.select(rows[next]!.id);
      return true;
    }
    case 'back':
      if (!message) return false;
      input.select(undefined);
      return true;
    case 'compose':
      input.compose();
      return true;
    case 'reply':
    case 'replyAll':
      if (!message) return false;
      input.reply(message, action === 'replyAll');
      return true;
    case 'forward':
      if (!message) return false;
      input.forward(message);
      return true;
    case 'archive':
      if (targets.length === 0) return false;
      input.archive(targets, bulk);
      return true;
    case 'delete':
      if (targets.length === 0) return false;
      input.remove(targets, bulk);
      return true;
    case 'deleteForever':
      if (targets.length === 0) return false;
      input.removeForever(targets);
      return true;
    case 'toggleRead':
      if (bulk) input.setRead(input.checked, input.checked.some((m) => !m.isRead));
      else if (row) input.setRead(row.members, row.members.some((m) => !m.isRead));
      else return false;
      return true;
    case 'markRead':
    case 'markUnread': {
      const list = bulk ? input.checked : row?.members ?? [];
      if (list.length === 0) return false;
      input.setRead(list, action === 'markRead');
      return true;
    }
    case 'select': {
      if (!row) return false;
      const ids = new Set(input.checked.map((m) => m.id));
      const all = row.members.every((m) => ids.has(m.id));
      for (const m of row.members) {
        if (all) ids.delete(m.id);
        else ids.add(m.id);
      }
      input.setChecked([...ids]);
      return true;
    }
    case 'selectAll':
      input.setChecked(rows.flatMap((r) => r.members.map((m) => m.id)));
      return true;
    case 'escape':
      if (input.checked.length === 0) return false;
      input.setChecked([]);
      return true;
    case 'undo':
      return input.undo();
    case 'snooze':
      if (!message) return false;
      input.snooze(message);
      return true;
    case 'category':
      if (!message && !bulk) return false;
      input.category(message ?? input.checked[0]!);
      return true;
    case 'flag':
    case 'pin':
    case 'mute':
    case 'spam':
      if (!message) return false;
      input[action](message);
      return true;
    case 'move':
      input.move(message);
      return true;
    case 'search':
      input.focusSearch();
      return true;
    case 'sync':
      input.sync();
      return true;
    case 'goInbox':
      input.go('inbox');
      return true;
    case 'goSent':
      input.go('sent');
      return true;
    case 'goDrafts':
      input.go('drafts');
      return true;
    case 'goToday':
      input.go('today');
      return true;
    case 'goCalendar':
      input.go('calendar');
      return true;
    case 'goContacts':
      input.go('contacts');
      return true;
    case 'nextSection':
    case 'prevSection':
      return input.cycleSection(action === 'nextSection' ? 1 : -1);
    default:
      return false;
  }
}

const OVERLAYS = '[role="dialog"], [role="alertdialog"], .cm-panel, .cm-sheet, .overlay, .pick-menu';

export function useMainKeyboard(input: MainKeyboardInput): { ui: ReactNode; showHelp(): void; showPalette(): void } {
  const [palette, setPalette] = useState(false);
  const [help, setHelp] = useState(false);
  const latest = useRef(input);
  latest.current = input;
  const pending = useRef<PendingPrefix | undefined>(undefined);
  const open = useRef({ palette, help });
  open.current = { palette, help };
  useEffect(() => {
    if (palette) recordUsage('TASTE-001');
  }, [palette]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const current = latest.current;
      if (current.paused || event.defaultPrevented) return;
      const editable = isEditableTarget(event.target);
      const result = matchShortcut(event, normalizeScheme(getPref('shortcutScheme')), pending.current, {
        editable,
        singleKeys: getPref('singleKeyShortcuts') !== 'off',
        apple: isMac(),
        now: Date.now(),
      });
      pending.current = result.seq;
      if (!result.action) {
        if (result.consumed && result.seq) event.preventDefault();
        return;
      }
      const overlay = open.current.palette || open.current.help || document.querySelector(OVERLAYS) !== null;
      if (overlay && result.action !== 'palette') return;
      if (overlay && document.querySelector('.pick-menu')) return;
      if (event.key === 'Tab' && ((document.activeElement !== null && document.activeElement !== document.body) || !current.selected)) return;
      const handled = runShortcut(result.action, current, {
        togglePalette: () => setPalette((v) => !v),
        showHelp: () => setHelp(true),
      });
      if (handled) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const ui = (
    <>
      {palette && <MainPalette host={latest.current.paletteHost()} onClose={() => setPalette(false)} />}
      {help && (
        <ShortcutHelp
          onClose={() => setHelp(false)}
          onOpenSettings={() => {
            setHelp(false);
            latest.current.openSettings('tastaturkuerzel');
          }}
          onOpenHelp={() => {
            setHelp(false);
            openHelp();
          }}
        />
      )}
    </>
  );
  return { ui, showHelp: () => setHelp(true), showPalette: () => setPalette(true) };
}
