import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { PANE_WIDTHS_KEY, PaneResizer, clampPaneWidth, readPaneWidths } from './PaneResizer.tsx';
import { chooseFitLevel, scrollStep } from './MoreCommandsMenu.tsx';
import { viewMenuItems } from './viewMenu.ts';
import { MAIL_VIEW_DEFAULTS } from '../viewSettings.ts';
import { AppRail } from './AppRail.tsx';
import { FolderPane } from '../FolderPane.tsx';
import type { MailFolder } from '../../store/types.ts';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('pane widths', () => {
  it.each([
    { pane: 'folders' as const, wanted: 100, app: 1400, others: 80, want: 160 },
    { pane: 'folders' as const, wanted: 600, app: 1400, others: 480, want: 420 },
    { pane: 'list' as const, wanted: 700, app: 1400, others: 328, want: 700 },
    { pane: 'list' as const, wanted: 760, app: 1000, others: 328, want: 312 },
    { pane: 'folders' as const, wanted: 400, app: 900, others: 480, want: 160 },
  ])('$pane asks $wanted in $app px → $want', ({ pane, wanted, app, others, want }) => {
    expect(clampPaneWidth(pane, wanted, app, others)).toBe(want);
  });

  it('drops stored widths outside their limits and of the wrong kind', () => {
    localStorage.setItem(PANE_WIDTHS_KEY, JSON.stringify({ folders: 2000, list: 300.4 }));
    expect(readPaneWidths()).toEqual({ list: 300 });
    localStorage.setItem(PANE_WIDTHS_KEY, JSON.stringify({ folders: '200', list: 100 }));
    expect(readPaneWidths()).toEqual({});
    localStorage.setItem(PANE_WIDTHS_KEY, 'nonsense');
    expect(readPaneWidths()).toEqual({});
  });

  it('applies stored widths, moves by keys within limits and forgets on double click', () => {
    localStorage.setItem(PANE_WIDTHS_KEY, JSON.stringify({ folders: 250 }));
    const { container } = render(
      <div className="app">
        <div className="folder-pane" />
        <div className="message-list" />
        <PaneResizer showList={false} />
      </div>,
    );
    const app = container.querySelector<HTMLElement>('.app')!;
    expect(app.style.getPropertyValue('--folders-w')).toBe('250px');
    const pane = container.querySelector('.folder-pane')!;
    vi.spyOn(app, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 1200, 800));
    vi.spyOn(pane, 'getBoundingClientRect').mockReturnValue(new DOMRect(80, 48, 250, 700));
    const separator = container.querySelector<HTMLElement>('.pane-sep-folders')!;
    expect(separator.getAttribute('aria-label')).toBe('Breite der Ordnerliste');
    expect(container.querySelector('.pane-sep-list')).toBeNull();
    fireEvent.keyDown(separator, { key: 'ArrowRight' });
    expect(readPaneWidths().folders).toBe(266);
    fireEvent.keyDown(separator, { key: 'End' });
    expect(readPaneWidths().folders).toBe(420);
    fireEvent.doubleClick(separator);
    expect(readPaneWidths().folders).toBeUndefined();
    expect(app.style.getPropertyValue('--folders-w')).toBe('');
  });
});

describe('command bar fitting', () => {
  it('raises the level until it fits or stops at the last', () => {
    expect(chooseFitLevel(3, (level) => level < 2)).toBe(2);
    expect(chooseFitLevel(3, () => true)).toBe(3);
    expect(chooseFitLevel(3, () => false)).toBe(0);
    expect([scrollStep(200), scrollStep(1000)]).toEqual([200, 600]);
  });
});

describe('view menu', () => {
  it('ticks what is active and merges one change', () => {
    const write = vi.fn();
    const items = viewMenuItems({ ...MAIL_VIEW_DEFAULTS, density: 'compact' }, write);
    expect(items.filter((i) => i.tick).map((i) => i.label)).toEqual([
      'Lesebereich rechts',
      'Zeilen: kompakt',
      'Vorschautext anzeigen',
      'Absenderbilder anzeigen',
    ]);
    items.find((i) => i.label === 'Vorschautext anzeigen')!.onSelect();
    expect(write).toHaveBeenCalledWith({ preview: false });
  });
});

describe('line icons', () => {
  const iconOf = (element: Element) => [...element.querySelectorAll('svg.icon')].map((svg) => svg.getAttribute('class')!.replace('icon icon-', ''));

  it('draws the rail entries as line icons, with the text beside them', () => {
    const { container } = render(<AppRail mailMode view={undefined} onSwitch={() => undefined} onSignOut={() => undefined} onOpenPalette={() => undefined} />);
    const entries = [...container.querySelectorAll('.rail-entry:not(.rail-more)')];
    expect(entries.map((entry) => [entry.textContent, iconOf(entry)])).toEqual([
      ['Heute', ['home']],
      ['E-Mail', ['mail']],
      ['Kalender', ['calendar']],
      ['Chat', ['chat']],
      ['Kontakte', ['contacts']],
      ['Aufgaben', ['check']],
      ['Erinnerungen', ['reminder']],
      ['Alle Anhänge', ['paperclip']],
      ['E-Mail-Marketing', ['megaphone']],
    ]);
    for (const svg of container.querySelectorAll('svg')) expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('gives every folder the icon of its role', () => {
    const folder = (id: string, name: string, role: MailFolder['role']): MailFolder => ({ id, accountId: 'a', remoteId: id, name, role, unreadCount: 0, totalCount: 0 });
    const folders = [
      folder('a:inbox', 'Posteingang', 'inbox'),
      folder('a:sent', 'Gesendet', 'sent'),
      folder('a:drafts', 'Entwürfe', 'drafts'),
      folder('a:trash', 'Papierkorb', 'trash'),
      folder('a:archive', 'Archiv', 'archive'),
      folder('a:junk', 'Junk', 'junk'),
      folder('a:p', 'Projekte', 'other'),
    ];
    const { container } = render(
      <FolderPane folders={folders} view={undefined} onSelect={() => undefined} accounts={[{ id: 'a', label: 'anna@example.org' }]} onCreateFolder={async () => undefined} />,
    );
    const byRole = new Map([...container.querySelectorAll('.folder-row[data-role]')].map((row) => [row.getAttribute('data-role'), iconOf(row)]));
    expect(Object.fromEntries(byRole)).toEqual({
      inbox: ['mail'],
      sent: ['send'],
      drafts: ['draft'],
      trash: ['trash'],
      archive: ['archive'],
      junk: ['junk'],
      other: ['folder'],
    });
  });
});
