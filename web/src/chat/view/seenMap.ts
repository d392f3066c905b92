/**
 * The chat view's side of the seen map: the map as React state, read again
 * when it changes here or arrives from another device, and marking a room
 * seen, which tells the service first wherever it keeps its own read
 * position and never moves a room's seen time backwards.
 */
import { useEffect, useState } from 'react';
import { SETTINGS_LIVE_EVENT } from '../../core/syncedKeys.ts';
import { CHAT_SEEN_EVENT, chatSeen, roomSeenUntil, saveChatSeen } from '../seen.ts';
import type { ChatRoom } from '../types.ts';

export function useSeenMap() {
  const [seen, setSeen] = useState(chatSeen);
  useEffect(() => {
    const update = () => setSeen(chatSeen());
    window.addEventListener(CHAT_SEEN_EVENT, update);
    window.addEventListener(SETTINGS_LIVE_EVENT, update);
    return () => {
      window.removeEventListener(CHAT_SEEN_EVENT, update);
      window.removeEventListener(SETTINGS_LIVE_EVENT, update);
    };
  }, []);
  return seen;
}

/** Records a room as seen up to time; tells the service first where it keeps its own read position. */
export function markSeen(hub: { markRead(roomId: string, messageId?: string): Promise<void> }, room: ChatRoom, time: string, messageId?: string): void {
  const seen = chatSeen() ?? {};
  const until = roomSeenUntil(room, seen);
  if (until === undefined || until < time) void hub.markRead(room.id, messageId).catch(() => undefined);
  if (seen[room.id] === undefined || seen[room.id]! < time) {
    seen[room.id] = time;
    saveChatSeen(seen);
  }
}
