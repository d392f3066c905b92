// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseView, switchSelection, type SwitchMemory, type ViewState } from './viewState.ts';

const inbox: ViewState = { kind: 'folder', folderId: 'a:INBOX' };
const sent: ViewState = { kind: 'folder', folderId: 'a:Sent' };
const calendar: ViewState = { kind: 'calendar' };

describe('switching views', () => {
  it.each<[string, ViewState, string | undefined]>([
    ['back to the same folder reselects the message', inbox, 'm1'],
    ['another folder starts without a selection', sent, undefined],
  ])('leaving a folder for the calendar with a message open, then %s', (_name, back, expected) => {
    const memory: SwitchMemory = {};
    expect(switchSelection(inbox, calendar, 'm1', memory)).toBeUndefined();
    expect(switchSelection(calendar, back, undefined, memory)).toBe(expected);
    // Entering a mail view forgets the memory.
    expect(switchSelection(calendar, inbox, undefined, memory)).toBeUndefined();
  });

  it('a search remembered without its live flag matches the submitted one; mail to mail clears', () => {
    const memory: SwitchMemory = {};
    switchSelection({ kind: 'search', query: 'rechnung', live: true }, calendar, 'm2', memory);
    expect(switchSelection(calendar, { kind: 'search', query: 'rechnung' }, undefined, memory)).toBe('m2');
    expect(switchSelection(inbox, sent, 'm3', memory)).toBeUndefined();
  });

  it.each<[unknown, ViewState | undefined]>([
    [{ kind: 'folder', folderId: 'x' }, { kind: 'folder', folderId: 'x' }],
    [{ kind: 'folder' }, undefined],
    [{ kind: 'search', query: 'a', live: true }, { kind: 'search', query: 'a' }],
    [{ kind: 'calendar', extra: 1 }, { kind: 'calendar' }],
    [{ kind: 'nonsense' }, undefined],
    ['folder', undefined],
  ])('stored view %j reads as %j', (stored, expected) => {
    expect(parseView(stored)).toEqual(expected);
  });
});
