import { describe, expect, it } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import { parseReplyPresence, serializeReplyPresence } from './presence.ts';
import { ReplyPresenceSession } from './replySession.ts';

const ME = { name: 'Anna Berg', addresses: ['anna@firma.de'] };

function fixture(raw: string | null) {
  const store = { raw, writes: 0 };
  let categories = ['Kunde'];
  const timers: (() => void)[] = [];
  let now = Date.UTC(2026, 5, 1, 12, 0);
  const session = new ReplyPresenceSession({
    port: {
      getReplyPresence: async () => ({ raw: store.raw }),
      setReplyPresence: async (_m, value) => {
        store.writes++;
        store.raw = value as string;
      },
    },
    message: { id: 'm1' } as MailMessage,
    me: ME,
    updateCategories: async (change) => {
      categories = change(categories);
    },
    now: () => now,
    setTimer: (run) => timers.push(run),
    clearTimer: () => undefined,
  });
  return { store, session, timers, categories: () => categories, tick: (ms: number) => (now += ms) };
}

describe('ReplyPresenceSession', () => {
  it('marks the mail while replying, keeps the colleague’s entry and ends as sent', async () => {
    const colleague = { name: 'Mira', address: 'mira@firma.de', at: new Date(Date.UTC(2026, 5, 1, 11, 59)).toISOString() };
    const { store, session, timers, categories, tick } = fixture(serializeReplyPresence([colleague]));
    await session.start();
    expect(categories()).toEqual(['Kunde', '✍ Anna Berg']);
    expect(parseReplyPresence(store.raw).map((e) => [e.name, !!e.sentAt])).toEqual([['Mira', false], ['Anna Berg', false]]);

    tick(60_000);
    timers.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.writes).toBe(2);

    await session.finish('sent');
    expect(categories()).toEqual(['Kunde']);
    expect(parseReplyPresence(store.raw).map((e) => [e.name, !!e.sentAt])).toEqual([['Mira', false], ['Anna Berg', true]]);
    await session.finish('sent');
    expect(store.writes).toBe(3);
  });

  it('a discarded reply removes the entry; a failing store never throws', async () => {
    const { store, session } = fixture(null);
    await session.start();
    await session.finish('discarded');
    expect(parseReplyPresence(store.raw)).toEqual([]);
    const broken = new ReplyPresenceSession({
      port: { getReplyPresence: () => Promise.reject(new Error('weg')), setReplyPresence: () => Promise.reject(new Error('weg')) },
      message: { id: 'm2' } as MailMessage,
      me: ME,
      updateCategories: () => Promise.reject(new Error('weg')),
      setTimer: () => 0,
      clearTimer: () => undefined,
    });
    await expect(broken.start()).resolves.toBeUndefined();
    await expect(broken.finish('sent')).resolves.toBeUndefined();
  });
});
