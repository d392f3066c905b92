import { describe, expect, it } from 'vitest';
import {
  OAuthRequiredError,
  PROBE_LIMIT_MS,
  UnsupportedProviderError,
  detectMailSettings,
  inDomainFamily,
  parseAutoconfig,
  type DiscoveryDeps,
} from './discovery.ts';

interface World {
  mx?: Record<string, string[]>;
  srv?: Record<string, { name: string; port: number; priority?: number; weight?: number }[]>;
  txt?: Record<string, string[][]>;
  docs?: Record<string, string>;
  /** Names whose lookup never answers. */
  hang?: string[];
}

/** Discovery functions over a fixed world; timers run only when the test fires them. */
function fakeDeps(world: World, ispdb = false) {
  const asked: string[] = [];
  const timers: (() => void)[] = [];
  const answer = <T>(key: string, value: T): Promise<T> => {
    asked.push(key);
    return world.hang?.includes(key) ? new Promise<T>(() => undefined) : Promise.resolve(value);
  };
  const deps: DiscoveryDeps = {
    ispdb,
    fetchText: (url) => answer(url, world.docs?.[url] ?? null),
    lookupMx: (name) => answer('MX ' + name, (world.mx?.[name] ?? []).map((exchange) => ({ exchange }))),
    lookupSrv: (name) =>
      answer('SRV ' + name, (world.srv?.[name] ?? []).map((r) => ({ priority: 0, weight: 0, ...r }))),
    lookupTxt: (name) => answer('TXT ' + name, world.txt?.[name] ?? []),
    setTimer: (callback, ms) => {
      expect(ms).toBe(PROBE_LIMIT_MS);
      timers.push(callback);
      return () => undefined;
    },
  };
  return { deps, asked, fireTimers: () => timers.splice(0).forEach((fire) => fire()) };
}

const config = (imap: [string, number, string], smtp: [string, number, string]) => `<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="x">
  <incomingServer type="pop3"><hostname>pop.x.example</hostname><port>995</port><socketType>SSL</socketType></incomingServer>
  <incomingServer type="imap"><hostname>${imap[0]}</hostname><port>${imap[1]}</port><socketType>${imap[2]}</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>${smtp[0]}</hostname><port>${smtp[1]}</port><socketType>${smtp[2]}</socketType></outgoingServer>
</emailProvider></clientConfig>`;

