import 'fake-indexeddb/auto';
import { cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../services/contracts.ts';
import { memoryDatabase } from '../store/testing/index.ts';
import { LocalTaskStore } from '../tasks/model/localTaskStore.ts';
import { useReminders } from './useReminders.ts';

afterEach(cleanup);

describe('task reminders', () => {
  it('an open task with a passed reminder is due; done ones and future ones are not', async () => {
    localStorage.clear();
    const store = new LocalTaskStore(localStorage, 'tarvik-mail.tasks.k');
    const past = new Date(Date.now() - 60_000).toISOString();
    await store.add({ title: 'Angebot nachfassen', reminderAt: past });
    await store.add({ title: 'Später', reminderAt: new Date(Date.now() + 3_600_000).toISOString() });
    const done = await store.add({ title: 'Erledigt', reminderAt: past });
    await store.update(done.id, { done: true });
    const services = { db: memoryDatabase(), engine: {}, calendar: { listEvents: vi.fn(async () => []) } } as unknown as Services;
    const updateReminder = vi.fn(async () => undefined);
    const { result } = renderHook(() => useReminders({ services, online: true, tasks: { store, version: 0, updateReminder } }));
    await waitFor(() => expect(result.current.due.map((item) => [item.kind, item.title, item.source])).toEqual([['task', 'Angebot nachfassen', 'task']]));
  });
});
