/**
 * Finding an Exchange mailbox's EWS endpoint before the account exists:
 * JSON Autodiscover (no credentials) on "autodiscover.<domain>" and the
 * domain itself, then POX Autodiscover with credentials on the domain,
 * "autodiscover.<domain>" and the SRV hosts, following at most two
 * redirects and trying at most eight addresses. POX sends the password, so
 * before it goes to a host outside the address's own domain (an SRV
 * target, a redirect URL or another domain's redirect address) the user is
 * asked, naming the host; a refused host is skipped. Certificate errors end
 * the search at once so the user can decide on trust; a refused sign-in
 * ends POX instead of trying the same password on further hosts. Also the
 * probe the sign-in screen uses to pick the Exchange form, and the access
 * check of a finished sign-in.
 */
import { ask } from '../../ui/dialogs.tsx';
import { isDesktop, serverFeatureUrl } from '../../core/gateway.ts';
import { markText, t } from '../../core/i18n.ts';
import { invoke } from '../../shell/transport.ts';
import type { EwsService } from './service.ts';
import {
  EwsAuthError,
  EwsCertificateError,
  normalizeEwsUrl,
  type EwsCredentials,
  type EwsTransport,
} from './transport.ts';
import { parseXml, xmlChild, xmlChildren, xmlFind } from './xml.ts';

export interface DiscoveryResult {
  ewsUrl: string;
  source: 'json' | 'pox' | 'srv';
  displayName?: string;
  microsoft365?: boolean;
}

export type ProbeResult = { exchange: true; ewsUrl?: string } | { exchange: false; microsoft365?: true };

export interface DiscoverOptions {
  credentials?: EwsCredentials;
  srvHosts?: string[];
  maxRedirects?: number;
  /** Asks whether the password may go to a host outside the address's domain. */
  confirmHost?: (host: string, domain: string) => Promise<boolean>;
}

export const TEXT_FOREIGN_AUTODISCOVER = markText(
  'Für die Suche nach dem Exchange-Server würden Ihre Anmeldedaten an {host} gesendet – einen Server außerhalb von {domain}. Nur zustimmen, wenn dieser Server sicher zu Ihrer Firma gehört.',
);

const MAX_CANDIDATES = 8;
const POX_REQUEST_SCHEMA = 'http://schemas.microsoft.com/exchange/autodiscover/outlook/requestschema/2006';
const POX_RESPONSE_SCHEMA = 'http://schemas.microsoft.com/exchange/autodiscover/outlook/responseschema/2006a';
const MICROSOFT_365 = /^https:\/\/(?:outlook\.office365\.com|outlook\.office\.com|[a-z0-9-]+\.outlook\.com)\//i;
const HOST_NAME = /^[a-z0-9.-]+$/;

function defaultConfirmHost(host: string, domain: string): Promise<boolean> {
  return ask({
    title: t('Anmeldedaten an fremden Server senden?'),
    message: t(TEXT_FOREIGN_AUTODISCOVER, { host, domain }),
    confirmLabel: t('Senden'),
    cancelLabel: t('Überspringen'),
    danger: true,
  });
}

export function domainOf(address: string): string {
  const at = address.lastIndexOf('@');
  return at >= 0 ? address.slice(at + 1).trim().toLowerCase() : '';
}

export function isMicrosoft365Url(url: string): boolean {
  return MICROSOFT_365.test(url);
}

export function jsonAutodiscoverUrls(address: string): string[] {
  const domain = domainOf(address);
  const path = '/autodiscover/autodiscover.json/v1.0/' + encodeURIComponent(address) + '?Protocol=EWS';
  return ['https://autodiscover.' + domain + path, 'https://' + domain + path];
}

function poxUrlsOf(domain: string): string[] {
  return ['https://' + domain + '/autodiscover/autodiscover.xml', 'https://autodiscover.' + domain + '/autodiscover/autodiscover.xml'];
}

