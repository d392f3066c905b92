import { describe, expect, it, vi } from 'vitest';
import type { ChatHub } from '../hub.ts';
import type { ChatMessage, ChatRoom } from '../types.ts';
import { reactTo, saveEdit, toggleReaction, type ActionContext } from './messageActions.ts';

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
});
