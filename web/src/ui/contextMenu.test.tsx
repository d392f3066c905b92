import { act, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const recorded: string[] = [];
vi.mock('../core/usage.ts', () => ({ recordUsage: (id: string) => recorded.push(id) }));

const cm = await import('./contextMenu.tsx');
const { cleanEntries, entryIf } = await import('./menuEntries.ts');
const { menuTypeahead, placeMenu, placeSubmenu } = await import('./menuPlacement.ts');
const { registerAppActions } = await import('../core/appActions.ts');
const { MENU_SEPARATOR: SEP } = cm;
type MenuItem = import('./contextMenu.tsx').MenuItem;

const entry = (id: string, extra: Partial<import('./menuEntries.ts').ContextMenuEntry> = {}) => ({
  id,
  label: id,
  run: () => undefined,
  ...extra,
});
const ids = (list: ReturnType<typeof cleanEntries>) => list.map((e) => (e === SEP ? SEP : e.id));

function host(): HTMLElement | null {
  return document.getElementById('context-menu-host');
}
function items(): HTMLButtonElement[] {
  return [...(host()?.querySelectorAll<HTMLButtonElement>('[data-cm-item]') ?? [])];
}
async function flush(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
  });
}

beforeEach(() => {
  recorded.length = 0;
});

afterEach(() => {
  act(() => cm.resetContextMenuForTests());
  vi.useRealTimers();
  document.body.querySelectorAll(':scope > :not(#context-menu-host)').forEach((n) => n.remove());
});

describe('cleaning entries', () => {
  it('moves danger entries last behind one separator and drops stray separators', () => {
    const list: MenuItem[] = [SEP, entry('A'), SEP, SEP, entry('D', { danger: true }), entry('B'), SEP];
    expect(ids(cleanEntries(list))).toEqual(['A', SEP, 'B', SEP, 'D']);
  });

  it('drops empty values, hidden entries and empty submenus without an action', () => {
    const list: MenuItem[] = [
      null,
      false,
      entry('H', { hidden: true }),
      { id: 'S', label: 'S', submenu: [entry('x', { hidden: true }), SEP] },
      { id: 'R', label: 'R', run: () => undefined, submenu: [entry('y', { hidden: true })] },
      { id: 'K', label: 'K', submenu: [null, entry('z')] },
    ];
    const clean = cleanEntries(list);
    expect(ids(clean)).toEqual(['R', 'K']);
    expect(clean[0]).not.toHaveProperty('submenu');
    expect(ids((clean[1] as { submenu: ReturnType<typeof cleanEntries> }).submenu)).toEqual(['z']);
  });

  it('entryIf builds only for a set value', () => {
    expect(entryIf(null, () => entry('a'))).toBeNull();
    expect(entryIf('x', (v) => entry(v))).toMatchObject({ id: 'x' });
  });
});

describe('placing and type-ahead', () => {
  it('opens to the left and upwards near the bottom-right corner, keeping 8 px from the edges', () => {
    expect(placeMenu(100, 100, 200, 300, 1000, 800)).toEqual({ left: 100, top: 100 });
    expect(placeMenu(950, 750, 200, 300, 1000, 800)).toEqual({ left: 750, top: 450 });
    // Too large on both sides: pushed to end at the margin, never above or left of it.
    expect(placeMenu(300, 100, 590, 500, 600, 400)).toEqual({ left: 8, top: 8 });
    expect(placeMenu(2, 2, 100, 100, 1000, 800)).toEqual({ left: 8, top: 8 });
  });

  it('places a submenu beside its entry, or on its left', () => {
    const rect = { left: 100, right: 300, top: 50, bottom: 80 };
    expect(placeSubmenu(rect, 200, 100, 1000, 800)).toEqual({ left: 296, top: 44 });
    expect(placeSubmenu({ ...rect, left: 700, right: 900 }, 200, 100, 1000, 800)).toEqual({ left: 504, top: 44 });
    expect(placeSubmenu({ ...rect, top: 760, bottom: 790 }, 200, 100, 1000, 800).top).toBe(692);
  });

  it('finds enabled entries by their label start', () => {
    const list = [
      { label: 'Antworten' },
      { label: 'Archivieren' },
      { label: 'Allen antworten', disabled: true },
      { label: 'Löschen' },
    ];
    expect(menuTypeahead(list, 0, 'a', 'a')).toBe(1);
    expect(menuTypeahead(list, 1, 'a', 'a')).toBe(0); // wraps, skips the disabled one
    expect(menuTypeahead(list, 0, 'ar', 'r')).toBe(1);
    expect(menuTypeahead(list, 1, 'ar', 'r')).toBe(1); // stays while it still matches
    expect(menuTypeahead(list, 0, 'al', 'l')).toBe(3); // no match: the key alone
    expect(menuTypeahead(list, 0, 'x', 'x')).toBe(-1);
  });
});

