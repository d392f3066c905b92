import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './signatureHtml.ts';
import {
  aiProviderAllowed,
  disabledSwitches,
  isOffValue,
  mailDomain,
  mailDomains,
  mergePolicies,
  parsePolicy,
  policyAllows,
  policySyncMode,
  policySyncTarget,
  validatePolicy,
  type CompanyPolicy,
} from './companyPolicy.ts';

const host = vi.hoisted(() => ({
  desktop: false,
  readFile: (): Promise<unknown> => Promise.resolve(null),
  fileReads: 0,
}));

vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => host.desktop,
  invoke: (command: string) => {
    if (command !== 'read_policy_file') return Promise.reject(`unerwarteter Befehl ${command}`);
    host.fileReads++;
    return host.readFile();
  },
}));

const CLIENT_ID = '123456789012-abcdefghij.apps.googleusercontent.com';

// ---------------------------------------------------------------------------
// Parsing, validating and merging

describe('isOffValue', () => {
  it.each([
    [false, true], [0, true], ['false', true], [' NEIN ', true], ['Aus', true], ['off', true], ['0', true], ['no', true],
    [true, false], [1, false], ['ja', false], ['', false], [null, false], [undefined, false], [[], false], ['falsch', false],
  ])('%j → %j', (value, off) => {
    expect(isOffValue(value)).toBe(off);
  });
});

