import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { filterPaletteCommands, foldPaletteText, type PaletteCommand } from './palette.ts';
import { placeMenuBox } from './placement.ts';
import { RECENT_FOLDERS_KEY, folderChoices, readRecentFolders, rememberFolder } from './recentFolders.ts';
import { shortcutRows } from './ShortcutHelp.tsx';
import { CommandPalette } from './CommandPalette.tsx';
import { FolderPicker } from './pickers.tsx';

const cmd = (id: string, label: string, keywords?: string, disabled?: boolean): PaletteCommand => ({
  id,
  label,
  ...(keywords ? { keywords } : {}),
  ...(disabled ? { disabled } : {}),
  run: vi.fn(),
});

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('palette filter', () => {
  const commands = [
    cmd('go-sent', 'Gehe zu: Gesendete Elemente'),
    cmd('archive', 'Archivieren'),
    cmd('flag', 'Kennzeichnen ein/aus', 'archiv markieren'),
    cmd('remind', 'Erinnern, falls keine Antwort: Morgen früh'),
    cmd('off', 'Archiv leeren', undefined, true),
    cmd('strasse', 'Straße prüfen'),
  ];
  it.each([
    { query: 'archiv', ids: ['archive', 'flag'] },
    { query: 'gehe zu gesendet', ids: ['go-sent'] },
    { query: 'erinnern morgen', ids: ['remind'] },
    { query: 'fruh', ids: ['remind'] },
    { query: 'strasse', ids: ['strasse'] },
    { query: 'xyz', ids: [] },
  ])('"$query"', ({ query, ids }) => {
    expect(filterPaletteCommands(commands, query).map((c) => c.id)).toEqual(ids);
  });

  it('shows at most 12 and folds punctuation, accents and "ß"', () => {
    const many = Array.from({ length: 30 }, (_, i) => cmd(`c${i}`, `Befehl ${i}`));
    expect(filterPaletteCommands(many, '')).toHaveLength(12);
    expect(foldPaletteText('  Grüße, Straße/Café!! a@b ')).toBe('grusse strasse cafe a@b');
  });

  it('runs the active command on Enter after the arrows, and closes first', () => {
    const onClose = vi.fn();
    const list = [cmd('a', 'Archivieren'), cmd('b', 'Antworten')];
    render(<CommandPalette commands={list} onClose={onClose} />);
    const input = screen.getByRole('combobox');
    fireEvent.change(input, { target: { value: 'a' } });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onClose).toHaveBeenCalledOnce();
    expect(list[1]!.run).toHaveBeenCalledOnce();
    expect(list[0]!.run).not.toHaveBeenCalled();
  });
});

describe('menu placement', () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    { name: 'below with room', anchor: { left: 100, top: 100, right: 180, bottom: 130 }, above: false },
    { name: 'above with less than 220 px below', anchor: { left: 100, top: 600, right: 180, bottom: 630 }, above: true },
    { name: 'below when above is smaller still', anchor: { left: 100, top: 100, right: 180, bottom: 600 }, above: false },
  ])('$name', ({ anchor, above }) => {
    const place = placeMenuBox(anchor, viewport, 260);
    expect(place.above).toBe(above);
    expect(place.maxHeight).toBeGreaterThanOrEqual(160);
  });

  it('keeps 8 px inside the window and caps the width at 420 px', () => {
    const left = placeMenuBox({ left: -50, top: 10, right: 0, bottom: 40 }, viewport, 300);
    expect(left.left).toBe(8);
    expect(left.maxWidth).toBe(420);
    const right = placeMenuBox({ left: 950, top: 10, right: 990, bottom: 40 }, viewport, 320);
    expect(right.left).toBe(1000 - 8 - 320);
    expect(right.minWidth).toBe(320);
    const narrow = placeMenuBox({ left: 0, top: 10, right: 40, bottom: 40 }, { width: 200, height: 800 }, 260);
    expect(narrow.minWidth).toBe(184);
  });
});

