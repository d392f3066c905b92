import { describe, expect, it } from 'vitest';
import { TransientError } from '../core/errors.ts';
import type { MailFolder } from '../store/types.ts';
import { syncFoldersOfRoles } from './syncAfterSend.ts';

const SENT = { id: 'k:Sent', accountId: 'k', role: 'sent' } as MailFolder;
const DRAFTS = { id: 'k:Drafts', accountId: 'k', role: 'drafts' } as MailFolder;
const INBOX = { id: 'k:INBOX', accountId: 'k', role: 'inbox' } as MailFolder;

/** Runs the refresh with each folder's sync failing with the listed errors first. */
async function refresh(failures: Record<string, unknown[]>) {
  const synced: string[] = [];
  const waits: number[] = [];
  const engine = {
    syncFolder: async (folder: MailFolder) => {
      const next = failures[folder.id]?.shift();
      if (next) throw next;
      synced.push(folder.id);
    },
  };
  const db = { getAccountFolders: async () => [INBOX, SENT, DRAFTS] };
  await syncFoldersOfRoles(db, engine, 'k', ['sent', 'drafts'], async (ms) => void waits.push(ms));
  return { synced, waits };
}

describe('the refresh after a send', () => {
  it.each([
    ['a short back-off is waited out and the folder read again', [new TransientError('Mailserver nicht erreichbar', 2000)], ['k:Sent', 'k:Drafts'], [2050]],
    ['a second failure is left to the next sync', [new TransientError('x', 2000), new TransientError('x', 4000)], ['k:Drafts'], [2050]],
    ['a wait longer than 30 s is left to the next sync', [new TransientError('x', 60_000)], ['k:Drafts'], []],
    ['a failure without a wait is left to the next sync', [new TransientError('x')], ['k:Drafts'], []],
    ['a lasting failure is left to the next sync', [new Error('Ordner Sent konnte nicht geöffnet werden')], ['k:Drafts'], []],
  ])('reads only the sent and drafts folders: %s', async (_name, errors, synced, waits) => {
    const result = await refresh({ 'k:Sent': [...errors] });
    expect(result).toEqual({ synced, waits });
  });
});
