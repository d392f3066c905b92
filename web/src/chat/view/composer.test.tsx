import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CHAT_SEND_LIMITS, type ChatHub } from '../hub.ts';
import { chatLive } from '../live.ts';
import type { ChatCapabilities, ChatMember, ChatMessage, ChatRoom } from '../types.ts';
import { Composer } from './Composer.tsx';
import { MessageList } from './MessageList.tsx';

const members: ChatMember[] = [
  { id: 'me', name: 'Anna Berg', email: 'anna@example.org' },
  { id: 'b', name: 'Ben Kraus', email: 'ben@example.org' },
  { id: 'c', name: 'Cem Yilmaz', email: 'cem@example.org' },
];

/** The part of the hub the composer asks, for one kind of room. */
function hubFor(kind: 'webex' | 'extra' | 'teams' | 'channel'): ChatHub {
  const quote: ChatCapabilities['quote'] = kind === 'extra' ? 'text' : kind === 'teams' ? 'native' : 'thread';
  return {
    canSendFiles: () => kind !== 'channel',
    sendLimit: () => (kind === 'teams' || kind === 'channel' ? CHAT_SEND_LIMITS.teams : kind === 'extra' ? CHAT_SEND_LIMITS.extra : CHAT_SEND_LIMITS.webex),
    capabilities: () => ({ edit: true, delete: true, react: true, pin: false, quote }),
    setTyping: vi.fn(),
  } as unknown as ChatHub;
}

const room = (id: string, service: string): ChatRoom => ({ id, title: 'Projekt', type: 'group', service });

function renderComposer(kind: Parameters<typeof hubFor>[0], id = 'r1') {
  const onError = vi.fn();
  const enqueue = vi.spyOn(chatLive.outbox, 'enqueue').mockResolvedValue();
  const hub = hubFor(kind);
  render(<Composer hub={hub} room={room(kind === 'channel' ? 'teamsch:t|c' : id, kind)} members={members} myIds={new Set(['me'])} replyTo={null} onCancelReply={() => undefined} onError={onError} onSent={() => undefined} />);
  return { onError, enqueue, hub, box: screen.getByRole('textbox', { name: 'Nachricht' }) as HTMLTextAreaElement };
}

function type(box: HTMLTextAreaElement, value: string) {
  fireEvent.change(box, { target: { value, selectionStart: value.length } });
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('the chat composer', () => {
  it('in a Webex room a member chosen from the mention list is sent as Webex mention markup, flagged as Markdown', async () => {
    const { box, enqueue, hub } = renderComposer('webex');
    type(box, 'Hallo @be');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Ben Kraus ben@example.org']);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.value).toBe('Hallo @Ben Kraus ');
    expect(hub.setTyping).toHaveBeenCalledWith('r1', true);
    type(box, 'Hallo @Ben Kraus kommst du?');
    await act(async () => void fireEvent.keyDown(box, { key: 'Enter' }));
    expect(enqueue).toHaveBeenCalledTimes(1);
    expect(enqueue.mock.calls[0]![0]).toMatchObject({ roomId: 'r1', text: 'Hallo <@personEmail:ben@example.org|Ben Kraus> kommst du?', markdown: true });
    expect(box.value).toBe('');
    expect(hub.setTyping).toHaveBeenLastCalledWith('r1', false);
  });

  it('turns ":-)" and a blank into the emoji at once, Shift+Enter breaks the line and sends nothing', () => {
    const { box, enqueue } = renderComposer('extra');
    type(box, 'Gut :-) ');
    expect(box.value).toBe('Gut 🙂 ');
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    expect(enqueue).not.toHaveBeenCalled();
  });

  it('attaches a pasted "image.png" under a name with the local date and time', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2024, 4, 1, 9, 5, 3));
    URL.createObjectURL = vi.fn(() => 'blob:x');
    const { box } = renderComposer('extra');
    fireEvent.paste(box, { clipboardData: { files: [new File(['png'], 'image.png', { type: 'image/png' })] } });
    expect(screen.getByRole('group', { name: 'Wird mitgesendet' }).textContent).toContain('Bild 2024-05-01 09-05-03.png');
    expect(box.getAttribute('placeholder')).toBe('Text dazu (optional)');
  });

  const big = new File([new Uint8Array(30 * 1024 * 1024)], 'gross.bin');
  it.each([
    ['a further service refuses 30 MiB', 'extra', big, 'Die Datei ist zu groß (höchstens 25 MB).'],
    ['a Teams chat takes 30 MiB', 'teams', big, null],
    ['a channel refuses any file', 'channel', new File(['x'], 'a.txt'), 'In Kanälen bitte Dateien direkt in Microsoft Teams teilen.'],
  ] as const)('%s', (_name, kind, file, error) => {
    const { box, onError } = renderComposer(kind);
    fireEvent.paste(box, { clipboardData: { files: [file] } });
    if (error) {
      expect(onError).toHaveBeenCalledWith(error);
      expect(screen.queryByRole('group', { name: 'Wird mitgesendet' })).toBeNull();
    } else {
      expect(onError).not.toHaveBeenCalled();
      expect(screen.getByRole('group', { name: 'Wird mitgesendet' }).textContent).toContain('gross.bin');
    }
  });
});

