// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { UndoHandle } from '../store/connector.ts';
import { storedMessage } from '../store/testing/index.ts';
import type { MailMessage } from '../store/types.ts';
import { archiveAllFrom, autoArchiveCandidates, runAutoArchive, undoAllHandles } from './adCleanup.ts';
import type { MailClass } from './classify.ts';

const NOW = Date.parse('2024-06-30T00:00:00.000Z');
const OLD = '2024-05-01T00:00:00.000Z';
const ad: MailClass = { cls: 'werbung', confidence: 0.95, reasons: [], bulk: 8 };
const guess: MailClass = { cls: 'werbung', confidence: 0.6, reasons: [], bulk: 3 };

function fakeEngine(messages: MailMessage[], failAt?: string) {
  const log: string[] = [];
  return {
    log,
    inboxMessages: async () => messages,
    archive: async (m: MailMessage): Promise<UndoHandle | undefined> => {
      if (m.remoteId === failAt) throw new Error('Verbindung verloren');
      log.push('archive ' + m.remoteId);
      return { undo: async () => void log.push('undo ' + m.remoteId) };
    },
  };
}

describe('auto-archive of old read advertising', () => {
  it.each([
    ['old, read, confident advertising', {}, ad, true],
    ['unread', { isRead: false }, ad, false],
    ['flagged', { isFlagged: true }, ad, false],
    ['pinned', { isPinned: true }, ad, false],
    ['with a reminder', { reminderAt: '2024-07-01T00:00:00.000Z' }, ad, false],
    ['only 10 days old', { receivedAt: '2024-06-20T00:00:00.000Z' }, ad, false],
    ['a guess', {}, guess, false],
    ['a guess the user confirmed', {}, { ...guess, byUser: true }, true],
    ['a notification', {}, { ...ad, cls: 'benachrichtigung' }, false],
  ] as [string, Partial<MailMessage>, MailClass, boolean][])('%s', (_name, fields, result, taken) => {
    const message = storedMessage('1', { isRead: true, receivedAt: OLD, ...fields });
    expect(autoArchiveCandidates([message], () => result, NOW)).toHaveLength(taken ? 1 : 0);
  });

  it('takes at most 300 and keeps the undo of mails archived before a failure', async () => {
    const many = Array.from({ length: 310 }, (_, i) => storedMessage(String(i), { isRead: true, receivedAt: OLD }));
    expect(autoArchiveCandidates(many, () => ad, NOW)).toHaveLength(300);

    const engine = fakeEngine(many.slice(0, 5), '3');
    const counted: number[] = [];
    const handles = await runAutoArchive(engine, () => ad, NOW, (_k, n) => counted.push(n));
    expect(handles).toHaveLength(3);
    expect(counted).toEqual([3]);
    await undoAllHandles(handles)();
    expect(engine.log).toEqual(['archive 0', 'archive 1', 'archive 2', 'undo 2', 'undo 1', 'undo 0']);
  });
});

describe('archiveAllFrom', () => {
  it('archives the sender’s inbox mail except pinned and flagged, compared in lower case', async () => {
    const engine = fakeEngine([
      storedMessage('a', { from: { name: '', address: 'News@Shop.de ' } }),
      storedMessage('b', { from: { name: '', address: 'news@shop.de' }, isPinned: true }),
      storedMessage('c', { from: { name: '', address: 'news@shop.de' }, isFlagged: true }),
      storedMessage('d', { from: { name: '', address: 'andere@shop.de' } }),
    ]);
    const handles = await archiveAllFrom(engine, 'news@shop.de', () => undefined);
    expect(handles).toHaveLength(1);
    expect(engine.log).toEqual(['archive a']);
  });
});
