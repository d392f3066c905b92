/**
 * The page's one context menu, opened by right click, the context-menu key
 * (or Shift+F10) and a long press: a floating panel at the pointer or the
 * focused element, or a bottom sheet on touch and narrow screens. This file
 * holds the open menu's state, its drawing and its triggers; the entries and
 * their cleaning (menuEntries.ts), placement and type-ahead
 * (menuPlacement.ts), the narrow-screen hooks (narrowScreen.ts) and the
 * app-level actions (appActions.ts) live below it and are re-exported here,
 * so callers keep importing from this module.
 */
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type TouchEvent as ReactTouchEvent,
} from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { t } from '../core/i18n.ts';
import { recordUsage } from '../core/usage.ts';
import './contextMenu.css';
import {
  type Clean,
  cleanEntries,
  type CleanEntry,
  type ContextMenuOptions,
  isEntry,
  type MenuItem,
} from './menuEntries.ts';
import { menuTypeahead, placeMenu, placeSubmenu } from './menuPlacement.ts';
import { isNarrowScreen } from './narrowScreen.ts';
import { resetAppActionsForTests } from '../core/appActions.ts';
export { MENU_SEPARATOR, type ContextMenuOptions, type MenuItem } from './menuEntries.ts';
export { isNarrowScreen, useBackButtonClose, useNarrowScreen } from './narrowScreen.ts';
export { appActions, copyText } from '../core/appActions.ts';

interface OpenMenu {
  entries: Clean[];
  x: number;
  y: number;
  sheet: boolean;
  title?: string;
  label: string;
  returnFocus: HTMLElement | null;
  keyboard: boolean;
  serial: number;
}

const TOUCH_SHEET_MS = 1200;
const LONG_PRESS_MS = 500;
const LONG_PRESS_QUIET_MS = 900;
const MENU_KEY_MS = 600;
const MOVE_TOLERANCE = 8;
const HOVER_OPEN_MS = 140;
const TYPEAHEAD_MS = 700;

const now = () => Date.now();
let lastTouchStart = -Infinity;
let lastLongPress = -Infinity;
let lastMenuKey = -Infinity;

function isMenuKey(e: { key: string; shiftKey: boolean }): boolean {
  return e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10');
}

if (typeof window !== 'undefined') {
  window.addEventListener(
    'keydown',
    (e) => {
      if (isMenuKey(e)) lastMenuKey = now();
    },
    true,
  );
}

// ---------------------------------------------------------------------------
// The open menu

let current: OpenMenu | null = null;
let serial = 0;
const subscribers = new Set<() => void>();
let host: HTMLElement | null = null;
let root: Root | null = null;
let removeOutside: (() => void) | null = null;

function subscribe(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

function publish(menu: OpenMenu | null): void {
  current = menu;
  for (const s of [...subscribers]) s();
}

function ensureHost(): void {
  if (host && host.isConnected) return;
  host = document.getElementById('context-menu-host') ?? document.createElement('div');
  host.id = 'context-menu-host';
  document.body.appendChild(host);
  root = createRoot(host);
  root.render(<ContextMenuLayer />);
}

function insideHost(node: unknown): boolean {
  return !!host && node instanceof Node && host.contains(node);
}

function installOutsideListeners(forSerial: number): void {
  removeOutside?.();
  const timer = setTimeout(() => {
    if (!current || current.serial !== forSerial) return;
    const onPress = (e: MouseEvent) => {
      if (!insideHost(e.target)) closeContextMenu();
    };
    const onBlur = () => closeContextMenu();
    const onResize = () => {
      if (current && !current.sheet) closeContextMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !insideHost(document.activeElement)) closeContextMenu();
    };
    window.addEventListener('mousedown', onPress, true);
    window.addEventListener('blur', onBlur);
    window.addEventListener('resize', onResize);
    window.addEventListener('keydown', onKey, true);
    removeOutside = () => {
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('resize', onResize);
      window.removeEventListener('keydown', onKey, true);
    };
  }, 0);
  removeOutside = () => clearTimeout(timer);
}

export type MenuAnchor = Element | { x: number; y: number };

