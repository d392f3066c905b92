import { afterEach, describe, expect, it } from 'vitest';
import type { ChatMember, ChatRoom } from '../types.ts';
import type { WebexTeamGroup } from '../webex/teamRooms.ts';
import { searchesFor, searchSnippet } from './ChatSearch.tsx';
import { DIRECT_PERSON_KEY, externalMembers, ownDomains, readDirectPersons, roomsToRead } from './people.ts';
import { presence } from './presence.tsx';
import { READ_POS_KEY, readPositions, storedPosition, storePosition, unseenLabel } from './readingPosition.ts';
import { filterRooms, readSearchScope, SEARCH_SCOPE_KEY } from './roomState.ts';
import { oldestRoom, teamUnread } from './TeamsArea.tsx';

afterEach(() => localStorage.clear());

const room = (id: string, fields: Partial<ChatRoom> = {}): ChatRoom => ({ id, title: id, type: 'group', service: 'webex', ...fields });

describe('presence', () => {
  const now = Date.UTC(2026, 11, 18, 12);
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    ['active', undefined, 'Verfügbar', 'available'],
    ['call', undefined, 'Im Gespräch', 'busy'],
    ['meeting', undefined, 'In einer Besprechung', 'busy'],
    ['presenting', undefined, 'Präsentiert', 'dnd'],
    ['DoNotDisturb', undefined, 'Nicht stören', 'dnd'],
    ['busy', undefined, 'Beschäftigt', 'busy'],
    ['OutOfOffice', undefined, 'Außer Haus', 'out'],
    ['inactive', undefined, 'Abwesend', 'away'],
    ['inactive', 'kein Datum', 'Abwesend', 'away'],
    ['inactive', ago(20_000), 'Vor 1 Minuten aktiv', 'away'],
    ['inactive', ago(25 * 60_000), 'Vor 25 Minuten aktiv', 'away'],
    ['inactive', ago(90 * 60_000), 'Vor 1 Stunde aktiv', 'away'],
    ['inactive', ago(5 * 3_600_000), 'Vor 5 Stunden aktiv', 'away'],
    ['inactive', ago(30 * 3_600_000), 'Gestern aktiv', 'away'],
    ['inactive', ago(4 * 86_400_000), 'Vor 4 Tagen aktiv', 'away'],
  ])('%s (%s) reads %j', (status, last, label, tone) => {
    expect(presence(status, last, now)).toMatchObject({ label, tone });
  });

  it.each([undefined, '', 'unknown', 'Available'])('gives nothing for %j', (status) => expect(presence(status, undefined, now)).toBeUndefined());
});

describe('room search', () => {
  it.each([
    ['a', 'all', true, { messages: false, people: false }],
    ['ab', 'all', true, { messages: true, people: false }],
    ['abc', 'all', true, { messages: true, people: true }],
    [' abc ', 'all', false, { messages: true, people: false }],
    ['abc', 'people', true, { messages: false, people: true }],
    ['abc', 'content', true, { messages: true, people: false }],
  ] as const)('%j in scope %s (Webex %s) searches %j', (text, scope, webex, wanted) => expect(searchesFor(text, scope, webex)).toEqual(wanted));

  it('shows a late match with its surroundings and an early one from the start', () => {
    const late = 'x'.repeat(50) + 'Treffer' + 'y'.repeat(200);
    expect(searchSnippet(late, 'treffer')).toBe('…' + 'x'.repeat(30) + 'Treffer' + 'y'.repeat(83));
    const early = 'Der Treffer steht vorn ' + 'z'.repeat(200);
    expect(searchSnippet(early, 'Treffer')).toBe(early.slice(0, 120));
  });

  it('the text filter leaves the list alone for contents; "teams" lists the chosen team', () => {
    const rooms = [room('Projekt Nord', { teamId: 'T1' }), room('Urlaub', { teamId: 'T2' }), room('Nordlicht', { type: 'direct' })];
    const ids = (list: ChatRoom[]) => list.map((r) => r.id);
    expect(ids(filterRooms(rooms, 'all', 'nord', new Set()))).toEqual(['Projekt Nord', 'Nordlicht']);
    expect(ids(filterRooms(rooms, 'all', 'nord', new Set(), 'content'))).toEqual(['Projekt Nord', 'Urlaub', 'Nordlicht']);
    expect(ids(filterRooms(rooms, 'teams', '', new Set(), 'all', 'T2'))).toEqual(['Urlaub']);
    expect(ids(filterRooms(rooms, 'teams', '', new Set()))).toEqual([]);
  });

  it.each([
    [null, 'all'],
    ['people', 'people'],
    ['content', 'content'],
    ['PEOPLE', 'all'],
    ['"people"', 'all'],
  ])('a stored scope %j reads as %s', (stored, scope) => {
    if (stored !== null) localStorage.setItem(SEARCH_SCOPE_KEY, stored);
    expect(readSearchScope()).toBe(scope);
  });
});