describe('parsePolicy', () => {
  it.each<[string, unknown, CompanyPolicy | null]>([
    ['ai "nein" turns AI off', { ai: 'nein' }, { ai: false }],
    ['ai true restricts nothing', { ai: true, name: 'Firma' }, { name: 'Firma' }],
    ['ai "ja" restricts nothing', { ai: 'ja', name: 'Firma' }, { name: 'Firma' }],
    ['only ai true is no policy', { ai: true }, null],
    ['only a name is a policy', { name: 'Firma' }, { name: 'Firma' }],
    ['every switch, in order', Object.fromEntries(
      ['feedback', 'usageStats', 'collisionHints', 'crmAutoLog', 'marketing', 'readReceiptRequests', 'openTracking', 'ai'].map((k) => [k, 0]),
    ), { ai: false, openTracking: false, readReceiptRequests: false, marketing: false, crmAutoLog: false, collisionHints: false, usageStats: false, feedback: false }],
    ['an empty provider text gives an empty list', { aiProviders: '' }, { aiProviders: [] }],
    ['a list without one valid id gives an empty list', { aiProviders: ['', 42, '-x', 'a'.repeat(41)] }, { aiProviders: [] }],
    ['provider text: distinct lower-case ids in first order', { aiProviders: ' OpenAI, anthropic;OPENAI \t mistral,,;local_llm-2' }, { aiProviders: ['openai', 'anthropic', 'mistral', 'local_llm-2'] }],
    ['providers of another type are dropped', { aiProviders: 7, name: 'F' }, { name: 'F' }],
    ['the inner policy counts, outer keys are ignored', { ai: false, policy: { marketing: 'aus' } }, { marketing: false }],
    ['an inner policy string is not followed', { ai: false, policy: 'x' }, { ai: false }],
    ['names are cleaned', { name: '  Firma\u0000<b>GmbH</b>\n\t X ' }, { name: 'Firma b GmbH /b X' }],
    ['names are cut to 100', { name: 'n'.repeat(150) }, { name: 'n'.repeat(100) }],
    ['settingsSync ohne Zugangsdaten', { settingsSync: ' Ohne  Zugangsdaten ' }, { settingsSync: 'no-secrets' }],
    ['settingsSync no_secrets', { settingsSync: 'NO_SECRETS' }, { settingsSync: 'no-secrets' }],
    ['settingsSync off word', { settingsSync: 'aus' }, { settingsSync: 'off' }],
    ['settingsSync unknown', { settingsSync: 'immer', name: 'F' }, { name: 'F' }],
    ['sync target Microsoft 365', { settingsSyncTarget: 'Microsoft 365' }, { settingsSyncTarget: 'onedrive' }],
    ['sync target Next-Cloud', { settingsSyncTarget: 'Next-Cloud' }, { settingsSyncTarget: 'webdav' }],
    ['sync target off', { settingsSyncTarget: false }, { settingsSyncTarget: 'off' }],
    ['sync target unknown', { settingsSyncTarget: 'dropbox' }, null],
    ['sync URL without trailing slashes', { settingsSyncUrl: ' https://DAV.Firma.example:8443/remote.php/dav/// ' }, { settingsSyncUrl: 'https://dav.firma.example:8443/remote.php/dav' }],
    ['sync URL over http is dropped', { settingsSyncUrl: 'http://dav.firma.example/' }, null],
    ['sync URL with user is dropped', { settingsSyncUrl: 'https://anna@dav.firma.example/' }, null],
    ['sync URL with query is dropped', { settingsSyncUrl: 'https://dav.firma.example/?x=1' }, null],
    ['sync URL with an empty query is dropped', { settingsSyncUrl: 'https://dav.firma.example/?' }, null],
    ['sync URL with fragment is dropped', { settingsSyncUrl: 'https://dav.firma.example/#x' }, null],
    ['sync URL without dot in the host is dropped', { settingsSyncUrl: 'https://intranet/dav' }, null],
    ['sync URL with a quote is dropped', { settingsSyncUrl: "https://dav.firma.example/a'b" }, null],
    ['a Google client id', { googleClientId: ` ${CLIENT_ID} ` }, { googleClientId: CLIENT_ID }],
    ['a short Google client id', { googleClientId: 'abc.apps.googleusercontent.com' }, null],
    ['another suffix', { googleClientId: '1234567890ab.apps.example.com' }, null],
    ['a signature as text', { signature: ' <p>Grüße</p> ' }, { signature: { html: '<p>Grüße</p>' } }],
    ['a signature object', { signature: { html: '<b>A</b>', name: ' Vertrieb\n', replyHtml: '<i>R</i>', enforced: ' Ja ' } }, { signature: { html: '<b>A</b>', name: 'Vertrieb', replyHtml: '<i>R</i>', enforced: true } }],
    ['a signature not enforced', { signature: { html: 'x', enforced: 'nein' } }, { signature: { html: 'x' } }],
    ['a signature without HTML is dropped', { signature: { html: '   ', name: 'N' } }, null],
    ['a signature over 60,000 characters is dropped', { signature: 'x'.repeat(60_001) }, null],
    ['a signature of 60,000 characters is kept', { signature: 'x'.repeat(60_000) }, { signature: { html: 'x'.repeat(60_000) } }],
    ['signature HTML is cleaned', { signature: { html: '<p onclick="x()">Hi<script>steal()</script></p><img src=x onerror=alert(1)>', replyHtml: '<script>x</script>' } }, { signature: { html: '<p>Hi</p>' } }],
    ['a signature with nothing safe is dropped', { signature: '<script>steal()</script>' }, null],
  ])('%s', (_what, input, expected) => {
    expect(parsePolicy(input)).toEqual(expected);
    // Parsing its own result changes nothing: cached policies read back the same.
    if (expected) expect(parsePolicy(JSON.stringify(expected))).toEqual(expected);
  });

  it('collects at most 50 provider ids', () => {
    const ids = Array.from({ length: 60 }, (_, i) => 'p' + i);
    expect(parsePolicy({ aiProviders: ids })!.aiProviders).toEqual(ids.slice(0, 50));
  });

  it.each([
    ['\uFEFF {"ai":false} ', { ai: false }],
    ['', null],
    ['kaputt', null],
    ['[{"ai":false}]', null],
    ['"text"', null],
    ['{"name":"' + 'x'.repeat(64_000) + '"}', null],
  ])('reads the text %.40j', (text, expected) => {
    expect(parsePolicy(text)).toEqual(expected);
  });

  it('never throws, also on deep nesting', () => {
    const deep = '{"policy":'.repeat(5000) + '{"ai":false}' + '}'.repeat(5000);
    expect(parsePolicy(deep)).toEqual({ ai: false });
    for (const value of [null, undefined, 42, [], () => 1, Symbol('x')]) expect(parsePolicy(value)).toBeNull();
  });
});

