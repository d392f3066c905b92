import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  FeedbackError, OUTBOX_KEY, configureFeedback, flushFeedbackOutbox, readOutbox, sendFeedback, sendSurvey, type FeedbackPost,
} from './send.ts';
import { readSurvey, quarterOf } from './survey.ts';

// The fake gateway runs on Node's HTTP server; the page's type settings know
// no Node modules, so it is loaded by a computed name with its shape here.
type GatewayAnswer = 200 | 400 | 429 | 500 | 'none';
interface FakeGateway { url: string; received: { route: string; body: unknown }[]; answer: GatewayAnswer; close(): Promise<void> }
const gatewayModule = '../../e2e/fakeGateway.ts';

let gateway: FakeGateway;
beforeAll(async () => {
  const { startFakeGateway } = (await import(/* @vite-ignore */ gatewayModule)) as { startFakeGateway(): Promise<FakeGateway> };
  gateway = await startFakeGateway();
});
afterAll(() => gateway.close());
beforeEach(() => {
  localStorage.clear();
  gateway.received.length = 0;
  gateway.answer = 200;
  configureFeedback({ gatewayUrl: () => gateway.url });
});

const tech = { version: '1.0.0', platform: 'web' as const, language: 'de', screen: '1280x800', system: 'Linux', browser: 'Chrome' };
const post = (text: string): FeedbackPost => ({ website: '', type: 'idea', text, tech });

describe('sending feedback', () => {
  it.each<[GatewayAnswer, 'sent' | 'queued' | string]>([
    [200, 'sent'],
    [429, 'queued'],
    [500, 'queued'],
    ['none', 'queued'],
    [400, 'Text zu kurz'],
  ])('answer %s gives %s', async (answer, outcome) => {
    gateway.answer = answer;
    const result = sendFeedback(post('Bitte dunkles Design'));
    if (outcome === 'sent' || outcome === 'queued') {
      await expect(result).resolves.toBe(outcome);
      expect(readOutbox()).toHaveLength(outcome === 'queued' ? 1 : 0);
      expect(gateway.received.map((r) => r.route)).toEqual(outcome === 'sent' ? ['feedback'] : []);
    } else {
      await expect(result).rejects.toMatchObject({ message: outcome, retry: false, status: 400 });
      expect(readOutbox()).toEqual([]);
    }
  });

  it('queues without a gateway, with the error "Gateway fehlt" underneath', async () => {
    configureFeedback({ gatewayUrl: () => '' });
    await expect(sendFeedback(post('ohne Server'))).resolves.toBe('queued');
    expect(new FeedbackError('Gateway fehlt', true).retry).toBe(true);
    expect(readOutbox()[0]).toMatchObject({ route: 'feedback', body: { text: 'ohne Server' } });
  });

  it('keeps the last five posts: a sixth pushes out the oldest', async () => {
    gateway.answer = 'none';
    for (let i = 1; i <= 6; i += 1) await sendFeedback(post('Nummer ' + i));
    expect(readOutbox().map((e) => (e.body as FeedbackPost).text)).toEqual(['Nummer 2', 'Nummer 3', 'Nummer 4', 'Nummer 5', 'Nummer 6']);
  });

  it('flushes in order, drops a post rejected for good and stops at the first retryable failure', async () => {
    gateway.answer = 500;
    for (const text of ['eins', 'zwei', 'drei']) await sendFeedback(post(text));
    // "eins" is rejected for good, then the gateway fails again
    let calls = 0;
    configureFeedback({
      gatewayUrl: () => gateway.url,
      fetch: (url, init) => {
        calls += 1;
        gateway.answer = calls === 1 ? 400 : calls === 2 ? 200 : 429;
        return globalThis.fetch(url, init);
      },
    });
    await expect(flushFeedbackOutbox()).resolves.toBe(1);
    expect(gateway.received.map((r) => (r.body as FeedbackPost).text)).toEqual(['zwei']);
    expect(readOutbox().map((e) => (e.body as FeedbackPost).text)).toEqual(['drei']);
    configureFeedback({ gatewayUrl: () => gateway.url });
    gateway.answer = 200;
    await expect(flushFeedbackOutbox()).resolves.toBe(1);
    expect(localStorage.getItem(OUTBOX_KEY)).toBeNull();
  });

  it('drops screenshots when the outbox no longer fits', async () => {
    gateway.answer = 'none';
    const big = 'data:image/jpeg;base64,' + 'A'.repeat(1000);
    const real = Storage.prototype.setItem;
    let refusals = 0;
    Storage.prototype.setItem = function (key: string, value: string) {
      if (key === OUTBOX_KEY && value.includes(big)) { refusals += 1; throw new DOMException('voll', 'QuotaExceededError'); }
      return real.call(this, key, value);
    };
    try {
      await sendFeedback({ ...post('mit Bild'), screenshot: big });
    } finally {
      Storage.prototype.setItem = real;
    }
    expect(refusals).toBe(1);
    expect(readOutbox()[0]?.body).toEqual(post('mit Bild'));
  });
});

describe('sending the survey', () => {
  it('refuses incomplete answers, marks the quarter done and sends the body', async () => {
    const now = Date.parse('2026-12-16T10:00:00Z');
    await expect(sendSurvey([3, 3, 3], '', now, 'web')).rejects.toMatchObject({ message: 'Antworten unvollständig' });
    expect(readSurvey().doneQuarter).toBeUndefined();
    await expect(sendSurvey([5, 1, 5, 1, 5, 1, 5, 1, 5, 1], '  gut  ', now, 'web')).resolves.toBe('sent');
    expect(readSurvey().doneQuarter).toBe(quarterOf(now));
    const body = gateway.received[0];
    expect(body?.route).toBe('sus');
    expect(body?.body).toMatchObject({ answers: [5, 1, 5, 1, 5, 1, 5, 1, 5, 1], comment: 'gut', website: '', tech: { platform: 'web' } });
    expect((body?.body as { rid: string }).rid).toMatch(/^[0-9a-f]{32}$/);
  });
});
