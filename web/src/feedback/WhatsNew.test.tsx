import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WhatsNewDialog, WhatsNewNotice, useWhatsNewOnStart } from './WhatsNew.tsx';
import { WHATS_NEW_KEY } from './whatsNew.ts';

vi.mock('../core/update.ts', async (original) => ({
  ...(await original<typeof import('../core/update.ts')>()),
  fetchLatest: vi.fn(async () => null),
}));

function Start({ current }: { current: string }) {
  const entries = useWhatsNewOnStart(current);
  return entries ? <WhatsNewNotice entries={entries} onOpenDetails={() => undefined} onClose={() => undefined} /> : null;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe("what's-new notice", () => {
  it('shows once after a version change, with the count of further items', async () => {
    localStorage.setItem('quorvel.pref.theme', 'dark');
    localStorage.setItem(WHATS_NEW_KEY, '0.2.0');
    render(<Start current="0.4.0" />);
    const notice = await screen.findByRole('status');
    expect(notice.textContent).toMatch(/^Neu Version 0\.4\.0:/);
    expect(screen.getByRole('button', { name: '4 weitere Neuigkeiten' })).toBeTruthy();
    expect(localStorage.getItem(WHATS_NEW_KEY)).toBe('0.4.0');
    cleanup();
    render(<Start current="0.4.0" />);
    await Promise.resolve();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows nothing on a fresh installation and stores the version', async () => {
    render(<Start current="0.4.0" />);
    await Promise.resolve();
    expect(screen.queryByRole('status')).toBeNull();
    expect(localStorage.getItem(WHATS_NEW_KEY)).toBe('0.4.0');
  });

  it('lists the releases up to the running one and marks it current', () => {
    const onClose = vi.fn();
    render(<WhatsNewDialog current="0.3.0" onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Was ist neu' });
    expect([...dialog.querySelectorAll('h3')].map((h) => h.textContent?.split(' · ')[0])).toEqual(['Version 0.3.0 aktuell', 'Version 0.2.0']);
    expect(localStorage.getItem(WHATS_NEW_KEY)).toBe('0.3.0');
    fireEvent.click(screen.getAllByRole('button', { name: 'Schließen' }).at(-1)!);
    expect(onClose).toHaveBeenCalled();
  });
});