describe('validatePolicy', () => {
  it.each<[unknown, boolean, CompanyPolicy | null]>([
    ['', true, null],
    ['  \n', true, null],
    ['\uFEFF', true, null],
    ['kaputt', false, null],
    ['[1]', false, null],
    ['"text"', false, null],
    ['null', false, null],
    ['{"policy":"x","ai":false}', false, null],
    ['{"policy":[]}', false, null],
    ['{"domain":"firma.example","policy":null}', true, null],
    ['{"domain":"firma.example","policy":{"ai":false}}', true, { ai: false }],
    ['{"ai":true}', true, null],
    ['{"ai":false,"x":' + '1'.repeat(64_000) + '}', false, null],
    [{ policy: { feedback: 'no' } }, true, { feedback: false }],
    [42, false, null],
  ])('%.60j is valid %j with %j', (input, valid, policy) => {
    expect(validatePolicy(input)).toEqual({ valid, policy });
  });
});

describe('mergePolicies', () => {
  it.each<[string, (CompanyPolicy | null | undefined)[], CompanyPolicy | null]>([
    ['nothing', [null, undefined], null],
    ['provider lists intersect', [{ aiProviders: ['a', 'b'] }, { aiProviders: ['b', 'c'] }], { aiProviders: ['b'] }],
    ['a list and no list', [{ aiProviders: ['a'] }, { name: 'N' }], { name: 'N', aiProviders: ['a'] }],
    ['names once each in first order', [{ name: 'A' }, { name: 'A' }, { name: 'B' }], { name: 'A · B' }],
    ['switches off when any is off', [{ ai: false }, { feedback: false }, null], { ai: false, feedback: false }],
    ['sync off wins over no-secrets', [{ settingsSync: 'no-secrets' }, { settingsSync: 'off' }], { settingsSync: 'off' }],
    ['sync target off wins', [{ settingsSyncTarget: 'webdav' }, { settingsSyncTarget: 'off' }], { settingsSyncTarget: 'off' }],
    ['first sync target and URL', [{ settingsSyncUrl: 'https://a.example' }, { settingsSyncTarget: 'onedrive', settingsSyncUrl: 'https://b.example' }], { settingsSyncTarget: 'onedrive', settingsSyncUrl: 'https://a.example' }],
    ['first signature, enforced by any', [{ signature: { html: 'A' } }, { signature: { html: 'B', enforced: true } }], { signature: { html: 'A', enforced: true } }],
    ['first Google client id', [{ name: 'x' }, { googleClientId: 'id-1' }, { googleClientId: 'id-2' }], { name: 'x', googleClientId: 'id-1' }],
  ])('%s', (_what, policies, expected) => {
    expect(mergePolicies(...policies)).toEqual(expected);
  });

  it('cuts merged names to 200 characters', () => {
    const names = ['a', 'b', 'c'].map((c) => ({ name: c.repeat(100) }));
    expect(mergePolicies(...names)!.name).toHaveLength(200);
  });

  it('does not change the policies it merges', () => {
    const first: CompanyPolicy = { signature: { html: 'A' } };
    mergePolicies(first, { signature: { html: 'B', enforced: true } });
    expect(first).toEqual({ signature: { html: 'A' } });
  });
});

describe('questions on a policy', () => {
  it('allows everything without a policy and blocks AI by an empty provider list', () => {
    expect(disabledSwitches(null)).toEqual([]);
    expect(policyAllows(null, 'ai')).toBe(true);
    expect(aiProviderAllowed(null, 'openai')).toBe(true);
    const listed: CompanyPolicy = { aiProviders: ['openai'], marketing: false, feedback: false };
    expect(disabledSwitches(listed)).toEqual(['marketing', 'feedback']);
    expect(aiProviderAllowed(listed, 'OpenAI')).toBe(true);
    expect(aiProviderAllowed(listed, 'anthropic')).toBe(false);
    const empty: CompanyPolicy = { aiProviders: [] };
    expect(disabledSwitches(empty)).toEqual(['ai']);
    expect(aiProviderAllowed(empty, 'openai')).toBe(false);
    expect(aiProviderAllowed({ ai: false }, 'openai')).toBe(false);
  });

  it.each<[CompanyPolicy | null, string | undefined, string]>([
    [null, undefined, 'allowed'],
    [{ settingsSync: 'off' }, 'off', 'off'],
    [{ settingsSync: 'no-secrets', settingsSyncTarget: 'webdav' }, 'webdav', 'no-secrets'],
    [{ settingsSyncTarget: 'off' }, 'off', 'off'],
    [mergePolicies({ settingsSyncTarget: 'off' }, { settingsSyncTarget: 'webdav' }), 'off', 'off'],
  ])('%j: sync target %j, mode %j', (policy, target, mode) => {
    expect(policySyncTarget(policy)).toBe(target);
    expect(policySyncMode(policy)).toBe(mode);
  });
});

