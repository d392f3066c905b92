/**
 * The current muted-conversation map for views: reloaded when the store
 * changes ("quorvel:muted-threads"), when the settings sync wrote synced
 * keys ("quorvel:settings-live") and on storage events of another window
 * for the key (or for a cleared storage).
 */
import { useEffect, useState } from 'react';
import { SETTINGS_LIVE_EVENT, readStorage } from '../core/syncedKeys.ts';
import { MUTED_EVENT, MUTED_KEY, readMutedMap, type MutedMap } from '../store/muted.ts';

export function useMutedThreads(): MutedMap {
  const [map, setMap] = useState<MutedMap>(() => readMutedMap(readStorage(MUTED_KEY)));
  useEffect(() => {
    const reload = () => setMap(readMutedMap(readStorage(MUTED_KEY)));
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === MUTED_KEY) reload();
    };
    window.addEventListener(MUTED_EVENT, reload);
    window.addEventListener(SETTINGS_LIVE_EVENT, reload);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(MUTED_EVENT, reload);
      window.removeEventListener(SETTINGS_LIVE_EVENT, reload);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return map;
}
