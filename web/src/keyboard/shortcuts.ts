/**
 * The main screen's keyboard shortcuts: the action table, the three schemes
 * with the bindings every scheme shares, the matcher for one key press and
 * the display texts of a binding.
 *
 * Bindings are plain texts ("Mod+Shift+R", "g i", "MacBackspace") in the
 * order of precedence, so the help overview, the palette's shortcut column
 * and the matcher all read the same table and cannot drift apart. The
 * matcher is pure (the caller passes the pending prefix, the field state,
 * the platform and the clock), which keeps sequences and AltGr layouts
 * testable without a browser.
 */
import { getPref } from '../core/prefs.ts';
import { isMac } from '../core/accounts.ts';

export type ShortcutScheme = 'quorvel' | 'gmail' | 'microsoft';

export type ShortcutGroup = 'navigation' | 'actions' | 'selection' | 'goto' | 'compose';

export type ShortcutAction =
  | 'next' | 'prev' | 'back' | 'search' | 'palette' | 'settings' | 'help' | 'nextSection' | 'prevSection'
  | 'escape' | 'compose' | 'reply' | 'replyAll' | 'forward' | 'archive' | 'delete' | 'deleteForever'
  | 'toggleRead' | 'markRead' | 'markUnread' | 'snooze' | 'flag' | 'pin' | 'mute' | 'spam' | 'category'
  | 'move' | 'undo' | 'sync' | 'print' | 'select' | 'selectAll' | 'goInbox' | 'goSent' | 'goDrafts'
  | 'goToday' | 'goCalendar' | 'goContacts' | 'send' | 'insertLink';

export const SHORTCUT_GROUPS: readonly { id: ShortcutGroup; label: string }[] = [
  { id: 'navigation', label: 'Navigation' },
  { id: 'actions', label: 'Aktionen' },
  { id: 'selection', label: 'Auswahl' },
  { id: 'goto', label: 'Gehe zu' },
  { id: 'compose', label: 'Schreiben' },
];

export const SHORTCUT_ACTIONS: readonly { id: ShortcutAction; label: string; group: ShortcutGroup }[] = [
  { id: 'next', label: 'Nächste Nachricht', group: 'navigation' },
  { id: 'prev', label: 'Vorherige Nachricht', group: 'navigation' },
  { id: 'back', label: 'Zurück zur Liste', group: 'navigation' },
  { id: 'search', label: 'Suchen', group: 'navigation' },
  { id: 'palette', label: 'Befehle', group: 'navigation' },
  { id: 'settings', label: 'Einstellungen', group: 'navigation' },
  { id: 'help', label: 'Tastaturkürzel', group: 'navigation' },
  { id: 'nextSection', label: 'Nächster Posteingangsbereich', group: 'navigation' },
  { id: 'prevSection', label: 'Vorheriger Posteingangsbereich', group: 'navigation' },
  { id: 'escape', label: 'Auswahl aufheben', group: 'selection' },
  { id: 'compose', label: 'Neue E-Mail', group: 'actions' },
  { id: 'reply', label: 'Antworten', group: 'actions' },
  { id: 'replyAll', label: 'Allen antworten', group: 'actions' },
  { id: 'forward', label: 'Weiterleiten', group: 'actions' },
  { id: 'archive', label: 'Archivieren', group: 'actions' },
  { id: 'delete', label: 'Löschen', group: 'actions' },
  { id: 'deleteForever', label: 'Endgültig löschen', group: 'actions' },
  { id: 'toggleRead', label: 'Gelesen/ungelesen umschalten', group: 'actions' },
  { id: 'markRead', label: 'Als gelesen markieren', group: 'actions' },
  { id: 'markUnread', label: 'Als ungelesen markieren', group: 'actions' },
  { id: 'snooze', label: 'Zurückstellen …', group: 'actions' },
  { id: 'flag', label: 'Kennzeichnen', group: 'actions' },
  { id: 'pin', label: 'Anheften', group: 'actions' },
  { id: 'mute', label: 'Unterhaltung stummschalten', group: 'actions' },
  { id: 'spam', label: 'Spam / kein Spam', group: 'actions' },
  { id: 'category', label: 'Kategorisieren …', group: 'actions' },
  { id: 'move', label: 'Verschieben …', group: 'actions' },
  { id: 'undo', label: 'Rückgängig', group: 'actions' },
  { id: 'sync', label: 'Synchronisieren', group: 'actions' },
  { id: 'print', label: 'Drucken', group: 'actions' },
  { id: 'select', label: 'Mail auswählen', group: 'selection' },
  { id: 'selectAll', label: 'Alle auswählen', group: 'selection' },
  { id: 'goInbox', label: 'Posteingang', group: 'goto' },
  { id: 'goSent', label: 'Gesendete Elemente', group: 'goto' },
  { id: 'goDrafts', label: 'Entwürfe', group: 'goto' },
  { id: 'goToday', label: 'Heute', group: 'goto' },
  { id: 'goCalendar', label: 'Kalender', group: 'goto' },
  { id: 'goContacts', label: 'Kontakte', group: 'goto' },
  { id: 'send', label: 'Senden (im Schreibfenster)', group: 'compose' },
  { id: 'insertLink', label: 'Link einfügen oder bearbeiten (Einfügemarke im Mailtext)', group: 'compose' },
];

