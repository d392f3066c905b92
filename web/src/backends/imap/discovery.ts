/**
 * Account discovery from the address alone: the IMAP and SMTP servers (and,
 * where it can, CalDAV and CardDAV), or the news that the address belongs to
 * Microsoft or Google sign-in, or to a provider without IMAP.
 *
 * Order: the fixed tables (OAuth-only, no IMAP, presets); then at the same
 * time, each within 4 s, the domain's MX hosts, autoconfig, the mail SRV
 * records and the DAV SRV records; Microsoft 365 and Google Workspace by
 * their MX; then autoconfig, SRV, the hoster table by MX, the ISP database,
 * and finally the guess imap.<domain> / smtp.<domain>.
 *
 * Only implicit TLS on 993 for IMAP and 465 (TLS) or 587 (STARTTLS) for SMTP
 * are ever proposed. The host names in the tables below are this product's
 * data; the desktop asks DNS through the native `dns_query` and fetches
 * autoconfig documents through the shell's HTTP fetch.
 */
import { markText, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop, requireServerFeature } from '../../core/gateway.ts';
import type { ServerSettings } from '../../core/accounts.ts';
import { invoke } from '../../shell/transport.ts';
import { GatewayError, discoverViaGateway } from './transports.ts';

export interface MailServerSettings {
  imap: ServerSettings;
  smtp: ServerSettings;
  hint?: string;
  dav?: { caldav?: string; carddav?: string };
  source: 'preset' | 'autoconfig' | 'srv' | 'ispdb' | 'guess';
}

export class OAuthRequiredError extends Error {
  constructor(text: string, vars?: Record<string, unknown>) {
    super(text);
    this.name = 'OAuthRequiredError';
    withText(this, text, vars);
  }
}

export class UnsupportedProviderError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'UnsupportedProviderError';
    withText(this, text);
  }
}

export interface DnsRecord {
  name: string;
  priority: number;
  weight: number;
  port: number;
}

export interface DiscoveryDeps {
  fetchText(url: string): Promise<string | null>;
  lookupMx(name: string): Promise<{ exchange: string }[]>;
  lookupSrv(name: string): Promise<{ name: string; port: number; priority: number; weight: number }[]>;
  lookupTxt(name: string): Promise<string[][]>;
  ispdb: boolean;
  /** Runs the callback once after ms; answers a cancel function (tests inject a clock). */
  setTimer?(callback: () => void, ms: number): () => void;
}

export const TEXT_BAD_ADDRESS = markText('Ungültige E-Mail-Adresse');
export const PROBE_LIMIT_MS = 4000;
export const ISPDB_BASE = 'https://autoconfig.thunderbird.net/v1.1/';

const TLS = (host: string, port = 993): ServerSettings => ({ host, port, secure: true });
const SMTPS = (host: string): ServerSettings => ({ host, port: 465, secure: true });
const SUBMISSION = (host: string): ServerSettings => ({ host, port: 587, secure: false });

// --- tables ------------------------------------------------------------------------

const TEXT_MS_BRAND = 'bitte über „Mit Microsoft anmelden“ verbinden.';
const OAUTH_ONLY: Record<string, string> = {
  'gmail.com': 'Gmail bitte über „Mit Google anmelden“ verbinden.',
  'googlemail.com': 'Gmail bitte über „Mit Google anmelden“ verbinden.',
  'outlook.com': 'Dieses Microsoft-Konto bitte über „Mit Microsoft anmelden“ verbinden.',
  'hotmail.com': 'Hotmail bitte über „Mit Microsoft anmelden“ verbinden.',
  'hotmail.de': 'Hotmail bitte über „Mit Microsoft anmelden“ verbinden.',
  'live.com': 'Live.com ' + TEXT_MS_BRAND,
  'live.de': 'Live.de ' + TEXT_MS_BRAND,
};

