/**
 * The handshake by which any module opens the settings dialog, at a block if
 * it names one: the target text waits here and the main screen is asked
 * through a window event; the dialog resolves the text in the settings
 * index (settingsIndex.ts) when it opens. Kept apart from the index so the
 * first screen's buttons and keys can open the settings without loading the
 * index and its search.
 */

export const OPEN_SETTINGS_EVENT = 'tarvik-mail:open-settings';
let pending: string | null = null;

/** Sets the pending target and asks the main screen to open the settings dialog. */
export function openSettings(target?: string): void {
  pending = target === undefined ? null : target;
  try {
    window.dispatchEvent(new Event(OPEN_SETTINGS_EVENT));
  } catch {
    // no window
  }
}

/** The target text of the last openSettings call, still pending; null for none. */
export function pendingSettingsText(): string | null {
  return pending;
}

/** The pending target text, taken: a second call answers null. */
export function takePendingSettingsText(): string | null {
  const text = pending;
  pending = null;
  return text;
}

/** Whether the device has no fine pointer (touch only): hints then name taps, not keys. */
export function isCoarsePointer(): boolean {
  try {
    return typeof matchMedia === 'function' && !matchMedia('(any-pointer: fine)').matches;
  } catch {
    return false;
  }
}
