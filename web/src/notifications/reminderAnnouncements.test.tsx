// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RemindersHost } from '../reminders/RemindersHost.tsx';
import type { Services } from '../services/contracts.ts';
import { MailEngine } from '../store/engine.ts';
import { memoryDatabase, storedMessage } from '../store/testing/index.ts';
import { useMailNotifications } from './useMailNotifications.ts';

const shown = vi.hoisted(() => [] as { title: string; body?: string }[]);
const sounds = vi.hoisted(() => [] as string[]);

vi.mock('../core/background.ts', async (original) => ({
  ...(await original<typeof import('../core/background.ts')>()),
  notificationPermission: () => 'granted',
  showNotification: (title: string, options: { body?: string } = {}) => void shown.push({ title, body: options.body }),
}));
vi.mock('./sounds.ts', () => ({
  playSound: (sound: string) => void sounds.push(sound),
  playMessageSound: () => void sounds.push('message'),
}));

function MainScreen({ services }: { services: Services }) {
  useMailNotifications({ services, ownAddresses: ['ich@example.org'], selectMail: () => undefined, openToday: () => undefined });
  return <RemindersHost services={services} online={false} onOpenMessage={() => undefined} onOpenCalendar={() => undefined} notify={() => undefined} />;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
  shown.length = 0;
  sounds.length = 0;
  Reflect.deleteProperty(document, 'visibilityState');
});

describe('due mail reminders on the main screen', () => {
  it.each([
    ['a reminder', { reminderAt: new Date(Date.now() - 60_000).toISOString(), reminderNote: 'Anrufen' }],
    ['a reply reminder', { folderId: 'k:Sent', replyReminderAt: new Date(Date.now() - 60_000).toISOString() }],
  ])('%s that fell due is announced once, with one sound, also over several checks', async (_name, fields) => {
    const db = memoryDatabase();
    await db.putFolders([{ id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 }]);
    await db.upsertMessages([storedMessage('1', { subject: 'Angebot', ...fields })]);
    const engine = new MailEngine(db, new Map(), { isOnline: () => false });
    const services = { db, engine, calendar: { listEvents: async () => [] } } as unknown as Services;
    render(<MainScreen services={services} />);
    for (let round = 0; round < 8; round++) await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(shown.map((n) => n.title)).toEqual(['Angebot']);
    expect(sounds.filter((s) => s !== 'message')).toHaveLength(1);
  });
});
