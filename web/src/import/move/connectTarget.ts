/**
 * "Verbinden und prüfen" of the mailbox move: from what the user typed in
 * the target step to a verified new mailbox with its CalDAV and CardDAV
 * homes, and the lines that report what the new provider can take.
 *
 * The servers come from the provider's presets where it has them, else from
 * the typed server name (scheme and path dropped), always with implicit TLS
 * on 993 and 465. The DAV homes are looked for only at addresses of the
 * provider or the user's own typing, and the DAV client trusts only those
 * origins, so the credentials never travel to a host a server names.
 */
import type { ImapCredentials } from '../../core/accounts.ts';
import { markText, t, withText } from '../../core/i18n.ts';
import type { EuMoveTarget } from './controller.ts';
import { sizeText } from './movePlan.ts';
import { providerById } from './providers.ts';

export const TEXT_NOT_A_MAIL_PROVIDER = markText(
  '{provider} ist kein Mail-Anbieter. Für Mails bitte einen Anbieter mit Postfach wählen; Kalender und Kontakte können Sie unter „Erweitert“ zusätzlich in die Nextcloud legen.',
);
export const TEXT_ADDRESS_AND_PASSWORD = markText('Bitte neue Adresse und Passwort eingeben.');
export const TEXT_SERVER_NEEDED = markText('Bitte die Server-Adresse eingeben (steht beim Anbieter in der Postfach-Übersicht).');
export const TEXT_PASSWORD_KEPT = markText(
  'Das Passwort liegt verschlüsselt nur auf diesem Gerät und wird gelöscht, sobald Sie den Umzug abschließen.',
);

/** The target step's fields. */
export interface TargetForm {
  address: string;
  providerId: string;
  server: string;
  user: string;
  password: string;
  imapServer: string;
  smtpServer: string;
  davUrl: string;
  davUser: string;
  davPassword: string;
}

export interface TargetCheck {
  folders: number;
  quota?: { used: number; limit: number };
  sieveExtensions: string[];
  caldav: boolean;
  carddav: boolean;
}

export interface ConnectDeps {
  /** The main account's display name, the new account's sender name. */
  displayName: string;
  /** Logs in to the IMAP and SMTP servers; throws with the reason. */
  verify(imap: ImapCredentials): Promise<void>;
  /** The home found from a DAV address, or null; a refused login throws. */
  discoverHome(url: string, kind: 'caldav' | 'carddav', user: string, password: string): Promise<string | null>;
}

const fail = (text: string, vars?: Record<string, unknown>) => withText(new Error(text), text, vars);

/** A typed server name without scheme, path and blanks. */
export function bareHost(text: string): string {
  return text
    .trim()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
    .replace(/[/?#].*$/, '')
    .replace(/\s+/g, '')
    .toLowerCase();
}

/** The DAV addresses to try for calendars and for contacts, in order. */
export function davCandidates(form: TargetForm, kind: 'caldav' | 'carddav'): string[] {
  const provider = providerById(form.providerId);
  if (form.davUrl.trim() !== '') return [form.davUrl.trim()];
  if ((kind === 'caldav' ? provider.calendar : provider.contacts) === 'no') return [];
  const domain = form.address.trim().toLowerCase().split('@')[1] ?? '';
  const bases = [...new Set([bareHost(form.server), domain].filter((b) => b !== ''))].map((b) => 'https://' + b);
  if (provider.id === 'nextcloud') return bases.map((b) => b + '/remote.php/dav');
  if (provider.id === 'openxchange') return bases.map((b) => b + (kind === 'caldav' ? '/caldav/' : '/carddav/'));
  const preset = kind === 'caldav' ? provider.caldav : provider.carddav;
  if (preset) return [preset];
  return bases.map((b) => b + '/.well-known/' + kind);
}

/** Checks the form, verifies the mailbox and finds the DAV homes; the result is the target to store. */
export async function connectTarget(form: TargetForm, deps: ConnectDeps): Promise<EuMoveTarget> {
  const provider = providerById(form.providerId);
  if (!provider.mail) throw fail(TEXT_NOT_A_MAIL_PROVIDER, { provider: provider.name });
  const address = form.address.trim().toLowerCase();
  if (!address.includes('@') || form.password === '') throw fail(TEXT_ADDRESS_AND_PASSWORD);
  const server = provider.imap?.host ?? bareHost(form.server);
  if (!server) throw fail(TEXT_SERVER_NEEDED);
  // a server typed under "Erweitert" wins over the provider's preset
  const imapHost = bareHost(form.imapServer);
  const imap = imapHost ? { host: imapHost, port: 993, secure: true } : (provider.imap ?? { host: server, port: 993, secure: true });
  const smtp = provider.smtp ?? { host: bareHost(form.smtpServer) || server, port: 465, secure: true };
  const credentials: ImapCredentials = {
    user: form.user.trim() || address,
    pass: form.password,
    email: address,
    name: deps.displayName,
    imap,
    smtp,
  };
  await deps.verify(credentials);
  const davUser = form.davUser.trim() || credentials.user;
  const davPassword = form.davPassword || credentials.pass;
  const home = async (kind: 'caldav' | 'carddav') => {
    for (const url of davCandidates({ ...form, address }, kind)) {
      try {
        const found = await deps.discoverHome(url, kind, davUser, davPassword);
        if (found) return found;
      } catch {
        // the next address, or no home: calendars and contacts then go to files
      }
    }
    return undefined;
  };
  const caldavHome = await home('caldav');
  const carddavHome = await home('carddav');
  return {
    providerId: provider.id,
    imap: credentials,
    dav: { user: davUser, password: davPassword, ...(caldavHome ? { caldavHome } : {}), ...(carddavHome ? { carddavHome } : {}) },
  };
}

/** The result lines of the check, ending with where the password is kept. */
export function checkLines(check: TargetCheck): string[] {
  const lines = [t(markText('Postfach erreichbar, {n} Ordner.'), { n: check.folders })];
  if (check.quota) lines.push(t(markText('Speicher: {used} von {limit} belegt.'), { used: sizeText(check.quota.used), limit: sizeText(check.quota.limit) }));
  lines.push(
    t(check.caldav ? markText('Kalender gefunden – Termine und Aufgaben gehen direkt hinein.') : markText('Kein Kalender-Zugang gefunden – Termine entstehen als .ics-Datei zum Import.')),
    t(check.carddav ? markText('Adressbuch gefunden – Kontakte gehen direkt hinein.') : markText('Kein Adressbuch-Zugang gefunden – Kontakte entstehen als .vcf-Datei.')),
    t(
      check.sieveExtensions.length > 0
        ? markText('Server-Filter (Sieve) verfügbar – Regeln und Abwesenheitsnotiz werden eingerichtet.')
        : markText('Keine Server-Filter von außen – Regeln als Liste zum Nachbauen.'),
    ),
    t(TEXT_PASSWORD_KEPT),
  );
  return lines;
}