describe('detectMailSettings', () => {
  it('answers a preset without any lookup', async () => {
    const { deps, asked } = fakeDeps({});
    const found = await detectMailSettings('Max@GMX.de', deps);
    expect(found).toMatchObject({ source: 'preset', imap: { port: 993, secure: true }, smtp: { port: 587, secure: false } });
    expect(found.hint).toContain('GMX');
    expect(asked).toEqual([]);
  });

  it.each([
    ['kein-at.example', Error, 'Ungültige E-Mail-Adresse'],
    ['a@nur-ein-label', Error, 'Ungültige E-Mail-Adresse'],
    ['a@gmail.com', OAuthRequiredError, 'Gmail bitte über „Mit Google anmelden“ verbinden.'],
    ['a@live.de', OAuthRequiredError, 'Live.de bitte über „Mit Microsoft anmelden“ verbinden.'],
    ['a@tuta.io', UnsupportedProviderError, 'Tuta bietet'],
    ['a@proton.me', UnsupportedProviderError, 'Proton Bridge'],
  ])('refuses %s', async (email, type, text) => {
    const error = await detectMailSettings(email, fakeDeps({}).deps).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    expect((error as Error).message).toContain(text);
  });

  it('sends Microsoft 365 domains to Microsoft sign-in even when autoconfig knows servers', async () => {
    const { deps } = fakeDeps({
      mx: { 'firma.example': ['firma-example.mail.protection.outlook.com.'] },
      docs: { 'https://autoconfig.firma.example/mail/config-v1.1.xml': config(['imap.firma.example', 993, 'SSL'], ['smtp.firma.example', 465, 'SSL']) },
    });
    await expect(detectMailSettings('a@firma.example', deps)).rejects.toMatchObject({
      name: 'OAuthRequiredError',
      message: 'firma.example läuft über Microsoft 365 – bitte „Mit Microsoft anmelden“ verwenden.',
    });
  });

  it('takes autoconfig before SRV and DAV from the DAV SRV records', async () => {
    const { deps } = fakeDeps({
      docs: {
        'https://firma.example/.well-known/autoconfig/mail/config-v1.1.xml': config(['%EMAILDOMAIN%', 993, 'SSL'], ['mail.firma.example', 587, 'STARTTLS']),
      },
      srv: {
        '_imaps._tcp.firma.example': [{ name: 'srv-imap.firma.example', port: 993 }],
        '_submission._tcp.firma.example': [{ name: 'srv-smtp.firma.example', port: 587 }],
        '_caldavs._tcp.firma.example': [{ name: 'dav.firma.example.', port: 443 }],
        '_carddavs._tcp.firma.example': [{ name: 'dav.firma.example', port: 8443 }],
      },
      txt: { '_carddavs._tcp.firma.example': [['path=/card', 'dav/']] },
    });
    expect(await detectMailSettings('a@firma.example', deps)).toEqual({
      imap: { host: 'firma.example', port: 993, secure: true },
      smtp: { host: 'mail.firma.example', port: 587, secure: false },
      dav: { caldav: 'https://dav.firma.example/', carddav: 'https://dav.firma.example:8443/carddav/' },
      source: 'autoconfig',
    });
  });

  it('skips an autoconfig document with plain IMAP on 143 and prefers _submissions over _submission', async () => {
    const { deps } = fakeDeps({
      docs: { 'https://autoconfig.firma.example/mail/config-v1.1.xml': config(['imap.firma.example', 143, 'STARTTLS'], ['smtp.firma.example', 587, 'STARTTLS']) },
      srv: {
        '_imaps._tcp.firma.example': [
          { name: 'backup.firma.example', port: 993, priority: 20 },
          { name: 'light.firma.example', port: 993, priority: 10, weight: 1 },
          { name: 'heavy.firma.example', port: 993, priority: 10, weight: 9 },
        ],
        '_submissions._tcp.firma.example': [{ name: 'smtps.firma.example', port: 465 }],
        '_submission._tcp.firma.example': [{ name: 'smtp.firma.example', port: 587 }],
      },
    });
    expect(await detectMailSettings('a@firma.example', deps)).toEqual({
      imap: { host: 'heavy.firma.example', port: 993, secure: true },
      smtp: { host: 'smtps.firma.example', port: 465, secure: true },
      source: 'srv',
    });
  });

  it('uses a hoster row by MX, with the matched host when it stands one label in front', async () => {
    const one = fakeDeps({ mx: { 'kunde.example': ['w0123.kasserver.com'] } });
    expect(await detectMailSettings('a@kunde.example', one.deps)).toMatchObject({
      imap: { host: 'w0123.kasserver.com', port: 993 },
      smtp: { host: 'w0123.kasserver.com', port: 465 },
      source: 'preset',
    });
    const two = fakeDeps({ mx: { 'kunde.example': ['a.b.kasserver.com'] } });
    expect((await detectMailSettings('a@kunde.example', two.deps)).source).toBe('guess');
    const hinted = fakeDeps({ mx: { 'kunde.example': ['mx1.mx.uberspace.de'] } });
    const found = await detectMailSettings('a@kunde.example', hinted.deps);
    expect(found.source).toBe('guess');
    expect(found.hint).toContain('Uberspace');
  });

  it('asks the ISP database only when allowed and ends with the guess', async () => {
    const world: World = {
      docs: { 'https://autoconfig.thunderbird.net/v1.1/klein.example': config(['imap.isp.example', 993, 'SSL'], ['smtp.isp.example', 465, 'SSL']) },
    };
    const off = fakeDeps(world, false);
    expect(await detectMailSettings('a@klein.example', off.deps)).toEqual({
      imap: { host: 'imap.klein.example', port: 993, secure: true },
      smtp: { host: 'smtp.klein.example', port: 587, secure: false },
      source: 'guess',
    });
    expect(off.asked.some((key) => key.includes('thunderbird'))).toBe(false);
    expect((await detectMailSettings('a@klein.example', fakeDeps(world, true).deps)).source).toBe('ispdb');
  });

  it('gives up on probes that do not answer within the limit', async () => {
    const { deps, fireTimers } = fakeDeps({
      hang: ['MX langsam.example', 'SRV _imaps._tcp.langsam.example', 'https://autoconfig.langsam.example/mail/config-v1.1.xml'],
      srv: { '_submission._tcp.langsam.example': [{ name: 'smtp.langsam.example', port: 587 }] },
    });
    const pending = detectMailSettings('a@langsam.example', deps);
    let settled = false;
    void pending.then(() => (settled = true));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(settled).toBe(false);
    fireTimers();
    await new Promise((resolve) => setTimeout(resolve, 0));
    fireTimers();
    expect((await pending).source).toBe('guess');
  });
});

describe('parseAutoconfig and the domain family', () => {
  it('reads nothing from broken documents', () => {
    expect(parseAutoconfig('<kaputt', 'x.example')).toBeNull();
    expect(parseAutoconfig(config(['imap.x.example', 993, 'plain'], ['smtp.x.example', 25, 'plain']), 'x.example')).toBeNull();
  });

  it('counts hosts below the domain or with the same last two labels', () => {
    expect(inDomainFamily('imap.firma.example', 'firma.example')).toBe(true);
    expect(inDomainFamily('mail.firma.example', 'mitarbeiter.firma.example')).toBe(true);
    expect(inDomainFamily('mail.evil.example', 'firma.example')).toBe(false);
  });
});
