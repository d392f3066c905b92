/**
 * Finding an Odoo from what the user pasted: `odooAddress` turns a browser
 * address ("https://firma.example/web?db=x#action=1") into the base address
 * and the database it names, and `discoverOdoo` asks that server for its
 * version and its databases over the standard JSON-RPC route, so the form
 * can fill in what Odoo tells and explain what it cannot. Only https is
 * accepted except for a server on this machine.
 */
import { markText, withText } from '../../../core/errors.ts';
import { isGatewayError, serviceError, transientError } from '../crmFetch.ts';
import { TEXT_ODOO_STATUS, TEXT_ODOO_UNREACHABLE } from '../odooShared.ts';
import type { ConnectorFetch } from '../types.ts';

export const TEXT_ODOO_ADDRESS = markText('Bitte die Adresse Ihres Odoo eintragen, z. B. „https://firma.odoo.com“.');
export const TEXT_NO_ODOO = markText('Unter dieser Adresse antwortet kein Odoo – bitte die Adresse prüfen, die Sie im Browser für Odoo öffnen.');

/** The vendor's hosted service: addresses under it are Odoo Online. */
const HOSTED_DOMAIN = 'odoo.com';
const TRAILING_SEGMENTS = /\/(?:web|odoo|my|website|shop|jsonrpc|xmlrpc)(?:\/.*)?$/i;

export interface OdooAddress {
  baseUrl: string;
  db?: string;
  online: boolean;
}

const addressError = () => withText(new Error(), TEXT_ODOO_ADDRESS);
const isLocal = (host: string) => host === 'localhost' || host === '127.0.0.1';

export function odooAddress(input: string): OdooAddress {
  let text = input.trim();
  if (text === '') throw addressError();
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) text = 'https://' + text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw addressError();
  }
  const host = url.hostname.toLowerCase();
  if (url.protocol === 'http:' && !isLocal(host)) url.protocol = 'https:';
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw addressError();
  if (!/^[a-z0-9.-]+$/.test(host) || (!host.includes('.') && host !== 'localhost')) throw addressError();
  const db = (url.searchParams.get('db') ?? '').trim();
  const path = url.pathname.replace(TRAILING_SEGMENTS, '').replace(/\/+$/, '');
  const baseUrl = `${url.protocol}//${host}${url.port ? ':' + url.port : ''}${path}`;
  const online = host === HOSTED_DOMAIN || host.endsWith('.' + HOSTED_DOMAIN);
  return db !== '' ? { baseUrl, db, online } : { baseUrl, online };
}

/** The page in Odoo where the user creates an API key. */
export function odooKeyPageUrl(address: string): string {
  return address.replace(/\/+$/, '') + '/web#action=base.action_res_users_my';
}

export interface OdooDiscovery extends OdooAddress {
  version?: string;
  major?: number;
  databases: string[];
  suggestedDb?: string;
}

async function call(fetcher: ConnectorFetch, baseUrl: string, service: string, method: string): Promise<unknown> {
  let response;
  try {
    response = await fetcher(baseUrl + '/jsonrpc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', method: 'call', params: { service, method, args: [] }, id: Date.now() }),
    });
  } catch (err) {
    if (isGatewayError(err)) throw err;
    throw transientError(TEXT_ODOO_UNREACHABLE, { details: err instanceof Error ? err.message : String(err) });
  }
  if (response.status === 404) throw serviceError(TEXT_NO_ODOO, {}, 404);
  if (!response.ok) throw serviceError(TEXT_ODOO_STATUS, { provider: 'Odoo', status: response.status }, response.status);
  let json: { result?: unknown; error?: unknown };
  try {
    json = JSON.parse(await response.text()) as { result?: unknown; error?: unknown };
  } catch {
    throw serviceError(TEXT_NO_ODOO, {}, 404);
  }
  if (typeof json !== 'object' || json === null) throw serviceError(TEXT_NO_ODOO, {}, 404);
  if (json.error !== undefined && json.error !== null) throw new Error('odoo rpc error');
  return json.result;
}

export async function discoverOdoo(input: string, fetchFor: (baseUrl: string) => ConnectorFetch): Promise<OdooDiscovery> {
  const address = odooAddress(input);
  const fetcher = fetchFor(address.baseUrl);
  const info = await call(fetcher, address.baseUrl, 'common', 'version');
  const raw = (info as { server_version?: unknown } | null)?.server_version;
  const version = typeof raw === 'string' && raw !== '' ? raw : undefined;
  const major = version ? Number.parseInt(version.replace(/^saas~/i, ''), 10) : NaN;
  let databases: string[] = [];
  try {
    const list = await call(fetcher, address.baseUrl, 'db', 'list');
    if (Array.isArray(list)) databases = list.filter((entry): entry is string => typeof entry === 'string');
  } catch {
    // many servers do not list their databases
  }
  let suggestedDb = address.db ?? (databases.length === 1 ? databases[0] : undefined);
  if (suggestedDb === undefined && address.online) {
    const label = new URL(address.baseUrl).hostname.split('.')[0]!;
    if (databases.length === 0 || databases.includes(label)) suggestedDb = label;
  }
  return {
    ...address,
    ...(version ? { version } : {}),
    ...(Number.isFinite(major) ? { major } : {}),
    databases,
    ...(suggestedDb ? { suggestedDb } : {}),
  };
}
