/**
 * The current muted-conversation map for views: reloaded when the store
 * changes ("quorvel:muted-threads"), when the settings sync wrote synced
 * keys ("quorvel:settings-live") and on storage events of another window
 * for the key (or for a cleared storage).
 */
import { useEffect, useState } from 'react';
import { watchStoredKey } from '../core/storedKeyWatch.ts';
import { SETTINGS_LIVE_EVENT, readStorage } from '../core/syncedKeys.ts';
import { MUTED_EVENT, MUTED_KEY, readMutedMap, type MutedMap } from '../store/muted.ts';

export function useMutedThreads(): MutedMap {
  const [map, setMap] = useState<MutedMap>(() => readMutedMap(readStorage(MUTED_KEY)));
  useEffect(
    () => watchStoredKey(MUTED_KEY, [MUTED_EVENT, SETTINGS_LIVE_EVENT], () => setMap(readMutedMap(readStorage(MUTED_KEY)))),
    [],
  );
  return map;
}