const TEXT_TUTA = markText(
  'Tuta bietet mit Absicht kein IMAP an (Ende-zu-Ende-Verschlüsselung). Postfächer von Tuta lassen sich daher in keinem fremden E-Mail-Programm einbinden – auch nicht in Quorvel.app.',
);
const TEXT_PROTON = markText(
  'Proton Mail ist per IMAP nur über die „Proton Bridge“ erreichbar (nur in Bezahltarifen). Die Bridge läuft auf Ihrem eigenen Rechner; diese Verbindung unterstützt Quorvel.app derzeit noch nicht.',
);
const NO_IMAP: Record<string, string> = {
  ...Object.fromEntries(['tuta.com', 'tuta.io', 'tutanota.com', 'tutanota.de', 'tutamail.com', 'keemail.me'].map((d) => [d, TEXT_TUTA])),
  ...Object.fromEntries(['proton.me', 'protonmail.com', 'protonmail.ch', 'pm.me'].map((d) => [d, TEXT_PROTON])),
};

interface Preset {
  imap: ServerSettings;
  smtp: ServerSettings;
  hint?: string;
  dav?: { caldav?: string; carddav?: string };
}

const GMX: Preset = {
  imap: TLS('imap.gmx.net'),
  smtp: SUBMISSION('mail.gmx.net'),
  hint: markText('Bei GMX muss „POP3/IMAP Abruf“ in den E-Mail-Einstellungen eingeschaltet sein.'),
  dav: { caldav: 'https://caldav.gmx.net', carddav: 'https://carddav.gmx.net' },
};
const WEBDE: Preset = {
  imap: TLS('imap.web.de'),
  smtp: SUBMISSION('smtp.web.de'),
  hint: markText('Bei WEB.DE muss „POP3/IMAP Abruf“ in den E-Mail-Einstellungen eingeschaltet sein.'),
  dav: { caldav: 'https://caldav.web.de', carddav: 'https://carddav.web.de' },
};
const TONLINE: Preset = {
  imap: TLS('secureimap.t-online.de'),
  smtp: SMTPS('securesmtp.t-online.de'),
  hint: markText('Bei T-Online wird das separate E-Mail-Passwort benötigt (nicht das Kundencenter-Passwort).'),
};
const MAGENTA: Preset = { ...TONLINE, hint: markText('Bei Telekom wird das separate E-Mail-Passwort benötigt.') };
const IONOS: Preset = { imap: TLS('imap.ionos.de'), smtp: SMTPS('smtp.ionos.de') };
const EINSUNDEINS: Preset = { imap: TLS('imap.1und1.de'), smtp: SMTPS('smtp.1und1.de') };
const MAILBOX_ORG: Preset = {
  imap: TLS('imap.mailbox.org'),
  smtp: SMTPS('smtp.mailbox.org'),
  dav: { caldav: 'https://dav.mailbox.org/', carddav: 'https://dav.mailbox.org/' },
};
const POSTEO: Preset = {
  imap: TLS('posteo.de'),
  smtp: SUBMISSION('posteo.de'),
  dav: { caldav: 'https://posteo.de:8443', carddav: 'https://posteo.de:8843' },
};
const ICLOUD: Preset = {
  imap: TLS('imap.mail.me.com'),
  smtp: SUBMISSION('smtp.mail.me.com'),
  hint: markText('Bei iCloud ist ein app-spezifisches Passwort nötig (account.apple.com › Anmeldung und Sicherheit).'),
};
const YAHOO: Preset = {
  imap: TLS('imap.mail.yahoo.com'),
  smtp: SMTPS('smtp.mail.yahoo.com'),
  hint: markText('Bei Yahoo ist ein App-Passwort nötig.'),
};
const FREENET: Preset = { imap: TLS('mx.freenet.de'), smtp: SUBMISSION('mx.freenet.de') };
const MAILDE: Preset = {
  imap: TLS('imap.mail.de'),
  smtp: SMTPS('smtp.mail.de'),
  dav: { caldav: 'https://kalender.mail.de', carddav: 'https://adressbuch.mail.de' },
};
const AOL: Preset = {
  imap: TLS('imap.aol.com'),
  smtp: SMTPS('smtp.aol.com'),
  hint: markText('Bei AOL ist ein App-Passwort nötig (AOL-Kontosicherheit › App-Passwort erstellen).'),
};
const VODAFONE: Preset = {
  imap: TLS('imap.vodafonemail.de'),
  smtp: SMTPS('smtp.vodafonemail.de'),
  hint: markText('Bei Vodafone wird das E-Mail-/IMAP-Passwort benötigt, nicht das Internet-Passwort für MeinVodafone.'),
};
const ZOHO_HINT = markText(
  'Bei Zoho muss „IMAP-Zugriff“ eingeschaltet sein (Einstellungen › Mail-Konten). Mit Zwei-Faktor-Anmeldung ist ein anwendungsspezifisches Passwort nötig.',
);

