/**
 * The access shared by Zoho CRM and Zoho Books: the nine data centres, the
 * token request (a one-time code exchanged for a refresh token, a refresh
 * token for an access token) with its outcomes in German, and a
 * process-wide cache of access tokens in which concurrent callers of one
 * expired token join a single refresh. `zohoFetch` repeats a request once
 * with a fresh token when Zoho refuses a cached one, since Zoho may revoke
 * a token before its stated expiry; a refused fresh token is final.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { TransientError, markText, withText } from '../../../core/errors.ts';
import { crmFetch, serviceError, transientError, type CrmFetchOptions, TEXT_STATUS, TEXT_THROTTLED, TEXT_UNREACHABLE } from '../crmFetch.ts';
import type { ConnectorFetch } from '../types.ts';

export type ZohoDc = 'eu' | 'com' | 'in' | 'com.au' | 'jp' | 'uk' | 'ca' | 'sa' | 'com.cn';

export interface ZohoRegion {
  id: ZohoDc;
  /** The region word (German source text). */
  word: string;
  /** The region word followed by the data centre's domain in brackets. */
  label: string;
  /** The domain of the accounts, console and application hosts. */
  domain: string;
}

const REGION_WORDS: readonly [ZohoDc, string][] = [
  ['eu', markText('Europa')], ['com', markText('USA')], ['in', markText('Indien')], ['com.au', markText('Australien')], ['jp', markText('Japan')],
  ['uk', markText('Vereinigtes Königreich')], ['ca', markText('Kanada')], ['sa', markText('Saudi-Arabien')], ['com.cn', markText('China')],
];

export const zohoRegions: readonly ZohoRegion[] = REGION_WORDS.map(([id, word]) => {
  const domain = id === 'ca' ? 'zohocloud.ca' : 'zoho.' + id;
  return { id, word, label: `${word} (${domain})`, domain };
});

export const TEXT_ZOHO_UNKNOWN_DC = markText('Unbekanntes Zoho-Rechenzentrum');
export const TEXT_ZOHO_CLIENT = markText('Zoho lehnt Client-ID oder Client-Secret ab – Angaben und Rechenzentrum prüfen');
export const TEXT_ZOHO_CODE = markText(
  'Der Zoho-Code ist ungültig oder abgelaufen (nur wenige Minuten gültig, nur einmal verwendbar) – bitte einen neuen Code erzeugen',
);
export const TEXT_ZOHO_REVOKED_BOOKS = markText('Der Zoho-Zugang wurde widerrufen oder ist abgelaufen – bitte Zoho Books neu verbinden');
export const TEXT_ZOHO_REVOKED_CRM = markText('Der Zoho-Zugang wurde widerrufen oder ist abgelaufen – bitte Zoho CRM neu verbinden');
export const TEXT_ZOHO_NO_REFRESH = markText('Zoho hat keinen dauerhaften Zugang geliefert – bitte einen neuen Code erzeugen und erneut verbinden');

export function zohoRegion(dc: string): ZohoRegion {
  const region = zohoRegions.find((entry) => entry.id === dc);
  if (!region) throw withText(new Error(), TEXT_ZOHO_UNKNOWN_DC);
  return region;
}

const fill = (root: string, region: ZohoRegion) => root.replace('{domain}', region.domain).replace('{dc}', region.id).replace(/\/+$/, '');

/** The accounts host of a data centre (token requests). */
export const zohoAccountsRoot = (dc: string) => fill(endpoint('zohoAccounts'), zohoRegion(dc));
/** The API host of a data centre (Books and CRM). */
export const zohoApiRoot = (dc: string) => fill(endpoint('zohoApi'), zohoRegion(dc));
/** The API console, where the user makes a Self Client and a code. */
export const zohoConsoleUrl = (dc: string) => `https://api-console.${zohoRegion(dc).domain}`;
/** The web applications' hosts (record links). */
export const zohoAppRoot = (dc: string, app: 'crm' | 'books') => `https://${app}.${zohoRegion(dc).domain}`;

export interface ZohoConfig {
  dc: ZohoDc;
  clientId: string;
  clientSecret: string;
  refreshToken: string;
  organizationId?: string;
  organizationName?: string;
  orgName?: string;
  orgDomain?: string;
}

