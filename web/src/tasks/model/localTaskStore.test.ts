import { describe, expect, it } from 'vitest';
import { LocalTaskStore, readTasks, type TaskStorage } from './localTaskStore.ts';

const KEY = 'tarvik-mail.tasks.acc';

function memory(initial?: string): TaskStorage & { map: Map<string, string>; full: boolean } {
  const map = new Map<string, string>();
  if (initial !== undefined) map.set(KEY, initial);
  const storage = {
    map,
    full: false,
    getItem: (key: string) => map.get(key) ?? null,
    setItem(key: string, value: string) {
      if (storage.full) throw new DOMException('quota', 'QuotaExceededError');
      map.set(key, value);
    },
  };
  return storage;
}

// 2026-12-18 is a Friday; noon local keeps today's date the same in every test zone.
const NOW = new Date(2026, 11, 18, 12).getTime();

function store(storage = memory()) {
  return { storage, tasks: new LocalTaskStore(storage, KEY, () => NOW) };
}

describe('LocalTaskStore', () => {
  it('adds with a fresh id; a repeating task without due gets today and its day of month', async () => {
    const { tasks } = store();
    const plain = await tasks.add({ title: 'Plain' });
    expect(plain).toMatchObject({ title: 'Plain', done: false, created: new Date(NOW).toISOString() });
    expect(plain.id).toMatch(/^t[0-9a-z]+$/);
    const monthly = await tasks.add({ title: 'Miete', repeat: { freq: 'monthly', interval: 1 } });
    expect(monthly).toMatchObject({ due: '2026-12-18', repeat: { freq: 'monthly', day: 18 } });
    const weekly = await tasks.add({ title: 'Team', due: '2026-12-21', repeat: { freq: 'weekly', day: 9 } });
    expect(weekly.repeat).toEqual({ freq: 'weekly' });
    expect((await tasks.list()).map((t) => t.title)).toEqual(['Miete', 'Team', 'Plain']);
  });

  it('completing a weekday task due Friday makes the next one due Monday, with its checklist open again', async () => {
    const { tasks } = store();
    const task = await tasks.add({ title: 'Kasse', due: '2026-12-18', repeat: { freq: 'weekdays' } });
    await tasks.addChecklistItem(task.id, 'Zählen');
    const [item] = await tasks.checklist(task.id);
    await tasks.updateChecklistItem(task.id, item!.id, { done: true });
    const next = await tasks.update(task.id, { done: true });
    expect(next).toMatchObject({ title: 'Kasse', done: false, due: '2026-12-21', repeat: { freq: 'weekdays' } });
    expect(next!.checklist).toEqual([{ id: expect.stringMatching(/^c/), title: 'Zählen', done: false }]);
    expect(next!.checklist![0]!.id).not.toBe(item!.id);
    const done = (await tasks.list()).find((t) => t.id === task.id)!;
    expect(done).toMatchObject({ done: true, completedAt: new Date(NOW).toISOString(), spawned: { id: next!.id, due: '2026-12-21' } });
    expect(done.repeat).toBeUndefined();
  });

  it('reopening at once takes the untouched copy back and restores the repeat', async () => {
    const { tasks } = store();
    const task = await tasks.add({ title: 'Miete', due: '2027-01-31', repeat: { freq: 'monthly' } });
    const next = await tasks.update(task.id, { done: true });
    expect(next!.due).toBe('2027-02-28');
    expect(await tasks.update(task.id, { done: false })).toBeUndefined();
    const list = await tasks.list();
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ id: task.id, done: false, repeat: { freq: 'monthly', day: 31 } });
    expect(list[0]!.spawned).toBeUndefined();
    expect(list[0]!.completedAt).toBeUndefined();
  });

  it('reopening keeps an edited copy and the reopened task keeps no repeat', async () => {
    const { tasks } = store();
    const task = await tasks.add({ title: 'Miete', due: '2027-01-31', repeat: { freq: 'monthly' } });
    const next = await tasks.update(task.id, { done: true });
    await tasks.update(next!.id, { title: 'Miete Februar' });
    await tasks.update(task.id, { done: false });
    const list = await tasks.list();
    expect(list.map((t) => t.title).sort()).toEqual(['Miete', 'Miete Februar']);
    const reopened = list.find((t) => t.id === task.id)!;
    expect(reopened.repeat).toBeUndefined();
    expect(reopened.spawned).toBeUndefined();
  });

  it('a repeat on a task without due sets today; clearing the due clears the repeat; null removes fields', async () => {
    const { tasks } = store();
    const task = await tasks.add({ title: 'A', reminderAt: '2026-12-18T15:00:00.000Z' });
    await tasks.update(task.id, { repeat: { freq: 'yearly' }, reminderAt: null });
    let stored = (await tasks.list())[0]!;
    expect(stored).toMatchObject({ due: '2026-12-18', repeat: { freq: 'yearly', day: 18 } });
    expect(stored.reminderAt).toBeUndefined();
    await tasks.update(task.id, { due: '' });
    stored = (await tasks.list())[0]!;
    expect(stored.due).toBeUndefined();
    expect(stored.repeat).toBeUndefined();
  });

  it.each(['{', '"text"', '{"a":1}', '[1, {"id": 2}, null]'])('broken JSON %s reads as an empty list', async (raw) => {
    const { tasks } = store(memory(raw));
    await expect(tasks.list()).resolves.toEqual([]);
    expect(readTasks(memory(raw), KEY)).toEqual([]);
  });

  it('a full storage rejects the change with its text and keeps the stored list', async () => {
    const { tasks, storage } = store();
    const kept = await tasks.add({ title: 'Kept' });
    storage.full = true;
    await expect(tasks.add({ title: 'Lost' })).rejects.toThrow('Die Aufgabe wurde nicht gespeichert – der Speicher auf diesem Gerät ist voll.');
    await expect(tasks.update(kept.id, { done: true })).rejects.toThrow('nicht gespeichert');
    storage.full = false;
    expect(await tasks.list()).toEqual([kept]);
  });
});
