import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mentionHtml, mentionItems, mentionTrigger, toWithMention, useMentions, type MentionSources } from './mentions.tsx';

afterEach(() => vi.useRealTimers());

describe('the mention trigger', () => {
  it.each([
    ['an at sign at the start', '@an', 'an'],
    ['after a blank', 'Hallo @Anna', 'Anna'],
    ['after a no-break space', 'Hallo\u00a0@jö', 'jö'],
    ['the at sign alone', 'Hallo @', ''],
    ['a dotted name', 'cc @anna.berg', 'anna.berg'],
    ['inside an address: none', 'anna@example', null],
    ['a blank after the word: none', '@anna ', null],
    ['no at sign: none', 'Hallo', null],
  ])('%s', (_name, text, query) => {
    expect(mentionTrigger(text)).toBe(query);
  });
});

describe('what a pick writes', () => {
  it('writes the name as text in a mailto link, the address when there is no name', () => {
    expect(mentionHtml({ name: 'Anna <b>"Neu"</b>', address: 'anna@example.com' })).toBe(
      '<a href="mailto:anna@example.com">@Anna &lt;b&gt;&quot;Neu&quot;&lt;/b&gt;</a>\u00a0',
    );
    expect(mentionHtml({ name: ' ', address: 'kai@example.com' })).toBe('<a href="mailto:kai@example.com">@kai@example.com</a>\u00a0');
  });

  it.each([
    ['an empty To', { to: '', cc: '', bcc: '' }, 'Anna Neumann <anna@example.com>'],
    ['after an entry and a trailing comma', { to: 'ole@example.com, ', cc: '', bcc: '' }, 'ole@example.com, Anna Neumann <anna@example.com>'],
    ['already in Cc, other case', { to: 'ole@example.com', cc: 'ANNA@example.com', bcc: '' }, null],
    ['already in Bcc with a name', { to: '', cc: '', bcc: 'A. N. <anna@example.com>' }, null],
  ])('adds the person to To: %s', (_name, fields, to) => {
    expect(toWithMention(fields, { name: 'Anna Neumann', address: 'anna@example.com' })).toBe(to);
  });
});

describe('the people offered', () => {
  it('takes local hits first, remote ones with other addresses after, valid addresses only, six at most', () => {
    const local = [{ name: 'Anna', address: 'anna@example.com' }, { name: 'Kaputt', address: 'kein-at' }];
    const remote = [
      { name: 'Anna N.', address: 'ANNA@example.com', source: 'Microsoft 365' },
      ...Array.from({ length: 8 }, (_, i) => ({ name: 'P' + i, address: `p${i}@example.com`, source: 'Microsoft 365' })),
    ];
    const items = mentionItems(local, remote);
    expect(items.map((p) => p.address)).toEqual(['anna@example.com', 'p0@example.com', 'p1@example.com', 'p2@example.com', 'p3@example.com', 'p4@example.com']);
  });
});

describe('the mention list', () => {
  const anna = { name: 'Anna', address: 'anna@example.com' };
  const andreas = { name: 'Andreas', address: 'andreas@example.com', source: 'Microsoft 365' };

  function mount(online = true, remoteFails = false) {
    const suggest = vi.fn(async () => [anna]);
    const suggestRemote = vi.fn(async () => {
      if (remoteFails) throw new Error('503');
      return [anna, andreas];
    });
    const picked = vi.fn();
    const view = renderHook((sources: MentionSources) => useMentions(sources, picked), { initialProps: { suggest, suggestRemote, online } });
    return { view, suggest, suggestRemote, picked };
  }

  it('keeps one letter local and asks the remote search 250 ms after the second', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { view, suggestRemote, picked } = mount();
    act(() => view.result.current.watch('Hallo @a'));
    await waitFor(() => expect(view.result.current.items).toEqual([anna]));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(suggestRemote).not.toHaveBeenCalled();

    act(() => view.result.current.watch('Hallo @an'));
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(suggestRemote).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(suggestRemote).toHaveBeenCalledWith('an');
    await waitFor(() => expect(view.result.current.items).toEqual([anna, andreas]));

    // Arrow down and Enter pick the second, with the trigger's length; the list closes.
    const key = (name: string) => act(() => void view.result.current.key({ key: name } as never));
    key('ArrowDown');
    key('Enter');
    expect(picked).toHaveBeenCalledWith(andreas, 3);
    expect(view.result.current.items).toEqual([]);
  });

  it.each([
    ['offline', false, false],
    ['when the remote search fails', true, true],
  ])('shows only the local people %s', async (_name, online, fails) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { view, suggestRemote } = mount(online, fails);
    act(() => view.result.current.watch('@an'));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(suggestRemote).toHaveBeenCalledTimes(online ? 1 : 0);
    expect(view.result.current.items).toEqual([anna]);
  });

  it('closes on Escape and when the caret leaves the word', async () => {
    const { view } = mount();
    act(() => view.result.current.watch('@an'));
    await waitFor(() => expect(view.result.current.items).toEqual([anna]));
    act(() => void view.result.current.key({ key: 'Escape' } as never));
    expect(view.result.current.items).toEqual([]);
    act(() => view.result.current.watch('@an'));
    await waitFor(() => expect(view.result.current.items.length).toBeGreaterThan(0));
    act(() => view.result.current.watch('@an '));
    expect(view.result.current.items).toEqual([]);
  });
});
