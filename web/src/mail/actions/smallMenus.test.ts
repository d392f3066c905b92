import { describe, expect, it, vi } from 'vitest';
import { cleanEntries, type ContextMenuEntry, type MenuItem } from '../../core/contextMenu.tsx';
import { categoryChipMenu, savedSearchMenu, sectionMenu, signatureMenu, templateMenu, type SectionMenuState, type SignatureMenuState } from './smallMenus.ts';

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

  const signature = (extra: Partial<SignatureMenuState>): SignatureMenuState => ({ locked: false, enforced: false, defaultNew: false, defaultReply: false, first: false, last: false, ...extra });
  it.each([
    { name: 'own, in the middle', state: signature({}), menu: ['edit', '|', 'default-new', 'default-reply', '|', 'copy', 'up', 'down', '|', '*remove'] },
    { name: 'own, first', state: signature({ first: true }), menu: ['edit', '|', 'default-new', 'default-reply', '|', 'copy', '!up', 'down', '|', '*remove'] },
    { name: 'own, only one', state: signature({ first: true, last: true }), menu: ['edit', '|', 'default-new', 'default-reply', '|', 'copy', '!up', '!down', '|', '*remove'] },
    { name: 'locked and enforced', state: signature({ locked: true, enforced: true }), menu: ['edit', '|', '!default-new', '!default-reply', '|', 'copy'] },
  ])('signature: $name', ({ state, menu }) => {
    const items = signatureMenu(state, runs('edit', 'setDefaultNew', 'setDefaultReply', 'copy', 'up', 'down', 'remove'));
    expect(shown(items)).toEqual(menu);
  });

  it('signature texts follow the lock and the defaults are checkable', () => {
    const run = runs('edit', 'setDefaultNew', 'setDefaultReply', 'copy', 'remove');
    const locked = cleanEntries(signatureMenu(signature({ locked: true, enforced: true, defaultNew: true }), run)) as ContextMenuEntry[];
    expect(locked.find((e) => e.id === 'edit')?.label).toBe('Anzeigen');
    expect(locked.find((e) => e.id === 'copy')?.label).toBe('Als eigene kopieren');
    expect(locked.find((e) => e.id === 'default-new')).toMatchObject({ checked: true, disabled: 'Ihre Firma gibt die Signatur verbindlich vor.' });
    const own = cleanEntries(signatureMenu(signature({ defaultReply: true }), run)) as ContextMenuEntry[];
    expect(own.find((e) => e.id === 'default-reply')).toMatchObject({ checked: true });
    expect(own.find((e) => e.id === 'copy')?.label).toBe('Duplizieren');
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
