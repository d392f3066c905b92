// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { HELP_ARTICLES, SWITCH_ENTRIES } from './content.ts';
import { foldHelpText, searchHelp, searchSwitch, switchTarget } from './search.ts';

const same = (text: string) => text;

describe('help search', () => {
  it.each<[string, string]>([
    ['urlaub', 'abwesenheit'],
    ['Signatur', 'signaturen'],
    ['SPAM blockieren', 'junk'],
    ['pst', 'umzug'],
    ['thunderbird', 'kontouebernahme'],
  ])('"%s" finds %s first', (query, id) => {
    expect(searchHelp(query, HELP_ARTICLES, same)[0]?.id).toBe(id);
  });

  it('drops an article when one word misses, and returns everything for an empty query', () => {
    expect(searchHelp('urlaub xylophon', HELP_ARTICLES, same)).toEqual([]);
    expect(searchHelp('  ', HELP_ARTICLES, same)).toEqual(HELP_ARTICLES);
    expect(searchHelp(' ?! – … ', HELP_ARTICLES, same)).toEqual(HELP_ARTICLES);
  });

  it('searches the translated and the German text together', () => {
    const english = (text: string) => (text === 'Abwesenheitsnotiz' ? 'Out of office reply' : text);
    expect(searchHelp('office', HELP_ARTICLES, english)[0]?.id).toBe('abwesenheit');
  });
});

describe('where-to-find search', () => {
  it.each<[string, string]>([
    ['quicksteps', 'quicksteps'],
    ['QuickSteps', 'quicksteps'],
    ['Abwesenheitsassistent', 'abwesenheit'],
    ['Fähnchen', 'nachverfolgung'],
  ])('"%s" ranks %s first', (query, id) => {
    expect(searchSwitch(query, SWITCH_ENTRIES, same)[0]?.id).toBe(id);
  });

  it('matches a two-letter word only at word starts, longer words also inside', () => {
    // "do" starts "To Do"; it is inside "Ordner", which must not count.
    expect(searchSwitch('do', SWITCH_ENTRIES, same).map((e) => e.id)).toEqual(['aufgaben']);
    expect(searchSwitch('ordner', SWITCH_ENTRIES, same).map((e) => e.id)).toContain('ordner');
    expect(searchSwitch('rdner', SWITCH_ENTRIES, same).map((e) => e.id)).toContain('ordner');
  });

  it.each<[string, string | null | undefined]>([
    ['umstieg:signaturen', 'signaturen'],
    ['umstieg:gibtsnicht', undefined],
    ['umstieg', undefined],
    ['signaturen', null],
  ])('the start target %s', (id, entry) => {
    const target = switchTarget(id, SWITCH_ENTRIES);
    if (entry === null) expect(target).toBeNull();
    else expect(target?.entry?.id).toBe(entry);
  });

  it('folds umlauts, ß, accents and punctuation but keeps @ and +', () => {
    expect(foldHelpText('  Größe: Café—Strg+K an info@büro.de ')).toBe('grosse cafe strg+k an info@buro de');
  });

  it('has unique ids in both tables', () => {
    expect(new Set(HELP_ARTICLES.map((a) => a.id)).size).toBe(15);
    expect(new Set(SWITCH_ENTRIES.map((e) => e.id)).size).toBe(SWITCH_ENTRIES.length);
  });
});