export const SCHEME_LABELS: Readonly<Record<ShortcutScheme, string>> = {
  quorvel: 'quorvel (Standard)',
  gmail: 'Gmail',
  microsoft: 'Microsoft-Mailprogramm',
};

export interface Binding {
  action: ShortcutAction;
  /** Key text: modifiers "Mod+", "Shift+", "Alt+" then the key; a blank separates the keys of a sequence. */
  keys: string;
}

type Row = [ShortcutAction, ...string[]];

function rows(list: readonly Row[]): Binding[] {
  return list.flatMap(([action, ...keys]) => keys.map((keys) => ({ action, keys })));
}

/** Each scheme's own list, in the order of precedence. */
const OWN: Readonly<Record<ShortcutScheme, readonly Row[]>> = {
  quorvel: [
    ['next', 'j'], ['prev', 'k'], ['compose', 'n', 'c'], ['reply', 'r'], ['replyAll', 'a'], ['forward', 'f'],
    ['archive', 'e', 'y'], ['toggleRead', 'u'], ['markRead', 'Shift+I'], ['markUnread', 'Shift+U'], ['select', 'x'],
    ['undo', 'z'], ['snooze', 'h', 'b'], ['flag', 's'], ['pin', 'p'], ['mute', 'm'], ['spam', '!'], ['category', 'l'],
    ['move', 'v'], ['search', '/'], ['help', '?'],
  ],
  gmail: [
    ['next', 'j'], ['prev', 'k'], ['back', 'u'], ['compose', 'c'], ['reply', 'r'], ['replyAll', 'a'], ['forward', 'f'],
    ['archive', 'e', 'y'], ['markRead', 'Shift+I'], ['markUnread', 'Shift+U'], ['select', 'x'], ['undo', 'z'],
    ['snooze', 'b', 'h'], ['flag', 's'], ['mute', 'm'], ['spam', '!'], ['category', 'l'], ['move', 'v'],
    ['search', '/'], ['help', '?'],
  ],
  microsoft: [
    ['compose', 'Mod+N'], ['reply', 'Mod+R'], ['replyAll', 'Mod+Shift+R'], ['forward', 'Mod+F'],
    ['archive', 'Backspace'], ['markRead', 'Mod+Q'], ['markUnread', 'Mod+U'], ['flag', 'Insert'],
    ['move', 'Mod+Shift+V'], ['search', 'Mod+E', 'F3'], ['sync', 'F9'], ['goInbox', 'Mod+1'],
    ['goCalendar', 'Mod+2'], ['goContacts', 'Mod+3'], ['help', '?'],
  ],
};

const SECTIONS: Readonly<Record<ShortcutScheme, readonly Row[]>> = {
  quorvel: [['nextSection', 'Tab', ']'], ['prevSection', 'Shift+Tab', '[']],
  gmail: [['nextSection', 'Tab', ']'], ['prevSection', 'Shift+Tab', '[']],
  microsoft: [['nextSection', 'Tab'], ['prevSection', 'Shift+Tab']],
};