export function poxBody(address: string): string {
  const clean = address.replace(/[<>&"']/g, '');
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    `<Autodiscover xmlns="${POX_REQUEST_SCHEMA}"><Request><EMailAddress>${clean}</EMailAddress>` +
    `<AcceptableResponseSchema>${POX_RESPONSE_SCHEMA}</AcceptableResponseSchema></Request></Autodiscover>`
  );
}

interface PoxAnswer {
  ewsUrl?: string;
  displayName?: string;
  redirectAddr?: string;
  redirectUrl?: string;
}

export function readPoxAnswer(body: string): PoxAnswer {
  const response = xmlFind(parseXml(body), 'Response');
  if (!response || xmlChild(response, 'Error')) return {};
  const account = xmlChild(response, 'Account');
  const action = xmlChild(account, 'Action')?.text.trim();
  if (action === 'redirectAddr') return { redirectAddr: xmlChild(account, 'RedirectAddr')?.text.trim() ?? '' };
  if (action === 'redirectUrl') return { redirectUrl: xmlChild(account, 'RedirectUrl')?.text.trim() ?? '' };
  const protocols = xmlChildren(account, 'Protocol');
  const ofType = (type: string) => protocols.find((p) => xmlChild(p, 'Type')?.text.trim() === type && xmlChild(p, 'EwsUrl'));
  const chosen = ofType('EXPR') ?? ofType('EXCH') ?? protocols.find((p) => xmlChild(p, 'EwsUrl'));
  const answer: PoxAnswer = {};
  const ewsUrl = xmlChild(chosen, 'EwsUrl')?.text.trim();
  if (ewsUrl) answer.ewsUrl = ewsUrl;
  const displayName = xmlChild(xmlFind(response, 'User'), 'DisplayName')?.text.trim();
  if (displayName) answer.displayName = displayName;
  return answer;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
}

/** The domain itself, or a host below it ("autodiscover." + domain among them). */
function inOwnDomain(host: string, domain: string): boolean {
  return host === domain || host.endsWith('.' + domain);
}

function found(ewsUrl: string, source: DiscoveryResult['source'], displayName?: string): DiscoveryResult {
  const result: DiscoveryResult = { ewsUrl: normalizeEwsUrl(ewsUrl), source };
  if (displayName) result.displayName = displayName;
  if (isMicrosoft365Url(ewsUrl)) result.microsoft365 = true;
  return result;
}

async function jsonPhase(address: string, transport: EwsTransport): Promise<DiscoveryResult | null> {
  for (const url of jsonAutodiscoverUrls(address)) {
    try {
      const answer = await transport.send({ url, method: 'GET', headers: { Accept: 'application/json' } });
      if (answer.status !== 200) continue;
      const json = JSON.parse(answer.body) as { Url?: unknown };
      if (typeof json.Url === 'string' && /^https:\/\//i.test(json.Url)) return found(json.Url, 'json');
    } catch (err) {
      if (err instanceof EwsCertificateError) throw err;
    }
  }
  return null;
}

export async function discoverEwsUrl(
  address: string,
  transport: EwsTransport,
  options: DiscoverOptions = {},
): Promise<DiscoveryResult | null> {
  const fromJson = await jsonPhase(address, transport);
  if (fromJson || !options.credentials) return fromJson;

  const domain = domainOf(address);
  const srvHosts = (options.srvHosts ?? []).map((host) => host.toLowerCase());
  const maxRedirects = options.maxRedirects ?? 2;
  const confirmHost = options.confirmHost ?? defaultConfirmHost;
  const list: string[] = [];
  for (const url of [...poxUrlsOf(domain), ...srvHosts.map((host) => 'https://' + host + '/autodiscover/autodiscover.xml')]) {
    if (!list.includes(url)) list.push(url);
  }
  const decided = new Map<string, boolean>();
  let current = address;
  let redirects = 0;
  for (let i = 0; i < list.length && i < MAX_CANDIDATES; i++) {
    const url = list[i]!;
    const host = hostOf(url);
    if (!inOwnDomain(host, domain)) {
      if (!decided.has(host)) decided.set(host, await confirmHost(host, domain));
      if (!decided.get(host)) continue;
    }
    let answer: PoxAnswer;
    try {
      const reply = await transport.send(
        { url, method: 'POST', headers: { 'Content-Type': 'text/xml; charset=utf-8' }, body: poxBody(current) },
        options.credentials,
      );
      if (reply.status !== 200) continue;
      answer = readPoxAnswer(reply.body);
    } catch (err) {
      if (err instanceof EwsAuthError || err instanceof EwsCertificateError) throw err;
      continue;
    }
    if (answer.ewsUrl) {
      const source = srvHosts.some((srv) => url.includes('//' + srv + '/')) ? 'srv' : 'pox';
      try {
        return found(answer.ewsUrl, source, answer.displayName);
      } catch {
        continue; // an unusable address (http, user info) counts as nothing found here
      }
    }
    if (redirects >= maxRedirects) continue;
    if (answer.redirectAddr?.includes('@')) {
      redirects++;
      current = answer.redirectAddr;
      list.splice(i + 1, 0, ...poxUrlsOf(domainOf(current)));
    } else if (answer.redirectUrl && /^https:\/\//i.test(answer.redirectUrl)) {
      redirects++;
      list.splice(i + 1, 0, answer.redirectUrl);
    }
  }
  return null;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

interface SrvRecord {
  name: string;
  priority: number;
  weight: number;
}

/** Up to three Autodiscover hosts from the domain's "_autodiscover._tcp" SRV records. */
export async function exchangeSrvHosts(
  domain: string,
  deps: { desktop?: boolean; call?: Invoke; fetchFn?: FetchFn; gatewayUrl?: string } = {},
): Promise<string[]> {
  if (!/^[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/.test(domain)) return [];
  if (deps.desktop ?? isDesktop()) {
    let records: SrvRecord[];
    try {
      const answer = await (deps.call ?? invoke)<unknown>('dns_query', { name: '_autodiscover._tcp.' + domain, kind: 'SRV' });
      records = Array.isArray(answer) ? (answer as SrvRecord[]) : [];
    } catch {
      return [];
    }
    return records
      .filter((record) => typeof record?.name === 'string')
      .sort((a, b) => (Number(a.priority) || 0) - (Number(b.priority) || 0) || (Number(b.weight) || 0) - (Number(a.weight) || 0))
      .map((record) => record.name.toLowerCase().replace(/\.$/, ''))
      .filter((name) => name !== '' && name !== '.' && HOST_NAME.test(name))
      .slice(0, 3);
  }
  const gateway = deps.gatewayUrl ?? serverFeatureUrl('ews');
  if (gateway === '') return [];
  try {
    const response = await (deps.fetchFn ?? ((url, init) => globalThis.fetch(url, init)))(gateway.replace(/\/$/, '') + '/v1/ewssrv', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ domain }),
    });
    if (!response.ok) return [];
    const json = (await response.json()) as { hosts?: unknown };
    const hosts = Array.isArray(json?.hosts) ? json.hosts : [];
    return hosts.filter((host): host is string => typeof host === 'string' && HOST_NAME.test(host.toLowerCase())).slice(0, 3);
  } catch {
    return [];
  }
}

/** Whether the address's domain runs an Exchange server of its own (or lives on Microsoft 365); never throws. */
export async function probeExchange(address: string, transport: EwsTransport): Promise<ProbeResult> {
  let result: DiscoveryResult | null = null;
  try {
    result = await discoverEwsUrl(address, transport);
  } catch {
    result = null;
  }
  if (result?.microsoft365) return { exchange: false, microsoft365: true };
  if (result) return { exchange: true, ewsUrl: result.ewsUrl };
  for (const url of poxUrlsOf(domainOf(address))) {
    try {
      const answer = await transport.send({ url, method: 'POST', headers: { 'Content-Type': 'text/xml; charset=utf-8' }, body: poxBody(address) });
      if (answer.status === 401 && /ntlm|negotiate|basic/i.test(answer.headers['www-authenticate'] ?? '')) return { exchange: true };
    } catch {
      // not this one
    }
  }
  return { exchange: false };
}

const GET_INBOX =
  '<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape></m:FolderShape>' +
  '<m:FolderIds><t:DistinguishedFolderId Id="inbox"/></m:FolderIds></m:GetFolder>';

/** Proves the credentials by reading the inbox folder; gives the server's label when it told one. */
export async function verifyEws(service: EwsService): Promise<{ serverLabel?: string }> {
  await service.callOk('GetFolder', GET_INBOX);
  return service.serverVersion ? { serverLabel: service.serverVersion.label } : {};
}