describe('reading positions', () => {
  it('keeps the last 200 rooms, a room written again counting as the newest', () => {
    for (let i = 0; i < 200; i += 1) storePosition('room-' + i, { id: 'm' + i, offset: i });
    storePosition('room-0', { bottom: true });
    storePosition('room-new', { id: 'x', offset: -12.5 });
    const kept = readPositions().map(([id]) => id);
    expect(kept).toHaveLength(200);
    expect(kept).not.toContain('room-1');
    expect(kept.slice(-2)).toEqual(['room-0', 'room-new']);
    expect(storedPosition('room-0')).toEqual({ bottom: true });
    expect(storedPosition('room-new')).toEqual({ id: 'x', offset: -12.5 });
  });

  it.each([
    [1, 'Neue Nachricht'],
    [2, '2 neue Nachrichten'],
    [99, '99 neue Nachrichten'],
    [100, '99+ neue Nachrichten'],
  ])('the jump button for %i reads %j', (n, label) => expect(unseenLabel(n)).toBe(label));

  it.each(['kaputt', '[1,2]', 'null', '{"a":{"bottom":false},"b":{"id":3,"offset":1},"c":{"id":"m","offset":"1"},"d":{"id":"m","offset":4}}'])('reads the broken value %j without failing', (value) => {
    localStorage.setItem(READ_POS_KEY, value);
    expect(readPositions().filter(([id]) => id !== 'd')).toEqual([]);
    storePosition('e', { bottom: true });
    expect(storedPosition('e')).toEqual({ bottom: true });
  });
});

describe('people of the rooms', () => {
  const me = new Set(['me', 'w-me']);
  const member = (id: string, email: string, sameOrg?: boolean): ChatMember => ({ id, name: id, email, ...(sameOrg !== undefined ? { sameOrg } : {}) });

  it('counts as external only others without sameOrg whose domain is none of the own', () => {
    const domains = ownDomains(['jana@firma.de', 'Team@Firma-Intern.DE', 'kaputt']);
    expect([...domains]).toEqual(['firma.de', 'firma-intern.de']);
    const members = [member('w-me', 'jana@privat.example'), member('a', 'anna@firma.de'), member('b', 'ben@PARTNER.example'), member('c', 'cem@partner.example', true), member('d', ''), member('e', 'eva@firma-intern.de', false)];
    expect(externalMembers(members, me, domains).map((m) => m.id)).toEqual(['b']);
  });

  it('reads members only of direct rooms without a person and groups without fresh faces', () => {
    const now = Date.UTC(2026, 11, 18);
    const rooms = [room('d1', { type: 'direct' }), room('d2', { type: 'direct' }), room('g1'), room('g2'), room('mailto:x@y.de', { type: 'direct' }), room('teamsch:t|c')];
    const faces = { g1: { ids: ['a'], at: now - 86_400_000 }, g2: { ids: ['a'], at: now - 8 * 86_400_000 } };
    const todo = roomsToRead(rooms, { d1: 'p1' }, faces, now);
    expect([todo.direct.map((r) => r.id), todo.groups.map((r) => r.id)]).toEqual([['d2'], ['g2']]);
  });

  it('reads a broken direct-person map as far as it goes', () => {
    localStorage.setItem(DIRECT_PERSON_KEY, JSON.stringify({ a: 'p1', b: 3, c: '' }));
    expect(readDirectPersons()).toEqual({ a: 'p1' });
    localStorage.setItem(DIRECT_PERSON_KEY, '[');
    expect(readDirectPersons()).toEqual({});
  });
});

describe('Webex team tiles', () => {
  const group: WebexTeamGroup = {
    id: 'T1',
    name: 'Vertrieb',
    rooms: [room('r1', { created: '2026-03-01T00:00:00Z' }), room('r2', { created: '2026-01-01T00:00:00Z' }), room('r3')],
  };
  it.each([
    [[], {}, 0],
    [['r1'], {}, 1],
    [['r1', 'r3'], { r1: 4 }, 5],
    [['r1', 'other'], { r1: 0, other: 9 }, 1],
  ])('unread %j with counts %j gives %i', (unread, counts, n) => expect(teamUnread(group, new Set(unread), counts)).toBe(n));

  it('opens the oldest room; rooms without a creation time count as the latest', () => expect(oldestRoom(group).id).toBe('r2'));
});
