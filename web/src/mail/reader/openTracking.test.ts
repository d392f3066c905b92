import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const gateway = vi.hoisted(() => ({ url: 'https://gw.example' }));
vi.mock('../../core/gateway.ts', () => ({
  serverFeatureAllowed: () => gateway.url !== '',
  serverFeatureUrl: () => gateway.url,
}));

import { createTrackingPixel, matchTrackedToSent, pollTrackingStatus, rememberTrackedMail, trackedMails, TRACKED_KEY, type TrackedMail } from './tracking.ts';

const SENT = Date.parse('2026-12-01T10:00:00Z');
const at = (seconds: number) => new Date(SENT + seconds * 1000).toISOString();

function answering(status: unknown, ok = true) {
  return vi.fn(async () => new Response(JSON.stringify({ status }), { status: ok ? 200 : 502 }));
}

beforeEach(() => {
  gateway.url = 'https://gw.example';
  localStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('the tracking pixel', () => {
  it('has a 24-hex id from the crypto random source and an invisible 1 × 1 image of the gateway', () => {
    const random = vi.spyOn(crypto, 'getRandomValues');
    const pixel = createTrackingPixel();
    expect(random).toHaveBeenCalled();
    expect(pixel.id).toMatch(/^[0-9a-f]{24}$/);
    expect(pixel.html).toContain(`src="https://gw.example/v1/px?i=${pixel.id}"`);
    expect(pixel.html).toContain('width="1" height="1" alt=""');
    expect(createTrackingPixel().id).not.toBe(pixel.id);
  });
});

describe('polling the opens', () => {
  beforeEach(() => rememberTrackedMail({ id: 'a'.repeat(24), subject: 'Angebot', to: ['Kunde@Example.org'] }, new Date(SENT)));

  it.each([
    ['an open 10 s after sending is the own server: nothing', [{ at: at(10) }], 1, undefined],
    ['an open 30 s after sending counts', [{ at: at(30) }], 1, { openedAt: at(30), opens: 1, maybePrefetch: false }],
    ['the count beyond the listed opens counts too, less the ignored ones', [{ at: at(5) }, { at: at(40) }], 5, { openedAt: at(40), opens: 4 }],
    ['a single open by Apple may be a prefetch', [{ at: at(60), via: 'apple' }], 1, { maybePrefetch: true }],
  ])('%s', async (_name, opens, count, expected) => {
    const news = await pollTrackingStatus(answering({ ['a'.repeat(24)]: { opens, count } }), SENT + 3600_000);
    if (expected === undefined) {
      expect(news).toEqual([]);
      expect(trackedMails()[0]!.openedAt).toBeUndefined();
    } else {
      expect(news).toHaveLength(1);
      expect(news[0]).toMatchObject(expected);
      expect(trackedMails()[0]).toMatchObject({ ...expected, notified: true });
    }
  });

  it('announces an open once, asks the gateway with the ids, and answers nothing on failure or without a gateway', async () => {
    const fetcher = answering({ ['a'.repeat(24)]: { opens: [{ at: at(30) }], count: 1 } });
    expect(await pollTrackingStatus(fetcher, SENT + 3600_000)).toHaveLength(1);
    expect(fetcher).toHaveBeenCalledWith('https://gw.example/v1/pxstatus', expect.objectContaining({ method: 'POST', body: JSON.stringify({ ids: ['a'.repeat(24)] }) }));
    expect(await pollTrackingStatus(fetcher, SENT + 3600_000)).toEqual([]);

    const stored = localStorage.getItem(TRACKED_KEY);
    expect(await pollTrackingStatus(answering({}, false), SENT + 3600_000)).toEqual([]);
    expect(await pollTrackingStatus(vi.fn(async () => Promise.reject(new TypeError('offline'))), SENT + 3600_000)).toEqual([]);
    expect(localStorage.getItem(TRACKED_KEY)).toBe(stored);

    gateway.url = '';
    const unused = answering({});
    expect(await pollTrackingStatus(unused, SENT + 3600_000)).toEqual([]);
    expect(unused).not.toHaveBeenCalled();
  });

  it('leaves mails older than 30 days out of the poll', async () => {
    const fetcher = answering({});
    await pollTrackingStatus(fetcher, SENT + 31 * 24 * 3600_000);
    expect(fetcher).not.toHaveBeenCalled();
  });
});

describe('matching opened mails to sent rows', () => {
  const entry = (fields: Partial<TrackedMail>): TrackedMail => ({ id: 'x', subject: 'Angebot', to: ['kunde@example.org'], sentAt: at(0), openedAt: at(300), opens: 2, ...fields });
  const row = { id: 'row', subject: '  angebot ', sentAt: at(30), to: [{ address: 'Kunde@example.org' }] };

  it.each([
    ['same subject and a shared recipient', [entry({})], true],
    ['not opened yet', [entry({ openedAt: undefined })], false],
    ['another subject', [entry({ subject: 'Rechnung' })], false],
    ['no shared recipient', [entry({ to: ['other@example.org'] })], false],
    ['recorded more than 120 s after the sent row', [entry({ sentAt: at(200) })], false],
  ])('%s', (_name, tracked, found) => {
    const result = matchTrackedToSent([row], tracked, (e) => e.to[0]!);
    expect(result.has('row')).toBe(found);
    if (found) expect(result.get('row')).toEqual({ read: at(300), readBy: ['kunde@example.org'], notReadBy: [], opens: 2, maybePrefetch: false });
  });

  it('picks the latest matching entry', () => {
    const result = matchTrackedToSent([row], [entry({ id: 'old', sentAt: at(-600), openedAt: at(-500) }), entry({ id: 'new', sentAt: at(20), openedAt: at(900) })], () => '');
    expect(result.get('row')?.read).toBe(at(900));
  });
});
