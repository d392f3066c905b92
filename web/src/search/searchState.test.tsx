import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CalendarEvent } from '../calendar/model/types.ts';
import type { MailMessage } from '../store/types.ts';
import { alsoFoundText, findAlso, findInDirectory } from './alsoFound.ts';
import { SearchBox } from './SearchBox.tsx';
import {
  filterServerHits,
  HISTORY_KEY,
  loadHistory,
  mergeResults,
  rememberSearch,
  scopeText,
  searchTitle,
  serverSearchArgs,
  suggestPeople,
} from './searchState.ts';

function message(id: string, receivedAt: string, fields: Partial<MailMessage> = {}): MailMessage {
  return {
    id,
    accountId: 'k',
    remoteId: id,
    folderId: 'k:INBOX',
    conversationId: id,
    subject: 'Rechnung',
    from: { name: 'Anna', address: 'anna@example.org' },
    to: [],
    cc: [],
    receivedAt,
    preview: '',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...fields,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

describe('server search rules', () => {
  it.each([
    ['rechnung', false, true, { text: 'rechnung', options: {} }],
    ['rechnung', true, true, undefined],
    ['rechnung', false, false, undefined],
    ['a', false, true, undefined],
    ['von:anna', false, true, undefined],
    ['von:anna ab nach:2024-03-01', false, true, { text: 'ab', options: { after: '2024-03-01' } }],
  ])('%j (live %s, online %s)', (query, live, online, expected) => {
    expect(serverSearchArgs(query, live, online)).toEqual(expected);
  });

  it('keeps server hits that pass the rest of the query and adds each once, in the local version', () => {
    const local = [message('k:2', '2024-05-02T10:00:00.000Z', { subject: 'lokal' })];
    const server = [
      message('k:2', '2024-05-02T10:00:00.000Z', { subject: 'vom Server' }),
      message('k:1', '2023-01-01T10:00:00.000Z'),
      message('k:1', '2023-01-01T10:00:00.000Z'),
      message('k:3', '2024-06-01T10:00:00.000Z'),
    ];
    const merged = mergeResults(local, { query: 'rechnung', state: 'done', list: server }, 'rechnung');
    expect(merged.map((m) => m.id)).toEqual(['k:3', 'k:2', 'k:1']);
    expect(merged[1]!.subject).toBe('lokal');
    // A server answer of another query is not shown.
    expect(mergeResults(local, { query: 'alt', state: 'done', list: server }, 'rechnung')).toEqual(local);
    const folders = { folder: (id: string) => (id === 'k:Sent' ? { id, accountId: 'k', remoteId: 'Sent', name: 'Sent', role: 'sent' as const, unreadCount: 0, totalCount: 0 } : undefined) };
    const hits = [message('k:4', '2024-01-01T10:00:00.000Z', { folderId: 'k:Sent' }), message('k:5', '2024-01-01T10:00:00.000Z')];
    expect(filterServerHits('rechnung in:gesendet', hits, folders).map((m) => m.id)).toEqual(['k:4']);
  });

  it('says how far the search reached and counts the hits in the title', () => {
    expect(scopeText(undefined, 'x')).toBeUndefined();
    expect(scopeText({ query: 'x', state: 'busy', list: [] }, 'x')?.text).toBe('Suche auch in allen Postfächern auf dem Server …');
    expect(scopeText({ query: 'x', state: 'done', list: [] }, 'x')?.text).toBe('✓ Alle Postfächer durchsucht – auch ältere Mails');
    expect(scopeText({ query: 'x', state: 'error', list: [] }, 'x')?.text).toBe('Nur auf diesem Gerät gesucht (Server nicht erreichbar)');
    expect(searchTitle('anna', 0)).toBe('Suchergebnisse für „anna“');
    expect(searchTitle('anna', 3)).toBe('Suchergebnisse für „anna“ · 3 Treffer');
  });
});

describe('history and people', () => {
  it('keeps six searches, most recent first, each once, and survives a damaged store', () => {
    for (const q of ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a3']) rememberSearch(q);
    expect(loadHistory()).toEqual(['a3', 'a7', 'a6', 'a5', 'a4', 'a2']);
    localStorage.setItem(HISTORY_KEY, '{kaputt');
    expect(loadHistory()).toEqual([]);
    localStorage.setItem(HISTORY_KEY, JSON.stringify(['x', 5, 'x', '']));
    expect(loadHistory()).toEqual(['x']);
  });

  it('offers up to eight people for one or two words without a colon', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ name: 'Anna ' + i, address: `anna${i}@example.org` }));
    expect(suggestPeople('anna', many)).toHaveLength(8);
    expect(suggestPeople('anna 11', many)).toEqual([{ name: 'Anna 11', address: 'anna11@example.org' }]);
    expect(suggestPeople('von:anna', many)).toEqual([]);
    expect(suggestPeople('anna b c', many)).toEqual([]);
    expect(suggestPeople('anna', [{ name: 'A', address: 'Anna@x.org' }, { name: 'B', address: 'anna@x.org ' }])).toHaveLength(1);
  });
});

