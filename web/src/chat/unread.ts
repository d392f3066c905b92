/**
 * Which rooms are unread, for the rail's badge and the chat view's filter:
 * a room is unread when its last activity is later than both the service's
 * read position and the seen map. The first room list that arrives while
 * no seen map exists becomes the baseline, so nothing counts as unread on a
 * first start. The badge counts again on every snapshot, on "quorvel:chat-seen"
 * and when the settings sync brought a new seen map.
 */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { SETTINGS_LIVE_EVENT } from '../core/syncedKeys.ts';
import { chatLive } from './live.ts';
import { CHAT_SEEN_EVENT, chatSeen, roomHasUnread, saveChatSeen, type ChatSeenMap } from './seen.ts';
import type { ChatRoom } from './types.ts';

/** The seen map, created from the rooms' last activities when none exists yet. */
export function seenWithBaseline(rooms: readonly ChatRoom[]): ChatSeenMap {
  const seen = chatSeen();
  if (seen) return seen;
  const baseline: ChatSeenMap = {};
  for (const room of rooms) if (room.lastActivity !== undefined) baseline[room.id] = room.lastActivity;
  saveChatSeen(baseline);
  return baseline;
}

/** The unread rooms; the open room never counts. */
export function unreadRooms(rooms: readonly ChatRoom[], seen: ChatSeenMap | null, openRoomId?: string): ChatRoom[] {
  return rooms.filter((room) => room.id !== openRoomId && roomHasUnread(room, seen));
}

/** The badge text for a count: none for 0, "99+" from 100. */
export function badgeText(count: number): string {
  return count <= 0 ? '' : count > 99 ? '99+' : String(count);
}

/** The number of unread rooms of the live coordinator's snapshot, kept current. */
export function useChatUnreadCount(): number {
  const snap = useSyncExternalStore(
    (listener) => chatLive.subscribe(listener),
    () => chatLive.snapshot,
  );
  const [seenVersion, setSeenVersion] = useState(0);
  useEffect(() => {
    const bump = () => setSeenVersion((v) => v + 1);
    window.addEventListener(CHAT_SEEN_EVENT, bump);
    window.addEventListener(SETTINGS_LIVE_EVENT, bump);
    return () => {
      window.removeEventListener(CHAT_SEEN_EVENT, bump);
      window.removeEventListener(SETTINGS_LIVE_EVENT, bump);
    };
  }, []);
  const rooms = snap.rooms;
  useEffect(() => {
    if (rooms && rooms.length > 0 && !snap.fromCache) seenWithBaseline(rooms);
  }, [rooms, snap.fromCache]);
  void seenVersion;
  return rooms ? unreadRooms(rooms, chatSeen()).length : 0;
}