function renderList(messageRoom: ChatRoom, message: ChatMessage) {
  render(
    <MessageList room={messageRoom} messages={[message]} outbox={[]} online boundary={undefined} saved={new Set()} translations={new Map()} reactions={null} editing={null}
      menuFor={() => []} onReact={() => undefined} onSaveEdit={() => undefined} onCancelEdit={() => undefined} onRetry={() => undefined} onDiscard={() => undefined}
      fileSource={{ fileInfo: () => Promise.reject(new Error('x')), downloadFile: () => Promise.reject(new Error('x')) }} viewFile={() => Promise.resolve()} onError={() => undefined} />,
  );
}

describe('a picture from elsewhere', () => {
  const teamsLink = 'https://teams.example.com/l/message/19%3Aa%40thread.v2/17?context=%7B%22contextType%22%3A%22chat%22%7D';
  it.each([
    ['a Teams chat links it into the Teams web client', room('teams:19:a@thread.v2', 'msteams'), teamsLink, 'Bild – in Microsoft Teams ansehen', teamsLink],
    ['a Teams message without a web address only names it', room('teams:19:a@thread.v2', 'msteams'), undefined, 'Bild – in Microsoft Teams ansehen', null],
    ['a Teams message with another scheme only names it', room('teams:19:a@thread.v2', 'msteams'), 'javascript:alert(1)', 'Bild – in Microsoft Teams ansehen', null],
    ['a Webex room only names it', room('r1', 'webex'), 'https://web.webex.example/x', 'Bild – in Webex ansehen', null],
  ])('%s', (_name, messageRoom, webUrl, text, href) => {
    renderList(messageRoom, { id: '17', roomId: messageRoom.id, text: 'Schau mal', created: new Date().toISOString(), foreignImages: 1, ...(webUrl ? { webUrl } : {}) });
    const line = screen.getByText(text, { exact: false });
    const link = line.closest('a');
    expect(link?.getAttribute('href') ?? null).toBe(href);
    if (link) expect([link.getAttribute('target'), link.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
  });
});

describe('a Webex message with links', () => {
  it('keeps web and mail links (new window, no opener or referrer) and shows any other link as text', () => {
    const message: ChatMessage = {
      id: 'm1', roomId: 'r1', text: 'x', created: new Date().toISOString(), personName: 'Ben',
      html: '<p><a href="javascript:alert(1)">böse</a> <a href="https://x.example/a">gut</a> <a href=" JAVASCRIPT:alert(2)">auch böse</a></p>',
    };
    renderList(room('r1', 'webex'), message);
    const links = [...document.querySelectorAll('.chat-html a')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('rel'), a.getAttribute('target')]);
    expect(links).toEqual([
      ['böse', null, null, null],
      ['gut', 'https://x.example/a', 'noopener noreferrer', '_blank'],
      ['auch böse', null, null, null],
    ]);
  });
});