describe('mailDomain', () => {
  it.each([
    ['anna@firma.example', 'firma.example'],
    ['Anna Muster <Anna@Firma.Example.>', 'firma.example'],
    ['"a@b" <anna@mail.firma.example>', 'mail.firma.example'],
    ['x@y@z.example', 'z.example'],
    [' anna@ firma.example ', 'firma.example'],
    ['a@x.xn--p1ai', 'x.xn--p1ai'],
    ['a@localhost', null],
    ['@firma.example', null],
    ['firma.example', null],
    ['a@-x.example', null],
    ['a@x-.example', null],
    ['a@x.d', null],
    ['a@x.de1', null],
    ['a@exa_mple.de', null],
    ['a@' + 'x'.repeat(64) + '.de', null],
    ['', null],
  ])('%j → %j', (address, domain) => {
    expect(mailDomain(address)).toBe(domain);
  });

  it('lists distinct domains sorted by code units', () => {
    expect(mailDomains(['b@Zeta.example', 'a@alpha.example', 'c@zeta.example', 'kaputt', 'd@Beta.example'])).toEqual([
      'alpha.example', 'beta.example', 'zeta.example',
    ]);
  });
});

// ---------------------------------------------------------------------------
// Sources, cache and refresh against a fake gateway

type Policy = typeof import('./companyPolicy.ts');

interface Route {
  status?: number;
  body?: string;
  hang?: boolean;
  fail?: boolean;
}

/** The gateway's policy route: answers per domain, counts requests. */
function fakeGateway(routes: Record<string, Route> = {}) {
  const requests: { domain: string; cache?: RequestCache }[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    const address = new URL(url);
    expect(address.origin + address.pathname).toBe('https://gw.example/v1/policy');
    expect(init.method).toBe('GET');
    expect(init.headers).toBeUndefined();
    const domain = address.searchParams.get('domain') ?? '';
    requests.push({ domain, cache: init.cache });
    const route = routes[domain] ?? { body: JSON.stringify({ domain, policy: null }) };
    if (route.fail) throw new TypeError('Failed to fetch');
    if (route.hang) {
      return new Promise<Response>((_, reject) =>
        init.signal?.addEventListener('abort', () => reject(new DOMException('abgebrochen', 'AbortError'))),
      );
    }
    return new Response(route.body ?? '', { status: route.status ?? 200 });
  });
  vi.stubGlobal('fetch', fetch);
  return {
    routes,
    requests,
    count: (domain: string) => requests.filter((request) => request.domain === domain).length,
  };
}

const answer = (domain: string, policy: unknown): Route => ({ body: JSON.stringify({ domain, policy }) });

interface LoadOptions {
  desktop?: boolean;
  gateway?: string;
  file?: () => Promise<unknown>;
  cache?: unknown;
  /** 'not yet': return before the signature cleaner has loaded. */
  cleaner?: 'not yet';
}

/** A fresh copy of the module: what a page load sees. */
async function load(options: LoadOptions = {}): Promise<Policy> {
  host.desktop = options.desktop ?? false;
  host.readFile = options.file ?? (() => Promise.resolve(null));
  host.fileReads = 0;
  if (options.cache !== undefined) localStorage.setItem('quorvel.policy', JSON.stringify(options.cache));
  vi.stubEnv('VITE_QUORVEL_GATEWAY_URL', options.gateway ?? 'https://gw.example');
  vi.resetModules();
  const policy = await import('./companyPolicy.ts');
  // A cached signature is offered once the cleaner has loaded.
  if (options.cleaner !== 'not yet') await policy.signaturesReady();
  return policy;
}

const NOW = new Date('2025-03-12T10:00:00Z').getTime();
const HOUR = 3_600_000;
const stored = () => JSON.parse(localStorage.getItem('quorvel.policy') ?? 'null');

function countEvents(): { count: () => number; stop: () => void } {
  let n = 0;
  const listener = () => n++;
  window.addEventListener('quorvel:policy', listener);
  return { count: () => n, stop: () => window.removeEventListener('quorvel:policy', listener) };
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllEnvs();
  localStorage.clear();
});

