import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CalendarBackend, CalendarEvent } from '../calendar/model/types.ts';
import { resetEndpoints, setEndpointForTest } from '../core/endpoints.ts';
import { loadSecrets } from '../core/secrets.ts';
import { syncedMerge } from '../core/syncedKeys.ts';
import type { Services } from '../services/contracts.ts';
import { FakeGraphSubscriptions } from '../services/push/testing/fakePushServices.ts';
import { ensureCalendarWatch, readWatchState, setWatchGraphAccess } from './calendarWatch.ts';
import { prepareBookingLogo, uploadBookingDocument, TEXT_LOGO_TYPE, TEXT_PDF_TOO_LARGE } from './documents.ts';
import { setBookingFetch } from './gateway.ts';
import { LEDGER_STORAGE_KEY } from './model/records.ts';
import { publishBookingPage } from './publish.ts';
import { BOOKING_SETTINGS_EVENT, OWNER_KEY_SECRET, readBookingStatus, saveBookingSettings, loadBookingSettings, WATCH_KEY } from './store.ts';
import { FakeBookingGateway } from './testing/fakeBookingGateway.ts';
import { pollBookingChanges, startBookingWatch, type WatchTimers } from './watch.ts';
import { setSecret } from '../core/secrets.ts';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 11, 14, 6);

function calendar(events: Partial<CalendarEvent>[] = [], extra: Partial<CalendarBackend> = {}) {
  const asked: [string, string, string | undefined][] = [];
  const backend: CalendarBackend = {
    kind: 'local',
    ownerId: 'acc',
    listCalendars: async () => [{ id: 'main', name: 'Kalender', isDefault: true }, { id: 'shared', name: 'Bert', owner: 'bert@x.de' }],
    listEvents: async (from, to, id) => {
      asked.push([from, to, id]);
      return events as CalendarEvent[];
    },
    ...extra,
  };
  return { backend, asked };
}

function services(backend: CalendarBackend, kind = 'imap'): Services {
  return { account: { id: 'acc', kind, displayName: 'Anna Berg', address: 'anna@example.org' }, calendar: backend } as unknown as Services;
}

let gateway: FakeBookingGateway;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  await setSecret(OWNER_KEY_SECRET, '');
  gateway = new FakeBookingGateway();
  gateway.now = () => NOW;
  setBookingFetch(gateway.handle);
  setEndpointForTest('gateway', 'https://gw.example');
  setEndpointForTest('graphApi', 'https://graph.example');
});

afterEach(() => {
  setBookingFetch();
  setWatchGraphAccess();
  resetEndpoints();
});

function enable(types: Record<string, unknown>[] = [{ id: 'kurz', minutes: 30, windowDays: 7 }]) {
  saveBookingSettings({ ...loadBookingSettings(), enabled: true, skipHolidays: false, types: types as never });
}

