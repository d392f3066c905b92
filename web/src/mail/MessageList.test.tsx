import { act, fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import { MessageList, type MessageListProps } from './MessageList.tsx';

const NOW = new Date(2024, 5, 12, 10, 0).getTime();

function mails(n: number): MailMessage[] {
  return Array.from({ length: n }, (_, i) => ({
    id: 'm' + i,
    accountId: 'a',
    remoteId: 'm' + i,
    folderId: 'a:archive',
    conversationId: 'm' + i,
    subject: 'Betreff ' + i,
    from: { name: 'Absender ' + i, address: 'a' + i + '@kunde.example' },
    to: [],
    cc: [],
    receivedAt: new Date(NOW - i * 60_000).toISOString(),
    preview: '',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
  }));
}

function props(messages: MailMessage[], extra: Partial<MessageListProps>): MessageListProps {
  return {
    messages,
    loading: false,
    conversations: undefined,
    selectedId: undefined,
    onSelect: () => undefined,
    isInbox: false,
    tabs: [],
    tab: undefined,
    onTabChange: () => undefined,
    sortBy: 'from',
    ascending: true,
    onSortChange: () => undefined,
    now: NOW,
    canLoadOlder: false,
    onLoadOlder: () => undefined,
    checked: new Set(),
    onCheck: () => undefined,
    ownAddress: 'me@firma.example',
    empty: { title: 'Leer' },
    scrollKey: 'k' + messages.length + Math.random(),
    title: 'Archiv',
    conversationsOn: false,
    onConversationsChange: () => undefined,
    categoryColor: () => '#000',
    ...extra,
  };
}

describe('the list reads the store window by window', () => {
  it.each([
    // rows read, where the user scrolls to (px; past the end of the list), whether the next window is asked for
    [300, 0, false],
    [300, 10_000, false],
    [300, 1_000_000, true],
    [30, 0, true],
  ])('%i rows read, scrolled to %i px: next window asked for = %s', async (count, scrollTop, asked) => {
    const onReadMore = vi.fn();
    const { container } = render(<MessageList {...props(mails(count), { onReadMore })} />);
    const viewport = container.querySelector<HTMLElement>('.list-viewport')!;
    await act(async () => {
      Object.defineProperty(viewport, 'scrollTop', { configurable: true, value: scrollTop });
      fireEvent.scroll(viewport);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(onReadMore.mock.calls.length > 0).toBe(asked);
  });
});
