import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../core/endpoints.ts';
import { TodoTaskStore } from '../backends/graph/todoTasks.ts';
import { FakeGraph } from '../backends/graph/testing/fakeGraph.ts';
import { LocalTaskStore, TASKS_KEY_PREFIX } from './model/localTaskStore.ts';
import type { TaskStore } from './model/tasks.ts';
import { TasksView } from './TasksView.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  resetEndpoints();
});

// Friday, 18 December 2026, 10:00 local.
const NOW = new Date(2026, 11, 18, 10).getTime();

function view(store: TaskStore, extra: Partial<Parameters<typeof TasksView>[0]> = {}) {
  const notices: string[] = [];
  render(
    <TasksView store={store} label="Auf diesem Gerät" online version={0} crm={null} me={['jana@example.com']} onNotice={(text) => notices.push(text)} onOpenMail={() => undefined} now={() => NOW} {...extra} />,
  );
  return notices;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe('TasksView on the device store', () => {
  beforeEach(() => localStorage.clear());

  it('adds a task, completes a monthly one into its next occurrence and keeps done ones folded', async () => {
    const store = new LocalTaskStore(localStorage, TASKS_KEY_PREFIX + 'acc', () => NOW);
    await store.add({ title: 'Miete', due: '2027-01-31', repeat: { freq: 'monthly' } });
    const notices = view(store);
    await screen.findByText('Miete');
    const input = screen.getByRole('textbox', { name: 'Aufgabe hinzufügen' });
    expect(screen.getByRole('button', { name: 'Hinzufügen' })).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Hinzufügen' })).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: 'Steuer' } });
    fireEvent.click(screen.getByRole('button', { name: 'Hinzufügen' }));
    await screen.findByText('Steuer');
    const row = screen.getByText('Miete').closest('li')!;
    expect(within(row).getByText('↻ monatlich')).toBeTruthy();
    fireEvent.click(within(row).getByRole('checkbox', { name: 'Als erledigt markieren' }));
    await settle();
    expect(notices).toContain('Nächste Wiederholung: ' + new Date(2027, 1, 28).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }));
    const open = screen.getByRole('list', { name: 'Offene Aufgaben' });
    expect(within(open).getAllByRole('listitem').map((li) => li.querySelector('.task-title')!.textContent)).toEqual(['Miete', 'Steuer']);
    const toggle = screen.getByRole('button', { name: 'Erledigt (1)' });
    expect(screen.queryByRole('list', { name: 'Erledigt' })).toBeNull();
    fireEvent.click(toggle);
    expect(within(screen.getByRole('list', { name: 'Erledigt' })).getByText('Miete')).toBeTruthy();
    const stored = JSON.parse(localStorage.getItem(TASKS_KEY_PREFIX + 'acc')!) as { title: string; due?: string; done: boolean }[];
    expect(stored.map((t) => [t.title, t.due, t.done])).toEqual([
      ['Miete', '2027-01-31', true],
      ['Steuer', undefined, false],
      ['Miete', '2027-02-28', false],
    ]);
  });

  it('a write the full storage refuses says so and shows the stored list again', async () => {
    const storage = {
      full: false,
      getItem: (key: string) => localStorage.getItem(key),
      setItem(key: string, value: string) {
        if (this.full) throw new DOMException('quota', 'QuotaExceededError');
        localStorage.setItem(key, value);
      },
    };
    const store = new LocalTaskStore(storage, TASKS_KEY_PREFIX + 'acc', () => NOW);
    await store.add({ title: 'Bleibt' });
    const notices = view(store);
    await screen.findByText('Bleibt');
    storage.full = true;
    fireEvent.change(screen.getByRole('textbox', { name: 'Aufgabe hinzufügen' }), { target: { value: 'Geht verloren' } });
    fireEvent.click(screen.getByRole('button', { name: 'Hinzufügen' }));
    await settle();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Als erledigt markieren' }));
    await settle();
    expect(notices).toEqual(['Die Aufgabe wurde nicht gespeichert – der Speicher auf diesem Gerät ist voll.', 'Die Aufgabe wurde nicht gespeichert – der Speicher auf diesem Gerät ist voll.']);
    expect(screen.queryByText('Geht verloren')).toBeNull();
    expect(screen.getByRole('checkbox', { name: 'Als erledigt markieren' })).toHaveProperty('checked', false);
    // what was typed stays in the field to try again
    expect(screen.getByRole('textbox', { name: 'Aufgabe hinzufügen' })).toHaveProperty('value', 'Geht verloren');
  });

  it('edits a title in place: Escape cancels, a blank one is not saved', async () => {
    const store = new LocalTaskStore(localStorage, TASKS_KEY_PREFIX + 'acc', () => NOW);
    await store.add({ title: 'Alt' });
    view(store);
    fireEvent.click(await screen.findByText('Alt'));
    const field = screen.getByRole('textbox', { name: 'Titel bearbeiten' });
    fireEvent.change(field, { target: { value: 'Neu' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    fireEvent.click(screen.getByText('Alt'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Titel bearbeiten' }), { target: { value: '  ' } });
    fireEvent.blur(screen.getByRole('textbox', { name: 'Titel bearbeiten' }));
    fireEvent.click(screen.getByText('Alt'));
    fireEvent.change(screen.getByRole('textbox', { name: 'Titel bearbeiten' }), { target: { value: ' Neu ' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Titel bearbeiten' }), { key: 'Enter' });
    await settle();
    expect((await store.list()).map((t) => t.title)).toEqual(['Neu']);
  });
});

describe('TasksView on Microsoft To Do', () => {
  it('three throttled answers show the text and reload once after the announced time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    setEndpointForTest('graphApi', 'https://graph.test');
    const graph = new FakeGraph();
    graph.todo.addTask({ title: 'Aus To Do' });
    graph.failNext.push({ status: 429, retryAfter: '50' }, { status: 429, retryAfter: '50' }, { status: 429, retryAfter: '50' });
    const store = new TodoTaskStore({ getToken: async () => 't', fetch: graph.fetch, sleep: async () => undefined });
    view(store, { label: 'Microsoft To Do' });
    const flush = () => act(async () => {
      for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
    });
    await flush();
    screen.getByText('Microsoft To Do bremst gerade wegen zu vieler Anfragen – bitte in 50 Sekunden erneut versuchen.');
    const lists = () => graph.log.filter((line) => line.includes('/me/todo/')).length;
    expect(lists()).toBe(3);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(49_000);
    });
    expect(lists()).toBe(3);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    await flush();
    screen.getByText('Aus To Do');
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300_000);
    });
    // the reload: the list id, then the tasks; nothing after that
    expect(lists()).toBe(5);
  });

  it('a missing consent shows the connect offer and no error line', async () => {
    const consent = Object.assign(new Error('Microsoft muss diese Funktion einmalig freigeben.'), { name: 'ConsentRequiredError' });
    const store = new TodoTaskStore({ getToken: () => Promise.reject(consent), fetch: async () => new Response('{}') });
    view(store, { label: 'Microsoft To Do' });
    await screen.findByRole('button', { name: 'Microsoft To Do verbinden' });
    expect(screen.getByText('Für Aufgaben nutzt Quorvel.app Microsoft To Do – dieselben Aufgaben wie in Teams und auf dem Handy.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the CRM panel', () => {
  beforeEach(() => localStorage.clear());

  it('lists due CRM activities, completes one in the CRM and shows a failure with a reload', async () => {
    const { LocalTaskStore: Store } = await import('./model/localTaskStore.ts');
    const data = [
      { id: 'a1', subject: 'Angebot nachfassen', due_on: '2026-12-17', note: null, related: 'Berg GmbH', source: 'Odoo' },
      { id: 'a2', subject: 'Rückruf', due_on: '2026-12-20', note: 'wegen Termin' },
    ];
    const crm = {
      label: 'Odoo',
      dueTasks: vi.fn(async () => ({ summary: '', data: data.map((d) => ({ ...d })), failed: ['Pipedrive'] })),
      completeTask: vi.fn(async (id: string) => {
        if (id === 'a2') throw new Error('CRM-Fehler 500: gesperrt');
      }),
    };
    const notices = view(new Store(localStorage, TASKS_KEY_PREFIX + 'crm', () => NOW), { crm });
    const panel = await screen.findByRole('region', { name: 'Aus dem CRM' });
    await within(panel).findByText('Angebot nachfassen');
    expect(within(panel).getByText('Nicht erreichbar: Pipedrive')).toBeTruthy();
    const first = within(panel).getByText('Angebot nachfassen').closest('li')!;
    expect(within(first).getByText(/^Überfällig: /).className).toContain('chip-warn');
    fireEvent.click(within(first).getByRole('checkbox', { name: 'Im CRM als erledigt markieren' }));
    expect(within(panel).queryByText('Angebot nachfassen')).toBeNull();
    await settle();
    expect(notices).toContain('Im CRM erledigt: Angebot nachfassen');
    fireEvent.click(within(within(panel).getByText('Rückruf').closest('li')!).getByRole('checkbox', { name: 'Im CRM als erledigt markieren' }));
    await within(panel).findByText('CRM-Fehler 500: gesperrt');
    expect(crm.dueTasks).toHaveBeenCalledTimes(2);
  });
});