const GO_TO: readonly Row[] = [
  ['goInbox', 'g i'], ['goSent', 'g s'], ['goDrafts', 'g d'], ['goToday', 'g t'], ['goCalendar', 'g c'], ['goContacts', 'g k'],
];

const COMMON: readonly Row[] = [
  ['next', 'ArrowDown'], ['prev', 'ArrowUp'], ['palette', 'Mod+K'], ['settings', 'Mod+,'], ['undo', 'Mod+Z'],
  ['selectAll', 'Mod+A'], ['delete', 'Delete', 'MacBackspace'], ['deleteForever', 'Shift+Delete', 'Shift+MacBackspace'],
  ['escape', 'Escape'], ['send', 'Mod+Enter'], ['insertLink', 'Mod+K'], ['print', 'Mod+P'],
];

/** Any stored value other than the two alternatives counts as the default scheme. */
export function normalizeScheme(value: unknown): ShortcutScheme {
  return value === 'gmail' || value === 'microsoft' ? value : 'quorvel';
}

/** A scheme's full binding list in the order of precedence. */
export function schemeBindings(scheme: ShortcutScheme): Binding[] {
  return [
    ...rows(OWN[scheme]),
    ...rows(SECTIONS[scheme]),
    ...(scheme === 'microsoft' ? [] : rows(GO_TO)),
    ...rows(COMMON),
    ...(scheme === 'microsoft' ? [] : rows([['delete', '#']])),
  ];
}

