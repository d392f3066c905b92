import { beforeEach, describe, expect, it } from 'vitest';
import type { MailMessage } from '../../store/types.ts';
import { NUDGES_DISMISSED_KEY, answeredIn, dismissNudge, findNudges, readDismissedNudges } from './nudges.ts';
import { SAVED_VIEWS_KEY, loadSavedViews, withSavedView } from '../views/savedViews.ts';

const DAY = 86_400_000;
const now = Date.UTC(2026, 10, 20, 12);

function sent(id: string, daysAgo: number, extra: Partial<MailMessage> = {}): MailMessage {
  return {
    id,
    accountId: 'a',
    remoteId: id,
    folderId: 'sent',
    conversationId: 'c-' + id,
    subject: 'Angebot',
    from: { name: 'Ich', address: 'me@example.org' },
    to: [{ name: 'Anna', address: 'anna@example.com' }],
    cc: [],
    receivedAt: new Date(now - daysAgo * DAY).toISOString(),
    preview: '',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...extra,
  };
}

const own = new Set(['me@example.org', 'team@example.org']);

beforeEach(() => localStorage.clear());

describe('nudges', () => {
  it('keeps 3 to 21 days, own senders, no reminders, newest per conversation, at most three', async () => {
    const list = [
      sent('two', 2),
      sent('three', 3),
      sent('twentyone', 21),
      sent('twentytwo', 22),
      sent('other', 5, { from: { name: 'X', address: 'x@example.net' } }),
      sent('reminded', 6, { reminderAt: '2026-12-01T08:00:00Z' }),
      sent('replyReminded', 6, { replyReminderAt: '2026-12-01T08:00:00Z' }),
      sent('shared', 4, { from: { name: 'Team', address: 'Team@example.org' } }),
      sent('old-in-thread', 10, { conversationId: 'c-three' }),
      sent('dismissed', 7),
      sent('five', 5),
    ];
    const nudges = await findNudges(list, { own, dismissed: new Set(['c-dismissed']), now, answered: async () => false });
    expect(nudges.map((n) => [n.message.id, n.days])).toEqual([
      ['three', 3],
      ['shared', 4],
      ['five', 5],
    ]);
  });

  it('drops answered mails and looks at no more than twelve candidates', async () => {
    const list = Array.from({ length: 15 }, (_, i) => sent('m' + i, 3 + i));
    const asked: string[] = [];
    const nudges = await findNudges(list, {
      own,
      dismissed: new Set(),
      now,
      answered: async (m) => {
        asked.push(m.id);
        return true;
      },
    });
    expect(nudges).toEqual([]);
    expect(asked).toHaveLength(12);
  });

  it('counts a later message of someone else in the conversation as the answer', () => {
    const mine = sent('mine', 5);
    const reply = sent('reply', 4, { conversationId: mine.conversationId, from: { name: 'Anna', address: 'anna@example.com' } });
    const ownFollowUp = sent('again', 4, { conversationId: mine.conversationId });
    const earlier = sent('earlier', 8, { conversationId: mine.conversationId, from: { name: 'Anna', address: 'anna@example.com' } });
    expect(answeredIn([mine, reply], mine, own)).toBe(true);
    expect(answeredIn([mine, ownFollowUp, earlier], mine, own)).toBe(false);
  });

  it('remembers the last 500 dismissed conversations and survives a corrupt record', () => {
    localStorage.setItem(NUDGES_DISMISSED_KEY, '{');
    expect(readDismissedNudges()).toEqual([]);
    for (let i = 0; i < 502; i++) dismissNudge('c' + i);
    const kept = readDismissedNudges();
    expect(kept).toHaveLength(500);
    expect(kept[0]).toBe('c2');
  });
});

describe('saved views', () => {
  it('keeps one view per query with the newer name and drops broken entries', () => {
    let list = withSavedView([], 'Anhänge von Anna', 'von:anna hat:anhang', 'v1');
    list = withSavedView(list, 'Anna mit Anhang', 'von:anna hat:anhang', 'v2');
    expect(list).toEqual([{ id: 'v2', name: 'Anna mit Anhang', query: 'von:anna hat:anhang' }]);
    localStorage.setItem(
      SAVED_VIEWS_KEY,
      JSON.stringify([{ id: 'a', name: 'A', query: 'ist:ungelesen' }, { id: '', query: 'x' }, { id: 'b', query: ' ' }, { id: 'c', query: 'von:bob' }, 7]),
    );
    expect(loadSavedViews()).toEqual([
      { id: 'a', name: 'A', query: 'ist:ungelesen' },
      { id: 'c', name: 'von:bob', query: 'von:bob' },
    ]);
  });
});
