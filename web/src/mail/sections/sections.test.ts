// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyMail } from '../../classification/classify.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { storedMessage } from '../../store/testing/index.ts';
import { assignSections, cycleTab, formatCount, moveSection, readSections, sectionFromMail, stepSection, updateSection, type InboxSection } from './sections.ts';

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

describe('section list changes', () => {
  const list: InboxSection[] = [
    { id: 'a', name: 'A', query: 'ist:vip' },
    { id: 'h', name: 'H', query: 'ist:team', hidden: true },
    { id: 'b', name: 'B', query: 'ist:rechnung' },
    { id: 'c', name: 'C', query: 'nur:mich' },
  ];
  const ids = (l: InboxSection[]) => l.map((s) => s.id).join('');

  it.each([
    ['drag to the front', () => moveSection(list, 'c', 0), 'cahb'],
    ['drag past the end', () => moveSection(list, 'a', 9), 'hbca'],
    ['unknown id', () => moveSection(list, 'x', 0), 'ahbc'],
    ['right passes the hidden one', () => stepSection(list, 'a', 1), 'hbac'],
    ['left passes the hidden one', () => stepSection(list, 'b', -1), 'bahc'],
    ['right of the last stays', () => stepSection(list, 'c', 1), 'ahbc'],
  ])('%s', (_name, change, expected) => expect(ids(change())).toBe(expected));

  it('renames to the query when left empty, cuts long names and hides or shows', () => {
    expect(updateSection(list, 'a', { name: '  ' })[0]).toEqual({ id: 'a', name: 'ist:vip', query: 'ist:vip' });
    expect(updateSection(list, 'a', { name: 'N'.repeat(99) })[0]!.name).toHaveLength(80);
    expect(updateSection(list, 'h', { hidden: false })[1]).toEqual({ id: 'h', name: 'H', query: 'ist:team' });
    expect(updateSection(list, 'b', { hidden: true, query: 'ist:kalender' })[2]).toEqual({ id: 'b', name: 'B', query: 'ist:kalender', hidden: true });
  });

  it.each([
    ['sender with name', { name: 'Anna Berg', address: ' Anna@Kunde.DE ' }, 'sender', { name: 'Anna Berg', query: 'von:anna@kunde.de' }],
    ['sender without name', { name: '', address: 'anna@kunde.de' }, 'sender', { name: 'anna@kunde.de', query: 'von:anna@kunde.de' }],
    ['domain', { name: 'Anna', address: 'anna@Kunde.de' }, 'domain', { name: 'kunde.de', query: 'domain:kunde.de' }],
    ['no sender', { name: 'X', address: '' }, 'sender', undefined],
    ['domain of an address without @', { name: 'X', address: 'intern' }, 'domain', undefined],
  ] as const)('a section from a mail: %s', (_name, from, kind, expected) => {
    expect(sectionFromMail({ from: { ...from } }, kind)).toEqual(expected);
  });
});
