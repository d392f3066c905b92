/**
 * Watching one stored key: `changed` runs after each of the page's own
 * events that announce a write of it in this window, and after a storage
 * event of another window for the key or for a cleared storage. Views that
 * read a stored value again on each change share it.
 */

/** Starts watching `key`; answers the stop. */
export function watchStoredKey(key: string, events: readonly string[], changed: () => void): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key === null || event.key === key) changed();
  };
  for (const name of events) window.addEventListener(name, changed);
  window.addEventListener('storage', onStorage);
  return () => {
    for (const name of events) window.removeEventListener(name, changed);
    window.removeEventListener('storage', onStorage);
  };
}
