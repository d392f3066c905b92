/**
 * Webex teams as the chat view's team tiles see them: Webex has no team
 * listing of its own in the room list, so the teams are read off the rooms
 * that carry a teamId. A team is named after its earliest room (the team's
 * general space, which Webex creates with the team and titles like it).
 */
import type { ChatRoom } from '../types.ts';

export interface WebexTeamGroup {
  id: string;
  name: string;
  rooms: ChatRoom[];
  lastActivity?: string;
}

// Rooms without a creation time count as the latest.
const createdKey = (room: ChatRoom) => room.created ?? '\uffff';

/** The rooms with a teamId grouped by team, sorted by the team's name. */
export function groupRoomsByTeam(rooms: readonly ChatRoom[]): WebexTeamGroup[] {
  const byTeam = new Map<string, ChatRoom[]>();
  for (const room of rooms) {
    if (!room.teamId) continue;
    const list = byTeam.get(room.teamId);
    if (list) list.push(room);
    else byTeam.set(room.teamId, [room]);
  }
  const groups = [...byTeam].map(([id, list]) => {
    const earliest = list.reduce((first, room) => (createdKey(room) < createdKey(first) ? room : first));
    const group: WebexTeamGroup = { id, name: earliest.title, rooms: list };
    const latest = list.map((room) => room.lastActivity).filter((at): at is string => at !== undefined).sort().at(-1);
    if (latest !== undefined) group.lastActivity = latest;
    return group;
  });
  return groups.sort((a, b) => a.name.localeCompare(b.name, 'de'));
}
