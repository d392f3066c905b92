/**
 * The main screen's first keyboard shortcuts: new mail, undo, reply, reply
 * to all and forward, in the default scheme's keys (plus Ctrl+N for a new
 * mail, which users of other mail programs reach for first). The tooltips
 * and the toast's "Rückgängig (Strg+Z)" promise exactly these keys.
 *
 * Kept as one pure matcher so the key table can grow into the full set of
 * schemes without touching the screen's handler, and one hook that listens
 * while no dialog, menu or composer has the keyboard.
 */
import { useEffect, useRef } from 'react';

export type MainKeyAction = 'compose' | 'undo' | 'reply' | 'replyAll' | 'forward';

/** What the matcher needs of a key event. */
export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

/** Whether the event's target takes typed text itself. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  if (element.closest('input, textarea, select')) return true;
  const editable = element.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

/** The action of a key press on the main screen, or undefined. */
export function matchMainKey(event: KeyLike): MainKeyAction | undefined {
  if (isEditableTarget(event.target)) return undefined;
  const mod = event.ctrlKey || event.metaKey;
  if (event.altKey) return undefined;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (mod) {
    if (event.shiftKey) return undefined;
    if (key === 'n') return 'compose';
    if (key === 'z') return 'undo';
    return undefined;
  }
  if (event.shiftKey) return key === 'r' ? 'replyAll' : undefined;
  switch (key) {
    case 'n':
    case 'c':
      return 'compose';
    case 'z':
      return 'undo';
    case 'r':
      return 'reply';
    case 'a':
      return 'replyAll';
    case 'f':
      return 'forward';
    default:
      return undefined;
  }
}

/**
 * Window key handling of the main screen: `run` answers whether it handled
 * the action (then the key's default is cancelled). Nothing runs while
 * `paused` says so (the composer is open) or a dialog or menu is shown.
 */
export function useMainKeys(run: (action: MainKeyAction) => boolean, paused: boolean): void {
  const latest = useRef({ run, paused });
  latest.current = { run, paused };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (latest.current.paused || event.defaultPrevented) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"], .cm-panel, .cm-sheet')) return;
      const action = matchMainKey(event);
      if (action && latest.current.run(action)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
