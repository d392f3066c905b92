/**
 * What a failed login check tells the person signing in. The native side
 * reports a failed connection with the system's short code ("ECONNREFUSED",
 * "ETIMEDOUT" …); a person needs the cause in plain words, the server's name
 * and port it happened at, and, where one change of the form most likely
 * helps (a port without TLS: STARTTLS; a silent TLS port set to STARTTLS:
 * SSL/TLS), that change offered as a button. Failures that already read as
 * plain German (a refused password, a refused STARTTLS) keep their text.
 */
import type { ServerSettings } from '../../core/accounts.ts';
import { errorText, markText, t, type TextVars } from '../../core/i18n.ts';
import { mailFailureOf, type MailErrorValue } from './transports.ts';

export type ServerSide = 'imap' | 'smtp';

/** One change of the form: the encryption of one server. */
export interface SignInFix {
  server: ServerSide;
  secure: boolean;
  label: string;
}

export interface SignInFailure {
  text: string;
  vars?: TextVars;
  fix?: SignInFix;
}

export const TEXT_NO_TLS = markText('Der {server} {host} spricht an Port {port} kein TLS. An diesem Port passt meist „STARTTLS“.');
export const TEXT_REFUSED = markText('Der {server} {host} nimmt an Port {port} keine Verbindung an – bitte Port und Verschlüsselung prüfen.');
export const TEXT_SILENT = markText('Der {server} {host} antwortet an Port {port} nicht – bitte Servername, Port und Verschlüsselung prüfen.');
export const TEXT_SILENT_TLS_PORT = markText(
  'Der {server} {host} antwortet an Port {port} nicht. An Port {port} wird meist „SSL/TLS“ verwendet.',
);
export const TEXT_UNKNOWN_HOST = markText('Den {server} „{host}“ gibt es nicht – bitte den Servernamen prüfen.');
export const TEXT_CUT = markText('Die Verbindung zum {server} {host} brach ab – bitte Port und Verschlüsselung prüfen.');
export const TEXT_TRY_STARTTLS = markText('Mit „STARTTLS“ versuchen');
export const TEXT_TRY_TLS = markText('Mit „SSL/TLS“ versuchen');

const SERVER_NAMES: Record<ServerSide | 'mail', string> = {
  imap: markText('Posteingangsserver'),
  smtp: markText('Postausgangsserver'),
  mail: markText('Mailserver'),
};

/** Ports at which implicit TLS is the rule. */
const TLS_PORTS = new Set([993, 465]);

function sideOf(failure: MailErrorValue): ServerSide | undefined {
  if (failure.server === 'imap' || failure.server === 'smtp') return failure.server;
  if (failure.message.includes('Postausgangsserver')) return 'smtp';
  if (failure.message.includes('Posteingangsserver')) return 'imap';
  return undefined;
}

/**
 * The text (and fix) for a failed check of these settings. Without a native
 * failure behind the error (a gateway answer, a failed save) the error's own
 * text stands.
 */
export function signInFailure(err: unknown, settings: { imap: ServerSettings; smtp: ServerSettings }): SignInFailure {
  const own = errorText(err);
  const failure = mailFailureOf(err);
  if (!failure) return own;
  const side = sideOf(failure);
  const server = side ? settings[side] : settings.imap;
  const vars = { server: t(SERVER_NAMES[side ?? 'mail']), host: server.host, port: server.port };
  if (failure.kind === 'tls' && failure.message.includes('kein TLS')) {
    return { text: TEXT_NO_TLS, vars, ...(side ? { fix: { server: side, secure: false, label: TEXT_TRY_STARTTLS } } : {}) };
  }
  if (failure.kind !== 'connect') return own;
  const code = /\((E[A-Z]+)\)/.exec(failure.message)?.[1];
  switch (code) {
    case 'ENOTFOUND':
      return { text: TEXT_UNKNOWN_HOST, vars };
    case 'ECONNREFUSED':
      return { text: TEXT_REFUSED, vars };
    case 'ETIMEDOUT':
      if (side && !server.secure && TLS_PORTS.has(server.port)) {
        return { text: TEXT_SILENT_TLS_PORT, vars, fix: { server: side, secure: true, label: TEXT_TRY_TLS } };
      }
      return { text: TEXT_SILENT, vars };
    case 'ECONNRESET':
      return { text: TEXT_CUT, vars };
    default:
      return own;
  }
}
