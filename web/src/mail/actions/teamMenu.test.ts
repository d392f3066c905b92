import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanEntries, type ContextMenuEntry } from '../../ui/menuEntries.ts';
import type { MailMessage } from '../../store/types.ts';
import { focusReaderField, teamMenuEntry, type TeamMenuContext } from './teamMenu.ts';

const me = { name: 'Anna Roth', addresses: ['anna@firma.de'] };

function mail(categories: string[], accountId = 'shared'): MailMessage {
  return { id: 'm1', accountId, categories, subject: 'Anfrage', from: { name: 'Kunde', address: 'k@example.org' } } as unknown as MailMessage;
}

function setup(message: MailMessage, { notes = true, server }: { notes?: boolean; server?: string[] } = {}) {
  let stored = [...(message.categories ?? [])];
  const engine = {
    supportsTeamNotes: vi.fn(() => notes),
    updateCategories: vi.fn(async (_m: MailMessage, change: (c: string[]) => string[]) => {
      stored = change([...(server ?? stored)]);
      return stored;
    }),
  };
  const context = {
    engine: engine as unknown as TeamMenuContext['engine'],
    team: { accountIds: ['shared'], me },
    notify: vi.fn(),
    select: vi.fn(),
    focusReader: vi.fn(),
  } satisfies TeamMenuContext;
  return { context, engine, stored: () => stored };
}

function entry(context: TeamMenuContext, message: MailMessage) {
  const item = teamMenuEntry(context, message);
  if (!item) return undefined;
  return cleanEntries([item])[0] as ContextMenuEntry;
}

const entriesOf = (item: ContextMenuEntry | undefined) => (item?.submenu ?? []).filter((e): e is ContextMenuEntry => typeof e === 'object' && e !== null);
const ids = (item: ContextMenuEntry | undefined) => entriesOf(item).map((e) => e.id);
const sub = (item: ContextMenuEntry | undefined, id: string) => entriesOf(item).find((e) => e.id === id)!;

describe('team submenu', () => {
  it.each([
    { name: 'unassigned, open', categories: [], label: 'Team', entries: ['team-me', 'team-assign', 'team-done', 'team-note'] },
    { name: 'assigned to a colleague', categories: ['Zuständig: Ben Kurz'], label: 'Team: Ben Kurz', entries: ['team-me', 'team-assign', 'team-unassign', 'team-done', 'team-note'] },
    { name: 'assigned to me by address', categories: ['Zuständig: anna@firma.de'], label: 'Team: anna@firma.de', entries: ['team-assign', 'team-unassign', 'team-done', 'team-note'] },
    { name: 'mine and done', categories: ['Zuständig: Anna Roth', 'Erledigt'], label: 'Team: Anna Roth', entries: ['team-assign', 'team-unassign', 'team-open', 'team-note'] },
  ])('$name', ({ categories, label, entries }) => {
    const { context } = setup(mail(categories));
    const item = entry(context, mail(categories));
    expect(item?.label).toBe(label);
    expect(ids(item)).toEqual(entries);
  });

  it('is absent outside a shared mailbox and without team, and drops the note without team notes', () => {
    const { context } = setup(mail([]));
    expect(teamMenuEntry(context, mail([], 'own'))).toBeUndefined();
    expect(teamMenuEntry({ ...context, team: undefined }, mail([]))).toBeUndefined();
    const { context: noNotes } = setup(mail([]), { notes: false });
    expect(ids(entry(noNotes, mail([])))).not.toContain('team-note');
  });

  it.each([
    { id: 'team-me', categories: ['Wichtig'], after: ['Wichtig', 'Zuständig: Anna Roth'], text: 'Zuständig: Anna Roth – für alle im Postfach sichtbar' },
    { id: 'team-unassign', categories: ['Zuständig: Ben Kurz', 'Wichtig'], after: ['Wichtig'], text: 'Zuweisung entfernt' },
    { id: 'team-done', categories: ['Zuständig: Ben Kurz'], after: ['Zuständig: Ben Kurz', 'Erledigt'], text: 'Als erledigt markiert' },
    { id: 'team-open', categories: ['Erledigt', 'Wichtig'], after: ['Wichtig'], text: 'Wieder offen' },
  ])('$id changes the categories and says so', async ({ id, categories, after, text }) => {
    const { context, stored } = setup(mail(categories));
    const run = sub(entry(context, mail(categories)), id);
    run.run!();
    await vi.waitFor(() => expect(context.notify).toHaveBeenCalledWith(text));
    expect(stored()).toEqual(after);
  });

  it('assigns over the list the server holds now, keeping a colleague’s newer category', async () => {
    const { context, stored } = setup(mail([]), { server: ['Kunde A'] });
    const run = sub(entry(context, mail([])), 'team-me');
    run.run!();
    await vi.waitFor(() => expect(context.notify).toHaveBeenCalled());
    expect(stored()).toEqual(['Kunde A', 'Zuständig: Anna Roth']);
  });

  it('shows an engine failure as an error notice', async () => {
    const { context, engine } = setup(mail([]));
    engine.updateCategories.mockRejectedValueOnce(new Error('Keine Verbindung'));
    const run = sub(entry(context, mail([])), 'team-done');
    run.run!();
    await vi.waitFor(() => expect(context.notify).toHaveBeenCalledWith('Keine Verbindung', undefined, undefined, { tone: 'error' }));
  });

  it.each([
    ['team-assign', 'assignee'],
    ['team-note', 'team-note'],
  ])('%s selects the mail and goes to the reader’s %s field', (id, field) => {
    const { context } = setup(mail([]));
    const run = sub(entry(context, mail([])), id);
    run.run!();
    expect(context.select).toHaveBeenCalledWith('m1');
    expect(context.focusReader).toHaveBeenCalledWith(field);
  });
});

describe('focusReaderField', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for the field to appear and gives up after 20 tries', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    focusReaderField('assignee', root);
    vi.advanceTimersByTime(50 + 100 * 5);
    const bar = document.createElement('div');
    bar.className = 'assignment-bar';
    const button = document.createElement('button');
    button.className = 'assignment-button';
    bar.append(button);
    root.append(bar);
    document.body.append(root);
    vi.advanceTimersByTime(100);
    expect(document.activeElement).toBe(button);
    root.remove();

    const empty = document.createElement('div');
    const query = vi.spyOn(empty, 'querySelector');
    focusReaderField('team-note', empty);
    vi.advanceTimersByTime(5000);
    expect(query).toHaveBeenCalledTimes(20);
  });

  it('opens the note editor by pressing its button', () => {
    vi.useFakeTimers();
    const root = document.createElement('div');
    root.innerHTML = '<section class="team-notes"><button class="team-note-new">Teamnotiz schreiben</button></section>';
    const click = vi.fn();
    root.querySelector('button')!.addEventListener('click', click);
    focusReaderField('team-note', root);
    vi.advanceTimersByTime(50);
    expect(click).toHaveBeenCalledTimes(1);
  });
});
