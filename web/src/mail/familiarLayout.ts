/**
 * The familiar layout: the reading pane on the right, compact rows with the
 * preview and the shortcut scheme "microsoft", switched on in one step and
 * undone from a device-only snapshot of what was there before.
 */
import { getPref, setPref } from '../core/prefs.ts';
import { MAIL_VIEW_EVENT, MAIL_VIEW_KEY } from './viewSettings.ts';

export const FAMILIAR_UNDO_KEY = 'qvl-device.familiar-undo';

function readRaw(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function parseObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Whether scheme and view (the stored mail-view record) are the familiar layout. */
export function familiarLayoutActive(scheme: string, view: Record<string, unknown> | null): boolean {
  if (scheme !== 'microsoft') return false;
  const reading = view?.reading ?? 'right';
  const density = view?.density ?? 'comfortable';
  const preview = view?.preview ?? true;
  return reading === 'right' && density === 'compact' && preview === true;
}

/** The stored mail-view record as an object, or null. */
export function storedMailView(): Record<string, unknown> | null {
  return parseObject(readRaw(MAIL_VIEW_KEY));
}

export function familiarUndoAvailable(): boolean {
  return readRaw(FAMILIAR_UNDO_KEY) !== null;
}

/** Switches the familiar layout on, keeping a snapshot for the undo; answers the new scheme. */
export function enableFamiliarLayout(): 'microsoft' {
  const raw = readRaw(MAIL_VIEW_KEY);
  try {
    localStorage.setItem(FAMILIAR_UNDO_KEY, JSON.stringify({ scheme: getPref('shortcutScheme'), view: raw }));
    localStorage.setItem(MAIL_VIEW_KEY, JSON.stringify({ ...(parseObject(raw) ?? {}), reading: 'right', density: 'compact', preview: true }));
  } catch {
    // storage refused: the layout stays as it was
  }
  setPref('shortcutScheme', 'microsoft');
  window.dispatchEvent(new Event(MAIL_VIEW_EVENT));
  return 'microsoft';
}

/**
 * Restores the view and scheme of the snapshot and removes it; an unreadable
 * snapshot is only removed (answer null) and nothing else changes.
 */
export function undoFamiliarLayout(): string | null {
  const snapshot = parseObject(readRaw(FAMILIAR_UNDO_KEY));
  try {
    localStorage.removeItem(FAMILIAR_UNDO_KEY);
  } catch {
    // nothing to remove
  }
  if (!snapshot || (snapshot.view !== null && typeof snapshot.view !== 'string')) return null;
  const scheme = typeof snapshot.scheme === 'string' && snapshot.scheme !== '' ? snapshot.scheme : 'quorvel';
  try {
    if (typeof snapshot.view === 'string') localStorage.setItem(MAIL_VIEW_KEY, snapshot.view);
    else localStorage.removeItem(MAIL_VIEW_KEY);
  } catch {
    // kept as it is
  }
  setPref('shortcutScheme', scheme);
  window.dispatchEvent(new Event(MAIL_VIEW_EVENT));
  return scheme;
}
