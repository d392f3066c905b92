import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

let desktop = false;
vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => desktop,
  hostKind: () => (desktop ? 'bridge' : 'web'),
  invoke: async () => null,
  listen: async () => () => undefined,
}));

const usage = await import('./usage.ts');
const { USAGE_KEY, INSTALL_KEY } = usage;

/** A fake gateway: records every report and answers with the next status. */
function gateway(status = 200) {
  const reports: Array<{ url: string; init: RequestInit; body: { v: number; id: string; days: unknown[]; dims: unknown } }> =
    [];
  let next = status;
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    reports.push({ url, init, body: JSON.parse(String(init.body)) });
    if (next === 0) throw new TypeError('network down');
    return new Response('', { status: next });
  });
  return {
    reports,
    fetch,
    answer(s: number) {
      next = s;
    },
  };
}

function stored() {
  return JSON.parse(localStorage.getItem(USAGE_KEY) ?? 'null');
}

/** Local noon of a date, as the fake clock. */
function at(day: string, hour = 12): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!, hour);
}

beforeEach(() => {
  localStorage.clear();
  desktop = false;
  usage.resetUsageForTests();
  usage.configureUsage({ gatewayUrl: () => 'https://gw.example' });
});

describe('reading the record', () => {
  it('drops malformed days, unknown ids and bad counts, and caps counts', () => {
    const record = usage.parseUsageStats(
      JSON.stringify({
        consent: 'maybe',
        days: {
          '2025-1-5': { 'MAIL-001': 1 },
          '2025-01-05': { 'MAIL-001': 0, 'MAIL-002': -3, 'MAIL-003': 2.5, 'MAIL-006': 12000, 'X-1': 4 },
          '2025-01-06': 'viel',
        },
        decided: 5,
        sentThrough: '2025-01-04',
      }),
    );
    expect(record).toEqual({ consent: 'unset', days: { '2025-01-05': { 'MAIL-006': 9999 } }, sentThrough: '2025-01-04' });
    expect(usage.parseUsageStats('nicht json')).toEqual({ consent: 'unset', days: {} });
    expect(usage.parseUsageStats('[1]')).toEqual({ consent: 'unset', days: {} });
  });
});

describe('counting', () => {
  it('counts nothing without consent', () => {
    usage.recordUsage('MAIL-001', at('2025-03-03'));
    expect(stored()).toBeNull();
  });

  it('counts known events per day and holds at 9999', () => {
    usage.setUsageConsent(true, at('2025-03-03'));
    for (let i = 0; i < 10_000; i++) usage.recordUsage('MAIL-001', at('2025-03-03'));
    usage.recordUsage('UNBEKANNT-1', at('2025-03-03'));
    usage.recordUsage('KAL-001', at('2025-03-04'));
    expect(stored().days).toEqual({ '2025-03-03': { 'MAIL-001': 9999 }, '2025-03-04': { 'KAL-001': 1 } });
  });

  it('switching off deletes everything; switching on again starts empty', () => {
    usage.setUsageConsent(true, at('2025-03-01'));
    usage.recordUsage('MAIL-003', at('2025-03-01'));
    usage.setUsageConsent(false, at('2025-03-02'));
    expect(stored()).toEqual({ consent: 'off', decided: '2025-03-02', days: {} });
    usage.setUsageConsent(true, at('2025-03-05'));
    expect(stored()).toEqual({ consent: 'on', decided: '2025-03-05', days: {} });
  });

  it('stops counting at once when the policy switches the statistics off', () => {
    usage.setUsageConsent(true, at('2025-03-01'));
    usage.configureUsage({ policyAllows: () => false });
    usage.recordUsage('MAIL-001', at('2025-03-01'));
    expect(stored().days).toEqual({});
  });

  it('re-renders the hook on every change and dispatches the change event', () => {
    const seen: string[] = [];
    const changed = vi.fn();
    window.addEventListener(usage.USAGE_CHANGED_EVENT, changed);
    function Probe() {
      const stats = usage.useUsageStats();
      seen.push(stats.consent);
      return null;
    }
    render(createElement(Probe));
    act(() => usage.setUsageConsent(true));
    expect(seen.at(-1)).toBe('on');
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener(usage.USAGE_CHANGED_EVENT, changed);
  });
});