describe('publishing', () => {
  it('reads the calendars for the longest window plus one day and publishes every type once', async () => {
    enable([{ id: 'kurz', minutes: 30, windowDays: 7 }, { id: 'lang', minutes: 60, windowDays: 60 }, { id: 'entwurf', draft: true }]);
    const { backend, asked } = calendar();
    const count = await publishBookingPage(services(backend), { now: () => NOW });
    expect(asked).toHaveLength(1);
    expect(asked[0]![2]).toBeUndefined();
    expect(Date.parse(asked[0]![1]) - Date.parse(asked[0]![0])).toBe(61 * DAY);
    const settings = loadBookingSettings();
    expect(settings.id).toMatch(/^[a-z0-9]{20}$/);
    const page = gateway.pages.get(settings.id)!;
    const body = page.body as { ownerKey: string; page: { types: { id: string; slots: string[] }[]; owner: string; title: string } };
    expect(body.ownerKey).toMatch(/^[a-z0-9]{40}$/);
    expect(localStorage.getItem('quorvel.booking')).not.toContain(body.ownerKey);
    expect(body.page.types.map((t) => t.id)).toEqual(['kurz', 'lang']);
    expect(body.page).toMatchObject({ owner: 'Anna Berg', title: 'Termin vereinbaren' });
    expect(count).toBe(body.page.types.reduce((n, t) => n + t.slots.length, 0));
    expect(readBookingStatus()).toMatchObject({ publishedAt: new Date(NOW).toISOString(), lastError: '', warnings: [] });
  });

  it('a failed publish keeps the last publishedAt and sets lastError; a wrong owner key is a 403 in the status', async () => {
    enable();
    const { backend } = calendar();
    await publishBookingPage(services(backend), { now: () => NOW });
    gateway.failWith = 500;
    await expect(publishBookingPage(services(backend), { now: () => NOW + 60_000 })).rejects.toThrow('Server vorübergehend nicht verfügbar');
    expect(readBookingStatus()).toMatchObject({ publishedAt: new Date(NOW).toISOString(), lastError: 'Server vorübergehend nicht verfügbar' });
    gateway.failWith = 0;
    await setSecret(OWNER_KEY_SECRET, 'x'.repeat(40));
    await expect(publishBookingPage(services(backend), { now: () => NOW })).rejects.toMatchObject({ status: 403 });
    expect(readBookingStatus().lastError).toBe('Kein Zugriff auf diese Buchungsseite');
  });

  it('warns about colleagues without free/busy and members without times, and still publishes', async () => {
    saveBookingSettings({
      ...loadBookingSettings(),
      enabled: true,
      people: [
        { id: 'kolle', name: 'Bert', address: 'bert@x.de', role: '', photo: '', source: 'microsoft', dailyLimit: 0 },
        { id: 'mitgl', name: '', address: 'cleo@x.de', role: '', photo: '', source: 'member', memberKey: 'a'.repeat(48), dailyLimit: 0 },
      ],
      types: [{ ...loadBookingSettings().types[0]!, personIds: ['me', 'kolle', 'mitgl'], collective: true }],
    });
    await expect(publishBookingPage(services(calendar().backend), { now: () => NOW })).resolves.toBe(0);
    const warnings = readBookingStatus().warnings!;
    expect(warnings[0]).toContain('Bert bekommen keine freien Zeiten');
    expect(warnings[1]).toContain('cleo@x.de hat noch keine Zeiten veröffentlicht');
    expect(warnings[2]).toContain('gemeinsamer Termin');
    const members = gateway.pages.get(loadBookingSettings().id)!.body.members as Record<string, string>;
    expect(members.mitgl).toMatch(/^[0-9a-f]{64}$/);
  });

  it('without a gateway switching on fails with the feature error and the poll reports nothing', async () => {
    enable();
    setEndpointForTest('gateway', '');
    await expect(publishBookingPage(services(calendar().backend))).rejects.toThrow('Quorvel-Server');
    await expect(pollBookingChanges()).resolves.toEqual({ new: false, stale: false });
  });

  it('the poll stores the counter and says when something is new', async () => {
    enable();
    await publishBookingPage(services(calendar().backend), { now: () => NOW });
    gateway.seedRequest(loadBookingSettings().id, { typeId: 'kurz', start: new Date(NOW + 2 * DAY).toISOString(), minutes: 30, name: 'Gast', email: 'g@x.de' });
    await expect(pollBookingChanges()).resolves.toEqual({ new: true, stale: false });
    expect(readBookingStatus().signal).toBe(1);
    await expect(pollBookingChanges()).resolves.toEqual({ new: false, stale: false });
  });
});