interface ParsedKey {
  mod: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

function parseKey(text: string): ParsedKey {
  const parts = text.split('+');
  // "Mod++" would be a plus key; none of the tables uses one, but keep it readable.
  let key = parts.pop() ?? '';
  if (key === '' && parts.length > 0) {
    parts.pop();
    key = '+';
  }
  return { mod: parts.includes('Mod'), shift: parts.includes('Shift'), alt: parts.includes('Alt'), key };
}

function isSequence(keys: string): boolean {
  return keys.includes(' ');
}

/** Without single keys only combinations with Mod or Alt and the named keys stay. */
export function effectiveBindings(scheme: ShortcutScheme, singleKeys: boolean): Binding[] {
  const all = schemeBindings(scheme);
  if (singleKeys) return all;
  return all.filter(({ keys }) => {
    if (isSequence(keys)) return false;
    const parsed = parseKey(keys);
    if (parsed.mod || parsed.alt) return true;
    return !(parsed.key.length === 1 || parsed.key === 'Tab');
  });
}

export interface ShortcutKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

export interface PendingPrefix {
  key: string;
  at: number;
}

export interface MatchOptions {
  editable: boolean;
  singleKeys: boolean;
  apple: boolean;
  now: number;
}

export interface MatchResult {
  action?: ShortcutAction;
  /** The pending prefix after this key (none when the key ended or broke a sequence). */
  seq?: PendingPrefix;
  consumed: boolean;
}

export const SEQUENCE_WINDOW_MS = 1500;

const INERT_KEYS = new Set(['Dead', 'Process', 'Unidentified', 'Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);
const HANDLED_ELSEWHERE = new Set<ShortcutAction>(['send', 'print', 'insertLink']);
const LETTER = /^\p{L}$/u;
const DIGIT = /^\p{Nd}$/u;

function keyMatches(binding: ParsedKey, event: ShortcutKeyEvent, apple: boolean): boolean {
  let wanted = binding.key;
  if (wanted === 'MacBackspace') {
    if (!apple) return false;
    wanted = 'Backspace';
  } else if (wanted === 'Backspace' && apple) {
    return false;
  }
  if ((event.ctrlKey || event.metaKey) !== binding.mod) return false;
  if (event.altKey !== binding.alt) return false;
  const key = event.key;
  if (wanted.length === 1 && LETTER.test(wanted)) {
    return key.toLowerCase() === wanted.toLowerCase() && event.shiftKey === binding.shift;
  }
  if (wanted.length === 1) {
    if (key !== wanted) return false;
    return DIGIT.test(wanted) ? event.shiftKey === binding.shift : true;
  }
  return key === wanted && event.shiftKey === binding.shift;
}

/**
 * What one key press means in a scheme. `pending` is the prefix the last
 * key left (for "g i"); the result's `seq` is the prefix to keep.
 */
export function matchShortcut(
  input: ShortcutKeyEvent,
  scheme: ShortcutScheme,
  pending: PendingPrefix | undefined,
  options: MatchOptions,
): MatchResult {
  let event = input;
  // AltGr arrives as Ctrl+Alt: "@" on a German keyboard is that character, not a combination.
  if (event.ctrlKey && event.altKey && !event.metaKey && event.key.length === 1 && !LETTER.test(event.key) && !DIGIT.test(event.key)) {
    event = { key: event.key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false };
  }
  if (input.isComposing || INERT_KEYS.has(event.key)) {
    return pending ? { seq: pending, consumed: false } : { consumed: false };
  }
  const bindings = effectiveBindings(scheme, options.singleKeys);
  const single = bindings.filter((b) => !isSequence(b.keys));
  if (options.editable) {
    const hit = single.find((b) => (b.action === 'palette' || b.action === 'settings') && keyMatches(parseKey(b.keys), event, options.apple));
    return hit ? { action: hit.action, consumed: true } : { consumed: false };
  }
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  if (pending && options.now - pending.at < SEQUENCE_WINDOW_MS && plain) {
    const sequence = `${pending.key} ${event.key.toLowerCase()}`;
    const hit = bindings.find((b) => b.keys === sequence);
    if (hit) return { action: hit.action, consumed: true };
  }
  if (plain && !event.shiftKey && event.key.length === 1) {
    const starts = bindings.some((b) => isSequence(b.keys) && b.keys.split(' ')[0] === event.key.toLowerCase());
    if (starts) return { seq: { key: event.key.toLowerCase(), at: options.now }, consumed: true };
  }
  const hit = single.find((b) => !HANDLED_ELSEWHERE.has(b.action) && keyMatches(parseKey(b.keys), event, options.apple));
  return hit ? { action: hit.action, consumed: true } : { consumed: false };
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  ArrowDown: '↓',
  ArrowUp: '↑',
  Delete: 'Entf',
  Backspace: 'Rücktaste',
  MacBackspace: '⌫',
  Escape: 'Esc',
  Enter: 'Enter',
  Insert: 'Einfg',
};

/** Whether a binding is shown on this platform ("Delete" and plain "Backspace" are not on Apple). */
export function bindingShown(keys: string, apple: boolean): boolean {
  const { key } = parseKey(keys);
  if (apple) return key !== 'Delete' && key !== 'Backspace';
  return key !== 'MacBackspace';
}

/** The display text of one binding: "Strg+Umschalt+R", "⌘⇧R", "G dann I". */
export function formatBinding(keys: string, apple: boolean): string {
  if (isSequence(keys)) return keys.split(' ').map((k) => k.toUpperCase()).join(' dann ');
  const parsed = parseKey(keys);
  const key = KEY_NAMES[parsed.key] ?? (parsed.key.length === 1 ? parsed.key.toUpperCase() : parsed.key);
  const mods: string[] = [];
  if (parsed.mod) mods.push(apple ? '⌘' : 'Strg');
  if (parsed.alt) mods.push(apple ? '⌥' : 'Alt');
  if (parsed.shift) mods.push(apple ? '⇧' : 'Umschalt');
  let text = '';
  for (const mod of mods) text += mod.length === 1 ? mod : `${mod}+`;
  return text + key;
}

function prefScheme(): ShortcutScheme {
  return normalizeScheme(getPref('shortcutScheme'));
}

function prefSingleKeys(): boolean {
  return getPref('singleKeyShortcuts') !== 'off';
}

/** All display texts of an action's bindings in a scheme, in order. */
export function bindingTexts(
  action: ShortcutAction,
  scheme: ShortcutScheme = prefScheme(),
  singleKeys = prefSingleKeys(),
  apple = isMac(),
): string[] {
  return effectiveBindings(scheme, singleKeys)
    .filter((b) => b.action === action && bindingShown(b.keys, apple))
    .map((b) => formatBinding(b.keys, apple));
}

/** The display text of an action's first binding in the current scheme, empty without one. */
export function shortcutFor(action: ShortcutAction): string {
  return bindingTexts(action)[0] ?? '';
}
