/**
 * The mail providers in Europe that the mailbox move offers, with what each
 * offers (calendar, contacts, tasks, server filters, own domains), its
 * preset servers and the DNS values of the cut-over checklist, and the
 * recognition of a provider from a typed address: by the provider's own
 * mail domains first, else by the IMAP server that discovery finds for the
 * address (its name ending in one of the provider's host suffixes).
 *
 * The servers, DAV addresses, MX hosts and SPF includes are this product's
 * data, taken from the providers' public help pages; only implicit TLS on
 * 993 and 465 is ever preset.
 */
import type { ServerSettings } from '../../core/accounts.ts';
import { markText } from '../../core/i18n.ts';

export type Offer = 'yes' | 'no' | 'unknown';

export interface EuProvider {
  id: string;
  name: string;
  country: string;
  mail: boolean;
  imap?: ServerSettings;
  smtp?: ServerSettings;
  caldav?: string;
  carddav?: string;
  calendar: Offer;
  contacts: Offer;
  tasks: Offer;
  sieve: Offer;
  ownDomain: boolean;
  mx?: { host: string; priority: number }[];
  spf?: string;
  domains: string[];
  hostSuffixes: string[];
  helpUrl?: string;
  note?: string;
  userHint?: string;
  passwordHint?: string;
  needsServer?: boolean;
}

const tls = (host: string, port: number): ServerSettings => ({ host, port, secure: true });

export const DEMO_PROVIDER_ID = 'demo';
export const TEXT_DEMO_PROVIDER = markText('Muster-Anbieter (Demo, nichts verlässt das Gerät)');

