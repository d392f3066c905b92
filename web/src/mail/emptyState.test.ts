import { describe, expect, it, vi } from 'vitest';
import type { MailFolder } from '../store/types.ts';
import { emptyStateFor } from './emptyState.ts';

const inbox: MailFolder = { id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'INBOX', role: 'inbox', unreadCount: 0, totalCount: 3 };
const actions = { endSearch: vi.fn(), showTab: vi.fn(), compose: vi.fn() };

describe('empty list', () => {
  it.each([
    { name: 'search first', view: { kind: 'search', query: 'x' } as const, reset: true, otherTab: 'all' as const, title: 'Keine Treffer für „x“', action: 'Suche beenden' },
    { name: 'a hiding filter before the tabs', view: { kind: 'folder', folderId: inbox.id } as const, reset: true, otherTab: 'all' as const, title: 'Keine Mails mit diesem Filter', action: 'Filter zurücksetzen' },
    { name: 'the tab without a filter', view: { kind: 'folder', folderId: inbox.id } as const, reset: false, otherTab: 'all' as const, title: 'Alles gelesen', action: 'Alle anzeigen' },
    { name: 'the inbox when nothing hides mail', view: { kind: 'folder', folderId: inbox.id } as const, reset: false, otherTab: undefined, title: 'Posteingang leer – geschafft!', action: undefined },
  ])('$name', ({ view, reset, otherTab, title, action }) => {
    const resetFilter = vi.fn();
    const state = emptyStateFor(view, inbox, { tab: otherTab ? 'unread' : undefined, otherTab, resetFilter: reset ? resetFilter : undefined }, actions);
    expect(state.title).toBe(title);
    expect(state.action?.label).toBe(action);
    state.action?.run();
    expect(resetFilter).toHaveBeenCalledTimes(action === 'Filter zurücksetzen' ? 1 : 0);
  });
});
