/**
 * Who the chat view's rooms are about: the other person of each direct room
 * (read once from the members, one room after the other, and kept on the
 * device), up to four faces of each group room (kept for a week), and the
 * people records with their presence, read once for the faces and every
 * minute for direct rooms and the open room's senders, since presence
 * changes. Reads go one at a time so a long room list never floods a
 * service; every failure just leaves the room without a person.
 */
import { useEffect, useRef, useState } from 'react';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import type { ChatMember, ChatPerson, ChatRoom } from '../types.ts';

export const DIRECT_PERSON_KEY = 'tarvik-mail.webex-direct-person';
export const GROUP_FACES_KEY = 'qvl-device.chat-group-faces';
const DIRECT_ROUNDS = 40;
const GROUP_ROUNDS = 30;
const FACES_MAX_AGE = 7 * 86_400_000;
const PRESENCE_EVERY = 60_000;

export type DirectPersons = Record<string, string>;
export type GroupFaces = Record<string, { ids: string[]; at: number }>;

function readMap<T>(key: string, valid: (value: unknown) => value is T): Record<string, T> {
  try {
    const value: unknown = JSON.parse(readStorage(key) ?? '{}');
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, T] => valid(entry[1])));
  } catch {
    return {};
  }
}

export const readDirectPersons = () => readMap(DIRECT_PERSON_KEY, (v): v is string => typeof v === 'string' && v !== '');
export const readGroupFaces = () =>
  readMap(GROUP_FACES_KEY, (v): v is { ids: string[]; at: number } => {
    const entry = v as { ids?: unknown; at?: unknown } | null;
    return !!entry && Array.isArray(entry.ids) && entry.ids.every((id) => typeof id === 'string') && typeof entry.at === 'number';
  });

/** The direct rooms still without a person, and the group rooms whose faces are missing or older than a week. */
export function roomsToRead(rooms: readonly ChatRoom[], direct: DirectPersons, faces: GroupFaces, now: number): { direct: ChatRoom[]; groups: ChatRoom[] } {
  const real = rooms.filter((room) => !room.id.startsWith('mailto:') && !room.id.startsWith('teamsch:'));
  return {
    direct: real.filter((room) => room.type === 'direct' && direct[room.id] === undefined).slice(0, DIRECT_ROUNDS),
    groups: real.filter((room) => room.type === 'group' && !(faces[room.id] && now - faces[room.id]!.at <= FACES_MAX_AGE)).slice(0, GROUP_ROUNDS),
  };
}

interface PeopleHub {
  members(roomId: string): Promise<ChatMember[]>;
  people(ids: readonly string[]): Promise<ChatPerson[]>;
}

export interface RoomPeople {
  direct: DirectPersons;
  faces: GroupFaces;
  people: ReadonlyMap<string, ChatPerson>;
  /** Records the person of a pseudo room (a "mailto:" room opened for someone). */
  remember(roomId: string, personId: string): void;
}

/**
 * `myIds`: the user's own person ids, never a room's person or face; members are read only once they
 * are known (`meKnown`), or the user would become a room's person. `senders`: the open room's senders.
 */
export function useRoomPeople(hub: PeopleHub, rooms: readonly ChatRoom[], myIds: ReadonlySet<string>, meKnown: boolean, senders: readonly string[]): RoomPeople {
  const [direct, setDirect] = useState(readDirectPersons);
  const [faces, setFaces] = useState(readGroupFaces);
  const [people, setPeople] = useState<ReadonlyMap<string, ChatPerson>>(new Map());
  const tried = useRef(new Set<string>());
  const running = useRef(false);
  const [round, setRound] = useState(0);
  const mine = useRef(myIds);
  mine.current = myIds;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const merge = (list: readonly ChatPerson[]) =>
    list.length > 0 &&
    mounted.current &&
    setPeople((map) => {
      const next = new Map(map);
      for (const person of list) next.set(person.id, { ...next.get(person.id), ...person, displayName: person.displayName || next.get(person.id)?.displayName || '' });
      return next;
    });

  // Members of the rooms still unknown, one room after the other; each room is tried once per view.
  const roomKey = rooms.map((room) => room.id).join('\n');
  useEffect(() => {
    if (running.current || !meKnown) return;
    const all = roomsToRead(rooms, readDirectPersons(), readGroupFaces(), Date.now());
    const todo = [...all.direct, ...all.groups].filter((room) => !tried.current.has(room.id));
    if (todo.length === 0) return;
    running.current = true;
    void (async () => {
      for (const room of todo) {
        if (!mounted.current) break;
        tried.current.add(room.id);
        const others = await hub.members(room.id).then(
          (list) => list.filter((member) => !mine.current.has(member.id)),
          () => null,
        );
        if (others === null) continue;
        if (room.type === 'direct') {
          if (!others[0]) continue;
          const map = { ...readDirectPersons(), [room.id]: others[0].id };
          writeStorage(DIRECT_PERSON_KEY, JSON.stringify(map));
          if (mounted.current) setDirect(map);
        } else {
          const map = { ...readGroupFaces(), [room.id]: { ids: others.slice(0, 4).map((member) => member.id), at: Date.now() } };
          writeStorage(GROUP_FACES_KEY, JSON.stringify(map));
          if (mounted.current) setFaces(map);
        }
      }
    })().finally(() => {
      running.current = false;
      // Rooms that came while this round ran get their turn.
      if (mounted.current) setRound((n) => n + 1);
    });
  }, [hub, roomKey, round, meKnown]); // eslint-disable-line react-hooks/exhaustive-deps

  // The faces' people once; direct rooms and the open room's senders now and every minute.
  const faceIds = [...new Set(Object.values(faces).flatMap((entry) => entry.ids))].sort().join('\n');
  useEffect(() => {
    if (faceIds === '') return;
    void hub.people(faceIds.split('\n')).then(merge, () => undefined);
  }, [hub, faceIds]); // eslint-disable-line react-hooks/exhaustive-deps
  const watched = [...new Set([...rooms.filter((room) => room.type === 'direct').map((room) => direct[room.id]), ...senders].filter((id): id is string => !!id && !myIds.has(id)))].sort().join('\n');
  useEffect(() => {
    if (watched === '') return;
    const read = () => void hub.people(watched.split('\n')).then(merge, () => undefined);
    read();
    const timer = setInterval(read, PRESENCE_EVERY);
    return () => clearInterval(timer);
  }, [hub, watched]); // eslint-disable-line react-hooks/exhaustive-deps

  const remember = (roomId: string, personId: string) => {
    const map = { ...readDirectPersons(), [roomId]: personId };
    writeStorage(DIRECT_PERSON_KEY, JSON.stringify(map));
    setDirect(map);
  };
  return { direct, faces, people, remember };
}

/** The user's own domains: those of the chat addresses, the account and the shared accounts. */
export function ownDomains(addresses: readonly string[]): Set<string> {
  return new Set(addresses.map((address) => address.split('@')[1]?.trim().toLowerCase() ?? '').filter((domain) => domain !== ''));
}

/** The members from outside: not the user, not marked of the same organisation, with an address of another domain. */
export function externalMembers(members: readonly ChatMember[], myIds: ReadonlySet<string>, domains: ReadonlySet<string>): ChatMember[] {
  return members.filter((member) => {
    if (myIds.has(member.id) || member.sameOrg === true) return false;
    const domain = member.email.split('@')[1]?.toLowerCase();
    return domain !== undefined && domain !== '' && !domains.has(domain);
  });
}