describe('refreshing the policy', () => {
  it('fetches each domain once, caches the answers and applies the merged policy', async () => {
    const gateway = fakeGateway({
      'firma.example': answer('firma.example', { name: 'Firma', marketing: 'nein', aiProviders: 'openai anthropic' }),
      'partner.example': answer('partner.example', { name: 'Partner', aiProviders: ['anthropic'] }),
    });
    const policy = await load();
    const events = countEvents();
    expect(policy.currentPolicy()).toBeNull();
    expect(policy.policySettled()).toBe(false);
    expect(policy.policyKnown()).toBe(false);
    expect(policy.policyProviderAllowed('openai')).toBe(false); // not known yet

    await policy.refreshPolicy(['Anna <anna@Partner.example>', 'bob@firma.example', 'kaputt', 'c@firma.example']);
    events.stop();
    expect(gateway.requests).toEqual([
      { domain: 'firma.example', cache: undefined },
      { domain: 'partner.example', cache: undefined },
    ]);
    expect(policy.currentPolicy()).toEqual({ name: 'Firma · Partner', marketing: false, aiProviders: ['anthropic'] });
    expect(policy.policySwitch('marketing')).toBe(false);
    expect(policy.policySwitch('ai')).toBe(true);
    expect(policy.policySettled()).toBe(true);
    expect(policy.policyProviderAllowed('anthropic')).toBe(true);
    expect(policy.policyProviderAllowed('openai')).toBe(false);
    expect(events.count()).toBeGreaterThanOrEqual(1);
    expect(Object.keys(stored().domains)).toEqual(['firma.example', 'partner.example']);
    expect(stored().domains['firma.example'].at).toBe(NOW);

    // A page load later applies the cache at once, before any refresh.
    const again = await load();
    expect(again.currentPolicy()).toEqual(policy.currentPolicy());
    expect(again.policyKnown()).toBe(true);
  });

  it('shares one request among concurrent refreshes and queues a forced one', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const gateway = fakeGateway();
    const plain = vi.mocked(fetch).getMockImplementation()!;
    vi.mocked(fetch).mockImplementation(async (url, init) => {
      await gate;
      return plain(url as string, init);
    });
    const policy = await load();
    const first = policy.refreshPolicy(['a@firma.example']);
    const second = policy.refreshPolicy(['b@FIRMA.example']);
    expect(second).toBe(first);
    release();
    await first;
    expect(gateway.count('firma.example')).toBe(1);

    let releaseAgain!: () => void;
    const gateAgain = new Promise<void>((resolve) => (releaseAgain = resolve));
    vi.mocked(fetch).mockImplementation(async (url, init) => {
      await gateAgain;
      return plain(url as string, init);
    });
    const running = policy.refreshPolicyNow();
    const forced = policy.refreshPolicy(['a@firma.example'], true);
    const same = policy.refreshPolicy(['a@firma.example']);
    expect(forced).toBe(running);
    expect(same).toBe(running);
    releaseAgain();
    await running;
    expect(gateway.requests.slice(1)).toEqual([
      { domain: 'firma.example', cache: 'no-store' },
      { domain: 'firma.example', cache: 'no-store' },
    ]);
  });

  it('runs only the newest waiting request for other domains', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const gateway = fakeGateway();
    const plain = vi.mocked(fetch).getMockImplementation()!;
    vi.mocked(fetch).mockImplementation(async (url, init) => {
      await gate;
      return plain(url as string, init);
    });
    const policy = await load();
    const loop = policy.refreshPolicy(['a@one.example']);
    void policy.refreshPolicy(['a@two.example']);
    void policy.refreshPolicy(['a@three.example']);
    release();
    await loop;
    expect(gateway.requests.map((request) => request.domain)).toEqual(['one.example', 'three.example']);
  });

  it.each<[string, Route]>([
    ['status 503', { status: 503, body: '{"policy":null}' }],
    ['invalid JSON', { body: '{"policy": {' }],
    ['an invalid policy', { body: '{"policy":"aus"}' }],
    ['a network failure', { fail: true }],
    ['a time-out', { hang: true }],
  ])('keeps the cached policy of a domain after %s, and the domain counts as answered', async (_what, route) => {
    const gateway = fakeGateway({ 'firma.example': route });
    const policy = await load({
      cache: { domains: { 'firma.example': { policy: { ai: false }, at: NOW - 25 * HOUR } } },
    });
    const pass = policy.refreshPolicy(['anna@firma.example']);
    await vi.advanceTimersByTimeAsync(15_000);
    await pass;
    expect(gateway.count('firma.example')).toBe(1);
    expect(policy.policySwitch('ai')).toBe(false);
    expect(stored().domains['firma.example']).toEqual({ policy: { ai: false }, at: NOW - 25 * HOUR });
    expect(policy.policySettled()).toBe(true);
  });

  it('a failing first answer leaves the policy open but settled', async () => {
    fakeGateway({ 'neu.example': { status: 503 } });
    const policy = await load();
    await policy.refreshPolicy(['a@neu.example']);
    expect(policy.currentPolicy()).toBeNull();
    expect(policy.policySettled()).toBe(true);
    expect(stored().domains).toEqual({});
  });

  it('refreshes a day-old entry, keeps a younger one, and refreshes both when forced', async () => {
    const gateway = fakeGateway({
      'alt.example': answer('alt.example', { feedback: false }),
      'jung.example': answer('jung.example', { usageStats: false }),
    });
    const policy = await load({
      cache: {
        domains: {
          'jung.example': { policy: { marketing: false }, at: NOW - 23 * HOUR },
          'alt.example': { policy: { ai: false }, at: NOW - 24 * HOUR - 60_000 },
          'weg.example': { policy: { crmAutoLog: false }, at: NOW },
        },
      },
    });
    expect(policy.currentPolicy()).toEqual({ ai: false, marketing: false, crmAutoLog: false });
    await policy.refreshPolicy(['a@jung.example', 'b@alt.example', 'c@aaa.example']);
    expect(gateway.requests).toEqual([
      { domain: 'aaa.example', cache: undefined },
      { domain: 'alt.example', cache: undefined },
    ]);
    // Cached domains come first, newly cached ones after them; a domain no longer listed is dropped.
    expect(Object.keys(stored().domains)).toEqual(['alt.example', 'jung.example', 'aaa.example']);
    expect(policy.currentPolicy()).toEqual({ marketing: false, feedback: false });

    await policy.refreshPolicyNow();
    expect(gateway.requests.slice(2)).toEqual([
      { domain: 'aaa.example', cache: 'no-store' },
      { domain: 'alt.example', cache: 'no-store' },
      { domain: 'jung.example', cache: 'no-store' },
    ]);
    expect(policy.currentPolicy()).toEqual({ feedback: false, usageStats: false });
  });

  it('announces a change of the merged policy, not an unchanged refresh', async () => {
    fakeGateway({ 'firma.example': answer('firma.example', { ai: false }) });
    const policy = await load({ cache: { domains: { 'firma.example': { policy: { ai: false }, at: 0 } } } });
    const events = countEvents();
    await policy.refreshPolicy(['a@firma.example']);
    expect(events.count()).toBe(1); // only settled: the policy itself is unchanged
    await policy.refreshPolicyNow();
    expect(events.count()).toBe(1);
    fakeGateway({ 'firma.example': answer('firma.example', { ai: false, feedback: false }) });
    await policy.refreshPolicyNow();
    events.stop();
    expect(events.count()).toBe(2);
  });

  it('asks nothing without a gateway, and counts as settled at once on the web', async () => {
    const gateway = fakeGateway();
    const policy = await load({ gateway: '' });
    await policy.refreshPolicy(['a@firma.example']);
    expect(gateway.requests).toEqual([]);
    expect(policy.policySettled()).toBe(true);
    expect(host.fileReads).toBe(0); // the web never asks for the policy file
  });

  it('becomes known after five seconds while the gateway does not answer', async () => {
    fakeGateway({ 'firma.example': { hang: true } });
    const policy = await load();
    const pass = policy.refreshPolicy(['a@firma.example']);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(policy.policyKnown()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(policy.policyKnown()).toBe(true);
    expect(policy.policySettled()).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    await pass;
    expect(policy.policySettled()).toBe(true);
  });
});