describe('the calendar change subscription', () => {
  let graph: FakeGraphSubscriptions;
  beforeEach(() => {
    graph = new FakeGraphSubscriptions();
    setWatchGraphAccess({ token: async () => graph.token, fetch: graph.handle });
  });

  it('a stored 20-character state is replaced by a fresh 40-character one; Graph gets a subscription for it', async () => {
    localStorage.setItem(WATCH_KEY, JSON.stringify({ state: 'k'.repeat(20) }));
    enable();
    await publishBookingPage(services(calendar().backend, 'graph'), { now: () => NOW });
    const state = readWatchState()!;
    expect(state.state).toMatch(/^[a-z0-9]{40}$/);
    expect(state.url).toMatch(/\/v1\/bookingwatch\?page=/);
    const created = graph.calls.find((c) => c.method === 'POST')!.body!;
    expect(created).toMatchObject({ changeType: 'created,updated,deleted', resource: 'me/events', clientState: state.state, notificationUrl: state.url });
    expect(readBookingStatus().watchError).toBe('');
  });

  it('3 days left: untouched; 1 day left: patched; a patch answered 404 creates a new one', async () => {
    const url = 'https://gw.example/v1/bookingwatch?page=x';
    const first = await ensureCalendarWatch({ state: 's'.repeat(40) }, url, NOW);
    graph.calls.length = 0;
    expect(await ensureCalendarWatch({ ...first, exp: NOW + 3 * DAY }, url, NOW)).toMatchObject({ exp: NOW + 3 * DAY });
    expect(graph.calls).toEqual([]);
    await ensureCalendarWatch({ ...first, exp: NOW + DAY }, url, NOW);
    expect(graph.calls.map((c) => c.method)).toEqual(['PATCH']);
    graph.subs.clear();
    graph.calls.length = 0;
    const renewed = await ensureCalendarWatch({ ...first, exp: NOW + DAY }, url, NOW);
    expect(graph.calls.map((c) => c.method)).toEqual(['PATCH', 'POST']);
    expect(renewed.subId).not.toBe(first.subId);
    graph.failCreate = true;
    await expect(ensureCalendarWatch({ state: 's'.repeat(40) }, url, NOW)).rejects.toThrow('Microsoft: Subscription validation request failed.');
  });
});

describe('the watch', () => {
  function fakeTimers() {
    let clock = 0;
    const pending = new Map<number, { at: number; every?: number; run: () => void }>();
    let next = 1;
    const timers: WatchTimers = {
      setTimeout: (run, ms) => (pending.set(next, { at: clock + ms, run }), next++),
      clearTimeout: (h) => void pending.delete(h as number),
      setInterval: (run, ms) => (pending.set(next, { at: clock + ms, every: ms, run }), next++),
      clearInterval: (h) => void pending.delete(h as number),
    };
    const advance = (ms: number) => {
      const end = clock + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        clock = due[1].at;
        if (due[1].every) due[1].at += due[1].every;
        else pending.delete(due[0]);
        due[1].run();
      }
      clock = end;
    };
    return { timers, advance };
  }

  it('two settings events 2 s apart give one full run 4 s after the second; a wake runs "process"', async () => {
    enable();
    const steps = { process: vi.fn(async () => 0), publish: vi.fn(async () => 1), poll: vi.fn(async () => ({ new: false, stale: false })) };
    const { timers, advance } = fakeTimers();
    const target = new EventTarget();
    const stop = startBookingWatch(steps, timers, target);
    target.dispatchEvent(new Event(BOOKING_SETTINGS_EVENT));
    advance(2000);
    target.dispatchEvent(new Event(BOOKING_SETTINGS_EVENT));
    advance(3999);
    expect(steps.publish).not.toHaveBeenCalled();
    advance(1);
    await vi.waitFor(() => expect(steps.publish).toHaveBeenCalledTimes(1));
    expect(steps.process).toHaveBeenCalledTimes(1);
    target.dispatchEvent(new Event('quorvel-booking-wake'));
    await vi.waitFor(() => expect(steps.process).toHaveBeenCalledTimes(2));
    expect(steps.publish).toHaveBeenCalledTimes(1);
    stop();
    target.dispatchEvent(new Event(BOOKING_SETTINGS_EVENT));
    advance(60_000);
    expect(steps.poll).not.toHaveBeenCalled();
  });

  it('the first run comes after 15 s; a stale poll asks for a full run; runs never overlap', async () => {
    enable();
    let release!: () => void;
    const steps = {
      process: vi.fn(async () => 0),
      publish: vi.fn(() => new Promise<number>((resolve) => (release = () => resolve(1)))),
      poll: vi.fn(async () => ({ new: false, stale: true })),
    };
    const { timers, advance } = fakeTimers();
    const stop = startBookingWatch(steps, timers, new EventTarget());
    advance(14_999);
    expect(steps.process).not.toHaveBeenCalled();
    advance(1);
    await vi.waitFor(() => expect(steps.publish).toHaveBeenCalledTimes(1));
    advance(45_000);
    await vi.waitFor(() => expect(steps.poll).toHaveBeenCalledTimes(1));
    expect(steps.process).toHaveBeenCalledTimes(1);
    release();
    await vi.waitFor(() => expect(steps.process).toHaveBeenCalledTimes(2));
    stop();
  });
});