const str = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** The stored connection, or null when a part is missing or the data centre is unknown. */
export function parseZohoConfig(json: string): ZohoConfig | null {
  let data: Record<string, unknown>;
  try {
    data = JSON.parse(json) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (typeof data !== 'object' || data === null) return null;
  const config = { dc: str(data.dc), clientId: str(data.clientId), clientSecret: str(data.clientSecret), refreshToken: str(data.refreshToken) };
  if (!config.clientId || !config.clientSecret || !config.refreshToken || !zohoRegions.some((region) => region.id === config.dc)) return null;
  const out: ZohoConfig = { ...config, dc: config.dc as ZohoDc };
  for (const name of ['organizationId', 'organizationName', 'orgName', 'orgDomain'] as const) {
    const value = str(data[name]);
    if (value) out[name] = value;
  }
  return out;
}

export type ZohoProduct = 'Zoho Books' | 'Zoho CRM';

interface TokenAnswer {
  access_token?: unknown;
  refresh_token?: unknown;
  expires_in?: unknown;
}

/** One request to the token endpoint, with Zoho's outcomes as the German texts. */
async function tokenRequest(fetcher: ConnectorFetch, dc: string, form: Record<string, string>, product: ZohoProduct | null): Promise<TokenAnswer> {
  const provider = 'Zoho';
  let response;
  try {
    response = await fetcher(zohoAccountsRoot(dc) + '/oauth/v2/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
      body: new URLSearchParams(form).toString(),
    });
  } catch (err) {
    if (err instanceof Error && (err.name === 'ServerFeatureError' || err.name === 'GatewayRefusalError')) throw err;
    throw transientError(TEXT_UNREACHABLE, { provider, details: err instanceof Error ? err.message : String(err) });
  }
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (typeof parsed === 'object' && parsed !== null) body = parsed as Record<string, unknown>;
  } catch {
    body = {};
  }
  const err = str(body.error) || (response.ok ? '' : String(response.status));
  if (!err && str(body.access_token)) return body;
  if (/too many requests/i.test(str(body.error_description)) || response.status === 429) throw transientError(TEXT_THROTTLED, { provider }, 60_000);
  if (err === 'invalid_client' || err === 'invalid_client_secret') throw serviceError(TEXT_ZOHO_CLIENT, {}, 401);
  if (err === 'invalid_code') {
    if (product === null) throw serviceError(TEXT_ZOHO_CODE, {});
    throw serviceError(product === 'Zoho Books' ? TEXT_ZOHO_REVOKED_BOOKS : TEXT_ZOHO_REVOKED_CRM, {}, 401);
  }
  throw serviceError(TEXT_STATUS, { provider, status: err || response.status });
}

interface Cached {
  token: string;
  until: number;
}
const tokens = new Map<string, Cached>();
const inFlight = new Map<string, Promise<Cached>>();
const cacheKey = (dc: string, clientId: string, refreshToken: string) => `${dc}|${clientId}|${refreshToken}`;

function remember(key: string, answer: TokenAnswer, now: number): Cached {
  const seconds = typeof answer.expires_in === 'number' ? answer.expires_in : Number(answer.expires_in) || 3600;
  const entry = { token: str(answer.access_token), until: now + Math.max(60, seconds - 60) * 1000 };
  tokens.set(key, entry);
  return entry;
}

/**
 * Tests only: forgets every cached token.
 * @internal test seam
 */
export function resetZohoTokens(): void {
  tokens.clear();
  inFlight.clear();
}

export interface ZohoCodeInput {
  dc: string;
  clientId: string;
  clientSecret: string;
  code: string;
}

export async function zohoExchangeCode(input: ZohoCodeInput, fetcher: ConnectorFetch): Promise<{ refreshToken: string; accessToken: string; expiresIn: number }> {
  const answer = await tokenRequest(
    fetcher,
    input.dc,
    { grant_type: 'authorization_code', client_id: input.clientId.trim(), client_secret: input.clientSecret.trim(), code: input.code.trim() },
    null,
  );
  const refreshToken = str(answer.refresh_token);
  if (!refreshToken) throw serviceError(TEXT_ZOHO_NO_REFRESH, {});
  const cached = remember(cacheKey(input.dc, input.clientId.trim(), refreshToken), answer, Date.now());
  return { refreshToken, accessToken: cached.token, expiresIn: typeof answer.expires_in === 'number' ? answer.expires_in : 3600 };
}

/** The code exchanged in the chosen data centre first, then in all others: a code works only where it was made. */
export async function zohoExchangeAnyRegion(input: ZohoCodeInput, fetcher: ConnectorFetch): Promise<{ dc: ZohoDc; refreshToken: string }> {
  const order = [zohoRegion(input.dc), ...zohoRegions.filter((region) => region.id !== input.dc)];
  let first: unknown;
  for (const region of order) {
    try {
      const { refreshToken } = await zohoExchangeCode({ ...input, dc: region.id }, fetcher);
      return { dc: region.id, refreshToken };
    } catch (err) {
      if (err instanceof TransientError) throw err;
      first ??= err;
    }
  }
  throw first;
}

export async function zohoAccessToken(fetcher: ConnectorFetch, config: ZohoConfig, product: ZohoProduct, force = false): Promise<{ token: string; cached: boolean }> {
  const key = cacheKey(config.dc, config.clientId, config.refreshToken);
  const hit = tokens.get(key);
  if (!force && hit && hit.until > Date.now()) return { token: hit.token, cached: true };
  let running = inFlight.get(key);
  if (!running) {
    running = tokenRequest(
      fetcher,
      config.dc,
      { grant_type: 'refresh_token', client_id: config.clientId, client_secret: config.clientSecret, refresh_token: config.refreshToken },
      product,
    )
      .then((answer) => remember(key, answer, Date.now()))
      .finally(() => inFlight.delete(key));
    inFlight.set(key, running);
  }
  return { token: (await running).token, cached: false };
}

/** A request with the Zoho token; a 401 on a cached token is repeated once with a fresh one. */
export async function zohoFetch(fetcher: ConnectorFetch, config: ZohoConfig, product: ZohoProduct, url: string, options: Omit<CrmFetchOptions, 'headers'> = {}): Promise<unknown> {
  const { token, cached } = await zohoAccessToken(fetcher, config, product);
  const send = (value: string) => crmFetch(fetcher, product, url, { ...options, headers: { Authorization: 'Zoho-oauthtoken ' + value } });
  try {
    return await send(token);
  } catch (err) {
    if (!cached || (err as { status?: unknown }).status !== 401) throw err;
    const fresh = await zohoAccessToken(fetcher, config, product, true);
    return send(fresh.token);
  }
}
