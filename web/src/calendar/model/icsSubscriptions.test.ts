import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ICS_CHANGED_EVENT,
  IcsCalendar,
  IcsLoadError,
  addIcsSubscription,
  createIcsLoader,
  icsSubscriptionList,
  normalizeIcsUrl,
  saveIcsSubscriptions,
  shownIcsAddress,
  withYears,
  type IcsCacheEntry,
} from './icsSubscriptions.ts';

const ICS = 'BEGIN:VCALENDAR\r\nX-WR-CALNAME:Vereinskalender\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250310T090000Z\r\nSUMMARY:Training\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n';

afterEach(() => localStorage.clear());

describe('addresses', () => {
  it.each([
    ['  webcal://example.org/a.ics ', 'https://example.org/a.ics'],
    ['webcals://example.org/{year}.ics', 'https://example.org/{year}.ics'],
    ['https://example.org/feed?from={lastYear}-01-01', 'https://example.org/feed?from={lastYear}-01-01'],
  ])('stores %j as %j', (input, url) => {
    expect(normalizeIcsUrl(input)).toBe(url);
  });

  it.each([
    ['http://example.org/a.ics', 'Nur verschlüsselte Adressen (https:// oder webcal://) sind möglich.'],
    ['ftp://example.org/a.ics', 'Bitte eine Adresse mit https:// oder webcal:// angeben.'],
    ['example.org/a.ics', 'Bitte eine Adresse mit https:// oder webcal:// angeben.'],
    ['https://user:pass@example.org/a.ics', 'Die Adresse ist ungültig.'],
    ['https://exa mple.org/a.ics', 'Die Adresse ist ungültig.'],
    ['https://example.org/\r\nx', 'Die Adresse ist ungültig.'],
    ['https://example.org/' + 'a'.repeat(2000), 'Die Adresse ist zu lang.'],
  ])('refuses %j', (input, text) => {
    expect(() => normalizeIcsUrl(input)).toThrow(text);
  });

  it('fills the year placeholders and masks a secret address', () => {
    expect(withYears('https://x/{lastYear}/{year}/{nextYear}', new Date(2025, 5, 1))).toBe('https://x/2024/2025/2026');
    const secret = 'https://calendar.google.com/calendar/ical/me%40gmail.com/private-0123456789abcdef/basic.ics';
    expect(shownIcsAddress(secret)).toBe('calendar.google.com/calendar/ical/me%40gmail.com/private-…/basic.ics');
    expect(shownIcsAddress('https://example.org/private-x/a.ics')).toBe('example.org/private-x/a.ics');
  });
});

