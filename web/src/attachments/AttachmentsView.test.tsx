// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { VIEW_FILE_EVENT } from '../files/files.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailEngine } from '../store/engine.ts';
import { memoryDatabase, storedMessage } from '../store/testing/index.ts';
import type { AttachmentInfo, MailMessage } from '../store/types.ts';
import { AttachmentsView, TEXT_MAIL_GONE, TEXT_OFFLINE_FILE } from './AttachmentsView.tsx';

afterEach(cleanup);

const FILES: Record<string, AttachmentInfo[]> = {
  'k:1': [{ id: 'a', name: 'Rechnung.pdf', contentType: 'application/pdf', size: 2048, isInline: false }],
  'k:2': [{ id: 'b', name: 'Foto.png', contentType: 'image/png', size: 10, isInline: false }],
};

async function setup(online: boolean, scanned = false, forwarded?: { name: string; contentType: string; bytes: Uint8Array }[]) {
  const db = memoryDatabase();
  await db.folders.put({ id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 });
  const messages = [
    storedMessage('1', { hasAttachments: true, subject: 'Ihre Rechnung', receivedAt: '2026-03-04T10:00:00.000Z' }),
    storedMessage('2', { hasAttachments: true, subject: 'Urlaub', from: { name: 'Bea', address: 'bea@example.org' }, receivedAt: '2026-03-05T10:00:00.000Z' }),
  ];
  await db.messages.bulkPut(messages);
  const engine = {
    listAttachments: vi.fn(async (m: MailMessage) => FILES[m.id] ?? []),
    getAttachment: vi.fn(async () => new TextEncoder().encode('%PDF-1.4')),
  };
  if (scanned) {
    const { indexEntry } = await import('./attachmentIndex.ts');
    await db.storeAttachmentScans(messages.flatMap((m) => FILES[m.id]!.map((f) => indexEntry(m, f))), messages.map((m) => m.id));
  }
  const notices: string[] = [];
  const opened: string[] = [];
  render(
    <AttachmentsView
      services={{ db: db as MailDatabase, engine: engine as unknown as MailEngine }}
      online={online}
      onNotice={(text) => notices.push(text)}
      onOpenMessage={(m) => opened.push(m.id)}
      {...(forwarded ? { onForwardFile: (file: { name: string; contentType: string; bytes: Uint8Array }) => forwarded.push(file) } : {})}
    />,
  );
  return { db, engine, notices, opened };
}

describe('AttachmentsView', () => {
  it('gathers the files, filters by kind and search, opens the viewer and the mail', async () => {
    const { engine, opened } = await setup(true);
    await screen.findByText('Rechnung.pdf');
    expect(engine.listAttachments).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('heading').textContent).toBe('Anhänge (2)');
    const filters = screen.getByRole('group');
    expect(within(filters).getAllByRole('button').map((b) => b.textContent)).toEqual(['Alle (2)', 'PDF (1)', 'Bilder (1)']);

    fireEvent.click(within(filters).getByText('Bilder (1)'));
    expect(screen.queryByText('Rechnung.pdf')).toBeNull();
    fireEvent.click(within(filters).getByText('Alle (2)'));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'bea' } });
    expect(screen.queryByText('Rechnung.pdf')).toBeNull();
    expect(screen.getByText('Foto.png')).toBeTruthy();
    expect(screen.getByText(/^Bea · 05\.03\.2026$/)).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'niemand' } });
    expect(screen.getByText('Keine Anhänge zu diesem Filter.')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '' } });

    const item = screen.getByText('Rechnung.pdf').closest('li')!;
    const views: string[] = [];
    const onView = (e: Event) => {
      e.preventDefault();
      views.push((e as CustomEvent).detail.name);
    };
    window.addEventListener(VIEW_FILE_EVENT, onView);
    fireEvent.click(within(item).getByText('Öffnen'));
    await vi.waitFor(() => expect(views).toEqual(['Rechnung.pdf']));
    window.removeEventListener(VIEW_FILE_EVENT, onView);
    fireEvent.click(within(item).getByText('aus: Ihre Rechnung'));
    await vi.waitFor(() => expect(opened).toEqual(['k:1']));
  });

  it('says so when the mail of a file is gone', async () => {
    const { db, engine, notices } = await setup(true, true);
    const item = (await screen.findByText('Rechnung.pdf')).closest('li')!;
    // Deleted after the list was read: the card may still be on screen.
    await act(async () => {
      await db.messages.delete('k:1');
    });
    fireEvent.click(within(item).getByText('Öffnen'));
    await vi.waitFor(() => expect(notices).toEqual([TEXT_MAIL_GONE]));
    expect(engine.getAttachment).not.toHaveBeenCalled();
  });

  it('names the file and the reason when it cannot be fetched', async () => {
    const { engine, notices } = await setup(true, true);
    engine.getAttachment.mockRejectedValueOnce(new Error('Verbindung unterbrochen'));
    const item = (await screen.findByText('Rechnung.pdf')).closest('li')!;
    fireEvent.click(within(item).getByText('Öffnen'));
    await vi.waitFor(() => expect(notices).toEqual(['Anhang „Rechnung.pdf“: Verbindung unterbrochen']));
    expect(within(item).getByText('Öffnen')).toBeTruthy();
  });

  it('hands a file to the composer from the card menu, and offers "Zugehörige Mail öffnen"', async () => {
    const forwarded: { name: string; contentType: string; bytes: Uint8Array }[] = [];
    await setup(true, true, forwarded);
    fireEvent.contextMenu((await screen.findByText('Rechnung.pdf')).closest('li')!);
    expect(screen.getByRole('menuitem', { name: /Zugehörige Mail öffnen/ })).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: /Als Anlage weiterleiten/ }));
    await vi.waitFor(() => expect(forwarded.map((f) => [f.name, f.contentType, new TextDecoder().decode(f.bytes)])).toEqual([['Rechnung.pdf', 'application/pdf', '%PDF-1.4']]));
  });

  it('offline: searchable list, no listing, and files say they need the connection', async () => {
    const { engine, notices } = await setup(false, true);
    expect(await screen.findByText('Foto.png')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Offline – die Liste ist durchsuchbar, Öffnen und Speichern gehen wieder mit Verbindung.');
    fireEvent.click(within(screen.getByText('Foto.png').closest('li')!).getByText(/Speichern/));
    await vi.waitFor(() => expect(notices).toEqual([TEXT_OFFLINE_FILE]));
    expect(engine.listAttachments).not.toHaveBeenCalled();
    expect(engine.getAttachment).not.toHaveBeenCalled();
  });

  it('an empty mailbox says nothing was found', async () => {
    cleanup();
    const db = memoryDatabase();
    render(<AttachmentsView services={{ db, engine: { listAttachments: vi.fn(), getAttachment: vi.fn() } as unknown as MailEngine }} online onNotice={() => undefined} onOpenMessage={() => undefined} />);
    expect(await screen.findByText('Noch keine Anhänge gefunden.')).toBeTruthy();
  });
});
