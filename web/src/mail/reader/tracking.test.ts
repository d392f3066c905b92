import { afterEach, describe, expect, it } from 'vitest';
import {
  TRACKER_HOSTS,
  TRACKER_STATS_KEY,
  findTrackingPixels,
  recordBlockedTrackers,
  stripTrackingPixels,
  trackerProviders,
  trackersBlockedThisMonth,
} from './tracking.ts';

afterEach(() => localStorage.clear());

describe('tracker images', () => {
  it('has one row per listed service address', () => {
    expect(TRACKER_HOSTS).toHaveLength(61);
  });

  it.each([
    ['a known service on its open path', '<img src="https://us5.list-manage.com/track/open.php?u=1">', 'Mailchimp'],
    ['a known service on another path is no tracker', '<img src="https://us5.list-manage.com/logo.png" width="200">', null],
    ['a numbered host family', '<img src="https://t12.hubspotemail1.net/x.png">', 'HubSpot'],
    ['a path rule that must begin the path', '<img src="https://awstrack.me/I0/abc">', 'Amazon SES'],
    ['the same rule further in the path', '<img src="https://awstrack.me/x/I0/abc" width="300">', null],
    ['a large image on a generic open path', '<img src="https://news.shop.example.co.uk/open.gif" width="600">', 'example.co.uk'],
    ['a hidden 1 × 1 image of an unknown host', '<img src="https://www.cdn.example.com/a.png" width="1" height="1">', 'example.com'],
    ['a visible 2 × 2 image of an unknown host', '<img src="https://cdn.example.com/a.png" width="2" height="2">', null],
    ['a style that hides the image', '<img src="https://img.example.net/a.png" style="display: none">', 'example.net'],
    ['opacity written with decimal zeros', '<img src="https://img.example.net/a.png" style="opacity:0.00;">', 'example.net'],
    ['a style height of 0 with !important', '<img src="https://img.example.net/a.png" style="height:0px !important">', 'example.net'],
    ['entities in the address are decoded', '<img src="https://sendgrid.net/wf/open?a=1&amp;b=2">', 'SendGrid'],
    ['a case-sensitive generic rule', '<img src="https://x.example.org/e/o/ABCDEFGHIJKLMNOPQR">', 'Customer.io'],
    ['a hidden image on an IP address names the address', '<img src="http://192.0.2.7/a.png" width="0">', '192.0.2.7'],
    ['not a web address', '<img src="cid:logo" width="1" height="1">', null],
  ])('%s', (_, html, provider) => {
    const hits = findTrackingPixels(html);
    expect(hits.map((hit) => hit.provider)).toEqual(provider === null ? [] : [provider]);
  });

  it('lists an address once, in document order, and removes every copy', () => {
    const html =
      '<p>Hallo</p><img src="https://mailtrack.io/a"><img src="https://x.mjt.lu/oo/1"><img src="https://mailtrack.io/a"><img src="https://example.com/logo.png" alt="Logo">';
    const { html: left, trackers } = stripTrackingPixels(html);
    expect(trackers).toEqual([
      { provider: 'Mailtrack', url: 'https://mailtrack.io/a' },
      { provider: 'Mailjet', url: 'https://x.mjt.lu/oo/1' },
    ]);
    expect(trackerProviders([...trackers, trackers[0]!])).toEqual(['Mailtrack', 'Mailjet']);
    expect(left).toBe('<p>Hallo</p><img src="https://example.com/logo.png" alt="Logo">');
  });
});

describe('monthly statistics', () => {
  const may = new Date(2025, 4, 10);
  const june = new Date(2025, 5, 1);

  it('counts a message once per month and starts again in a new month', () => {
    let events = 0;
    const listener = () => events++;
    window.addEventListener('quorvel:trackerStats', listener);
    recordBlockedTrackers('m1', 2, may);
    recordBlockedTrackers('m1', 2, may);
    recordBlockedTrackers('m2', 0, may);
    recordBlockedTrackers('m3', 1, may);
    window.removeEventListener('quorvel:trackerStats', listener);
    expect(trackersBlockedThisMonth(may)).toBe(3);
    expect(events).toBe(2);
    expect(trackersBlockedThisMonth(june)).toBe(0);
    recordBlockedTrackers('m1', 4, june);
    expect(trackersBlockedThisMonth(june)).toBe(4);
    expect(JSON.parse(localStorage.getItem(TRACKER_STATS_KEY)!)).toEqual({ month: '2025-06', count: 4, seen: ['m1'] });
  });
});
