// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ChatRoom } from '../types.ts';
import { groupRoomsByTeam } from './teamRooms.ts';

const room = (id: string, fields: Partial<ChatRoom>): ChatRoom => ({ id, title: id, type: 'group', service: 'webex', ...fields });

describe('groupRoomsByTeam', () => {
  it('groups team rooms, names each team after its earliest room and sorts by name', () => {
    const groups = groupRoomsByTeam([
      room('Zulieferer Allgemein', { teamId: 't2', created: '2026-01-01T00:00:00Z', lastActivity: '2026-11-01T00:00:00Z' }),
      room('Zulieferer Preise', { teamId: 't2', created: '2026-02-01T00:00:00Z', lastActivity: '2026-12-01T00:00:00Z' }),
      room('ohne Datum', { teamId: 't1' }),
      room('Anlagenbau', { teamId: 't1', created: '2026-03-01T00:00:00Z' }),
      room('Direkt', { type: 'direct', lastActivity: '2026-12-02T00:00:00Z' }),
    ]);
    expect(groups.map((g) => [g.id, g.name, g.rooms.map((r) => r.id), g.lastActivity])).toEqual([
      ['t1', 'Anlagenbau', ['ohne Datum', 'Anlagenbau'], undefined],
      ['t2', 'Zulieferer Allgemein', ['Zulieferer Allgemein', 'Zulieferer Preise'], '2026-12-01T00:00:00Z'],
    ]);
  });

  it('gives no team for rooms without teamId', () => {
    expect(groupRoomsByTeam([room('a', {}), room('b', { type: 'direct' })])).toEqual([]);
  });
});
