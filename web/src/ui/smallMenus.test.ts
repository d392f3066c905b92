import { describe, expect, it, vi } from 'vitest';
import { type MenuItem } from './contextMenu.tsx';
import { categoryChipMenu, savedSearchMenu, sectionMenu, templateMenu, type SectionMenuState } from './smallMenus.ts';
import { cleanEntries, type ContextMenuEntry } from './menuEntries.ts';

/** The menu as the user sees it: ids, "|" for a separator, "!" for disabled, "*" for danger. */
function shown(items: readonly MenuItem[]): string[] {
  return (cleanEntries(items) as unknown[]).map((e) => {
    if (typeof e === 'string') return '|';
    const entry = e as ContextMenuEntry;
    return (entry.disabled ? '!' : '') + (entry.danger ? '*' : '') + entry.id;
  });
}

const runs = <K extends string>(...keys: K[]) => Object.fromEntries(keys.map((k) => [k, vi.fn<() => void>()])) as unknown as Record<K, () => void>;

describe('small menus', () => {
  it('template', () => {
    expect(shown(templateMenu(runs('use', 'edit', 'rename', 'duplicate', 'remove')))).toEqual(['use', '|', 'edit', 'rename', 'duplicate', '|', '*remove']);
  });

  const section = (extra: Partial<SectionMenuState>): SectionMenuState => ({ active: false, own: true, first: false, last: false, ...extra });
  it.each([
    { name: 'own, not active', state: section({}), menu: ['show', '|', 'rename', 'edit', 'left', 'right', 'hide', '|', 'manage', '|', '*delete'] },
    { name: 'own, active, leftmost', state: section({ active: true, first: true }), menu: ['rename', 'edit', '!left', 'right', 'hide', '|', 'manage', '|', '*delete'] },
    { name: 'own, rightmost', state: section({ last: true }), menu: ['show', '|', 'rename', 'edit', 'left', '!right', 'hide', '|', 'manage', '|', '*delete'] },
    { name: 'given section', state: section({ own: false }), menu: ['show', '|', 'manage'] },
    { name: 'given section, active', state: section({ own: false, active: true }), menu: ['manage'] },
  ])('inbox section: $name', ({ state, menu }) => {
    expect(shown(sectionMenu(state, runs('show', 'rename', 'editFilter', 'left', 'right', 'hide', 'manage', 'remove')))).toEqual(menu);
  });

  it.each([
    { name: 'Kunde', query: 'kategorie:Kunde' },
    { name: 'Projekt "Nord" 2', query: 'kategorie:"Projekt Nord 2"' },
  ])('category chip $name searches with $query', ({ name, query }) => {
    const search = vi.fn();
    const items = categoryChipMenu(name, { search, remove: vi.fn() });
    expect(shown(items)).toEqual(['chip-search', 'chip-copy', '|', '*chip-remove']);
    (cleanEntries(items)[0] as ContextMenuEntry).run!();
    expect(search).toHaveBeenCalledWith(query);
    expect(shown(categoryChipMenu(name, {}))).toEqual(['chip-copy']);
  });

  it('saved search', () => {
    expect(shown(savedSearchMenu(runs('search', 'edit', 'remove', 'clear')))).toEqual(['run', 'edit', '|', '*remove', '*clear']);
  });
});
