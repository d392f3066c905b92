import { describe, expect, it } from 'vitest';
import { classifyMail } from '../../classification/classify.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { storedMessage } from '../../store/testing/index.ts';
import { assignSections, cycleTab, formatCount, readSections } from './sections.ts';

const context: ViewQueryContext = {
  me: new Set(['ich@firma.de']),
  contacts: new Set(),
  isVip: (a) => a === 'chef@firma.de',
  classify: (m) => classifyMail(m, { me: new Set(['ich@firma.de']), contacts: new Set(), corresponded: new Set(), feedback: {} }),
};

describe('assignSections', () => {
  it('puts a mail matching two sections only under the first visible one, and counts every tab', () => {
    const messages = [
      storedMessage('1', { from: { name: '', address: 'chef@firma.de' } }),
      storedMessage('2', { from: { name: '', address: 'kollege@firma.de' }, isRead: true }),
      storedMessage('3', { from: { name: '', address: 'fremd@x.de' } }),
    ];
    const sections = [
      { id: 'hidden', name: 'Alles', query: 'domain:firma.de', hidden: true },
      { id: 'vip', name: 'VIP', query: 'ist:vip' },
      { id: 'team', name: 'Team', query: 'ist:team' },
      { id: 'broken', name: 'Kaputt', query: 'von:' },
    ];
    const { of, counts } = assignSections(messages, sections, context);
    expect([...of.values()]).toEqual(['vip', 'team', 'rest']);
    expect(Object.fromEntries(counts)).toEqual({
      all: { total: 3, unread: 2 },
      rest: { total: 1, unread: 1 },
      vip: { total: 1, unread: 1 },
      team: { total: 1, unread: 0 },
    });
  });
});

describe('section helpers', () => {
  it.each([[0, '0'], [999, '999'], [1000, '999+']])('formatCount(%i)', (n, text) => expect(formatCount(n)).toBe(text));

  it('cycles through the tabs, wrapping both ways', () => {
    expect(cycleTab(['all', 'a', 'rest'], 'rest', 1)).toBe('all');
    expect(cycleTab(['all', 'a', 'rest'], 'all', -1)).toBe('rest');
    expect(cycleTab([], 'all', 1)).toBeUndefined();
  });

  it('reads stored sections, dropping malformed entries', () => {
    expect(readSections(null)).toBeUndefined();
    expect(readSections('[]')).toEqual([]);
    expect(readSections(JSON.stringify([{ id: 'a', name: '', query: 'ist:vip' }, { id: 3 }, { id: 'b', name: 'X'.repeat(90), query: 'q', hidden: 'ja' }]))).toEqual([
      { id: 'a', name: 'ist:vip', query: 'ist:vip' },
      { id: 'b', name: 'X'.repeat(80), query: 'q' },
    ]);
  });
});
