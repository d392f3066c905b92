// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  LINK_SERVICE_HOSTS,
  REDIRECT_WRAPPERS,
  TRACKING_PARAMS,
  baseDomain,
  cleanLink,
  linkTextMismatch,
  stripTrackingParams,
  unwrapRedirect,
  unwrapSafeLink,
} from './linkCleaning.ts';

const enc = encodeURIComponent;

describe('the lists', () => {
  it('have their fixed sizes', () => {
    expect(TRACKING_PARAMS).toHaveLength(56);
    expect(new Set(TRACKING_PARAMS).size).toBe(56);
    expect(REDIRECT_WRAPPERS).toHaveLength(10);
    expect(LINK_SERVICE_HOSTS).toHaveLength(20);
    expect(new Set(LINK_SERVICE_HOSTS).size).toBe(20);
  });
});

describe('stripTrackingParams', () => {
  it.each([
    ['https://shop.example/a?utm_source=nl&id=7&fbclid=x', 'https://shop.example/a?id=7'],
    ['https://shop.example/a?UTM_Medium=x&FBCLID=y', 'https://shop.example/a'],
    ['https://shop.example/a?id=7&utm_campaign=x#teil-2', 'https://shop.example/a?id=7#teil-2'],
    ['https://shop.example/?&&', 'https://shop.example/'],
    ['https://shop.example/?a=1&&b=2', 'https://shop.example/?a=1&b=2'],
    ['https://shop.example/a#utm_source=x&a=1', 'https://shop.example/a#a=1'],
    ['https://shop.example/a#utm_source=x', 'https://shop.example/a'],
    ['https://shop.example/a?utm+source=1&utm%5Fterm=2&k=3', 'https://shop.example/a?utm+source=1&k=3'],
    ['https://shop.example/a?%E0%A4%A=1&utm_x=2', 'https://shop.example/a?%E0%A4%A=1'],
    ['HTTP://shop.example/?mc_eid=1', 'HTTP://shop.example/'],
  ])('%s becomes %s', (input, output) => {
    expect(stripTrackingParams(input)).toBe(output);
  });

  it.each([
    'https://shop.example/a?id=7&q=a%20b+c', // untouched: not re-serialised
    'https://shop.example/a#abschnitt',
    'https://shop.example/a#/route?utm_source=x', // not a parameter list: "/" before "="
    'https://shop.example/a#a=1&b=2', // a parameter list without tracking names
    'mailto:a@b.example?utm_source=x',
    'ftp://files.example/?utm_source=x',
    'kein Link',
  ])('leaves %s unchanged', (input) => {
    expect(stripTrackingParams(input)).toBe(input);
  });
});

describe('unwrapRedirect and cleanLink', () => {
  const target = 'https://ziel.example/seite?x=1';
  it.each([
    [`https://www.google.de/url?sa=t&q=${enc(target)}`, target],
    [`https://google.co.uk/url?q=nope&url=${enc(target)}`, target],
    [`https://l.facebook.com/l.php?u=${enc(target)}&h=AT0`, target],
    [`https://l.instagram.com/?u=${enc(target)}`, target],
    [`https://m.youtube.com/redirect?q=${enc(target)}`, target],
    [`https://www.linkedin.com/redir/redirect/abc?url=${enc(target)}`, target],
    [`https://slack-redir.net/link?url=${enc(target)}`, target],
    [`https://out.reddit.com/t3_x?url=${enc(target)}`, target],
    [`https://t.umblr.com/redirect?z=${enc(target)}`, target],
    [`https://away.vk.com/away.php?to=${enc(target)}`, target],
    [`https://steamcommunity.com/linkfilter/?u=${enc(target)}`, target],
    [`https://WWW.GOOGLE.COM/URL?q=${enc(target)}`, target],
  ])('%s unwraps to the target', (wrapped, expected) => {
    expect(unwrapRedirect(wrapped)).toBe(expected);
  });

  it.each([
    [`https://www.google.de/search?q=${enc(target)}`, 'path rule'],
    [`https://evilgoogle.de/url?q=${enc(target)}`, 'Google host must match whole'],
    [`https://google.de.evil.example/url?q=${enc(target)}`, 'Google host must match whole'],
    [`https://www.google.de/url?q=${enc('javascript:alert(1)')}`, 'not an http(s) target'],
    [`https://www.google.de/url?q=${enc('https://a.example/x y')}`, 'white space'],
    [`https://www.google.de/url?q=nope&url=nope`, 'no parameter qualifies'],
    ['nicht parsebar', 'unparsable'],
  ])('%s has no target (%s)', (wrapped) => {
    expect(unwrapRedirect(wrapped)).toBeNull();
  });

  it('unwraps three levels and no more, then strips tracking', () => {
    const level1 = `https://www.google.com/url?q=${enc('https://ziel.example/?utm_source=a&k=1')}`;
    const level2 = `https://l.facebook.com/l.php?u=${enc(level1)}`;
    const level3 = `https://slack-redir.net/link?url=${enc(level2)}`;
    const level4 = `https://out.reddit.com/x?url=${enc(level3)}&utm_medium=x`;
    expect(cleanLink(level3)).toBe('https://ziel.example/?k=1');
    expect(cleanLink(level4)).toBe(level1);
  });

  it('leaves a wrapper whose parameter is no web address unchanged', () => {
    const wrapped = `https://www.google.de/url?q=${enc('ftp://x.example/')}`;
    expect(cleanLink(wrapped)).toBe(wrapped);
  });
});