export const PRESETS: Readonly<Record<string, Preset>> = {
  ...Object.fromEntries(['gmx.de', 'gmx.net', 'gmx.at', 'gmx.ch'].map((d) => [d, GMX])),
  'web.de': WEBDE,
  't-online.de': TONLINE,
  'magenta.de': MAGENTA,
  'ionos.de': IONOS,
  'online.de': EINSUNDEINS,
  'onlinehome.de': EINSUNDEINS,
  'mailbox.org': MAILBOX_ORG,
  ...Object.fromEntries(
    ['de', 'at', 'ch', 'org', 'net', 'eu', 'com', 'be', 'nl', 'fr', 'it', 'es', 'us'].map((tld) => ['posteo.' + tld, POSTEO]),
  ),
  'icloud.com': ICLOUD,
  'me.com': ICLOUD,
  'yahoo.com': YAHOO,
  'yahoo.de': YAHOO,
  'freenet.de': FREENET,
  'mail.de': MAILDE,
  'aol.com': AOL,
  'vodafone.de': VODAFONE,
  'vodafonemail.de': VODAFONE,
  'arcor.de': VODAFONE,
  'zoho.com': { imap: TLS('imap.zoho.com'), smtp: SMTPS('smtp.zoho.com'), hint: ZOHO_HINT },
  'zohomail.eu': { imap: TLS('imap.zoho.eu'), smtp: SMTPS('smtp.zoho.eu'), hint: ZOHO_HINT },
};

interface HosterRow {
  suffixes: string[];
  /** Fixed servers, or servers from the matched MX host (`'mx-host'`: the host itself when one label stands in front of the suffix). */
  servers?: Preset | 'mx-host';
  hint?: string;
  dav?: { caldav?: string; carddav?: string };
}

