// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { testMailbox } from '../store/testing/index.ts';
import { assignedToMe } from './assignedToMe.ts';
import { TeamFilterBar } from './TeamBadges.tsx';

afterEach(cleanup);

const ME = { name: 'Anna Berg', addresses: ['anna@firma.de'] };

describe('team lists', () => {
  it('assignedToMe lists open mails assigned to me outside trash and sent, newest first', async () => {
    const box = testMailbox();
    const at = (m: number) => new Date(Date.UTC(2026, 0, 1, 9, m)).toISOString();
    box.fake.addMessage('INBOX', { remoteId: '1', receivedAt: at(1), categories: ['Zuständig: Anna Berg'] });
    box.fake.addMessage('INBOX', { remoteId: '2', receivedAt: at(2), categories: ['Zuständig: anna@firma.de'] });
    box.fake.addMessage('INBOX', { remoteId: '3', receivedAt: at(3), categories: ['Zuständig: Anna Berg', 'Erledigt'] });
    box.fake.addMessage('INBOX', { remoteId: '4', receivedAt: at(4), categories: ['Zuständig: Ben'] });
    box.fake.addMessage('Trash', { remoteId: '5', receivedAt: at(5), categories: ['Zuständig: Anna Berg'] });
    await box.engine.syncAll();
    const lists: string[][] = [];
    const subscription = assignedToMe(box, [box.fake.account.id], ME).subscribe((rows) => lists.push(rows.map((r) => r.remoteId)));
    await vi.waitFor(() => expect(lists.at(-1)).toEqual(['2', '1']));
    subscription.unsubscribe();
  });

  it('the filter bar counts without done mails and a second press returns to "Alle"', () => {
    const onChange = vi.fn();
    const messages = [{ categories: ['Zuständig: Anna Berg'] }, { categories: ['Erledigt'] }, { categories: [] }];
    render(<TeamFilterBar messages={messages} me={ME} filter="mine" onChange={onChange} />);
    expect(screen.getByRole('button', { name: /^Offen\s*2$/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /^Nicht zugewiesen\s*1$/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Mir zugewiesen\s*1$/ }));
    expect(onChange).toHaveBeenCalledWith('all');
  });
});