describe('Auch gefunden', () => {
  const now = Date.parse('2024-05-15T12:00:00Z');
  const event = (id: string, start: string, end: string, subject = 'Termin Müller'): CalendarEvent => ({ id, accountId: 'k', subject, start, end, attendees: [] });

  it('lists contacts and appointments for a plain query; a failing source gives an empty section', async () => {
    const contacts = Array.from({ length: 6 }, (_, i) => ({ id: 'c' + i, firstName: 'Eva', lastName: 'Müller ' + i, emails: ['e' + i + '@x.org'] }));
    const events = [
      event('past-old', '2024-04-01T10:00:00Z', '2024-04-01T11:00:00Z'),
      event('future-late', '2024-06-01T10:00:00Z', '2024-06-01T11:00:00Z'),
      event('past-recent', '2024-05-10T10:00:00Z', '2024-05-10T11:00:00Z'),
      event('future-soon', '2024-05-16T10:00:00Z', '2024-05-16T11:00:00Z'),
      event('other', '2024-05-16T10:00:00Z', '2024-05-16T11:00:00Z', 'Anderes'),
    ];
    const found = await findAlso({ contacts: async () => contacts, events: async () => events, tasks: () => Promise.reject(new Error('weg')) }, 'Müller', now);
    expect(found.contacts.map((c) => c.id)).toEqual(['c0', 'c1', 'c2', 'c3']);
    expect(found.events.map((e) => e.id)).toEqual(['future-soon', 'future-late', 'past-recent']);
    expect(found.tasks).toEqual([]);
    expect(alsoFoundText('von:müller')).toBeUndefined();
    expect(alsoFoundText('m')).toBeUndefined();
    expect(await findInDirectory({ contacts: async () => [], directory: async () => [{ name: 'Zentrale', phone: '+49 30 1' }, { name: 'Ohne' }] }, 'ze')).toEqual([]);
    expect(await findInDirectory({ contacts: async () => [], directory: async () => [{ name: 'Zentrale', phone: '+49 30 1' }, { name: 'Ohne' }] }, 'zen')).toEqual([{ name: 'Zentrale', phone: '+49 30 1' }]);
  });
});

describe('SearchBox', () => {
  function setup(activeQuery = '') {
    const onSearch = vi.fn();
    const onClear = vi.fn();
    const suggest = vi.fn((text: string) => suggestPeople(text, [{ name: 'Anna Berg', address: 'anna@berg.example' }, { name: 'Anton', address: 'anton@x.example' }]));
    const view = render(<SearchBox inputRef={createRef()} activeQuery={activeQuery} busy={false} suggest={suggest} onSearch={onSearch} onClear={onClear} />);
    const input = screen.getByRole('searchbox', { name: 'Suchen' });
    return { onSearch, onClear, input, view };
  }

  it('starts a live search 250 ms after the last key, only for complete-looking text', () => {
    vi.useFakeTimers();
    try {
      const { onSearch, input, view } = setup();
      fireEvent.change(input, { target: { value: 'von:' } });
      act(() => void vi.advanceTimersByTime(1000));
      expect(onSearch).not.toHaveBeenCalled();
      fireEvent.change(input, { target: { value: 'von:an' } });
      act(() => void vi.advanceTimersByTime(200));
      fireEvent.change(input, { target: { value: 'von:anna' } });
      act(() => void vi.advanceTimersByTime(249));
      expect(onSearch).not.toHaveBeenCalled();
      expect(screen.getByRole('status').textContent).toBe('Suche läuft …');
      act(() => void vi.advanceTimersByTime(1));
      expect(onSearch.mock.calls).toEqual([['von:anna', true]]);
      // The view switching to the live query keeps what the user is typing.
      fireEvent.change(input, { target: { value: 'von:anna ' } });
      view.rerender(<SearchBox inputRef={createRef()} activeQuery="von:anna" busy={false} suggest={() => []} onSearch={onSearch} onClear={() => undefined} />);
      expect((input as HTMLInputElement).value).toBe('von:anna ');
      view.rerender(<SearchBox inputRef={createRef()} activeQuery="hat:anhang" busy={false} suggest={() => []} onSearch={onSearch} onClear={() => undefined} />);
      expect((input as HTMLInputElement).value).toBe('hat:anhang');
    } finally {
      vi.useRealTimers();
    }
  });

  it('submits with Enter into the history, a highlighted person as mit:, and clears with Escape', () => {
    const { onSearch, onClear, input, view } = setup();
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'an' } });
    expect(screen.getByText('Mails mit …')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onSearch).toHaveBeenLastCalledWith('mit:anna@berg.example', false);
    fireEvent.change(input, { target: { value: '  rechnung  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onSearch).toHaveBeenLastCalledWith('rechnung', false);
    expect(loadHistory()).toEqual(['rechnung', 'mit:anna@berg.example']);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(onClear).toHaveBeenCalledTimes(1);
    expect((input as HTMLInputElement).value).toBe('');
    // The empty focused box offers the quick filters and the history.
    expect(view.getByRole('button', { name: 'Großer Anhang (>5 MB)' })).toBeTruthy();
    fireEvent.click(view.getByRole('button', { name: 'rechnung' }));
    expect(onSearch).toHaveBeenLastCalledWith('rechnung', false);
  });
});