describe('folder picker', () => {
  const folders = [
    { id: 'inbox', path: 'Posteingang' },
    { id: 'p', path: 'Projekte' },
    { id: 'pa', path: 'Projekte/Alpha' },
    { id: 'arch', path: 'Archiv' },
  ];

  it('lists recent folders first, survives a corrupt record and keeps five', () => {
    localStorage.setItem(RECENT_FOLDERS_KEY, '{broken');
    expect(readRecentFolders()).toEqual([]);
    for (const id of ['a', 'b', 'c', 'd', 'e', 'pa', 'arch']) rememberFolder(id);
    expect(readRecentFolders()).toEqual(['arch', 'pa', 'e', 'd', 'c']);
    const choices = folderChoices(folders, '', readRecentFolders(), true);
    expect(choices.recent.map((f) => f.id)).toEqual(['arch', 'pa']);
    expect(choices.others.map((f) => f.id)).toEqual(['inbox', 'p']);
    expect(choices.create).toBeUndefined();
  });

  it.each([
    { text: 'Alpha', create: undefined, ids: ['pa'] },
    { text: 'alpha', create: 'alpha', ids: ['pa'] },
    { text: 'Beta', create: 'Beta', ids: [] },
    { text: 'a/b', create: undefined, ids: [] },
    { text: 'Projekte', create: undefined, ids: ['p', 'pa'] },
  ])('typing "$text"', ({ text, create, ids }) => {
    const choices = folderChoices(folders, text, [], true);
    expect(choices.others.map((f) => f.id)).toEqual(ids);
    expect(choices.create).toBe(create);
  });

  function Host(props: { onPick(f: { id: string }): void; onCreate?(name: string): Promise<{ id: string } | undefined>; onClose(): void }) {
    const ref = useRef<HTMLButtonElement>(null);
    return (
      <>
        <button ref={ref}>Verschieben</button>
        <FolderPicker anchor={ref} folders={folders} {...props} />
      </>
    );
  }

  it('shows a failed creation below and stays open', async () => {
    const onClose = vi.fn();
    const onCreate = vi.fn().mockRejectedValue(new Error('Ordner konnte nicht angelegt werden'));
    render(<Host onPick={vi.fn()} onCreate={onCreate} onClose={onClose} />);
    fireEvent.change(screen.getByPlaceholderText('Ordner suchen oder neuen Namen tippen …'), { target: { value: 'Neu' } });
    fireEvent.click(screen.getByText('+ Ordner „Neu“ anlegen und verschieben'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Ordner konnte nicht angelegt werden'));
    expect(onCreate).toHaveBeenCalledWith('Neu');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('remembers a picked folder', () => {
    const onPick = vi.fn();
    render(<Host onPick={onPick} onClose={vi.fn()} />);
    fireEvent.click(screen.getByText('Archiv'));
    expect(onPick).toHaveBeenCalledWith(folders[3]);
    expect(readRecentFolders()).toEqual(['arch']);
  });

  it('remembers a folder it created and moved to, most recent first', async () => {
    rememberFolder('arch');
    const onClose = vi.fn();
    render(<Host onPick={vi.fn()} onCreate={vi.fn().mockResolvedValue({ id: 'neu' })} onClose={onClose} />);
    fireEvent.change(screen.getByPlaceholderText('Ordner suchen oder neuen Namen tippen …'), { target: { value: 'Neu' } });
    fireEvent.click(screen.getByText('+ Ordner „Neu“ anlegen und verschieben'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(readRecentFolders()).toEqual(['neu', 'arch']);
  });
});

describe('shortcut overview rows', () => {
  it('groups actions, joins alternatives and filters by every word', () => {
    const rows = shortcutRows('quorvel', true, false, '');
    expect(rows.find((r) => r.action === 'archive')?.keys).toEqual(['E', 'Y']);
    expect(rows.find((r) => r.action === 'goInbox')?.keys).toEqual(['G dann I']);
    expect(rows[0]?.group).toBe('Navigation');
    expect(shortcutRows('quorvel', true, false, 'allen antw').map((r) => r.action)).toEqual(['replyAll']);
    expect(shortcutRows('quorvel', false, false, 'posteingang').map((r) => r.action)).toEqual([]);
    expect(shortcutRows('microsoft', true, false, 'posteingang').map((r) => r.keys)).toEqual([['Tab'], ['Umschalt+Tab'], ['Strg+1']]);
  });
});

describe('time pickers', () => {
  const now = () => new Date(2026, 10, 11, 10, 15);
  const options = [{ id: 'tomorrow', label: 'Morgen früh', at: new Date(2026, 10, 12, 8) }];

  it('takes typed text on Enter and refuses past or unreadable times', async () => {
    const { ReminderPicker } = await import('./timePickers.tsx');
    const onPick = vi.fn();
    render(<ReminderPicker label="Erinnern" options={options} now={now} onPick={onPick} />);
    fireEvent.click(screen.getByRole('button', { name: /Erinnern/ }));
    const field = await screen.findByPlaceholderText(/^z\. B\. /);
    fireEvent.change(field, { target: { value: 'irgendwann' } });
    expect(screen.getByText('Zeitpunkt nicht erkannt')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'heute 7 Uhr' } });
    expect(screen.getByText('Dieser Zeitpunkt liegt in der Vergangenheit.')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).not.toHaveBeenCalled();
    fireEvent.change(screen.getByPlaceholderText('Notiz (optional), z. B. „Angebot nachfassen“'), { target: { value: '  Angebot nachfassen ' } });
    fireEvent.change(field, { target: { value: 'Do 14 Uhr' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 10, 12, 14), 'Angebot nachfassen');
  });

  it('opens on a new signal and offers the given quick times', async () => {
    const { SnoozePicker } = await import('./timePickers.tsx');
    const onPick = vi.fn();
    const view = render(<SnoozePicker label="Zurückstellen" options={options} now={now} onPick={onPick} openSignal={0} />);
    expect(screen.queryByText('Morgen früh')).toBeNull();
    view.rerender(<SnoozePicker label="Zurückstellen" options={options} now={now} onPick={onPick} openSignal={1} />);
    fireEvent.click(await screen.findByText('Morgen früh'));
    expect(onPick).toHaveBeenCalledWith(options[0]!.at);
    expect(screen.queryByText('Morgen früh')).toBeNull();
  });
});

describe('DateTimeDialog', () => {
  it('takes a time ahead and refuses one in the past', async () => {
    const { DateTimeDialog } = await import('./DateTimeDialog.tsx');
    const onPick = vi.fn();
    const onClose = vi.fn();
    const now = () => new Date(2026, 11, 16, 10, 15);
    render(<DateTimeDialog title="Fällig am …" onClose={onClose} onPick={onPick} now={now} />);
    const field = screen.getByLabelText('Datum & Uhrzeit…') as HTMLInputElement;
    expect(field.value).toBe('2026-12-16T12:00');
    fireEvent.change(field, { target: { value: '2026-12-15T09:00' } });
    expect(screen.getByRole('alert').textContent).toBe('Dieser Zeitpunkt liegt in der Vergangenheit.');
    fireEvent.click(screen.getByRole('button', { name: 'Übernehmen' }));
    expect(onPick).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: '2026-12-18T14:30' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Übernehmen' }));
    expect(onClose).toHaveBeenCalled();
    expect(onPick).toHaveBeenCalledWith(new Date(2026, 11, 18, 14, 30));
  });
});