export const EU_PROVIDERS: readonly EuProvider[] = [
  {
    id: 'mailboxorg',
    name: 'mailbox.org',
    country: markText('Deutschland (Berlin)'),
    mail: true,
    imap: tls('imap.mailbox.org', 993),
    smtp: tls('smtp.mailbox.org', 465),
    caldav: 'https://dav.mailbox.org/',
    carddav: 'https://dav.mailbox.org/',
    calendar: 'yes',
    contacts: 'yes',
    tasks: 'yes',
    sieve: 'yes',
    ownDomain: true,
    mx: [
      { host: 'mxext1.mailbox.org', priority: 10 },
      { host: 'mxext2.mailbox.org', priority: 10 },
      { host: 'mxext3.mailbox.org', priority: 20 },
    ],
    spf: 'include:mailbox.org',
    domains: ['mailbox.org'],
    hostSuffixes: ['mailbox.org'],
    helpUrl: 'https://kb.mailbox.org/',
    note: markText('Eigene Domain: zuerst im Webmail unter „Eigene Domains“ bestätigen (TXT-Eintrag), dann MX umstellen.'),
  },
  {
    id: 'posteo',
    name: 'Posteo',
    country: markText('Deutschland (Berlin)'),
    mail: true,
    imap: tls('posteo.de', 993),
    smtp: tls('posteo.de', 465),
    caldav: 'https://posteo.de:8443/',
    carddav: 'https://posteo.de:8843/',
    calendar: 'yes',
    contacts: 'yes',
    tasks: 'no',
    sieve: 'yes',
    ownDomain: false,
    domains: ['posteo.de', 'posteo.net', 'posteo.org', 'posteo.eu', 'posteo.at', 'posteo.ch', 'posteo.com'],
    hostSuffixes: ['posteo.de'],
    helpUrl: 'https://posteo.de/hilfe',
    note: markText('Posteo bietet keine eigenen Domains – es gibt eine neue Adresse. Alte Adresse für eine Übergangszeit weiterleiten und Kontakte informieren.'),
  },
  {
    id: 'ionos',
    name: 'IONOS',
    country: markText('Deutschland (Montabaur)'),
    mail: true,
    imap: tls('imap.ionos.de', 993),
    smtp: tls('smtp.ionos.de', 465),
    calendar: 'unknown',
    contacts: 'unknown',
    tasks: 'unknown',
    sieve: 'no',
    ownDomain: true,
    mx: [
      { host: 'mx00.ionos.de', priority: 10 },
      { host: 'mx01.ionos.de', priority: 10 },
    ],
    spf: 'include:_spf-eu.ionos.com',
    domains: ['ionos.de', 'online.de', 'onlinehome.de'],
    hostSuffixes: ['ionos.de', 'ionos.com', 'kundenserver.de', '1und1.de'],
    helpUrl: 'https://www.ionos.de/hilfe/e-mail/',
    note: markText(
      'Kalender und Kontakte hängen vom Tarif ab; ohne CalDAV entstehen Dateien zum Import im Webmail. Filter legen Sie im Webmail an – die Liste dafür erstellt der Assistent.',
    ),
  },
  {
    id: 'strato',
    name: 'STRATO',
    country: markText('Deutschland (Berlin)'),
    mail: true,
    imap: tls('imap.strato.de', 993),
    smtp: tls('smtp.strato.de', 465),
    calendar: 'unknown',
    contacts: 'unknown',
    tasks: 'unknown',
    sieve: 'no',
    ownDomain: true,
    mx: [{ host: 'smtpin.rzone.de', priority: 5 }],
    domains: [],
    hostSuffixes: ['strato.de', 'rzone.de'],
    helpUrl: 'https://www.strato.de/faq/',
    note: markText('Domains bei STRATO stellt STRATO meist selbst um. Kalender/Kontakte je nach Paket – sonst Dateien zum Import.'),
  },
  {
    id: 'infomaniak',
    name: 'Infomaniak',
    country: markText('Schweiz (Genf) – von der EU als gleichwertig anerkannter Datenschutz'),
    mail: true,
    imap: tls('mail.infomaniak.com', 993),
    smtp: tls('mail.infomaniak.com', 465),
    caldav: 'https://sync.infomaniak.com/',
    carddav: 'https://sync.infomaniak.com/',
    calendar: 'yes',
    contacts: 'yes',
    tasks: 'unknown',
    sieve: 'unknown',
    ownDomain: true,
    mx: [{ host: 'mta-gw.infomaniak.ch', priority: 5 }],
    spf: 'include:spf.infomaniak.ch',
    domains: ['ik.me', 'etik.com', 'ikmail.com'],
    hostSuffixes: ['infomaniak.com', 'infomaniak.ch'],
    helpUrl: 'https://www.infomaniak.com/de/support',
    passwordHint: markText('Für Kalender und Kontakte verlangt Infomaniak einen eigenen Benutzernamen aus „Synchronisation“ im Konto.'),
  },
  {
    id: 'ovh',
    name: 'OVHcloud (MX Plan)',
    country: markText('Frankreich (Roubaix)'),
    mail: true,
    imap: tls('ssl0.ovh.net', 993),
    smtp: tls('ssl0.ovh.net', 465),
    calendar: 'no',
    contacts: 'no',
    tasks: 'no',
    sieve: 'unknown',
    ownDomain: true,
    mx: [
      { host: 'mx1.mail.ovh.net', priority: 1 },
      { host: 'mx2.mail.ovh.net', priority: 5 },
      { host: 'mx3.mail.ovh.net', priority: 100 },
    ],
    spf: 'include:mx.ovh.com',
    domains: [],
    hostSuffixes: ['ovh.net', 'ovh.com'],
    helpUrl: 'https://help.ovhcloud.com/',
    note: markText('MX Plan hat keinen Kalender – Termine und Kontakte entstehen als Dateien (.ics/.vcf).'),
  },
  {
    id: 'hetzner',
    name: 'Hetzner (Webhosting)',
    country: markText('Deutschland (Gunzenhausen) und Finnland'),
    mail: true,
    imap: tls('mail.your-server.de', 993),
    smtp: tls('mail.your-server.de', 465),
    calendar: 'no',
    contacts: 'no',
    tasks: 'no',
    sieve: 'yes',
    ownDomain: true,
    spf: 'include:spf.your-server.de',
    domains: [],
    hostSuffixes: ['your-server.de'],
    helpUrl: 'https://docs.hetzner.com/konsoleh/',
    note: markText('MX-Eintrag steht in der konsoleH beim Postfach. Kalender bietet das Webhosting nicht – Dateien oder Nextcloud verwenden.'),
  },
  {
    id: 'allinkl',
    name: 'ALL-INKL.COM',
    country: markText('Deutschland (Friedersdorf)'),
    mail: true,
    calendar: 'no',
    contacts: 'no',
    tasks: 'no',
    sieve: 'unknown',
    ownDomain: true,
    spf: 'include:spf.kasserver.com',
    domains: [],
    hostSuffixes: ['kasserver.com'],
    helpUrl: 'https://all-inkl.com/wichtig/anleitungen/',
    userHint: markText('Postfach-Name aus dem KAS, z. B. m0123456'),
    note: markText('Server und Benutzername zeigt die Verwaltung (KAS) beim Postfach an.'),
    needsServer: true,
  },
  {
    id: 'openxchange',
    name: 'Open-Xchange (bei Ihrem Hoster)',
    country: markText('je nach Hoster'),
    mail: true,
    calendar: 'yes',
    contacts: 'yes',
    tasks: 'yes',
    sieve: 'yes',
    ownDomain: true,
    domains: [],
    hostSuffixes: [],
    note: markText('Kalender und Kontakte liegen meist unter /caldav und /carddav des Servers – das probiert der Assistent selbst.'),
    needsServer: true,
  },
  {
    id: 'nextcloud',
    name: 'Nextcloud (Kalender, Kontakte, Aufgaben)',
    country: markText('eigener Server oder deutscher Hoster'),
    mail: false,
    calendar: 'yes',
    contacts: 'yes',
    tasks: 'yes',
    sieve: 'no',
    ownDomain: false,
    domains: [],
    hostSuffixes: [],
    passwordHint: markText('App-Passwort anlegen: Persönliche Einstellungen › Sicherheit › „Neues App-Passwort erstellen“.'),
    note: markText(
      'Nextcloud ist kein Mail-Anbieter – Mails ziehen zu einem der anderen Anbieter, Termine, Kontakte und Aufgaben in die Nextcloud.',
    ),
    needsServer: true,
  },
  {
    id: 'custom',
    name: 'Anderer Anbieter / eigener Server',
    country: '',
    mail: true,
    calendar: 'unknown',
    contacts: 'unknown',
    tasks: 'unknown',
    sieve: 'unknown',
    ownDomain: true,
    domains: [],
    hostSuffixes: [],
    needsServer: true,
  },
];