/** Opens the menu; false (nothing opens) when the entries clean down to nothing. */
export function openContextMenu(
  entries: readonly MenuItem[],
  anchor: MenuAnchor,
  options: ContextMenuOptions = {},
): boolean {
  const clean = cleanEntries(entries);
  if (!clean.some(isEntry)) return false;
  ensureHost();
  let x: number;
  let y: number;
  let anchorElement: HTMLElement | null = null;
  if (anchor instanceof Element) {
    const r = anchor.getBoundingClientRect();
    x = r.left + Math.min(r.width / 2, 40);
    y = r.top + Math.min(r.height, 28);
    anchorElement = anchor as HTMLElement;
  } else {
    ({ x, y } = anchor);
  }
  const sheet = options.sheet ?? (now() - lastTouchStart < TOUCH_SHEET_MS || isNarrowScreen());
  const keyboard = anchorElement !== null || now() - lastMenuKey < MENU_KEY_MS;
  const active = document.activeElement;
  const menu: OpenMenu = {
    entries: clean,
    x,
    y,
    sheet,
    label: options.label ?? options.title ?? t('Kontextmenü'),
    returnFocus: anchorElement ?? (active instanceof HTMLElement && !insideHost(active) ? active : null),
    keyboard,
    serial: ++serial,
  };
  if (options.title !== undefined) menu.title = options.title;
  publish(menu);
  installOutsideListeners(menu.serial);
  recordUsage('KONTEXT-001');
  return true;
}

/** Closes the open menu, if any, and gives the focus back. */
export function closeContextMenu(): void {
  if (!current) return;
  const back = current.returnFocus;
  removeOutside?.();
  removeOutside = null;
  publish(null);
  if (back && back.isConnected) back.focus({ preventScroll: true });
}

function choose(entry: CleanEntry): void {
  if (entry.disabled) return;
  closeContextMenu();
  if (entry.run) setTimeout(entry.run, 0);
}

// ---------------------------------------------------------------------------
// Drawing

function ContextMenuLayer() {
  const menu = useSyncExternalStore(subscribe, () => current, () => null);
  if (!menu) return null;
  if (menu.sheet) return <ContextMenuSheet key={menu.serial} menu={menu} />;
  return (
    <ContextMenuPanel
      key={menu.serial}
      entries={menu.entries}
      label={menu.label}
      title={menu.title}
      at={{ x: menu.x, y: menu.y }}
      firstActive
      keyboard={menu.keyboard}
    />
  );
}

function EntryParts({ entry, sheet }: { entry: CleanEntry; sheet: boolean }) {
  const reason = typeof entry.disabled === 'string' ? entry.disabled : undefined;
  let icon = null;
  if (entry.checked !== undefined)
    icon = <span className="cm-icon">{entry.checked === true ? '✓' : entry.checked === 'mixed' ? '–' : ''}</span>;
  else if (entry.color) icon = <span className="cm-icon cm-swatch" style={{ background: entry.color }} />;
  else icon = <span className="cm-icon" data-icon={entry.icon} data-size={sheet ? 20 : 16} aria-hidden="true" />;
  return (
    <>
      {icon}
      <span className="cm-text">
        <span className="cm-label">{entry.label}</span>
        {reason && <span className="cm-reason">{reason}</span>}
      </span>
      {entry.detail && <span className="cm-detail">{entry.detail}</span>}
      {!sheet && entry.shortcut && <span className="cm-key">{entry.shortcut}</span>}
      {entry.submenu && (
        <span className="cm-arrow" aria-hidden="true">
          ›
        </span>
      )}
    </>
  );
}

function entryAria(entry: CleanEntry) {
  return {
    role: entry.checked !== undefined ? 'menuitemcheckbox' : 'menuitem',
    'aria-disabled': entry.disabled ? true : undefined,
    'aria-checked': entry.checked === undefined ? undefined : entry.checked === 'mixed' ? ('mixed' as const) : entry.checked,
    'aria-haspopup': entry.submenu ? ('menu' as const) : undefined,
    'aria-keyshortcuts': entry.shortcut,
    title: typeof entry.disabled === 'string' ? entry.disabled : undefined,
  };
}

