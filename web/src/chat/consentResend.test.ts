import { afterEach, describe, expect, it } from 'vitest';
import { memoryChatCache, type ChatOutboxItem } from './cache.ts';
import { dropResend, resendAfterConsent, resendRemembered } from './consentResend.ts';
import { ChatOutbox } from './outbox.ts';
import type { ChatMessage } from './types.ts';

class ConsentRequiredError extends Error {
  constructor(readonly scopes: readonly string[]) {
    super('Microsoft muss diese Funktion einmalig freigeben.');
    this.name = 'ConsentRequiredError';
  }
}

const file = new File(['%PDF-1.4'], 'Angebot.pdf', { type: 'application/pdf' });
const item = (localId: string): Omit<ChatOutboxItem, 'state' | 'attempts'> => ({ localId, roomId: 'teams:19:a@thread.v2', text: 'Das Angebot', files: [file], created: '2026-12-17T10:00:00.000Z' });

/** One page's outbox over the stored items; `consented` says whether Microsoft has released the file sharing by now. */
function page(store: ReturnType<typeof memoryChatCache>, consented: boolean) {
  const sends: string[] = [];
  const outbox = new ChatOutbox({
    store: store.outbox,
    recent: async () => [],
    online: () => true,
    send: async (entry): Promise<ChatMessage[]> => {
      sends.push(entry.localId);
      if (!consented) throw new ConsentRequiredError(['Files.ReadWrite']);
      return [{ id: 'p-' + entry.localId, roomId: entry.roomId, text: entry.text, created: entry.created }];
    },
  });
  return { outbox, sends };
}

afterEach(() => sessionStorage.clear());

describe('sending again after a consent', () => {
  it('sends a remembered failed item once on the next page, and only that one', async () => {
    const store = memoryChatCache();
    const first = page(store, false);
    for (const id of ['asked', 'later', 'discarded']) await first.outbox.enqueue(item(id));
    expect(first.outbox.list.map((entry) => entry.state)).toEqual(['failed', 'failed', 'failed']);
    resendAfterConsent('asked');
    resendAfterConsent('discarded');
    await first.outbox.discard('discarded');

    const next = page(store, true);
    await next.outbox.init();
    expect(next.sends).toEqual([]);
    await resendRemembered(next.outbox);
    expect(next.sends).toEqual(['asked']);
    expect(next.outbox.list.map((entry) => [entry.localId, entry.state])).toEqual([['later', 'failed']]);
    // Taken once: a later start sends nothing again.
    await resendRemembered(next.outbox);
    expect(next.sends).toEqual(['asked']);
  });

  it.each([
    ['a consent that could not start', () => { resendAfterConsent('asked'); dropResend('asked'); }],
    ['a broken stored list', () => sessionStorage.setItem('tarvik-mail.chat-consent-retry', '{"asked":true')],
    ['a stored list of other values', () => sessionStorage.setItem('tarvik-mail.chat-consent-retry', '[1,null,{"id":"asked"}]')],
  ])('sends nothing after %s', async (_name, before) => {
    const store = memoryChatCache();
    await page(store, false).outbox.enqueue(item('asked'));
    before();
    const next = page(store, true);
    await next.outbox.init();
    await resendRemembered(next.outbox);
    expect(next.sends).toEqual([]);
    expect(next.outbox.list.map((entry) => entry.state)).toEqual(['failed']);
  });
});