/** The provider of an id; an unknown id is the last row ("custom"). */
export function providerById(id: string | undefined): EuProvider {
  return EU_PROVIDERS.find((p) => p.id === id) ?? EU_PROVIDERS[EU_PROVIDERS.length - 1]!;
}

/** What the address field found: the provider, and for "custom" the discovered servers. */
export interface Recognition {
  providerId: string;
  imapHost?: string;
  smtpHost?: string;
}

function hostMatches(provider: EuProvider, host: string): boolean {
  const name = host.toLowerCase().replace(/\.$/, '');
  return provider.imap?.host === name || provider.hostSuffixes.some((suffix) => name === suffix || name.endsWith('.' + suffix));
}

/**
 * The provider of a typed address: one of whose mail domains it is; else
 * the one whose servers the discovered IMAP host belongs to; else "custom"
 * with the discovered servers; undefined when discovery found nothing.
 */
export async function recognizeProvider(
  address: string,
  discover: (address: string) => Promise<{ imap: ServerSettings; smtp: ServerSettings }>,
): Promise<Recognition | undefined> {
  const domain = address.trim().toLowerCase().split('@')[1] ?? '';
  if (domain === '') return undefined;
  const byDomain = EU_PROVIDERS.find((p) => p.domains.includes(domain));
  if (byDomain) return { providerId: byDomain.id };
  let found: { imap: ServerSettings; smtp: ServerSettings };
  try {
    found = await discover(address.trim().toLowerCase());
  } catch {
    return undefined;
  }
  const byHost = EU_PROVIDERS.find((p) => p.mail && hostMatches(p, found.imap.host));
  if (byHost) return { providerId: byHost.id };
  return { providerId: 'custom', imapHost: found.imap.host, smtpHost: found.smtp.host };
}