describe('the ledger in the settings bundle', () => {
  it('merges another device\'s copy instead of replacing it', () => {
    const merge = syncedMerge(LEDGER_STORAGE_KEY)!;
    const one = (ref: string, device: string) => ({ ref, device, start: new Date(Date.now() + DAY).toISOString(), reminders: [], updatedAt: 1, status: 'confirmed' });
    const merged = JSON.parse(merge(JSON.stringify([one('a', 'A')]), JSON.stringify([one('b', 'B')]))) as { ref: string }[];
    expect(merged.map((e) => e.ref).sort()).toEqual(['a', 'b']);
  });
});

describe('documents and logo', () => {
  it('refuses a PDF over 2 MiB before sending anything, uploads a good one', async () => {
    const big = Object.assign(new Blob([new Uint8Array(2_097_153)]), { name: 'agb.pdf' });
    await expect(uploadBookingDocument(big)).rejects.toThrow(TEXT_PDF_TOO_LARGE);
    const pdf = Object.assign(new Blob(['%PDF-1.4 test']), { name: 'agb.pdf' });
    // With the page off the gateway would not keep it: refused here, nothing sent, no page identity made.
    await expect(uploadBookingDocument(pdf)).rejects.toThrow('Bitte die Buchungsseite zuerst einschalten, dann die PDF hochladen.');
    expect(gateway.calls).toEqual([]);
    enable();
    // A renamed picture is no PDF, whatever its name says.
    await expect(uploadBookingDocument(Object.assign(new Blob(['\x89PNG....']), { name: 'agb.pdf' }))).rejects.toThrow('Bitte eine PDF-Datei wählen.');
    expect(gateway.calls).toEqual([]);
    await publishBookingPage(services(calendar().backend), { now: () => NOW });
    const stored = await uploadBookingDocument(pdf);
    expect(stored).toMatchObject({ name: 'agb.pdf', size: 13 });
    expect(gateway.pages.get(loadBookingSettings().id)!.docs.has(stored.sha256)).toBe(true);
  });

  it('refuses an SVG logo with its reason and scales 3000 × 1000 to 480 × 160', async () => {
    await expect(prepareBookingLogo(new Blob(['<svg/>'], { type: 'image/svg+xml' }))).rejects.toThrow(TEXT_LOGO_TYPE);
    const sizes: [number, number, string][] = [];
    const codec = {
      decode: async () => ({ width: 3000, height: 1000, source: null }),
      encode: async (_image: unknown, width: number, height: number, type: string) => {
        sizes.push([width, height, type]);
        return type === 'image/png' ? new Blob(['png'], { type }) : new Blob([new Uint8Array(200_000)], { type });
      },
    };
    const url = await prepareBookingLogo(new Blob(['x'], { type: 'image/png' }), codec);
    expect(url.startsWith('data:image/png;base64,')).toBe(true);
    expect(sizes).toEqual([[480, 160, 'image/webp'], [480, 160, 'image/png']]);
  });
});

describe('switching off during a publish', () => {
  it('leaves no page at the gateway', async () => {
    enable();
    const { backend } = calendar();
    const slow: CalendarBackend = {
      ...backend,
      listEvents: async (...args) => {
        saveBookingSettings({ ...loadBookingSettings(), enabled: false });
        return backend.listEvents(...args);
      },
    };
    await expect(publishBookingPage(services(slow), { now: () => NOW })).resolves.toBe(0);
    expect(gateway.pages.size).toBe(0);
    expect(gateway.calls.map((c) => c.route)).toEqual(['bookingpublish', 'bookingdelete']);
  });
});
