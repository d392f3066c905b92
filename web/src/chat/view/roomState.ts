/**
 * The small stores and rules of the chat view's room list: favourites, the
 * saved messages, the filters, the merged list with the view's own pseudo
 * rooms, avatar initials and colours, and the times shown in rows and
 * messages. Every read tolerates a missing or broken stored value.
 */
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { t } from '../../core/i18n.ts';
import type { ChatRoom } from '../types.ts';

export const FAVORITES_KEY = 'tarvik-mail.webex-favorites';
export const SAVED_KEY = 'quorvel.chat-saved';
const SAVED_MAX = 500;

export type RoomFilter = 'all' | 'unread' | 'direct' | 'group' | 'teams' | 'public';
export type SearchScope = 'all' | 'people' | 'content';
export const SEARCH_SCOPE_KEY = 'qvl-device.chat-search-scope';

/** The stored search scope; anything else reads as "all". */
export function readSearchScope(): SearchScope {
  const value = readStorage(SEARCH_SCOPE_KEY);
  return value === 'people' || value === 'content' ? value : 'all';
}

function readList(key: string): string[] {
  try {
    const value: unknown = JSON.parse(readStorage(key) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export const readFavorites = () => readList(FAVORITES_KEY);
export const readSaved = () => readList(SAVED_KEY);

/** The list with the id added or removed; the saved list keeps its last 500. */
export function toggleStored(key: typeof FAVORITES_KEY | typeof SAVED_KEY, id: string): string[] {
  const list = readList(key);
  const next = list.includes(id) ? list.filter((entry) => entry !== id) : [...list, id];
  const kept = key === SAVED_KEY ? next.slice(-SAVED_MAX) : next;
  writeStorage(key, JSON.stringify(kept));
  return kept;
}

/** The snapshot's rooms after the view's pseudo rooms that the snapshot does not cover yet. */
export function mergeRooms(pseudo: readonly ChatRoom[], rooms: readonly ChatRoom[] | null): ChatRoom[] {
  const list = rooms ?? [];
  const ids = new Set(list.map((room) => room.id));
  const directTitles = new Set(list.filter((room) => room.type === 'direct').map((room) => room.title.toLowerCase()));
  const kept = pseudo.filter((room) => (room.id.startsWith('mailto:') ? !directTitles.has(room.title.toLowerCase()) : !ids.has(room.id)));
  return [...kept, ...list];
}

/**
 * The rooms a filter and the room search text let through; a search for
 * contents only leaves the list alone, "teams" lists the chosen Webex team's rooms.
 */
export function filterRooms(rooms: readonly ChatRoom[], filter: RoomFilter, text: string, unread: ReadonlySet<string>, scope: SearchScope = 'all', team?: string): ChatRoom[] {
  const needle = scope === 'content' ? '' : text.trim().toLowerCase();
  return rooms.filter((room) => {
    if (needle !== '' && !room.title.toLowerCase().includes(needle)) return false;
    if (filter === 'unread') return unread.has(room.id);
    if (filter === 'teams') return team !== undefined && room.teamId === team;
    if (filter === 'direct' || filter === 'group') return room.type === filter;
    if (filter === 'public') return room.isPublic === true;
    return true;
  });
}

const COLOURS = ['#e8590c', '#1c7ed6', '#2b8a3e', '#ae3ec9', '#d6336c', '#0c8599', '#5f3dc4', '#c2255c', '#e67700', '#364fc7'];

/** The avatar colour of a name: a hash from 7, folded as hash × 31 + code, unsigned 32 bit, modulo 10. */
export function avatarColour(name: string): string {
  let hash = 7;
  for (let i = 0; i < name.length; i += 1) hash = (Math.imul(hash, 31) + name.charCodeAt(i)) >>> 0;
  return COLOURS[hash % 10]!;
}

/** The initials of a name: the first letters of its first two parts (cut at the at-sign), "?" when none. */
export function initials(name: string): string {
  const parts = name.split('@')[0]!.split(/[\s._-]+/).filter(Boolean);
  const letters = parts.slice(0, 2).map((part) => part[0]!.toUpperCase()).join('');
  return letters === '' ? '?' : letters;
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** A row's time: today the time, yesterday "Gestern", within 6 days the weekday, else day and month. */
export function rowTime(iso: string | undefined, now: Date): string {
  if (!iso) return '';
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  if (sameDay(at, now)) return at.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (sameDay(at, yesterday)) return t('Gestern');
  if (now.getTime() - at.getTime() < 6 * 86_400_000) return at.toLocaleDateString('de-DE', { weekday: 'short' });
  return at.toLocaleDateString('de-DE', { day: 'numeric', month: 'short' });
}

/** The day separator: "Heute", "Gestern", or the weekday with day and month (and year when not the current one). */
export function dayLabel(iso: string, now: Date): string {
  const at = new Date(iso);
  if (sameDay(at, now)) return t('Heute');
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (sameDay(at, yesterday)) return t('Gestern');
  return at.toLocaleDateString('de-DE', { weekday: 'long', day: 'numeric', month: 'long', ...(at.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}) });
}