interface PanelProps {
  entries: Clean[];
  label: string;
  title?: string | undefined;
  /** A point for the top level, the entry's rectangle for a submenu. */
  at: { x: number; y: number } | DOMRect;
  /** Whether the first entry starts active (and takes the focus). */
  firstActive: boolean;
  /** The whole menu was opened from the keyboard. */
  keyboard: boolean;
  /** Closes this submenu (not set at the top level). */
  onClose?: () => void;
}

function ContextMenuPanel({ entries, label, title, at, firstActive, keyboard, onClose }: PanelProps) {
  const isSub = onClose !== undefined;
  const indices = entries.flatMap((e, i) => (isEntry(e) ? [i] : []));
  const [active, setActive] = useState(firstActive ? indices[0]! : -1);
  const [sub, setSub] = useState<{ index: number; focusFirst: boolean; rect: DOMRect } | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const buttons = useRef(new Map<number, HTMLButtonElement>());
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const typed = useRef({ text: '', at: -Infinity });

  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    setPos('width' in at ? placeSubmenu(at, width, height, vw, vh) : placeMenu(at.x, at.y, width, height, vw, vh));
  }, [at]);

  const focusEntry = (index: number) => {
    const button = buttons.current.get(index);
    if (!button) return;
    button.focus({ preventScroll: true });
    button.scrollIntoView?.({ block: 'nearest' });
  };

  useEffect(() => {
    if (active >= 0 && pos) focusEntry(active);
  }, [active, pos]);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (active >= 0 && panel.current && !panel.current.contains(document.activeElement)) focusEntry(active);
    }, 80);
    return () => clearTimeout(timer);
  }, [pos !== null]); // once, when the panel is shown

  useEffect(() => () => clearTimeout(hoverTimer.current), []);

  const openSub = (index: number, focusFirst: boolean) => {
    const button = buttons.current.get(index);
    const entry = entries[index];
    if (!button || !entry || !isEntry(entry) || !entry.submenu || entry.disabled) return;
    setSub({ index, focusFirst, rect: button.getBoundingClientRect() });
  };

  const closeSub = () => {
    if (!sub) return;
    const index = sub.index;
    setSub(null);
    setActive(index);
    focusEntry(index);
  };

  const move = (to: number) => {
    clearTimeout(hoverTimer.current);
    setSub(null);
    setActive(to);
    focusEntry(to);
  };

  const activate = (index: number) => {
    const entry = entries[index];
    if (!entry || !isEntry(entry) || entry.disabled) return;
    if (entry.submenu) openSub(index, true);
    else choose(entry);
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    // A submenu handles its own keys; its parent never sees them.
    e.stopPropagation();
    const at = indices.indexOf(active);
    const last = indices.length - 1;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        return move(indices[at < 0 || at === last ? 0 : at + 1]!);
      case 'ArrowUp':
        e.preventDefault();
        return move(indices[at <= 0 ? last : at - 1]!);
      case 'Home':
      case 'PageUp':
        e.preventDefault();
        return move(indices[0]!);
      case 'End':
      case 'PageDown':
        e.preventDefault();
        return move(indices[last]!);
      case 'ArrowRight':
        e.preventDefault();
        if (active >= 0) openSub(active, true);
        return;
      case 'ArrowLeft':
        e.preventDefault();
        onClose?.();
        return;
      case 'Escape':
        e.preventDefault();
        if (onClose) onClose();
        else closeContextMenu();
        return;
      case 'Tab':
        e.preventDefault();
        closeContextMenu();
        return;
      case 'Enter':
      case ' ':
        e.preventDefault();
        if (active >= 0) activate(active);
        return;
    }
    if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const time = now();
      const text = time - typed.current.at <= TYPEAHEAD_MS ? typed.current.text + e.key : e.key;
      typed.current = { text, at: time };
      const labels = indices.map((i) => entries[i] as CleanEntry);
      const found = menuTypeahead(labels, at, text, e.key);
      if (found >= 0) move(indices[found]!);
    }
  };

  const style = pos
    ? { position: 'fixed' as const, left: pos.left, top: pos.top }
    : { position: 'fixed' as const, left: -10000, top: -10000, visibility: 'hidden' as const };

  return (
    <div
      ref={panel}
      className={isSub ? 'cm-panel cm-sub' : 'cm-panel'}
      role="menu"
      aria-label={label}
      tabIndex={-1}
      style={style}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {!isSub && title && <div className="cm-title">{title}</div>}
      <div className="cm-list">
        {entries.map((entry, i) =>
          isEntry(entry) ? (
            <button
              key={entry.id}
              ref={(el) => {
                if (el) buttons.current.set(i, el);
                else buttons.current.delete(i);
              }}
              type="button"
              data-cm-item=""
              className={
                'cm-item' +
                (entry.danger ? ' danger' : '') +
                (i === active ? ' active' : '') +
                (sub?.index === i ? ' open' : '')
              }
              {...entryAria(entry)}
              aria-expanded={entry.submenu ? sub?.index === i : undefined}
              tabIndex={i === active ? 0 : -1}
              onMouseEnter={() => {
                clearTimeout(hoverTimer.current);
                if (sub && sub.index !== i) setSub(null);
                setActive(i);
                if (entry.submenu && !entry.disabled && sub?.index !== i)
                  hoverTimer.current = setTimeout(() => openSub(i, keyboard), HOVER_OPEN_MS);
              }}
              onMouseLeave={() => clearTimeout(hoverTimer.current)}
              onClick={() => {
                clearTimeout(hoverTimer.current);
                activate(i);
              }}
            >
              <EntryParts entry={entry} sheet={false} />
            </button>
          ) : (
            <div key={'sep-' + i} className="cm-sep" role="separator" />
          ),
        )}
      </div>
      {sub && (
        <ContextMenuPanel
          key={sub.index}
          entries={(entries[sub.index] as CleanEntry).submenu!}
          label={(entries[sub.index] as CleanEntry).label}
          at={sub.rect}
          firstActive={sub.focusFirst}
          keyboard={keyboard}
          onClose={closeSub}
        />
      )}
    </div>
  );
}