describe('the stored list', () => {
  it('drops entries without id or address and tells listeners of a change', () => {
    localStorage.setItem(
      'tarvik-mail.setting.ics-subscriptions',
      JSON.stringify([{ id: 'ics:1', url: 'https://a/x.ics', name: 'n'.repeat(90), enabled: false }, { id: 'ics:2' }, { url: 'https://b' }, 5, null]),
    );
    expect(icsSubscriptionList()).toEqual([{ id: 'ics:1', url: 'https://a/x.ics', name: 'n'.repeat(80), color: '#8e44ad', enabled: false }]);
    localStorage.setItem('tarvik-mail.setting.ics-subscriptions', '{broken');
    expect(icsSubscriptionList()).toEqual([]);
    const heard = vi.fn();
    window.addEventListener(ICS_CHANGED_EVENT, heard);
    saveIcsSubscriptions([]);
    window.removeEventListener(ICS_CHANGED_EVENT, heard);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});

describe('loading', () => {
  function memoryCache() {
    const entries = new Map<string, IcsCacheEntry>();
    return {
      entries,
      read: (key: string) => Promise.resolve(entries.get(key)),
      write: (key: string, entry: IcsCacheEntry) => {
        entries.set(key, entry);
        return Promise.resolve();
      },
      remove: (key: string) => {
        entries.delete(key);
        return Promise.resolve();
      },
    };
  }

  it('shares one fetch per address, keeps the text for six hours and serves a stale copy when a fetch fails', async () => {
    let clock = Date.UTC(2025, 5, 1);
    const cache = memoryCache();
    let release: (text: string) => void = () => undefined;
    const fetchText = vi.fn(() => new Promise<string>((resolve) => (release = resolve)));
    const loader = createIcsLoader({ cache, fetchText, now: () => clock });
    const both = Promise.all([loader.load('https://x/{year}.ics'), loader.load('https://x/{year}.ics')]);
    await vi.waitFor(() => expect(fetchText).toHaveBeenCalledTimes(1));
    release(ICS);
    expect(await both).toEqual([ICS, ICS]);
    expect(fetchText).toHaveBeenCalledWith('https://x/2025.ics');
    expect(cache.entries.get('https://x/2025.ics')).toEqual({ at: clock, text: ICS });

    clock += 5 * 3_600_000;
    expect(await loader.load('https://x/{year}.ics')).toBe(ICS);
    expect(fetchText).toHaveBeenCalledTimes(1);

    clock += 2 * 86_400_000;
    fetchText.mockImplementation(() => Promise.reject(new Error('offline')));
    expect(await loader.load('https://x/{year}.ics')).toBe(ICS);
    expect(fetchText).toHaveBeenCalledTimes(2);

    // a new page: the memory copy is gone, Cache Storage still has the text
    const reloaded = createIcsLoader({ cache, fetchText, now: () => clock });
    expect(await reloaded.load('https://x/{year}.ics')).toBe(ICS);
    await reloaded.forget('https://x/{year}.ics');
    await expect(reloaded.load('https://x/{year}.ics')).rejects.toThrow('offline');
  });

  it('lists the events of a subscription and refuses changes', async () => {
    const calendar = new IcsCalendar({ id: 'ics:a', name: 'Verein', url: 'https://x', color: '#2e86de', enabled: true }, () => Promise.resolve(ICS));
    expect(await calendar.listCalendars()).toEqual([{ id: 'ics:a', name: 'Verein', color: '#2e86de', canEdit: false, owner: 'Abonnement' }]);
    const events = await calendar.listEvents('2025-03-01T00:00:00Z', '2025-04-01T00:00:00Z');
    expect(events.map((event) => [event.subject, event.start, event.calendarId])).toEqual([
      ['Training', '2025-03-10T09:00:00.000Z', 'ics:a'],
      ['Training', '2025-03-17T09:00:00.000Z', 'ics:a'],
      ['Training', '2025-03-24T09:00:00.000Z', 'ics:a'],
    ]);
    await expect(calendar.createEvent()).rejects.toThrow('Abonnierte Kalender sind schreibgeschützt.');
    const html = new IcsCalendar({ id: 'ics:b', name: 'x', url: 'https://x', color: '#000', enabled: true }, () => Promise.resolve('<html>'));
    await expect(html.listEvents('2025-03-01T00:00:00Z', '2025-04-01T00:00:00Z')).rejects.toThrow('Unter dieser Adresse liegt kein Kalender (ICS).');
  });
});

describe('adding a subscription', () => {
  const now = new Date(Date.UTC(2025, 2, 1));

  it('counts the next twelve months, names the calendar and refuses a second copy', async () => {
    const load = vi.fn(() => Promise.resolve(ICS));
    const added = await addIcsSubscription({ url: 'webcal://club.example/kalender.ics', color: '#16a085' }, load, now);
    expect(load).toHaveBeenCalledWith('https://club.example/kalender.ics', { force: true });
    expect(added.count).toBe(3);
    expect(added.subscription).toMatchObject({ name: 'Vereinskalender', url: 'https://club.example/kalender.ics', color: '#16a085', enabled: true });
    expect(added.subscription.id).toMatch(/^ics:[0-9a-z]+$/);
    expect(icsSubscriptionList()).toEqual([added.subscription]);
    await expect(addIcsSubscription({ url: 'https://CLUB.example/kalender.ics', color: '#000' }, load, now)).rejects.toThrow(
      'Dieser Kalender ist schon abonniert.',
    );
    const unnamed = await addIcsSubscription({ url: 'https://feeds.example/{year}.ics', color: '#000', tidyTitles: true }, () => Promise.resolve('BEGIN:VCALENDAR\r\nEND:VCALENDAR'), now);
    expect(unnamed.subscription).toMatchObject({ name: 'feeds.example', tidyTitles: true });
    expect(unnamed.count).toBe(0);
  });

  it('stores nothing when the calendar does not load', async () => {
    await expect(addIcsSubscription({ url: 'https://x.example/a', color: '#000' }, () => Promise.resolve('<!doctype html>'), now)).rejects.toBeInstanceOf(IcsLoadError);
    await expect(addIcsSubscription({ url: 'https://x.example/a', color: '#000' }, () => Promise.reject(new Error('Kalender nicht erreichbar (404)')), now)).rejects.toThrow(
      'Kalender nicht erreichbar (404)',
    );
    expect(icsSubscriptionList()).toEqual([]);
  });
});
