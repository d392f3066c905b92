/**
 * The small session-state store: JSON values under "tarvik-mail.<name>" in
 * session storage, which the main screen keeps its view and selection in
 * across a reload of the tab. Part of the page's data, so it sits in core/
 * below the views that use it.
 */

/** The JSON value of session storage "tarvik-mail.<name>", or null. */
export function readSessionState<T = unknown>(name: string): T | null {
  try {
    const text = sessionStorage.getItem('tarvik-mail.' + name);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

/** Writes it; null or undefined removes the entry. */
export function writeSessionState(name: string, value: unknown): void {
  try {
    if (value === null || value === undefined) sessionStorage.removeItem('tarvik-mail.' + name);
    else sessionStorage.setItem('tarvik-mail.' + name, JSON.stringify(value));
  } catch {
    // ignored
  }
}