describe('the panel', () => {
  function Target({ entries }: { entries: MenuItem[] }) {
    return (
      <div>
        <button type="button" id="target" {...cm.contextMenuProps(entries)}>
          Zeile
        </button>
        <input id="field" {...cm.contextMenuProps(entries)} />
      </div>
    );
  }

  it('opens by the context-menu key with the first entry active; Escape returns the focus', async () => {
    const run = vi.fn();
    render(<Target entries={[entry('Antworten'), entry('Archivieren', { run }), entry('Löschen', { danger: true })]} />);
    const target = document.getElementById('target')!;
    target.focus();
    fireEvent.keyDown(target, { key: 'F10', shiftKey: true });
    await flush();
    expect(host()!.querySelector('.cm-panel')).not.toBeNull();
    expect(items().map((b) => b.textContent)).toEqual(['Antworten', 'Archivieren', 'Löschen']);
    expect(document.activeElement).toBe(items()[0]);
    expect(items()[2]!.classList.contains('danger')).toBe(true);
    expect(recorded).toEqual(['KONTEXT-001']);

    fireEvent.keyDown(items()[0]!, { key: 'ArrowUp' });
    await flush();
    expect(document.activeElement).toBe(items()[2]);
    fireEvent.keyDown(items()[2]!, { key: 'Escape' });
    await flush();
    expect(host()!.querySelector('.cm-panel')).toBeNull();
    expect(document.activeElement).toBe(target);
  });

  it('chooses with type-ahead and Enter, closing first and running later', async () => {
    vi.useFakeTimers();
    const run = vi.fn(() => expect(host()!.querySelector('.cm-panel')).toBeNull());
    render(<Target entries={[entry('Antworten'), entry('Archivieren', { run }), entry('Löschen')]} />);
    const target = document.getElementById('target')!;
    fireEvent.keyDown(target, { key: 'ContextMenu' });
    await flush();
    fireEvent.keyDown(document.activeElement!, { key: 'a' });
    fireEvent.keyDown(document.activeElement!, { key: 'r' });
    await flush();
    expect(document.activeElement!.textContent).toBe('Archivieren');
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    await flush();
    expect(run).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('opens a submenu with Right and closes it with Left; a disabled entry does nothing', async () => {
    const disabled = vi.fn();
    render(
      <Target
        entries={[
          { id: 'move', label: 'Verschieben', submenu: [entry('Archiv'), entry('Papierkorb')] },
          entry('Gesperrt', { disabled: 'Nur für Besitzer', run: disabled }),
        ]}
      />,
    );
    fireEvent.keyDown(document.getElementById('target')!, { key: 'ContextMenu' });
    await flush();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    await flush();
    expect(host()!.querySelector('.cm-sub')).not.toBeNull();
    expect(document.activeElement!.textContent).toBe('Archiv');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    await flush();
    expect(host()!.querySelector('.cm-sub')).toBeNull();
    expect(document.activeElement!.textContent).toContain('Verschieben');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    await flush();
    const locked = document.activeElement as HTMLElement;
    expect(locked.getAttribute('aria-disabled')).toBe('true');
    expect(locked.title).toBe('Nur für Besitzer');
    fireEvent.click(locked);
    await flush();
    expect(host()!.querySelector('.cm-panel')).not.toBeNull();
    expect(disabled).not.toHaveBeenCalled();
  });

  it('leaves a right click with Shift or inside a text field to the browser', async () => {
    render(<Target entries={[entry('A')]} />);
    const withShift = fireEvent.contextMenu(document.getElementById('target')!, { shiftKey: true });
    const inField = fireEvent.contextMenu(document.getElementById('field')!);
    await flush();
    expect(withShift && inField).toBe(true); // not prevented
    expect(host()?.querySelector('.cm-panel') ?? null).toBeNull();
    const plain = fireEvent.contextMenu(document.getElementById('target')!, { clientX: 20, clientY: 30 });
    await flush();
    expect(plain).toBe(false);
    expect(host()!.querySelector('.cm-panel')).not.toBeNull();
  });

  it('opens nothing when every entry is hidden', () => {
    expect(cm.openContextMenu([entry('x', { hidden: true }), SEP], { x: 0, y: 0 })).toBe(false);
    expect(recorded).toEqual([]);
  });
});

describe('long press', () => {
  function touch(el: Element, type: 'touchStart' | 'touchMove' | 'touchEnd', x: number, y: number) {
    const touches = type === 'touchEnd' ? [] : [{ clientX: x, clientY: y, identifier: 1, target: el }];
    return fireEvent[type](el, { touches, changedTouches: [{ clientX: x, clientY: y, identifier: 1, target: el }] });
  }

  it('opens the sheet after 500 ms, suppresses the click and the native menu that follow', async () => {
    vi.useFakeTimers();
    render(
      <div id="row" {...cm.contextMenuProps([entry('Antworten')])}>
        Zeile
      </div>,
    );
    const row = document.getElementById('row')!;
    touch(row, 'touchStart', 50, 60);
    act(() => vi.advanceTimersByTime(499));
    expect(host()?.querySelector('.cm-sheet') ?? null).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    await act(async () => undefined);
    expect(host()!.querySelector('.cm-sheet')).not.toBeNull();
    expect(cm.wasOpenedByLongPress()).toBe(true);
    expect(touch(row, 'touchEnd', 50, 60)).toBe(false); // prevented: no click follows
    expect(fireEvent.contextMenu(row, { clientX: 50, clientY: 60 })).toBe(false);
    expect(recorded).toEqual(['KONTEXT-001']);
    act(() => vi.advanceTimersByTime(900));
    expect(cm.wasOpenedByLongPress()).toBe(false);
  });

  it('is cancelled by a finger that moves 9 px', () => {
    vi.useFakeTimers();
    render(
      <div id="row" {...cm.contextMenuProps([entry('Antworten')])}>
        Zeile
      </div>,
    );
    const row = document.getElementById('row')!;
    touch(row, 'touchStart', 50, 60);
    touch(row, 'touchMove', 59, 60);
    act(() => vi.advanceTimersByTime(600));
    expect(host()?.querySelector('.cm-sheet, .cm-panel') ?? null).toBeNull();
  });
});

describe('the sheet', () => {
  it('walks into a submenu and back, and closes with its cancel button', async () => {
    act(() => {
      cm.openContextMenu(
        [{ id: 'move', label: 'Verschieben', submenu: [entry('Archiv')] }, entry('Löschen')],
        { x: 10, y: 10 },
        { sheet: true, title: 'Nachricht' },
      );
    });
    await flush();
    expect(host()!.querySelector('.cm-sheet-title')!.textContent).toBe('Nachricht');
    fireEvent.click(items()[0]!);
    await flush();
    expect(host()!.querySelector('.cm-back')!.textContent).toBe('‹ Verschieben');
    expect(items().map((b) => b.textContent)).toEqual(['Archiv']);
    expect(document.activeElement).toBe(host()!.querySelector('.cm-back'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await flush();
    expect(items()).toHaveLength(2);
    fireEvent.click(host()!.querySelector('.cm-cancel')!);
    await flush();
    expect(host()!.querySelector('.cm-sheet')).toBeNull();
  });
});

describe('narrow screens and Back', () => {
  function Overlay() {
    const [open, setOpen] = useState(true);
    cm.useBackButtonClose(open, () => setOpen(false), 'overlay');
    return open ? (
      <button type="button" id="close" onClick={() => setOpen(false)}>
        Schließen
      </button>
    ) : (
      <p id="closed">zu</p>
    );
  }

  function narrow(matches: boolean) {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: matches && query === '(max-width: 700px)',
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    }));
  }

  it('closes the overlay on Back without a spare history entry', async () => {
    narrow(true);
    const before = history.length;
    render(<Overlay />);
    expect(history.length).toBe(before + 1);
    expect(history.state).toMatchObject({ qvlLayer: 'overlay' });
    await act(async () => {
      history.back();
      await new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
    });
    expect(document.getElementById('closed')).not.toBeNull();
    expect(history.state?.qvlLayer).toBeUndefined();
  });

  it('takes the pushed entry back when the overlay closes by its own button', async () => {
    narrow(true);
    render(<Overlay />);
    const back = vi.spyOn(history, 'back');
    fireEvent.click(document.getElementById('close')!);
    expect(back).toHaveBeenCalledTimes(1);
  });

  it('pushes nothing on a wide screen', () => {
    narrow(false);
    const before = history.length;
    render(<Overlay />);
    expect(history.length).toBe(before);
    expect(cm.isNarrowScreen()).toBe(false);
  });
});

describe('app actions and copying', () => {
  it('a late clean-up of the first view keeps the second view\u2019s actions', () => {
    const first = { search: vi.fn() };
    const second = { search: vi.fn() };
    const clearFirst = registerAppActions(first);
    const clearSecond = registerAppActions(second);
    clearFirst();
    expect(cm.appActions()).toBe(second);
    clearSecond();
    expect(cm.appActions()).toEqual({});
  });

  it('copies through the clipboard with a notice, else through the copy command', async () => {
    const notify = vi.fn();
    registerAppActions({ notify });
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await cm.copyText('a@b.de');
    expect(writeText).toHaveBeenCalledWith('a@b.de');
    expect(notify).toHaveBeenCalledWith('Kopiert');

    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('no')) } });
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    await cm.copyText('x', 'Adresse kopiert');
    expect(exec).toHaveBeenCalledWith('copy');
    expect(notify).toHaveBeenCalledTimes(1);
    expect(document.querySelector('textarea')).toBeNull();
  });
});