describe('the policy file on the desktop', () => {
  const filePolicy = { domains: {}, file: { policy: { ai: false }, at: NOW - HOUR } };

  it.each<[string, () => Promise<unknown>, CompanyPolicy | null]>([
    ['an unreadable file keeps the last file policy', () => Promise.reject('Richtliniendatei: ungültiges UTF-8'), { ai: false }],
    ['an invalid file keeps the last file policy', () => Promise.resolve('{"ai": fals'), { ai: false }],
    ['a missing file removes it', () => Promise.resolve(null), null],
    ['an empty file removes it', () => Promise.resolve(''), null],
    ['a file with a BOM and an inner policy replaces it', () => Promise.resolve('\uFEFF{"policy":{"feedback":"aus"}}'), { feedback: false }],
  ])('%s', async (_what, file, expected) => {
    fakeGateway();
    const policy = await load({ desktop: true, gateway: '', file, cache: filePolicy });
    await policy.refreshPolicy([]);
    expect(host.fileReads).toBe(1);
    expect(policy.currentPolicy()).toEqual(expected);
    expect(policy.policySettled()).toBe(true);
  });

  it('is not settled before the file was read, and the file policy joins the domain policies last', async () => {
    let giveFile!: (text: string) => void;
    fakeGateway({ 'firma.example': answer('firma.example', { name: 'Firma', aiProviders: ['a', 'b'] }) });
    const policy = await load({ desktop: true, file: () => new Promise((resolve) => (giveFile = resolve)) });
    const pass = policy.refreshPolicy(['anna@firma.example']);
    await vi.advanceTimersByTimeAsync(0);
    expect(policy.policySettled()).toBe(false);
    giveFile('{"name":"Rechner","aiProviders":"b,c","signature":"<p>Datei</p>"}');
    await pass;
    expect(policy.policySettled()).toBe(true);
    expect(policy.currentPolicy()).toEqual({
      name: 'Firma · Rechner',
      aiProviders: ['b'],
      signature: { html: '<p>Datei</p>' },
    });
    expect(stored().file.policy.name).toBe('Rechner');
  });

  it('answers the prescribed Google client id: the file first, else the domain', async () => {
    const other = '999999999999-zzzzzzzzzz.apps.googleusercontent.com';
    const gateway = fakeGateway({ 'firma.example': answer('firma.example', { googleClientId: other }) });
    const withFile = await load({ desktop: true, file: async () => JSON.stringify({ googleClientId: CLIENT_ID }) });
    expect(await withFile.policyGoogleClientId(' FIRMA.example ')).toBe(CLIENT_ID);
    const withoutFile = await load({ desktop: true });
    expect(await withoutFile.policyGoogleClientId('firma.example')).toBe(other);
    expect(gateway.requests.map((request) => request.domain)).toEqual(['firma.example', 'firma.example']);
    expect(localStorage.getItem('quorvel.policy')).toBeNull(); // the cache is not changed
  });
});