describe('unwrapSafeLink', () => {
  const target = 'https://bank.example/login';
  it.each([
    [`https://eur01.safelinks.protection.outlook.com/?url=${enc(target)}&data=05`, target],
    [`https://safelinks.protection.office365.us/?url=${enc(target)}`, target],
    [`https://eur01.safelinks.protection.outlook.com/?url=${enc('javascript:x')}`, null],
    [`https://safelinks.protection.outlook.com.evil.example/?url=${enc(target)}`, null],
    [target, null],
    ['%%%', null],
  ])('%s gives %s', (url, expected) => {
    expect(unwrapSafeLink(url)).toBe(expected);
  });
});

describe('linkTextMismatch', () => {
  it.each([
    { shown: 'www.meine-bank.de', url: 'https://login.phish.example/de', result: { shown: 'meine-bank.de', target: 'login.phish.example' } },
    { shown: ' https://Meine-Bank.de/konto ', url: 'https://phish.example/', result: { shown: 'meine-bank.de', target: 'phish.example' } },
    { shown: 'meine\u200B-bank\u00AD.de', url: 'https://phish.example/', result: { shown: 'meine-bank.de', target: 'phish.example' } },
    { shown: 'meine-bank.de', url: 'https://online.meine-bank.de/', result: null },
    { shown: 'meine-bank.co.uk', url: 'https://secure.meine-bank.co.uk/', result: null },
    { shown: 'meine-bank.co.uk', url: 'https://other.co.uk/', result: { shown: 'meine-bank.co.uk', target: 'other.co.uk' } },
    { shown: 'meine-bank.de', url: 'https://abc.list-manage.com/track/click?u=1', result: null },
    { shown: 'meine-bank.de', url: 'https://t.co/xyz', result: null },
    { shown: 'rechnung.pdf', url: 'https://files.example/r.pdf', result: null },
    { shown: 'https://rechnung.pdf', url: 'https://files.example/r.pdf', result: { shown: 'rechnung.pdf', target: 'files.example' } },
    { shown: 'Hier klicken', url: 'https://phish.example/', result: null },
    { shown: 'meine-bank.de', url: 'kaputt', result: null },
    { shown: 'bänk.de', url: 'https://xn--bnk-qla.de/', result: null },
    { shown: 'localhost', url: 'https://phish.example/', result: null },
  ])('"$shown" opening $url', ({ shown, url, result }) => {
    expect(linkTextMismatch(shown, url)).toEqual(result);
  });

  it.each([
    ['www.example.com', 'example.com'],
    ['a.b.example.co.uk', 'example.co.uk'],
    ['x.gov.au', 'x.gov.au'],
    ['example.com.', 'example.com'],
    ['de', 'de'],
    ['192.168.0.1', '192.168.0.1'],
    ['[2001:db8::1]', '[2001:db8::1]'],
  ])('base domain of %s is %s', (host, base) => {
    expect(baseDomain(host)).toBe(base);
  });
});

describe('link cleaning', () => {
  it.each([
    ['https://shop.example/p?id=7&utm_source=nl&fbclid=abc', 'https://shop.example/p?id=7'],
    ['https://shop.example/p?utm_medium=mail&utm_source=x', 'https://shop.example/p'],
    ['https://shop.example/p?b=2&a=1', 'https://shop.example/p?b=2&a=1'],
  ])('removes tracking parameters from %s', (url, cleaned) => {
    expect(stripTrackingParams(url)).toBe(cleaned);
  });

  it('unwraps a Google redirect to a LinkedIn redirect to the real page', () => {
    const real = 'https://example.org/artikel?utm_campaign=x';
    const linkedIn = 'https://www.linkedin.com/redir/redirect?url=' + encodeURIComponent(real);
    const google = 'https://www.google.de/url?q=' + encodeURIComponent(linkedIn);
    expect(cleanLink(google)).toBe('https://example.org/artikel');
  });
});
