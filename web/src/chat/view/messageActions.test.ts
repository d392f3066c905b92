import { describe, expect, it, vi } from 'vitest';
import type { ChatHub } from '../hub.ts';
import type { ChatMessage, ChatRoom } from '../types.ts';
import { meetingRequest, reactTo, saveEdit, toggleReaction, type ActionContext } from './messageActions.ts';

const message: ChatMessage = { id: 'm1', roomId: 'r', text: 'Alt', html: '<p>Alt</p>', created: '2026-01-01T10:00:00Z', personId: 'me', reactions: [{ emoji: '👍', count: 2, mine: true }] };

function context(hub: Partial<ChatHub>) {
  let list: ChatMessage[] = [message];
  const calls: string[] = [];
  const ctx = {
    hub: hub as ChatHub,
    room: { id: 'r', title: 'Projekt', type: 'group', service: 'webex' } as ChatRoom,
    setMessages: (change: (l: ChatMessage[]) => ChatMessage[]) => (list = change(list)),
    reload: () => calls.push('reload'),
    onError: (text: string) => calls.push('error ' + text),
    onNotice: (text: string) => calls.push('notice ' + text),
  } as unknown as ActionContext;
  return { ctx, calls, list: () => list };
}

describe('message actions', () => {
  it.each([
    ['a new emoji', '❤️', [{ emoji: '👍', count: 2, mine: true }, { emoji: '❤️', count: 1, mine: true }], true],
    ['the own reaction taken back', '👍', [{ emoji: '👍', count: 1, mine: false }], false],
  ])('toggles %s', (_name, emoji, reactions, on) => expect(toggleReaction(message.reactions, emoji)).toEqual({ reactions, on }));

  it('drops a reaction whose count falls to 0', () => expect(toggleReaction([{ emoji: '👍', count: 1, mine: true }], '👍').reactions).toEqual([]));

  it.each(['', '   ', 'Alt'])('an edit to %j changes nothing and sends nothing', async (text) => {
    const editMessage = vi.fn();
    const { ctx, list } = context({ editMessage });
    await saveEdit(ctx, message, text);
    expect(editMessage).not.toHaveBeenCalled();
    expect(list()).toEqual([message]);
  });

  it('an edit shows at once, marked edited and without the old HTML, then goes to the service', async () => {
    const editMessage = vi.fn().mockResolvedValue(undefined);
    const { ctx, list, calls } = context({ editMessage });
    await saveEdit(ctx, message, ' **Neu** ');
    expect(list()[0]).toMatchObject({ text: '**Neu**', edited: true });
    expect(list()[0]).not.toHaveProperty('html');
    expect(editMessage).toHaveBeenCalledWith('r', 'm1', '**Neu**', true);
    expect(calls).toEqual([]);
  });

  it('a refused reaction shows the service\'s text and reloads the room to show the true state', async () => {
    const { ctx, calls } = context({ react: vi.fn().mockRejectedValue(new Error('Webex-Fehler 403: verboten')) });
    await reactTo(ctx, message, '❤️');
    expect(calls).toEqual(['error Webex-Fehler 403: verboten', 'reload']);
  });

  describe('„Meeting vereinbaren“', () => {
    const members = [
      { id: 'me', name: 'Jana', email: 'jana@firma.de' },
      { id: 'p-anna', name: 'Anna', email: 'anna@partner.example' },
      { id: 'w-own', name: 'Jana (Webex)', email: 'jana@privat.example' },
      { id: 'bot', name: 'Bot', email: '' },
    ];
    it.each([
      ['group', 'Projekt', 'Projekt'],
      ['direct', 'Anna Berg', 'Besprechung mit Anna Berg'],
    ] as const)('a %s room asks for a meeting named %j → %j with the others by address', (type, title, subject) => {
      const request = meetingRequest({ hub: {} as ChatHub, room: { id: 'r', title, type, service: 'msteams' }, members, myIds: new Set(['me', 'w-own']), onNotice: () => undefined, onError: () => undefined, reload: () => undefined });
      expect(request).toMatchObject({ kind: 'meeting', subject, attendees: ['anna@partner.example'] });
    });

    it('posts the created meeting into the room, with the join link when there is one; a refused post shows its text', async () => {
      const sendMessage = vi.fn().mockResolvedValueOnce({}).mockRejectedValueOnce(new Error('Microsoft Teams antwortet mit 503'));
      const calls: string[] = [];
      const request = meetingRequest({
        hub: { sendMessage } as unknown as ChatHub,
        room: { id: 'teams:c1', title: 'Projekt', type: 'group', service: 'msteams' },
        members,
        myIds: new Set(['me']),
        onNotice: (text) => calls.push('notice ' + text),
        onError: (text) => calls.push('error ' + text),
        reload: () => calls.push('reload'),
      });
      const start = new Date(2026, 11, 18, 10, 0).toISOString();
      const end = new Date(2026, 11, 18, 10, 30).toISOString();
      request.onCreated!({ subject: 'Projekt', start, end, meeting: { name: 'Microsoft Teams', url: 'https://teams.example/l/m1' } });
      await vi.waitFor(() => expect(calls).toContain('reload'));
      expect(sendMessage).toHaveBeenCalledWith('teams:c1', '📅 Projekt\nFreitag, 18. Dezember 2026 um 10:00 – 10:30\nMicrosoft Teams beitreten: https://teams.example/l/m1');
      request.onCreated!({ subject: 'Projekt', start, end });
      await vi.waitFor(() => expect(calls.at(-1)).toBe('error Microsoft Teams antwortet mit 503'));
      expect(sendMessage.mock.calls[1]![1]).toBe('📅 Projekt\nFreitag, 18. Dezember 2026 um 10:00 – 10:30');
      expect(calls.filter((c) => c.startsWith('notice'))).toEqual(Array(2).fill('notice Besprechung angelegt – Einladungen verschickt, Link im Chat geteilt'));
    });
  });
});
