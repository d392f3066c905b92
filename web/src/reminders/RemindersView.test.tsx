import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MailEngine } from '../store/engine.ts';
import { memoryDatabase, storedMessage } from '../store/testing/index.ts';
import { reminderEntries, reminderGroup, RemindersView } from './RemindersView.tsx';

afterEach(cleanup);

const NOW = new Date(2026, 11, 18, 10, 0).getTime();
const local = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).toISOString();

describe('reminder entries and groups', () => {
  it('lists a mail once: its reminder before its reply reminder and its snooze', () => {
    const both = storedMessage('1', { reminderAt: local(19, 9, 0), reminderNote: 'Anrufen', snoozedUntil: local(18, 12, 0), replyReminderAt: local(20, 8, 0) });
    const reply = storedMessage('2', { replyReminderAt: local(18, 11, 0), snoozedUntil: local(25, 8, 0) });
    const snoozed = storedMessage('3', { snoozedUntil: local(17, 8, 0) });
    const entries = reminderEntries([both], [both, reply], [both, reply, snoozed]);
    expect(entries.map((e) => [e.m.id, e.kind, e.note])).toEqual([
      ['k:3', 'snooze', undefined],
      ['k:2', 'reply', undefined],
      ['k:1', 'reminder', 'Anrufen'],
    ]);
  });

  it.each([
    [local(18, 9, 59), 'Fällig'],
    [new Date(NOW).toISOString(), 'Fällig'],
    [local(18, 23, 59), 'Heute'],
    [local(19, 0, 1), 'Diese Woche'],
    [local(25, 10, 0), 'Diese Woche'],
    [local(25, 10, 1), 'Später'],
  ])('%s is in %s', (time, group) => {
    expect(reminderGroup(time, NOW)).toBe(group);
  });
});

describe('RemindersView', () => {
  it('groups the entries and "Erledigt" ends exactly the kind it shows', async () => {
    const db = memoryDatabase();
    await db.messages.bulkPut([
      storedMessage('1', { subject: 'Angebot', reminderAt: local(18, 23, 59) }),
      storedMessage('2', { subject: 'Antwort fehlt', replyReminderAt: local(18, 9, 0), snoozedUntil: local(30, 9, 0) }),
      storedMessage('3', { subject: 'Später lesen', snoozedUntil: local(19, 0, 1) }),
    ]);
    const engine = { setReminder: vi.fn(async () => undefined), setReplyReminder: vi.fn(async () => undefined), snooze: vi.fn(async () => undefined) };
    const notices: string[] = [];
    render(<RemindersView services={{ db, engine: engine as unknown as MailEngine }} now={NOW} onNotice={(text) => notices.push(text)} onOpen={() => undefined} />);
    const today = await screen.findByRole('region', { name: 'Heute' });
    expect(within(today).getByText('Angebot')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Fällig (1)' }).className).toContain('reminders-due');
    const due = screen.getByRole('region', { name: 'Fällig' });
    expect(within(due).getByText('Antwort erwartet').className).toContain('reminders-warn');
    fireEvent.click(within(due).getByRole('button', { name: 'Erledigt' }));
    fireEvent.click(within(screen.getByRole('region', { name: 'Diese Woche' })).getByRole('button', { name: 'Erledigt' }));
    await vi.waitFor(() => expect(notices).toEqual(['Erinnerung erledigt', 'Erinnerung erledigt']));
    expect(engine.setReplyReminder).toHaveBeenCalledWith(expect.objectContaining({ id: 'k:2' }), null);
    expect(engine.snooze).toHaveBeenCalledWith(expect.objectContaining({ id: 'k:3' }), null);
    expect(engine.setReminder).not.toHaveBeenCalled();
  });
});
