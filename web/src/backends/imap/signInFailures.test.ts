import { describe, expect, it } from 'vitest';
import { interpolate } from '../../core/errors.ts';
import { signInFailure, TEXT_TRY_STARTTLS, TEXT_TRY_TLS } from './signInFailures.ts';
import { FallbackTransport, NativeTransport, NativeTransportError, RemoteGateway, type MailErrorValue } from './transports.ts';

const settings = {
  imap: { host: 'imap.firma.de', port: 143, secure: true },
  smtp: { host: 'smtp.firma.de', port: 465, secure: false },
};

const native = (failure: MailErrorValue) => new NativeTransportError(failure);
const shown = (err: unknown) => {
  const f = signInFailure(err, settings);
  return { text: interpolate(f.text, f.vars), fix: f.fix };
};

describe('signInFailure', () => {
  it.each([
    [
      'a port without TLS, named by the check',
      { status: 502, kind: 'tls', message: 'Fehler beim Mailserver (Posteingangsserver spricht an diesem Port kein TLS)', server: 'imap' as const },
      'Der Posteingangsserver imap.firma.de spricht an Port 143 kein TLS. An diesem Port passt meist „STARTTLS“.',
      { server: 'imap', secure: false, label: TEXT_TRY_STARTTLS },
    ],
    [
      'a port without TLS, the side read from the text',
      { status: 502, kind: 'tls', message: 'Fehler beim Mailserver (Postausgangsserver spricht an diesem Port kein TLS)' },
      'Der Postausgangsserver smtp.firma.de spricht an Port 465 kein TLS. An diesem Port passt meist „STARTTLS“.',
      { server: 'smtp', secure: false, label: TEXT_TRY_STARTTLS },
    ],
    [
      'refused',
      { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ECONNREFUSED)', server: 'imap' as const },
      'Der Posteingangsserver imap.firma.de nimmt an Port 143 keine Verbindung an – bitte Port und Verschlüsselung prüfen.',
      undefined,
    ],
    [
      'silent, STARTTLS on the implicit-TLS port',
      { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ETIMEDOUT)', server: 'smtp' as const },
      'Der Postausgangsserver smtp.firma.de antwortet an Port 465 nicht. An Port 465 wird meist „SSL/TLS“ verwendet.',
      { server: 'smtp', secure: true, label: TEXT_TRY_TLS },
    ],
    [
      'silent',
      { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ETIMEDOUT)', server: 'imap' as const },
      'Der Posteingangsserver imap.firma.de antwortet an Port 143 nicht – bitte Servername, Port und Verschlüsselung prüfen.',
      undefined,
    ],
    [
      'unknown host, side not known',
      { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ENOTFOUND)' },
      'Den Mailserver „imap.firma.de“ gibt es nicht – bitte den Servernamen prüfen.',
      undefined,
    ],
    [
      'cut',
      { status: 502, kind: 'connect', message: 'Mailserver nicht erreichbar (ECONNRESET)', server: 'smtp' as const },
      'Die Verbindung zum Postausgangsserver smtp.firma.de brach ab – bitte Port und Verschlüsselung prüfen.',
      undefined,
    ],
  ])('%s', (_name, failure, text, fix) => {
    const result = shown(native(failure));
    expect(result.text).toBe(text);
    expect(result.text).not.toMatch(/E[A-Z]{5,}/);
    expect(result.fix).toEqual(fix);
  });

  it('keeps texts that are plain already: a refused password, a refused STARTTLS, a certificate', () => {
    for (const message of [
      'Anmeldung abgelehnt – Benutzername oder Passwort prüfen (ggf. App-Passwort oder IMAP-Freigabe beim Anbieter).',
      'Fehler beim Mailserver (STARTTLS nicht möglich – unverschlüsselt wird nicht verbunden)',
      'Fehler beim Mailserver (TLS-Zertifikat des Posteingangsservers ungültig)',
    ]) {
      expect(shown(native({ status: 401, kind: message.startsWith('Anmeldung') ? 'auth' : 'tls', message })).text).toBe(message);
    }
  });

  it('finds the failure behind the fallback transport, which passes a TLS failure on as its own error', async () => {
    const failing = new NativeTransport(() =>
      Promise.reject({ status: 502, kind: 'tls', message: 'Fehler beim Mailserver (Posteingangsserver spricht an diesem Port kein TLS)', server: 'imap' }),
    );
    const gateway = new RemoteGateway('http://127.0.0.1:1', () => Promise.reject(new Error('never asked')));
    const err = await new FallbackTransport(failing, gateway).call('verify', {}, { user: 'a', pass: 'p' } as never).catch((e: unknown) => e);
    expect(shown(err).fix?.label).toBe(TEXT_TRY_STARTTLS);
  });

  it('leaves an error without a native failure as it is', () => {
    expect(shown(new Error('Netz weg')).text).toBe('Netz weg');
  });
});
