/**
 * The seen map: how far the user has seen each room, for every chat
 * service at once ("tarvik-mail.webex-seen", room id -> time). The chat view
 * and the main screen's badge both read it, and the settings sync carries it
 * between devices with `mergeChatSeen`, the later time of a room winning.
 */
import { parseJsonObject, readStorage, writeStorage } from '../core/syncedKeys.ts';
import type { ChatRoom } from './types.ts';

export const CHAT_SEEN_KEY = 'tarvik-mail.webex-seen';
export const CHAT_SEEN_EVENT = 'quorvel:chat-seen';

export type ChatSeenMap = Record<string, string>;

function timesOf(value: Record<string, unknown> | undefined): ChatSeenMap {
  const out: ChatSeenMap = {};
  for (const [room, time] of Object.entries(value ?? {})) if (typeof time === 'string') out[room] = time;
  return out;
}

/** The seen map, or null when the key is missing or unreadable. */
export function chatSeen(): ChatSeenMap | null {
  const value = parseJsonObject(readStorage(CHAT_SEEN_KEY));
  return value ? timesOf(value) : null;
}

export function saveChatSeen(map: ChatSeenMap): void {
  writeStorage(CHAT_SEEN_KEY, JSON.stringify(map));
  window.dispatchEvent(new Event(CHAT_SEEN_EVENT));
}

/** Two stored seen maps merged per room, the later time winning; anything not a JSON object counts as empty. */
export function mergeChatSeen(a: string | null, b: string): string {
  const out = timesOf(parseJsonObject(a));
  for (const [room, time] of Object.entries(timesOf(parseJsonObject(b)))) {
    const have = out[room];
    if (have === undefined || time > have) out[room] = time;
  }
  return JSON.stringify(out);
}

/** The later of the service's read position and the seen map's entry. */
export function roomSeenUntil(room: ChatRoom, seen: ChatSeenMap | null): string | undefined {
  const mapped = seen?.[room.id];
  if (room.readUntil === undefined) return mapped;
  if (mapped === undefined) return room.readUntil;
  return mapped > room.readUntil ? mapped : room.readUntil;
}

export function roomHasUnread(room: ChatRoom, seen: ChatSeenMap | null): boolean {
  if (!seen || room.lastActivity === undefined) return false;
  const until = roomSeenUntil(room, seen);
  return until === undefined || until < room.lastActivity;
}

const unreadCounts = new Map<string, { key: string; count: number }>();

/** The messages among the room's last 50 after seenTime and not by myId; remembered while nothing moved. */
export async function countRoomUnread(
  hub: { listMessages(roomId: string, limit?: number): Promise<{ created: string; personId?: string }[]> },
  room: ChatRoom,
  seenTime: string | undefined,
  myId: string,
): Promise<number> {
  if (room.lastActivity === undefined) return 0;
  const key = room.lastActivity + '|' + (seenTime ?? '');
  const known = unreadCounts.get(room.id);
  if (known?.key === key) return known.count;
  const messages = await hub.listMessages(room.id, 50);
  const count = messages.filter((m) => (seenTime === undefined || m.created > seenTime) && m.personId !== myId).length;
  unreadCounts.set(room.id, { key, count });
  return count;
}
