// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryDatabase, storedMessage } from '../../store/testing/index.ts';
import type { MailDatabase } from '../../store/db.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { MailEngine } from '../../store/engine.ts';
import { NudgeHost } from './NudgeHost.tsx';
import { readDismissedNudges } from './nudges.ts';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const DAY = 86_400_000;
const NOW = Date.parse('2026-11-20T12:00:00.000Z');
const SLOW = { timeout: 8000 };
const ME = 'ich@example.org';

function folderRow(accountId: string, remoteId: string, role: MailFolder['role']): MailFolder {
  return { id: `${accountId}:${remoteId}`, accountId, remoteId, name: remoteId, role, unreadCount: 0, totalCount: 0 };
}

const FOLDERS = [folderRow('k', 'INBOX', 'inbox'), folderRow('k', 'Sent', 'sent'), folderRow('ohne', 'INBOX', 'inbox')];
const INBOX = FOLDERS[0]!;

function sentMail(id: string, daysAgo: number, to: string, fields: Partial<MailMessage> = {}): MailMessage {
  return storedMessage(id, {
    folderId: 'k:Sent',
    conversationId: 'c-' + id,
    from: { name: 'Ich', address: ME },
    to: [{ name: to, address: to.toLowerCase() + '@example.com' }],
    receivedAt: new Date(NOW - daysAgo * DAY).toISOString(),
    isRead: true,
    ...fields,
  });
}

async function mailbox(rows: MailMessage[]): Promise<{ db: MailDatabase; engine: MailEngine }> {
  const db = memoryDatabase();
  await db.putFolders(FOLDERS);
  await db.upsertMessages(rows);
  return { db, engine: new MailEngine(db, new Map(), { isOnline: () => true, now: () => NOW }) };
}

function show(box: { db: MailDatabase; engine: MailEngine }, folder: MailFolder = INBOX) {
  const onFollowUp = vi.fn();
  const notify = vi.fn();
  const view = render(
    <NudgeHost db={box.db} engine={box.engine} folder={folder} folders={FOLDERS} ownAddresses={['Ich@Example.org']} onFollowUp={onFollowUp} notify={notify} now={() => NOW} />,
  );
  return { onFollowUp, notify, view };
}

const line = (who: string, days: number) => `An ${who} vor ${days} Tagen gesendet – keine Antwort.`;

describe('nudge banner above the inbox', { timeout: 30_000 }, () => {
  it('shows the unanswered mail only and hides it for good on "Ausblenden"', async () => {
    const box = await mailbox([
      sentMail('offen', 5, 'Anna'),
      sentMail('beantwortet', 4, 'Bert'),
      // Bert answered into the conversation; it lies in the inbox, not in the sent folder.
      storedMessage('antwort', { conversationId: 'c-beantwortet', from: { name: 'Bert', address: 'bert@example.com' }, receivedAt: new Date(NOW - 3 * DAY).toISOString() }),
      sentMail('alt', 22, 'Carla'),
    ]);
    show(box);
    expect(await screen.findByText(line('Anna', 5), {}, SLOW)).toBeTruthy();
    expect(screen.queryByText(/Bert|Carla/)).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Ausblenden' }));
    await waitFor(() => expect(screen.queryByText(line('Anna', 5))).toBeNull(), SLOW);
    expect(readDismissedNudges()).toEqual(['c-offen']);
  });

  it('opens several behind the toggle; "Nachfassen" replies and dismisses that conversation', async () => {
    const box = await mailbox([sentMail('eins', 3, 'Anna'), sentMail('zwei', 6, 'Bert')]);
    const { onFollowUp } = show(box);
    fireEvent.click(await screen.findByRole('button', { name: /2 gesendete Mails ohne Antwort/ }, SLOW));
    const firstLine = screen.getByText(line('Anna', 3)).closest('.nudge-line') as HTMLElement;
    fireEvent.click(firstLine.querySelector('button')!);
    expect(onFollowUp).toHaveBeenCalledWith(expect.objectContaining({ id: 'k:eins' }));
    expect(readDismissedNudges()).toEqual(['c-eins']);
    // One left: shown directly, without the toggle.
    expect(await screen.findByText(line('Bert', 6), {}, SLOW)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /gesendete Mails ohne Antwort/ })).toBeNull();
  });

  it('"Erinnern" stores the reminder with its note, says so, and the undo brings the nudge back', async () => {
    const box = await mailbox([sentMail('offen', 5, 'Anna')]);
    const { notify } = show(box);
    fireEvent.click(await screen.findByRole('button', { name: /Erinnern/ }, SLOW));
    fireEvent.change(await screen.findByPlaceholderText(/Notiz \(optional\)/, {}, SLOW), { target: { value: '  Angebot nachfassen ' } });
    fireEvent.click(screen.getByRole('menuitem', { name: /Morgen früh/ }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Erinnerung gesetzt', expect.any(Function)), SLOW);
    const row = await box.db.getMessage('k:offen');
    expect(row?.reminderNote).toBe('Angebot nachfassen');
    expect(new Date(row!.reminderAt!).getHours()).toBe(8);
    await waitFor(() => expect(screen.queryByText(line('Anna', 5))).toBeNull(), SLOW);

    act(() => (notify.mock.calls[0]![1] as () => void)());
    expect(await screen.findByText(line('Anna', 5), {}, SLOW)).toBeTruthy();
    expect((await box.db.getMessage('k:offen'))?.reminderAt).toBeUndefined();
  });

  it.each([
    { case: 'the sent folder itself', folder: FOLDERS[1]!, pref: undefined },
    { case: 'an inbox whose account has no sent folder', folder: FOLDERS[2]!, pref: undefined },
    { case: 'nudges switched off', folder: INBOX, pref: 'off' },
  ])('shows nothing for $case', async ({ folder, pref }) => {
    if (pref) localStorage.setItem('quorvel.pref.nudges', pref);
    const box = await mailbox([sentMail('offen', 5, 'Anna')]);
    const listNewest = vi.spyOn(box.db, 'listNewest');
    const { view } = show(box, folder);
    expect(view.container.textContent).toBe('');
    expect(listNewest).not.toHaveBeenCalled();
  });
});