export const HOSTERS: readonly HosterRow[] = [
  { suffixes: ['kundenserver.de', 'ionos.de'], servers: IONOS },
  { suffixes: ['ispgateway.de', 'df.eu'], servers: { imap: TLS('sslin.df.eu'), smtp: SMTPS('sslout.df.eu') } },
  { suffixes: ['rzone.de'], servers: { imap: TLS('imap.strato.de'), smtp: SMTPS('smtp.strato.de') } },
  { suffixes: ['your-server.de'], servers: { imap: TLS('mail.your-server.de'), smtp: SMTPS('mail.your-server.de') } },
  { suffixes: ['mailbox.org'], servers: MAILBOX_ORG, dav: MAILBOX_ORG.dav },
  {
    suffixes: ['infomaniak.ch'],
    servers: { imap: TLS('mail.infomaniak.com'), smtp: SUBMISSION('mail.infomaniak.com') },
    hint: markText('Bei Infomaniak gilt das Passwort der E-Mail-Adresse, nicht das Passwort Ihres Infomaniak-Kontos.'),
  },
  {
    suffixes: ['mail.ovh.net'],
    servers: { imap: TLS('ssl0.ovh.net'), smtp: SMTPS('ssl0.ovh.net') },
    hint: markText('Bei OVHcloud „Email Pro“ gilt ein nummerierter Server (z. B. pro1.mail.ovh.net), den der Kundenbereich zeigt – bitte unten eintragen.'),
  },
  { suffixes: ['kasserver.com'], servers: 'mx-host' },
  {
    suffixes: ['netcup.net'],
    hint: markText('Bei netcup steht der genaue Servername im Kundenmenü (Webhosting › E-Mail › „Mailclients einrichten“) – bitte unten prüfen.'),
  },
  {
    suffixes: ['agenturserver.de'],
    servers: { imap: TLS('mail.agenturserver.de'), smtp: SMTPS('mail.agenturserver.de') },
    hint: markText('Bei Mittwald ist der Benutzername Ihre E-Mail-Adresse (wenn als Alias gesetzt) oder die Postfachnummer, z. B. p100001p1.'),
  },
  { suffixes: ['goneo.de'], servers: { imap: TLS('imap.goneo.de'), smtp: SMTPS('smtp.goneo.de') } },
  { suffixes: ['udag.de'], servers: { imap: TLS('imaps.udag.de'), smtp: SMTPS('smtps.udag.de') } },
  { suffixes: ['manitu.net'], servers: 'mx-host' },
  { suffixes: ['hostinger.com'], servers: { imap: TLS('imap.hostinger.com'), smtp: SMTPS('smtp.hostinger.com') } },
  {
    suffixes: ['mx.uberspace.de'],
    hint: markText('Bei Uberspace ist der Server der Name Ihres eigenen Uberspace-Hosts (z. B. stern.uberspace.de), wie ihn Ihr Uberspace-Konto zeigt – bitte unten eintragen.'),
  },
  { suffixes: ['uberspace.de'], servers: 'mx-host' },
  { suffixes: ['vodafonemail.de'], servers: VODAFONE, hint: VODAFONE.hint },
  {
    suffixes: ['zoho.com'],
    servers: { imap: TLS('imappro.zoho.com'), smtp: SMTPS('smtppro.zoho.com') },
    hint: markText('Bei Zoho muss „IMAP-Zugriff“ eingeschaltet sein (Einstellungen › Mail-Konten). Die genauen Server stehen dort unter „Server-Konfigurationsdetails“; kostenlose Geschäftskonten nutzen imap.zoho.com und smtp.zoho.com.'),
  },
  {
    suffixes: ['zoho.eu'],
    hint: markText('Bei Zoho stehen die genauen Server in Zoho Mail unter Einstellungen › Mail-Konten › „Server-Konfigurationsdetails“; dort muss auch „IMAP-Zugriff“ eingeschaltet sein – bitte unten prüfen.'),
  },
  {
    suffixes: ['alfahosting-server.de'],
    hint: markText('Bei Alfahosting und dogado steht der genaue Servername im Kundenmenü (z. B. CloudPit › E-Mails › E-Mail-Adressen › „Verbindungsdaten“) – bitte unten eintragen.'),
  },
];

const MICROSOFT_MX = ['mail.protection.outlook.com', 'olc.protection.outlook.com'];
const GOOGLE_MX = ['google.com', 'googlemail.com'];
export const TEXT_MICROSOFT_365 = markText('{domain} läuft über Microsoft 365 – bitte „Mit Microsoft anmelden“ verwenden.');
export const TEXT_GOOGLE_WORKSPACE = markText('{domain} läuft über Google Workspace – bitte „Mit Google anmelden“ verwenden.');

/** Every host name the product's own tables name (hosts that need no confirmation). */
export function tableHosts(): Set<string> {
  const hosts = new Set<string>();
  const add = (p?: Preset | 'mx-host') => {
    if (!p || p === 'mx-host') return;
    hosts.add(p.imap.host);
    hosts.add(p.smtp.host);
    for (const url of [p.dav?.caldav, p.dav?.carddav]) {
      if (url) hosts.add(new URL(url).hostname);
    }
  };
  Object.values(PRESETS).forEach(add);
  HOSTERS.forEach((row) => {
    add(row.servers);
    for (const url of [row.dav?.caldav, row.dav?.carddav]) {
      if (url) hosts.add(new URL(url).hostname);
    }
  });
  return hosts;
}

// --- helpers ----------------------------------------------------------------------

function endsWithSuffix(host: string, suffix: string): boolean {
  return host === suffix || host.endsWith('.' + suffix);
}

const LABEL = /^[a-z0-9-]+$/i;

