// @vitest-environment node
// "Verbinden und prüfen": the texts for what is missing in the form, the
// servers and DAV addresses made from a provider or the typed server, and
// the homes found in Radicale through a typed DAV address with its own login.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ImapCredentials } from '../../core/accounts.ts';
import { DavClient } from '../../backends/dav/davClient.ts';
import { nodeDavFetch, RADICALE_PASSWORD, RADICALE_USER, startRadicale, type Radicale } from '../../backends/dav/testing/radicale.ts';
import { checkLines, connectTarget, davCandidates, type ConnectDeps, type TargetForm } from './connectTarget.ts';

const form = (fields: Partial<TargetForm>): TargetForm => ({
  address: 'Neu@Firma.de',
  providerId: 'custom',
  server: '',
  user: '',
  password: 'pw',
  imapServer: '',
  smtpServer: '',
  davUrl: '',
  davUser: '',
  davPassword: '',
  ...fields,
});

function deps(found: Record<string, string> = {}): ConnectDeps & { verified: ImapCredentials[]; asked: string[] } {
  const verified: ImapCredentials[] = [];
  const asked: string[] = [];
  return {
    verified,
    asked,
    displayName: 'Anna Alt',
    verify: async (imap) => void verified.push(imap),
    discoverHome: async (url, kind, user) => {
      asked.push(`${kind} ${url} ${user}`);
      return found[url] ?? null;
    },
  };
}

describe('the form', () => {
  it.each([
    [{ providerId: 'nextcloud' }, 'Nextcloud (Kalender, Kontakte, Aufgaben) ist kein Mail-Anbieter. Für Mails bitte einen Anbieter mit Postfach wählen; Kalender und Kontakte können Sie unter „Erweitert“ zusätzlich in die Nextcloud legen.'],
    [{ address: 'ohne-at.de' }, 'Bitte neue Adresse und Passwort eingeben.'],
    [{ password: '' }, 'Bitte neue Adresse und Passwort eingeben.'],
    [{ server: '  ' }, 'Bitte die Server-Adresse eingeben (steht beim Anbieter in der Postfach-Übersicht).'],
  ])('%j → %s', async (fields, text) => {
    const d = deps();
    await expect(connectTarget(form(fields), d)).rejects.toThrow(text);
    expect(d.verified).toEqual([]);
  });

  it('makes the servers from the typed address with TLS on 993 and 465, the user from the address', async () => {
    const d = deps();
    const target = await connectTarget(form({ server: 'https://Mail.Firma.de/webmail/', smtpServer: 'smtp.firma.de' }), d);
    expect(d.verified).toEqual([
      { user: 'neu@firma.de', pass: 'pw', email: 'neu@firma.de', name: 'Anna Alt', imap: { host: 'mail.firma.de', port: 993, secure: true }, smtp: { host: 'smtp.firma.de', port: 465, secure: true } },
    ]);
    expect(d.asked).toEqual([
      'caldav https://mail.firma.de/.well-known/caldav neu@firma.de',
      'caldav https://firma.de/.well-known/caldav neu@firma.de',
      'carddav https://mail.firma.de/.well-known/carddav neu@firma.de',
      'carddav https://firma.de/.well-known/carddav neu@firma.de',
    ]);
    expect(target).toEqual({ providerId: 'custom', imap: d.verified[0], dav: { user: 'neu@firma.de', password: 'pw' } });
  });

  it.each([
    ['mailboxorg', ['https://dav.mailbox.org/'], ['https://dav.mailbox.org/']],
    ['ovh', [], []],
    ['nextcloud', ['https://cloud.firma.de/remote.php/dav', 'https://firma.de/remote.php/dav'], ['https://cloud.firma.de/remote.php/dav', 'https://firma.de/remote.php/dav']],
    ['openxchange', ['https://cloud.firma.de/caldav/', 'https://firma.de/caldav/'], ['https://cloud.firma.de/carddav/', 'https://firma.de/carddav/']],
  ])('DAV addresses of %s', (providerId, caldav, carddav) => {
    const f = form({ providerId, server: 'cloud.firma.de' });
    expect([davCandidates(f, 'caldav'), davCandidates(f, 'carddav')]).toEqual([caldav, carddav]);
    // a typed address is the only one tried, also where the provider has no calendar
    expect(davCandidates({ ...f, davUrl: 'https://dav.example.org/' }, 'caldav')).toEqual(['https://dav.example.org/']);
  });

  it('reports what the provider takes and where the password stays', () => {
    expect(checkLines({ folders: 7, quota: { used: 512 * 1024 ** 2, limit: 2 * 1024 ** 3 }, sieveExtensions: ['fileinto'], caldav: true, carddav: false })).toEqual([
      'Postfach erreichbar, 7 Ordner.',
      'Speicher: 512 MB von 2 GB belegt.',
      'Kalender gefunden – Termine und Aufgaben gehen direkt hinein.',
      'Kein Adressbuch-Zugang gefunden – Kontakte entstehen als .vcf-Datei.',
      'Server-Filter (Sieve) verfügbar – Regeln und Abwesenheitsnotiz werden eingerichtet.',
      'Das Passwort liegt verschlüsselt nur auf diesem Gerät und wird gelöscht, sobald Sie den Umzug abschließen.',
    ]);
  });
});

describe('against Radicale', () => {
  let radicale: Radicale;
  beforeAll(async () => {
    radicale = await startRadicale();
  }, 60_000);
  afterAll(async () => radicale?.stop());

  it('finds both homes through a typed DAV address with its own login', async () => {
    const target = await connectTarget(form({ server: 'mail.firma.de', davUrl: radicale.origin, davUser: RADICALE_USER, davPassword: RADICALE_PASSWORD }), {
      displayName: 'Anna Alt',
      verify: async () => undefined,
      discoverHome: (url, kind, user, password) => new DavClient(user, password, nodeDavFetch).discoverHome(url, kind),
    });
    const home = radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/';
    expect(target.dav).toEqual({ user: RADICALE_USER, password: RADICALE_PASSWORD, caldavHome: home, carddavHome: home });
  });
});