interface SheetLevel {
  title?: string | undefined;
  entries: Clean[];
}

function ContextMenuSheet({ menu }: { menu: OpenMenu }) {
  const [levels, setLevels] = useState<SheetLevel[]>([{ title: menu.title, entries: menu.entries }]);
  const sheet = useRef<HTMLDivElement>(null);
  const level = levels[levels.length - 1]!;
  const deeper = levels.length > 1;

  const focusables = () => [...(sheet.current?.querySelectorAll<HTMLElement>('.cm-back, .cm-sheet-list .cm-item') ?? [])];

  useEffect(() => {
    focusables()[0]?.focus({ preventScroll: true });
  }, [levels.length]);

  const pop = () => setLevels((ls) => ls.slice(0, -1));

  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      if (deeper) pop();
      else closeContextMenu();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const list = focusables();
      if (list.length === 0) return;
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.key === 'ArrowDown' ? (at + 1) % list.length : at <= 0 ? list.length - 1 : at - 1;
      list[next]!.focus({ preventScroll: true });
    }
  };

  return (
    <div
      className="cm-backdrop"
      onClick={(e: ReactMouseEvent) => {
        if (e.target === e.currentTarget) closeContextMenu();
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div ref={sheet} className="cm-sheet" role="menu" aria-label={menu.label} onKeyDown={onKeyDown}>
        <div className="cm-grip" aria-hidden="true" />
        {deeper ? (
          <button type="button" className="cm-back" onClick={pop}>
            {'‹ ' + (level.title ?? t('Zurück'))}
          </button>
        ) : (
          level.title && <div className="cm-sheet-title">{level.title}</div>
        )}
        <div className="cm-sheet-list">
          {level.entries.map((entry, i) =>
            isEntry(entry) ? (
              <button
                key={entry.id}
                type="button"
                data-cm-item=""
                className={'cm-item' + (entry.danger ? ' danger' : '')}
                {...entryAria(entry)}
                onClick={() => {
                  if (entry.disabled) return;
                  if (entry.submenu) setLevels((ls) => [...ls, { title: entry.label, entries: entry.submenu! }]);
                  else choose(entry);
                }}
              >
                <EntryParts entry={entry} sheet />
              </button>
            ) : (
              <div key={'sep-' + i} className="cm-sep" role="separator" />
            ),
          )}
        </div>
        <button type="button" className="cm-cancel" onClick={closeContextMenu}>
          {t('Abbrechen')}
        </button>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------
// Triggers

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select')) return true;
  for (let el: Element | null = target; el; el = el.parentElement) {
    const value = el.getAttribute('contenteditable');
    if (value !== null) return value !== 'false';
  }
  return false;
}

const press: {
  timer: ReturnType<typeof setTimeout> | undefined;
  x: number;
  y: number;
  fired: boolean;
} = { timer: undefined, x: 0, y: 0, fired: false };

function stopPress(): void {
  clearTimeout(press.timer);
  press.timer = undefined;
}

type Source<T> = T | (() => T);

export interface ContextMenuHandlers {
  onContextMenu(e: ReactMouseEvent): void;
  onKeyDown(e: ReactKeyboardEvent): void;
  onTouchStart(e: ReactTouchEvent): void;
  onTouchMove(e: ReactTouchEvent): void;
  onTouchEnd(e: ReactTouchEvent): void;
  onTouchCancel(e: ReactTouchEvent): void;
}

/** The handlers to spread on an element that offers a context menu. */
export function contextMenuProps(
  entries: Source<readonly MenuItem[] | null | undefined>,
  options?: Source<ContextMenuOptions | undefined>,
): ContextMenuHandlers {
  const getEntries = () => (typeof entries === 'function' ? entries() : entries) ?? [];
  const getOptions = () => (typeof options === 'function' ? options() : options) ?? {};
  return {
    onContextMenu(e) {
      if (e.shiftKey || isEditable(e.target)) return;
      if (wasOpenedByLongPress()) {
        e.preventDefault();
        return;
      }
      if (openContextMenu(getEntries(), { x: e.clientX, y: e.clientY }, getOptions())) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    onKeyDown(e) {
      if (!isMenuKey(e) || isEditable(e.target)) return;
      if (openContextMenu(getEntries(), e.currentTarget, getOptions())) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    onTouchStart(e) {
      stopPress();
      press.fired = false;
      if (e.touches.length !== 1 || isEditable(e.target)) return;
      const touch = e.touches[0]!;
      lastTouchStart = now();
      press.x = touch.clientX;
      press.y = touch.clientY;
      press.timer = setTimeout(() => {
        press.timer = undefined;
        const opts = getOptions();
        if (openContextMenu(getEntries(), { x: press.x, y: press.y }, { ...opts, sheet: opts.sheet ?? true })) {
          lastLongPress = now();
          press.fired = true;
          try {
            navigator.vibrate?.(12);
          } catch {
            // no vibration here
          }
        }
      }, LONG_PRESS_MS);
    },
    onTouchMove(e) {
      const touch = e.touches[0];
      if (!touch || !press.timer) return;
      if (Math.abs(touch.clientX - press.x) > MOVE_TOLERANCE || Math.abs(touch.clientY - press.y) > MOVE_TOLERANCE)
        stopPress();
    },
    onTouchEnd(e) {
      stopPress();
      if (press.fired) {
        // No click after a long press opened the menu.
        e.preventDefault();
        press.fired = false;
      }
    },
    onTouchCancel() {
      stopPress();
    },
  };
}

/** True within 900 ms after a long press opened a menu. */
export function wasOpenedByLongPress(): boolean {
  return now() - lastLongPress < LONG_PRESS_QUIET_MS;
}

/** For views with their own long press: the menu they open next takes the sheet form. */
export function noteTouchMenu(): void {
  lastTouchStart = lastLongPress = now();
}

/**
 * Closes the menu and forgets the input times (tests).
 * @internal test seam
 */
export function resetContextMenuForTests(): void {
  closeContextMenu();
  lastTouchStart = lastLongPress = lastMenuKey = -Infinity;
  stopPress();
  press.fired = false;
  resetAppActionsForTests();
}