export function acceptableHost(host: string): boolean {
  const labels = host.split('.');
  return labels.length >= 2 && labels.every((label) => LABEL.test(label));
}

export function acceptableImap(s: ServerSettings): boolean {
  return acceptableHost(s.host) && s.port === 993 && s.secure;
}

export function acceptableSmtp(s: ServerSettings): boolean {
  return acceptableHost(s.host) && ((s.port === 465 && s.secure) || (s.port === 587 && !s.secure));
}

export function mailDomain(email: string): string | null {
  const parts = email.split('@');
  if (parts.length < 2) return null;
  const domain = parts[1]!.trim().toLowerCase();
  return /^[a-z0-9.-]+\.[a-z]{2,}$/.test(domain) ? domain : null;
}

function withLimit<T>(probe: () => Promise<T>, fallback: T, deps: DiscoveryDeps): Promise<T> {
  return new Promise<T>((resolve) => {
    let done = false;
    const finish = (value: T) => {
      if (done) return;
      done = true;
      cancel();
      resolve(value);
    };
    const schedule =
      deps.setTimer ??
      ((callback: () => void, ms: number) => {
        const id = setTimeout(callback, ms);
        return () => clearTimeout(id);
      });
    const cancel = schedule(() => finish(fallback), PROBE_LIMIT_MS);
    probe().then(finish, () => finish(fallback));
  });
}

/** The first acceptable IMAP and SMTP servers of an autoconfig document, or null. */
export function parseAutoconfig(xml: string, domain: string): { imap: ServerSettings; smtp: ServerSettings } | null {
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(xml, 'application/xml');
  } catch {
    return null;
  }
  if (doc.getElementsByTagName('parsererror').length > 0) return null;
  const pick = (tag: string, type: string, ok: (s: ServerSettings) => boolean): ServerSettings | null => {
    for (const el of Array.from(doc.getElementsByTagName(tag))) {
      if (el.getAttribute('type') !== type) continue;
      const text = (name: string) => el.getElementsByTagName(name)[0]?.textContent?.trim() ?? '';
      const host = text('hostname').replace(/%EMAILDOMAIN%/g, domain).toLowerCase();
      const port = /^\d+$/.test(text('port')) ? Number(text('port')) : NaN;
      const socket = text('socketType');
      if (socket !== 'SSL' && socket !== 'STARTTLS') continue;
      const server = { host, port, secure: socket === 'SSL' };
      if (ok(server)) return server;
    }
    return null;
  };
  const imap = pick('incomingServer', 'imap', acceptableImap);
  const smtp = pick('outgoingServer', 'smtp', acceptableSmtp);
  return imap && smtp ? { imap, smtp } : null;
}

type Srv = { name: string; port: number; priority: number; weight: number };

function bestSrv(records: Srv[]): Srv | undefined {
  return records
    .map((r) => ({ ...r, name: r.name.replace(/\.$/, '').toLowerCase() }))
    .filter((r) => r.name !== '' && r.name !== '.')
    .sort((a, b) => a.priority - b.priority || b.weight - a.weight)[0];
}

async function autoconfig(domain: string, deps: DiscoveryDeps) {
  const urls = [`https://autoconfig.${domain}/mail/config-v1.1.xml`, `https://${domain}/.well-known/autoconfig/mail/config-v1.1.xml`];
  const texts = await Promise.all(urls.map((url) => withLimit(() => deps.fetchText(url), null, deps)));
  for (const text of texts) {
    const found = text ? parseAutoconfig(text, domain) : null;
    if (found) return found;
  }
  return null;
}

async function mailSrv(domain: string, deps: DiscoveryDeps) {
  const [imaps, submissions, submission] = await Promise.all(
    ['_imaps', '_submissions', '_submission'].map((service) =>
      withLimit(() => deps.lookupSrv(`${service}._tcp.${domain}`), [] as Srv[], deps),
    ),
  );
  const imapRecord = bestSrv(imaps!);
  if (!imapRecord) return null;
  const imap = TLS(imapRecord.name, imapRecord.port);
  const secureSmtp = bestSrv(submissions!);
  const plainSmtp = bestSrv(submission!);
  const smtp = secureSmtp
    ? { host: secureSmtp.name, port: secureSmtp.port, secure: true }
    : plainSmtp
      ? { host: plainSmtp.name, port: plainSmtp.port, secure: false }
      : null;
  if (!smtp || !acceptableImap(imap) || !acceptableSmtp(smtp)) return null;
  return { imap, smtp };
}

