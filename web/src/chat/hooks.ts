/**
 * The React side of the live coordinator: a view attaches while it is
 * mounted and re-renders on every snapshot or outbox change.
 */
import { useEffect, useSyncExternalStore } from 'react';
import type { ChatHub } from './hub.ts';
import { chatLive, type ChatLiveSnapshot } from './live.ts';
import type { ChatOutboxItem } from './cache.ts';

export function useChatHub(accountKind: string, options: { chatOpen: boolean; enabled?: boolean }): { hub: ChatHub; snap: ChatLiveSnapshot } {
  const enabled = options.enabled ?? true;
  const snap = useSyncExternalStore(
    (listener) => chatLive.subscribe(listener),
    () => chatLive.snapshot,
  );
  useEffect(() => {
    if (!enabled) return undefined;
    return chatLive.attach(accountKind, options.chatOpen);
  }, [accountKind, options.chatOpen, enabled]);
  return { hub: chatLive.hub ?? chatLive.hubFor(accountKind), snap };
}

export function useChatOutbox(): readonly ChatOutboxItem[] {
  return useSyncExternalStore(
    (listener) => chatLive.outbox.subscribe(listener),
    () => chatLive.outbox.list,
  );
}
