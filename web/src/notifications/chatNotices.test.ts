import { beforeEach, describe, expect, it } from 'vitest';
import { CHAT_SEEN_KEY } from '../chat/seen.ts';
import type { ChatRoom } from '../chat/types.ts';
import { badgeText, seenWithBaseline, unreadRooms } from '../chat/unread.ts';
import { ChatNotices, type ChatNoticeEnv } from './chatNotices.ts';

const room = (id: string, lastActivity?: string, patch: Partial<ChatRoom> = {}): ChatRoom => ({ id, title: 'Raum ' + id, type: 'group', service: 'mattermost', ...(lastActivity ? { lastActivity } : {}), ...patch });

describe('unread rooms', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['activity after the seen time', room('a', '2026-01-02'), { a: '2026-01-01' }, true],
    ['activity at the seen time', room('a', '2026-01-02'), { a: '2026-01-02' }, false],
    ['the service read further than the seen map', room('a', '2026-01-02', { readUntil: '2026-01-03' }), { a: '2026-01-01' }, false],
    ['never seen, with activity', room('a', '2026-01-02'), {}, true],
    ['no activity at all', room('a'), {}, false],
    ['no seen map yet', room('a', '2026-01-02'), null, false],
  ])('%s: unread %s', (_name, r, seen, expected) => expect(unreadRooms([r], seen).length === 1).toBe(expected));

  it('never counts the open room', () => expect(unreadRooms([room('a', '2026-01-02')], {}, 'a')).toEqual([]));

  it('a first list becomes the baseline, so nothing is unread; a stored map stays', () => {
    const rooms = [room('a', '2026-01-02'), room('b', '2026-01-03'), room('c')];
    expect(seenWithBaseline(rooms)).toEqual({ a: '2026-01-02', b: '2026-01-03' });
    expect(unreadRooms(rooms, JSON.parse(localStorage.getItem(CHAT_SEEN_KEY)!))).toEqual([]);
    expect(seenWithBaseline([room('a', '2026-02-01')])).toEqual({ a: '2026-01-02', b: '2026-01-03' });
  });

  it.each([[0, ''], [7, '7'], [99, '99'], [100, '99+']])('badge of %i reads %j', (n, text) => expect(badgeText(n)).toBe(text));
});

describe('chat notices', () => {
  function setup(foreground = false, permission = 'granted') {
    const calls: string[] = [];
    const mirrored: Record<string, string>[] = [];
    const env: ChatNoticeEnv = {
      permission: () => permission,
      showNotification: (title, options) => calls.push(`notice ${title}|${options.body}|${options.tag}`),
      playMessageSound: () => calls.push('sound'),
      inForeground: () => foreground,
      openRoom: (id) => calls.push('open ' + id),
      mirrorNames: (rooms) => mirrored.push(rooms),
      t: (text) => text,
    };
    return { notices: new ChatNotices(env), calls, mirrored };
  }

  it('announces nothing for the first list, then a room whose activity moved on and is unread', () => {
    const { notices, calls } = setup();
    notices.rooms([room('a', '2026-01-02'), room('b', '2026-01-02')], { a: '2026-01-01' });
    expect(calls).toEqual([]);
    notices.rooms([room('a', '2026-01-02'), room('b', '2026-01-03')], { a: '2026-01-01', b: '2026-01-02' });
    expect(calls).toEqual(['sound', 'notice Raum b|Neue Nachricht|chat-b']);
  });

  it.each([
    ['in the foreground', true, 'granted', ['sound']],
    ['without permission', false, 'denied', ['sound']],
  ])('%s only the sound plays', (_name, foreground, permission, expected) => {
    const { notices, calls } = setup(foreground, permission);
    notices.rooms([room('a', '2026-01-01')], { a: '2026-01-01' });
    notices.rooms([room('a', '2026-01-02')], { a: '2026-01-01' });
    expect(calls).toEqual(expected);
  });

  it('a room already read elsewhere, or unchanged, stays quiet; the Webex titles go to the push relay', () => {
    const { notices, calls, mirrored } = setup();
    notices.rooms([room('w', '2026-01-01', { service: 'webex', title: 'Projekt' }), room('m', '2026-01-01')], {});
    notices.rooms([room('w', '2026-01-02', { service: 'webex', title: 'Projekt', readUntil: '2026-01-02' }), room('m', '2026-01-01')], {});
    expect(calls).toEqual([]);
    expect(mirrored).toEqual([{ w: 'Projekt' }, { w: 'Projekt' }]);
  });
});