async function davSrv(domain: string, deps: DiscoveryDeps) {
  const result: { caldav?: string; carddav?: string } = {};
  await Promise.all(
    (['caldavs', 'carddavs'] as const).map(async (service) => {
      const name = `_${service}._tcp.${domain}`;
      const [records, txt] = await Promise.all([
        withLimit(() => deps.lookupSrv(name), [] as Srv[], deps),
        withLimit(() => deps.lookupTxt(name), [] as string[][], deps),
      ]);
      const best = bestSrv(records);
      if (!best || !/^[a-z0-9.-]+$/.test(best.name) || best.port < 1 || best.port > 65535) return;
      let path = '/';
      for (const pieces of txt) {
        const match = /^path=(\/\S*)$/.exec(pieces.join(''));
        if (match) {
          path = match[1]!;
          break;
        }
      }
      const url = 'https://' + best.name + (best.port === 443 ? '' : ':' + best.port) + path;
      result[service === 'caldavs' ? 'caldav' : 'carddav'] = url;
    }),
  );
  return result.caldav || result.carddav ? result : undefined;
}

function hosterFor(mxHosts: string[]): { row: HosterRow; servers?: Preset } | undefined {
  for (const row of HOSTERS) {
    for (const host of mxHosts) {
      const suffix = row.suffixes.find((s) => endsWithSuffix(host, s));
      if (!suffix) continue;
      if (row.servers === 'mx-host') {
        const front = host === suffix ? '' : host.slice(0, -(suffix.length + 1));
        const servers = front !== '' && !front.includes('.') ? { imap: TLS(host), smtp: SMTPS(host) } : undefined;
        return { row, servers };
      }
      return { row, servers: row.servers };
    }
  }
  return undefined;
}

// --- the engine -------------------------------------------------------------------

export async function detectMailSettings(email: string, deps: DiscoveryDeps): Promise<MailServerSettings> {
  const domain = mailDomain(email);
  if (!domain) throw withText(new Error(''), TEXT_BAD_ADDRESS);
  if (OAUTH_ONLY[domain]) throw new OAuthRequiredError(OAUTH_ONLY[domain]!);
  if (NO_IMAP[domain]) throw new UnsupportedProviderError(NO_IMAP[domain]!);
  const preset = PRESETS[domain];
  if (preset) return { ...structuredClone(preset), source: 'preset' };

  const [mx, auto, srv, dav] = await Promise.all([
    withLimit(
      async () => (await deps.lookupMx(domain)).map((r) => r.exchange.toLowerCase().replace(/\.$/, '')),
      [] as string[],
      deps,
    ),
    withLimit(() => autoconfig(domain, deps), null, deps),
    withLimit(() => mailSrv(domain, deps), null, deps),
    withLimit(() => davSrv(domain, deps), undefined, deps),
  ]);
  if (mx.some((host) => MICROSOFT_MX.some((s) => endsWithSuffix(host, s)))) {
    throw new OAuthRequiredError(TEXT_MICROSOFT_365, { domain });
  }
  if (mx.some((host) => GOOGLE_MX.some((s) => endsWithSuffix(host, s)))) {
    throw new OAuthRequiredError(TEXT_GOOGLE_WORKSPACE, { domain });
  }
  const hoster = hosterFor(mx);
  const extras: Pick<MailServerSettings, 'hint' | 'dav'> = {};
  if (hoster?.row.hint) extras.hint = hoster.row.hint;
  const davResult = dav ?? hoster?.row.dav;
  if (davResult) extras.dav = { ...davResult };

  if (auto) return { ...auto, ...extras, source: 'autoconfig' };
  if (srv) return { ...srv, ...extras, source: 'srv' };
  if (hoster?.servers) return { imap: { ...hoster.servers.imap }, smtp: { ...hoster.servers.smtp }, ...extras, source: 'preset' };
  if (deps.ispdb) {
    const text = await withLimit(() => deps.fetchText(ISPDB_BASE + encodeURIComponent(domain)), null, deps);
    const found = text ? parseAutoconfig(text, domain) : null;
    if (found) return { ...found, ...extras, source: 'ispdb' };
  }
  return { imap: TLS('imap.' + domain), smtp: SUBMISSION('smtp.' + domain), ...extras, source: 'guess' };
}

