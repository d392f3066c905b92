/**
 * The guides for company groupware servers: where each system keeps its
 * CalDAV and CardDAV collections and which mail ports it uses, so that a
 * user needs to know no more than the server's address. The IMAP sign-in
 * form takes the mail settings from a guide; the connection settings try
 * the guide's DAV paths in order.
 *
 * The products' names, origins and blurbs are shown unchanged. Fixed hosts
 * are the values the providers publish.
 */
import type { ServerSettings } from '../../core/accounts.ts';
import { markText } from '../../core/errors.ts';

export interface DavServerGuide {
  id: string;
  name: string;
  origin: string;
  blurb: string;
  imapPort: number;
  /** secure: TLS from the start; false is STARTTLS. */
  smtp: { port: number; secure: boolean };
  caldavPaths: readonly string[];
  carddavPaths: readonly string[];
  /** A hint on the mail servers when the guide's host is often not the mail host. */
  mailHint?: string;
  /** A hint on the user name (shown below the field, with an example id). */
  userHint?: string;
  userExample?: string;
  /** The provider's own hosts, when every customer uses the same ones. */
  fixed?: { imap: string; smtp: string; dav: string };
  /** Calendar and contacts only: no mail server. */
  davOnly?: boolean;
}

export const GUIDE_EXAMPLE_HOST = 'groupware.firma.de';

const STARTTLS = { port: 587, secure: false };
const SMTPS = { port: 465, secure: true };

export const DAV_SERVER_GUIDES: readonly DavServerGuide[] = [
  {
    id: 'grommunio',
    name: 'grommunio',
    origin: 'Österreich',
    blurb: 'Mail, Kalender, Kontakte, geteilte Postfächer',
    imapPort: 993,
    smtp: STARTTLS,
    caldavPaths: ['/dav/', '/dav/calendars/{user}/'],
    carddavPaths: ['/dav/', '/dav/addressbooks/{user}/'],
  },
  {
    id: 'openxchange',
    name: 'Open-Xchange / openDesk',
    origin: 'Deutschland',
    blurb: 'OX App Suite, auch bei Hostern und openDesk',
    imapPort: 993,
    smtp: STARTTLS,
    caldavPaths: ['/dav/caldav/', '/caldav/'],
    carddavPaths: ['/dav/carddav/', '/carddav/'],
    mailHint: markText('Bei Open-Xchange liegt die Post oft auf einem eigenen Server des Betreibers – bitte die Mailserver in den Einstellungen des Betreibers prüfen.'),
  },
  {
    id: 'sogo',
    name: 'SOGo / mailcow',
    origin: 'Frankreich / Deutschland',
    blurb: 'SOGo-Groupware, auch in mailcow',
    imapPort: 993,
    smtp: SMTPS,
    caldavPaths: ['/SOGo/dav/{user}/', '/SOGo/dav/'],
    carddavPaths: ['/SOGo/dav/{user}/', '/SOGo/dav/'],
  },
  {
    id: 'stalwart',
    name: 'Stalwart',
    origin: 'EU, Open Source',
    blurb: 'Mail- und Kalenderserver in einem',
    imapPort: 993,
    smtp: SMTPS,
    caldavPaths: ['/dav/cal/{user}/', '/dav/cal/'],
    carddavPaths: ['/dav/card/{user}/', '/dav/card/'],
  },
  {
    id: 'infomaniak',
    name: 'Infomaniak kSuite',
    origin: 'Schweiz',
    blurb: 'Mail, Kalender und Kontakte aus der Schweiz',
    imapPort: 993,
    smtp: STARTTLS,
    caldavPaths: ['/'],
    carddavPaths: ['/'],
    userHint: markText(
      'Die Kennung für die Synchronisation (zwei Buchstaben und fünf Ziffern) steht auf der Konfigurationsseite von Infomaniak unter Kalender oder Kontakte › manuelle Einrichtung.',
    ),
    userExample: 'AB12345',
    fixed: { imap: 'mail.infomaniak.com', smtp: 'mail.infomaniak.com', dav: 'https://sync.infomaniak.com' },
  },
  {
    id: 'nextcloud',
    name: 'Nextcloud',
    origin: 'Deutschland',
    blurb: 'Kalender, Kontakte, Dateien (Mail vom Hoster)',
    imapPort: 993,
    smtp: SMTPS,
    caldavPaths: ['/remote.php/dav/'],
    carddavPaths: ['/remote.php/dav/'],
    davOnly: true,
  },
];

export function davServerGuide(id: string): DavServerGuide | undefined {
  return DAV_SERVER_GUIDES.find((guide) => guide.id === id);
}

/** The lower-case host name of a server address, or "" when it is none (a single name, an IP address, odd characters). */
export function normalizeServerHost(text: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  let host: string;
  try {
    host = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : 'https://' + trimmed).hostname.toLowerCase();
  } catch {
    return '';
  }
  return /^[a-z0-9.-]+\.[a-z]{2,}$/.test(host) ? host : '';
}

/** The DAV addresses to try for a guide, in order: the well-known one, then the guide's paths. */
export function guideCandidates(guide: DavServerGuide, host: string, user: string, kind: 'caldav' | 'carddav'): string[] {
  const base = guide.fixed?.dav ?? (host !== '' ? 'https://' + host : '');
  if (base === '') return [];
  const name = user.trim();
  const paths = (kind === 'caldav' ? guide.caldavPaths : guide.carddavPaths)
    .filter((path) => !path.includes('{user}') || name !== '')
    .map((path) => path.replace('{user}', encodeURIComponent(name)));
  return [...new Set([base + '/.well-known/' + kind, ...paths.map((path) => base + path)])];
}

/** The mail servers of a guide for a host, with the first DAV candidates, for the IMAP sign-in form. */
export function guideMailSettings(
  guide: DavServerGuide,
  host: string,
): { imap: ServerSettings; smtp: ServerSettings; hint?: string; dav: { caldav: string; carddav: string }; source: 'guess' | 'preset' } {
  const settings: ReturnType<typeof guideMailSettings> = {
    imap: { host: guide.fixed?.imap ?? host, port: guide.imapPort, secure: true },
    smtp: { host: guide.fixed?.smtp ?? host, port: guide.smtp.port, secure: guide.smtp.secure },
    dav: { caldav: guideCandidates(guide, host, '', 'caldav')[0] ?? '', carddav: guideCandidates(guide, host, '', 'carddav')[0] ?? '' },
    source: guide.mailHint ? 'guess' : 'preset',
  };
  if (guide.mailHint) settings.hint = guide.mailHint;
  return settings;
}
