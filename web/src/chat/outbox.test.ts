// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError } from '../core/errors.ts';
import { memoryChatCache, type ChatOutboxItem } from './cache.ts';
import { ChatOutbox, defaultRetryDelay, normaliseChatText } from './outbox.ts';
import type { ChatMessage } from './types.ts';

/** A timer that records its delays and fires only when told. */
function manualTimer() {
  const pending: { ms: number; run: () => void }[] = [];
  return {
    delays: [] as number[],
    timer(run: () => void, ms: number) {
      this.delays.push(ms);
      pending.push({ ms, run });
    },
    async fire() {
      const next = pending.shift();
      next?.run();
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
    get waiting() {
      return pending.length;
    },
  };
}

const item = (localId: string, text: string, created = '2026-12-17T10:00:00.000Z'): Omit<ChatOutboxItem, 'state' | 'attempts'> => ({ localId, roomId: 'mattermost:c1', text, created });

function setup(send: (item: ChatOutboxItem) => Promise<ChatMessage[]>, options: { online?: () => boolean; recent?: ChatMessage[]; store?: ReturnType<typeof memoryChatCache> } = {}) {
  const timer = manualTimer();
  const store = options.store ?? memoryChatCache();
  const outbox = new ChatOutbox({
    send,
    recent: async () => options.recent ?? [],
    online: options.online ?? (() => true),
    store: store.outbox,
    timer: (run, ms) => timer.timer(run, ms),
  });
  const failed: string[] = [];
  const delivered: string[] = [];
  outbox.onFailed((entry) => failed.push(entry.localId));
  outbox.onDelivered((entry) => delivered.push(entry.localId));
  return { outbox, timer, store, failed, delivered };
}

const sent = (entry: ChatOutboxItem): ChatMessage[] => [{ id: 'p-' + entry.localId, roomId: entry.roomId, text: entry.text, created: entry.created, personId: 'me' }];

describe('ChatOutbox', () => {
  it('retries a transient failure after 5, 10, 20 and 40 s and fails it on the fifth attempt', async () => {
    let calls = 0;
    const { outbox, timer, failed } = setup(async () => {
      calls += 1;
      throw new TransientError('Webex antwortet mit 502');
    });
    await outbox.enqueue(item('a', 'hallo'));
    for (let i = 0; i < 4; i++) {
      expect(outbox.list[0]).toMatchObject({ state: 'queued', attempts: i + 1, uncertain: true });
      await timer.fire();
    }
    expect(timer.delays).toEqual([5000, 10000, 20000, 40000]);
    expect(calls).toBe(5);
    expect(outbox.list[0]).toMatchObject({ state: 'failed', attempts: 5, error: 'Webex antwortet mit 502' });
    expect(failed).toEqual(['a']);
    expect(timer.waiting).toBe(0);
  });

  it('honours a Retry-After of the service instead of its own delay', async () => {
    let first = true;
    const { outbox, timer } = setup(async (entry) => {
      if (first) {
        first = false;
        throw new TransientError('Zu viele Anfragen', 7000);
      }
      return sent(entry);
    });
    await outbox.enqueue(item('a', 'x'));
    expect(timer.delays).toEqual([7000]);
    await timer.fire();
    expect(outbox.list).toEqual([]);
  });

  it.each([
    ['a 400 answer', new Error('Mattermost-Fehler 400: bad'), 'failed', 1],
    ['a 502 that only names its status', new Error('Zulip-Fehler 502: down'), 'failed', 1],
    ['a network failure of the fetch', new TypeError('Failed to fetch'), 'queued', 1],
    ['an unreachable server', new Error('Mattermost nicht erreichbar: refused'), 'queued', 1],
    ['a 503 answer text', new Error('Webex antwortet mit 503'), 'queued', 1],
  ])('%s leaves the item %s', async (_name, error, state, attempts) => {
    const { outbox } = setup(async () => {
      throw error;
    });
    await outbox.enqueue(item('a', 'x'));
    expect(outbox.list[0]).toMatchObject({ state, attempts });
  });

  it('goes on with the next item after a failure that is not retryable, and holds the order behind a retryable one', async () => {
    const order: string[] = [];
    const { outbox, timer, delivered } = setup(async (entry) => {
      order.push(entry.localId);
      if (entry.text === 'bad') throw new Error('Mattermost-Fehler 400: bad');
      if (entry.text === 'later' && order.filter((id) => id === entry.localId).length === 1) throw new TypeError('Failed to fetch');
      return sent(entry);
    });
    await outbox.enqueue(item('a', 'bad', '2026-12-17T10:00:00.000Z'));
    await outbox.enqueue(item('b', 'good', '2026-12-17T10:00:01.000Z'));
    expect(delivered).toEqual(['b']);
    await outbox.enqueue(item('c', 'later', '2026-12-17T10:00:02.000Z'));
    await outbox.enqueue(item('d', 'after', '2026-12-17T10:00:03.000Z'));
    // d came in while c waits for its retry: a flush takes c first again.
    expect(order).toEqual(['a', 'b', 'c', 'c', 'd']);
    expect(delivered).toEqual(['b', 'c', 'd']);
    expect(outbox.list.map((entry) => [entry.localId, entry.state])).toEqual([['a', 'failed']]);
    expect(timer.delays).toEqual([5000]);
  });

  it('keeps an item queued while offline, across a restart, and sends it once online', async () => {
    let online = false;
    const store = memoryChatCache();
    const calls: string[] = [];
    const first = setup(async (entry) => (calls.push(entry.localId), sent(entry)), { online: () => online, store });
    await first.outbox.enqueue(item('a', 'offline geschrieben'));
    expect(calls).toEqual([]);
    expect(await store.outbox.load()).toMatchObject([{ localId: 'a', state: 'queued' }]);

    const second = setup(async (entry) => (calls.push(entry.localId), sent(entry)), { online: () => online, store });
    await second.outbox.init();
    expect(second.outbox.list).toMatchObject([{ localId: 'a', state: 'queued' }]);
    online = true;
    await second.outbox.flush();
    expect(calls).toEqual(['a']);
    expect(await store.outbox.load()).toEqual([]);
  });

  it.each([
    ['the same text from "me" within 2 minutes', [{ personId: 'me', text: '**Hallo**   Welt', created: '2026-12-17T09:59:00.000Z' }], 0],
    ['the same text from someone else', [{ personId: 'zulip:7', text: 'hallo welt', created: '2026-12-17T10:00:00.000Z' }], 1],
    ['the same text from "me" 3 minutes before', [{ personId: 'me', text: 'hallo welt', created: '2026-12-17T09:57:00.000Z' }], 1],
  ])('an item stored as "sending" is sent again after a restart unless the room holds %s', async (_name, recent, sends) => {
    const store = memoryChatCache();
    await store.outbox.put({ ...item('a', 'Hallo Welt'), state: 'sending', attempts: 0 });
    let calls = 0;
    const { outbox, delivered } = setup(
      async (entry) => {
        calls += 1;
        return sent(entry);
      },
      { store, recent: recent.map((m, i) => ({ id: 'r' + i, roomId: 'mattermost:c1', ...m })) },
    );
    await outbox.init();
    expect(calls).toBe(sends);
    expect(delivered).toEqual(['a']);
    expect(await store.outbox.load()).toEqual([]);
  });

  it('changes nothing when an item in flight is retried or discarded', async () => {
    let release: (value: ChatMessage[]) => void = () => undefined;
    const { outbox, store } = setup((entry) => new Promise((resolve) => (release = () => resolve(sent(entry)))));
    const sending = outbox.enqueue(item('a', 'x'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(outbox.list[0]?.state).toBe('sending');
    await outbox.discard('a');
    await outbox.retry('a');
    expect(outbox.list).toMatchObject([{ localId: 'a', state: 'sending', attempts: 0 }]);
    expect(await store.outbox.load()).toHaveLength(1);
    release([]);
    await sending;
    expect(outbox.list).toEqual([]);
  });

  it('retries a failed item from zero and discards one for good', async () => {
    let fail = true;
    const { outbox, store } = setup(async (entry) => {
      if (fail) throw new Error('Mattermost-Fehler 400: bad');
      return sent(entry);
    });
    await outbox.enqueue(item('a', 'x'));
    await outbox.enqueue(item('b', 'y', '2026-12-17T10:00:05.000Z'));
    fail = false;
    await outbox.retry('a');
    expect(outbox.list.map((entry) => entry.localId)).toEqual(['b']);
    await outbox.discard('b');
    expect(outbox.list).toEqual([]);
    expect(await store.outbox.load()).toEqual([]);
  });
});

describe('duplicate text and delays', () => {
  it.each([
    ['<@personEmail:a@b.de|Anna> sagt *hallo*', 'anna sagt hallo'],
    ['  `code`\n\n ## Titel ', 'code titel'],
    ['***', ''],
  ])('%j is compared as %j', (text, normal) => {
    expect(normaliseChatText(text)).toBe(normal);
  });

  it('waits 5, 10, 20, 40 s and at most 60 s', () => {
    expect([1, 2, 3, 4, 5, 6].map(defaultRetryDelay)).toEqual([5000, 10000, 20000, 40000, 60000, 60000]);
  });
});