const MAX_DOCUMENT = 524_288;

async function dnsQuery(name: string, kind: 'MX' | 'SRV' | 'TXT'): Promise<DnsRecord[]> {
  const records = await invoke<unknown>('dns_query', { name, kind });
  return Array.isArray(records) ? (records as DnsRecord[]) : [];
}

/** The desktop's discovery functions: native DNS and the shell's HTTP fetch. */
export function desktopDiscoveryDeps(ispdb = true): DiscoveryDeps {
  return {
    ispdb,
    async fetchText(url) {
      try {
        const response = await desktopFetch(url, {
          headers: { Accept: 'application/xml, text/xml;q=0.9' },
          maxRedirections: 0,
          connectTimeout: PROBE_LIMIT_MS,
        });
        if (response.status !== 200) return null;
        const text = await response.text();
        return text.length > MAX_DOCUMENT ? null : text;
      } catch {
        return null;
      }
    },
    lookupMx: async (name) => (await dnsQuery(name, 'MX')).map((r) => ({ exchange: r.name })),
    lookupSrv: async (name) => (await dnsQuery(name, 'SRV')).map((r) => ({ name: r.name, port: r.port, priority: r.priority, weight: r.weight })),
    lookupTxt: async (name) => (await dnsQuery(name, 'TXT')).map((r) => [r.name]),
  };
}

let depsOverride: DiscoveryDeps | undefined;

/** Test hook: discovery uses these functions instead of the desktop's (undefined restores them). */
export function setDiscoveryDeps(deps: DiscoveryDeps | undefined): void {
  depsOverride = deps;
  recent.clear();
}

/**
 * The sign-in screen discovers the address before it opens the IMAP form,
 * and the form discovers it again; the second asks nothing anew for a minute.
 */
const RECENT_MS = 60_000;
const recent = new Map<string, { at: number; found: Promise<MailServerSettings> }>();

export function discoverMailSettings(email: string, options: { ispdb?: boolean } = {}): Promise<MailServerSettings> {
  const key = email.trim().toLowerCase() + (options.ispdb === false ? ' -ispdb' : '');
  const hit = recent.get(key);
  if (hit && Date.now() - hit.at < RECENT_MS) return hit.found;
  const found = discoverOnce(email, options);
  recent.set(key, { at: Date.now(), found });
  found.catch(() => recent.delete(key));
  return found;
}

async function discoverOnce(email: string, options: { ispdb?: boolean }): Promise<MailServerSettings> {
  if (isDesktop() || depsOverride) {
    try {
      return await detectMailSettings(email, depsOverride ?? desktopDiscoveryDeps(options.ispdb !== false));
    } catch (err) {
      if (err instanceof OAuthRequiredError || err instanceof UnsupportedProviderError) {
        const { text, vars } = err as unknown as { text: string; vars?: Record<string, unknown> };
        throw new GatewayError(409, text, vars);
      }
      throw err;
    }
  }
  return (await discoverViaGateway(requireServerFeature('discover'), email, undefined, options)) as MailServerSettings;
}

/** Whether `host` belongs to the address's own domain (the domain itself, below it, or the same last two labels). */
export function inDomainFamily(host: string, domain: string): boolean {
  const h = host.toLowerCase().replace(/\.$/, '');
  const d = domain.toLowerCase();
  if (endsWithSuffix(h, d)) return true;
  const tail = (name: string) => name.split('.').slice(-2).join('.');
  return tail(h) === tail(d);
}