describe('sending', () => {
  it('sends finished days once a day, never today, and never a day twice', async () => {
    const gw = gateway();
    usage.configureUsage({ fetch: gw.fetch });
    usage.setUsageConsent(true, at('2025-03-01'));
    usage.recordUsage('MAIL-001', at('2025-03-02'));
    usage.recordUsage('MAIL-001', at('2025-03-03'));

    expect(await usage.sendUsage(at('2025-03-03', 9))).toBe('sent');
    expect(gw.reports).toHaveLength(1);
    const [report] = gw.reports;
    expect(report!.url).toBe('https://gw.example/v1/usage');
    expect(report!.init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      headers: { 'Content-Type': 'application/json' },
    });
    expect(report!.body).toMatchObject({ v: 1, days: [{ day: '2025-03-02', counts: { 'MAIL-001': 1 } }] });
    expect(report!.body.id).toMatch(/^[0-9a-f]{32}$/);
    expect(stored().sentThrough).toBe('2025-03-02');

    // Later the same day: no request at all.
    usage.recordUsage('MAIL-002', at('2025-03-03', 18));
    expect(await usage.sendUsage(at('2025-03-03', 20))).toBe('skipped');
    expect(gw.reports).toHaveLength(1);

    // The next day: only the day that was not sent yet.
    expect(await usage.sendUsage(at('2025-03-04', 8))).toBe('sent');
    expect(gw.reports).toHaveLength(2);
    expect(gw.reports[1]!.body.days).toEqual([{ day: '2025-03-03', counts: { 'MAIL-001': 1, 'MAIL-002': 1 } }]);
  });

  it('makes at most one attempt per day, also after a failure', async () => {
    const gw = gateway(503);
    usage.configureUsage({ fetch: gw.fetch });
    usage.setUsageConsent(true, at('2025-03-01'));
    usage.recordUsage('MAIL-001', at('2025-03-01'));
    expect(await usage.sendUsage(at('2025-03-02'))).toBe('failed');
    gw.answer(200);
    expect(await usage.sendUsage(at('2025-03-02', 23))).toBe('skipped');
    expect(gw.reports).toHaveLength(1);
    gw.answer(0); // a network error counts as a failure too
    expect(await usage.sendUsage(at('2025-03-03'))).toBe('failed');
    gw.answer(200);
    expect(await usage.sendUsage(at('2025-03-04'))).toBe('sent');
    expect(gw.reports).toHaveLength(3);
    expect(gw.reports[2]!.body.days).toEqual([{ day: '2025-03-01', counts: { 'MAIL-001': 1 } }]);
  });

  it('keeps counts made while the report was on its way', async () => {
    let release: (r: Response) => void = () => undefined;
    usage.configureUsage({ fetch: () => new Promise<Response>((resolve) => (release = resolve)) });
    usage.setUsageConsent(true, at('2025-03-01'));
    usage.recordUsage('MAIL-001', at('2025-03-01'));
    const sending = usage.sendUsage(at('2025-03-02'));
    usage.recordUsage('MAIL-007', at('2025-03-02'));
    release(new Response(null, { status: 204 }));
    expect(await sending).toBe('sent');
    expect(stored().days['2025-03-02']).toEqual({ 'MAIL-007': 1 });
  });

  it('keeps today and the 29 days before it', async () => {
    const gw = gateway();
    usage.configureUsage({ fetch: gw.fetch });
    localStorage.setItem(
      USAGE_KEY,
      JSON.stringify({ consent: 'on', days: { '2025-02-02': { 'MAIL-001': 2 }, '2025-02-03': { 'MAIL-001': 3 } } }),
    );
    // 2025-03-04 less 30 days is 2025-02-02: that day goes, the 29 days after it stay.
    await usage.sendUsage(at('2025-03-04'));
    expect(Object.keys(stored().days)).toEqual(['2025-02-03']);
    expect(gw.reports[0]!.body.days).toEqual([{ day: '2025-02-03', counts: { 'MAIL-001': 3 } }]);
  });

  it.each([
    ['no consent', 'unset', () => 'https://gw.example', true],
    ['no gateway', 'on', () => '', true],
  ])('sends nothing with %s', async (_name, consent, url) => {
    const gw = gateway();
    usage.configureUsage({ fetch: gw.fetch, gatewayUrl: url });
    localStorage.setItem(USAGE_KEY, JSON.stringify({ consent, days: { '2025-03-01': { 'MAIL-001': 1 } } }));
    expect(await usage.sendUsage(at('2025-03-05'))).toBe('skipped');
    expect(gw.reports).toHaveLength(0);
  });

  it('deletes stored counts when the policy forbids the statistics, keeping the consent', async () => {
    const gw = gateway();
    usage.configureUsage({ fetch: gw.fetch, policyAllows: () => false });
    localStorage.setItem(USAGE_KEY, JSON.stringify({ consent: 'on', days: { '2025-03-01': { 'MAIL-001': 1 } } }));
    expect(await usage.sendUsage(at('2025-03-05'))).toBe('skipped');
    expect(stored()).toEqual({ consent: 'on', days: {} });
    expect(gw.reports).toHaveLength(0);
  });

  it('uses a new install id in each calendar quarter', () => {
    const march = usage.installId(new Date(2025, 2, 31, 23));
    expect(usage.installId(new Date(2025, 2, 1))).toBe(march);
    const april = usage.installId(new Date(2025, 3, 1, 0, 5));
    expect(april).not.toBe(march);
    expect(JSON.parse(localStorage.getItem(INSTALL_KEY)!)).toEqual({ q: '2025-Q2', id: april });
  });
});

describe('dimensions and view ids', () => {
  it.each([
    [false, false, 1023, 'web', 'm'],
    [false, true, 1024, 'tablet', 'l'],
    [false, true, 500, 'mobile', 's'],
    [true, true, 1700, 'desktop', 'xl'],
  ])('desktop %s, coarse %s, width %d: %s / %s', (isDesk, coarse, width, platform, screen) => {
    desktop = isDesk;
    vi.stubGlobal('innerWidth', width);
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: coarse && query === '(pointer: coarse)' }));
    expect(usage.usageDims()).toMatchObject({ platform, screen });
  });

  it('maps view kinds to ids', () => {
    expect(usage.viewUsageId('search', true)).toBe('SUCHE-003');
    expect(usage.viewUsageId('search', false)).toBe('SUCHE-001');
    expect(usage.viewUsageId('calendar', false)).toBe('KAL-001');
    expect(usage.viewUsageId('inbox', false)).toBeNull();
    expect(usage.viewUsageId('toString', false)).toBeNull();
  });
});
