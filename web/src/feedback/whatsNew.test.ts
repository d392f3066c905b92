import { describe, expect, it } from 'vitest';
import { fallbackReleaseNote, isExistingUser, releaseNoteItems, whatsNewDecision, type ReleaseNote } from './whatsNew.ts';

const list: ReleaseNote[] = [
  { version: '1.10.0', date: '2026-12-01', items: ['Zehn'] },
  { version: '1.9.0', date: '2026-11-01', items: ['Neun a', 'Neun b'] },
  { version: '1.8.0', date: '2026-10-01', items: ['Acht'] },
];

describe("what's new", () => {
  it.each<[string, Parameters<typeof whatsNewDecision>[0], boolean, string[] | undefined, boolean]>([
    ['update from two releases back lists both, newest first', { seen: '1.8.0', current: '1.10.0', existingUser: true, list }, true, ['1.10.0', '1.9.0'], true],
    ['a fresh installation shows nothing and stores the version', { seen: null, current: '1.10.0', existingUser: false, list }, false, undefined, true],
    ['an existing user without a seen version gets the current release', { seen: null, current: '1.10.0', existingUser: true, list }, true, ['1.10.0'], true],
    ['already seen', { seen: '1.10.0', current: '1.10.0', existingUser: true, list }, false, undefined, false],
    ['a development build', { seen: '1.8.0', current: '0.0.0', existingUser: true, list }, false, undefined, false],
    ['a version the list lacks, without fallback', { seen: '1.10.0', current: '1.11.0', existingUser: true, list }, false, undefined, true],
    ['a version the list lacks, with the manifest fallback', { seen: '1.10.0', current: '1.11.0', existingUser: true, list,
      fallback: { version: '1.11.0', date: '', items: ['Elf'] } }, true, ['1.11.0'], true],
  ])('%s', (_name, input, show, versions, markSeen) => {
    const decision = whatsNewDecision(input);
    expect(decision.show).toBe(show);
    expect(decision.entries?.map((e) => e.version)).toEqual(versions);
    expect(decision.markSeen).toBe(markSeen);
  });

  it('builds a note from the manifest only for the running version the list lacks', () => {
    expect(releaseNoteItems('- schneller Start; • Neue Suche\n* neue suche\n–x\nDunkles Design • a')).toEqual(['Schneller Start', 'Neue Suche', 'Dunkles Design']);
    expect(releaseNoteItems(Array.from({ length: 12 }, (_, i) => 'Punkt ' + i).join(';'))).toHaveLength(8);
    expect(fallbackReleaseNote('1.11.0', { version: '1.11.0', notes: 'a;Neu' }, list)).toEqual({ version: '1.11.0', date: '', items: ['Neu'] });
    expect(fallbackReleaseNote('1.10.0', { version: '1.10.0', notes: 'Neu' }, list)).toBeNull();
    expect(fallbackReleaseNote('1.11.0', { version: '1.12.0', notes: 'Neu' }, list)).toBeNull();
  });

  it('recognises an existing user by the stored keys', () => {
    localStorage.clear();
    expect(isExistingUser()).toBe(false);
    localStorage.setItem('quorvel.pref.theme', 'dark');
    expect(isExistingUser()).toBe(true);
    localStorage.clear();
  });
});