describe('company signatures', () => {
  it('take the domain, then its parent domains down to two labels, then the file', async () => {
    const signature = (html: string) => ({ signature: { html } });
    const policy = await load({
      cache: {
        domains: {
          example: { policy: signature('<p>TOP</p>'), at: NOW },
          'firma.example': { policy: signature('<p>Firma</p>'), at: NOW },
          'b.firma.example': { policy: { ai: false }, at: NOW },
          'andere.example': { policy: signature('<p>Andere</p>'), at: NOW },
        },
        file: { policy: signature('<p>Datei</p>'), at: NOW },
      },
    });
    expect(policy.companySignatureFor('x@a.b.firma.example')).toEqual({ html: '<p>Firma</p>' });
    expect(policy.companySignatureFor('x@andere.example')).toEqual({ html: '<p>Andere</p>' });
    expect(policy.companySignatureFor('x@fremd.example')).toEqual({ html: '<p>Datei</p>' });
    expect(policy.companySignatureFor('kaputt')).toEqual({ html: '<p>Datei</p>' });
  });

  it('falls back to the merged signature, and a cached script never comes back', async () => {
    const policy = await load({
      cache: {
        domains: { 'firma.example': { policy: { signature: { html: '<b>F</b><script>steal()</script>' } }, at: NOW } },
      },
    });
    expect(policy.companySignatureFor('x@other.example')).toEqual({ html: '<b>F</b>' });
  });

  it('are not offered before the cleaner is there, and a pass meanwhile keeps the stored one', async () => {
    const cached = { domains: { 'firma.example': { policy: { ai: false, signature: '<b>F</b><script>steal()</script>' }, at: NOW } } };
    fakeGateway();
    const policy = await load({ cache: cached, cleaner: 'not yet' });
    const events = countEvents();
    expect(policy.companySignatureFor('x@firma.example')).toBeNull();
    expect(policy.currentPolicy()).toEqual({ ai: false });
    await policy.refreshPolicy(['x@firma.example']);
    events.stop();
    expect(policy.companySignatureFor('x@firma.example')).toEqual({ html: '<b>F</b>' });
    expect(events.count()).toBeGreaterThanOrEqual(1);
    expect(stored().domains['firma.example'].policy.signature).toEqual({ html: '<b>F</b>' });
  });

  it('come back by themselves, cleaned and announced, after the first screen', async () => {
    const cached = { domains: { 'firma.example': { policy: { signature: '<i>F</i><img src=x onerror=alert(1)>' }, at: NOW } } };
    const policy = await load({ cache: cached, cleaner: 'not yet' });
    const events = countEvents();
    expect(policy.companySignatureFor('x@firma.example')).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(policy.companySignatureFor('x@firma.example')).toEqual({ html: '<i>F</i>' }));
    events.stop();
    expect(events.count()).toBe(1);
  });

  it('leave an answer unused while the cleaner cannot load, and the next pass takes it', async () => {
    const cached = { domains: { 'firma.example': { policy: { ai: false }, at: NOW - 2 * 24 * HOUR } } };
    const gateway = fakeGateway({ 'firma.example': answer('firma.example', { signature: '<p>Neu</p>' }) });
    vi.doMock('./signatureHtml.ts', () => {
      throw new TypeError('Failed to fetch dynamically imported module');
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const policy = await load({ cache: cached });
      await policy.refreshPolicy(['x@firma.example']);
      expect(gateway.count('firma.example')).toBe(1);
      expect(policy.currentPolicy()).toEqual({ ai: false });
      expect(policy.companySignatureFor('x@firma.example')).toBeNull();
      expect(stored()).toEqual(cached);
      vi.doUnmock('./signatureHtml.ts');
      await policy.refreshPolicy(['x@firma.example'], true);
      expect(policy.currentPolicy()).toEqual({ signature: { html: '<p>Neu</p>' } });
      expect(stored().domains['firma.example'].policy).toEqual({ signature: { html: '<p>Neu</p>' } });
    } finally {
      vi.doUnmock('./signatureHtml.ts');
      vi.restoreAllMocks();
    }
  });
});

describe('the cache', () => {
  it.each(['kaputt', '[]', '{"domains":{"a.example":null}}'])('reads the damaged cache %j as empty', async (text) => {
    localStorage.setItem('quorvel.policy', text);
    const policy = await load();
    expect(policy.currentPolicy()).toBeNull();
    expect(policy.policyKnown()).toBe(false);
  });

  it('follows a change made by another window', async () => {
    const policy = await load();
    const events = countEvents();
    localStorage.setItem('quorvel.policy', JSON.stringify({ domains: { 'firma.example': { policy: { ai: 'aus' }, at: 'x' } } }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel.policy' }));
    events.stop();
    expect(policy.currentPolicy()).toEqual({ ai: false });
    expect(events.count()).toBeGreaterThanOrEqual(1);
  });

  it('still applies the refreshed policy when storage is full', async () => {
    fakeGateway({ 'firma.example': answer('firma.example', { ai: false }) });
    const policy = await load();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('voll', 'QuotaExceededError');
    });
    await policy.refreshPolicy(['a@firma.example']);
    expect(policy.policySwitch('ai')).toBe(false);
  });
});

describe('hooks', () => {
  it('re-render with the merged policy and the settled flag', async () => {
    fakeGateway({ 'firma.example': answer('firma.example', { marketing: false }) });
    const policy = await load();
    const { result } = renderHook(() => ({ policy: policy.usePolicy(), settled: policy.usePolicySettled() }));
    expect(result.current).toEqual({ policy: null, settled: false });
    await act(() => policy.refreshPolicy(['a@firma.example']));
    expect(result.current).toEqual({ policy: { marketing: false }, settled: true });
  });
});
