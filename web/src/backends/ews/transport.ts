/**
 * The carriers of one Exchange (EWS) HTTP exchange and the sign-in around
 * it. On the desktop `EwsDirectTransport` sends through the native
 * `ews_http` proxy and signs in itself (NTLMv2, Basic, or "auto", which
 * takes NTLM when offered, else Basic). NTLM signs in a connection, not a
 * request, so the transport keeps a small number of slots: each slot's id
 * is the proxy's connection key, a handshake holds its slot from the
 * NEGOTIATE leg to the answer of the AUTHENTICATE leg, and a slot whose
 * connection is signed in (ntlmReady) sends later requests without a new
 * handshake. Requests beyond the free slots wait first-in-first-out. In
 * the web build the gateway's "ews" route carries the exchange and signs in
 * on the page's behalf; without a gateway every send fails with
 * `ServerFeatureError`. Throttling answers (429, 502, 503, 504) become a
 * `TransientError` in every transport. The password only ever travels in
 * the Authorization header or the gateway's request body; it is never part
 * of an error text.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText, TransientError, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop, serverFeatureUrl, ServerFeatureError } from '../../core/gateway.ts';
import type { EwsAccountRecord, EwsCredentials } from '../../core/accounts.ts';
import { invoke } from '../../shell/transport.ts';
import {
  authSchemes,
  ntlmAuthenticate,
  ntlmHeader,
  ntlmNegotiate,
  NTLM_WORKSTATION,
  parseNtlmChallenge,
  splitNtlmUser,
  type NtlmEnvironment,
} from './ntlm.ts';

export type { EwsCredentials } from '../../core/accounts.ts';

export interface EwsHttpRequest {
  url: string;
  method: 'POST' | 'GET';
  headers: Record<string, string>;
  body?: string;
}

/** The answer of one exchange; header names in lower case. */
export interface EwsHttpAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
}

export interface EwsTransport {
  readonly kind: 'direct' | 'gateway';
  send(request: EwsHttpRequest, credentials?: EwsCredentials): Promise<EwsHttpAnswer>;
}

/** What a carrier of the direct transport is handed: the request plus its connection key. */
export type EwsCarrier = (request: EwsHttpRequest & { connection: string }) => Promise<EwsHttpAnswer>;

export const TEXT_BAD_SERVER_ADDRESS = markText('Ungültige Server-Adresse');
export const TEXT_NEEDS_HTTPS = markText('Die Server-Adresse muss mit https:// beginnen.');
export const TEXT_THROTTLED = markText('{provider} antwortet mit {status}');
export const TEXT_KERBEROS_ONLY = markText(
  'Der Server erlaubt nur Kerberos (Negotiate). Bitte die IT bitten, NTLM oder Basic über TLS für EWS freizugeben.',
);
export const TEXT_NO_SCHEME = markText('Der Server bietet kein unterstütztes Anmeldeverfahren an (NTLM oder Basic).');
export const TEXT_REFUSED = markText(
  'Anmeldung abgelehnt – Benutzername (z. B. FIRMA\\name oder anna.muster@firma.de) und Passwort prüfen.',
);
export const TEXT_SERVER_UNREACHABLE = markText('Server nicht erreichbar ({details})');
export const TEXT_GATEWAY_UNREACHABLE = markText('Mail-Gateway nicht erreichbar ({details})');
export const TEXT_GATEWAY_STATUS = markText('Mail-Gateway {status}');

/** The server refused the credentials or offers no usable sign-in scheme. */
export class EwsAuthError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'EwsAuthError';
    withText(this, text);
  }
}

/** The server's certificate is not trusted; on the desktop with its SHA-256 fingerprint. */
export class EwsCertificateError extends Error {
  constructor(
    readonly host: string,
    readonly fingerprint?: string,
    message?: string,
  ) {
    super(message || 'certificate:' + host);
    this.name = 'EwsCertificateError';
  }
}

function refused(): EwsAuthError {
  return new EwsAuthError(TEXT_REFUSED);
}

function fail(text: string, vars?: Record<string, unknown>): Error {
  return withText(new Error(text), text, vars);
}

// --- addresses -------------------------------------------------------------------

/** The parsed https URL of an Exchange server, or a German error. */
export function checkEwsUrl(text: string): URL {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw fail(TEXT_BAD_SERVER_ADDRESS);
  }
  if (url.protocol !== 'https:') throw fail(TEXT_NEEDS_HTTPS);
  if (url.username !== '' || url.password !== '') throw fail(TEXT_BAD_SERVER_ADDRESS);
  return url;
}

/** A typed server address as an EWS endpoint: https in front of a bare host, "/EWS/Exchange.asmx" for an empty path. */
export function normalizeEwsUrl(text: string): string {
  let value = text.trim();
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(value)) value = 'https://' + value;
  const url = checkEwsUrl(value);
  if (/^\/?(?:ews\/?)?$/i.test(url.pathname)) url.pathname = '/EWS/Exchange.asmx';
  url.hash = '';
  return url.toString();
}

// --- throttling ------------------------------------------------------------------

const THROTTLE_STATUS = new Set([429, 502, 503, 504]);
const RETRY_DEFAULT_S = 15;
const RETRY_CAP_S = 600;

/** Seconds to wait from a Retry-After value: a positive number (at most 600), else 15. */
export function retryAfterSeconds(value: string | undefined): number {
  const text = (value ?? '').trim();
  const seconds = /^\d+$/.test(text) ? Number(text) : 0;
  return seconds > 0 ? Math.min(seconds, RETRY_CAP_S) : RETRY_DEFAULT_S;
}

/** Throws the `TransientError` of a throttling answer; other answers pass. */
export function checkThrottling(status: number, headers: Record<string, string>, text?: string): void {
  if (!THROTTLE_STATUS.has(status)) return;
  const retry = retryAfterSeconds(headers['retry-after']) * 1000;
  const error = new TransientError('', retry);
  if (text) (error as { message: string }).message = text;
  else withText(error, TEXT_THROTTLED, { provider: 'Exchange', status });
  throw error;
}

function lowerHeaders(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== 'object' || value === null) return out;
  for (const [name, text] of Object.entries(value as Record<string, unknown>)) {
    if (typeof text === 'string') out[name.toLowerCase()] = text;
    else if (typeof text === 'number') out[name.toLowerCase()] = String(text);
  }
  return out;
}

// --- the direct transport ----------------------------------------------------------

interface Slot {
  id: string;
  busy: boolean;
  ntlmReady: boolean;
}

export class EwsDirectTransport implements EwsTransport {
  readonly kind = 'direct';
  /** The scheme "auto" settled on; kept for the transport's life. */
  chosen: 'ntlm' | 'basic' | null = null;
  readonly slots: Slot[];
  private readonly waiting: ((slot: Slot) => void)[] = [];

  constructor(
    private readonly http: EwsCarrier,
    readonly key: string,
    slotCount = 2,
    private readonly ntlmEnv: NtlmEnvironment = {},
  ) {
    const count = Math.max(1, Math.floor(slotCount));
    this.slots = Array.from({ length: count }, (_, i) => ({ id: i === 0 ? key : `${key}#${i}`, busy: false, ntlmReady: false }));
  }

  private take(): Promise<Slot> {
    const free = this.slots.find((slot) => !slot.busy);
    if (free) {
      free.busy = true;
      return Promise.resolve(free);
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private release(slot: Slot): void {
    const next = this.waiting.shift();
    if (next) next(slot);
    else slot.busy = false;
  }

  async send(request: EwsHttpRequest, credentials?: EwsCredentials): Promise<EwsHttpAnswer> {
    checkEwsUrl(request.url);
    const slot = await this.take();
    try {
      return await this.run(slot, request, credentials);
    } finally {
      this.release(slot);
    }
  }

  private async exchange(slot: Slot, request: EwsHttpRequest, extra: Record<string, string>, body?: string): Promise<EwsHttpAnswer> {
    const leg: EwsHttpRequest & { connection: string } = {
      url: request.url,
      method: request.method,
      headers: { ...request.headers, ...extra },
      connection: slot.id,
    };
    if (body !== undefined) leg.body = body;
    const answer = await this.http(leg);
    checkThrottling(answer.status, answer.headers);
    return answer;
  }

  private async run(slot: Slot, request: EwsHttpRequest, credentials?: EwsCredentials): Promise<EwsHttpAnswer> {
    if (!credentials) return this.exchange(slot, request, {}, request.body);
    let scheme = credentials.auth === 'auto' ? this.chosen : credentials.auth;
    if (!scheme) {
      const probe = await this.exchange(slot, request, {}, request.body);
      if (probe.status !== 401) return probe;
      const offered = authSchemes(probe.headers['www-authenticate']);
      if (offered.has('ntlm')) scheme = 'ntlm';
      else if (offered.has('basic')) scheme = 'basic';
      else throw new EwsAuthError(offered.has('negotiate') ? TEXT_KERBEROS_ONLY : TEXT_NO_SCHEME);
      this.chosen = scheme;
    }
    if (scheme === 'basic') {
      const token = bytesToBase64(new TextEncoder().encode(credentials.user + ':' + credentials.password));
      const answer = await this.exchange(slot, request, { Authorization: 'Basic ' + token }, request.body);
      if (answer.status === 401) throw refused();
      return answer;
    }
    return this.ntlm(slot, request, credentials);
  }

  private async ntlm(slot: Slot, request: EwsHttpRequest, credentials: EwsCredentials): Promise<EwsHttpAnswer> {
    if (slot.ntlmReady) {
      const answer = await this.exchange(slot, request, {}, request.body);
      if (answer.status !== 401) return answer;
      slot.ntlmReady = false;
    }
    const negotiateBody = request.method === 'POST' ? '' : request.body;
    const first = await this.exchange(slot, request, { Authorization: ntlmHeader(ntlmNegotiate()) }, negotiateBody);
    if (first.status !== 401) {
      if (first.status >= 200 && first.status < 300) return this.exchange(slot, request, {}, request.body);
      return first;
    }
    const challenge = parseNtlmChallenge(first.headers['www-authenticate']);
    if (!challenge) throw refused();
    const { user, domain } = splitNtlmUser(credentials.user, challenge.domain ?? '');
    const message = ntlmAuthenticate(
      challenge,
      { user, domain, password: credentials.password, workstation: NTLM_WORKSTATION },
      this.ntlmEnv,
    );
    const answer = await this.exchange(slot, request, { Authorization: ntlmHeader(message) }, request.body);
    if (answer.status === 401) throw refused();
    slot.ntlmReady = true;
    return answer;
  }
}

// --- carriers ----------------------------------------------------------------------

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type BridgeFetch = (url: string, init: RequestInit & { maxRedirections?: number }) => Promise<Response>;

function errorDetails(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The shell's HTTP fetch bridge as a carrier: no connection keys, no pins. */
export function fetchBridgeCarrier(fetchFn: BridgeFetch = desktopFetch): EwsCarrier {
  return async (request) => {
    const init: RequestInit & { maxRedirections?: number } = {
      method: request.method,
      headers: request.headers,
      // Credentials travel in the headers: never follow the server elsewhere.
      maxRedirections: 0,
    };
    if (request.method === 'POST' && request.body !== undefined) init.body = request.body;
    let response: Response;
    try {
      response = await fetchFn(request.url, init);
    } catch (err) {
      throw withText(new TransientError(''), TEXT_SERVER_UNREACHABLE, { details: errorDetails(err) });
    }
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => (headers[name.toLowerCase()] = value));
    return { status: response.status, headers, body: await response.text() };
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/**
 * The native proxy as a carrier, with the pin of a trusted certificate.
 * A rejection without a kind means the shell has no `ews_http`: the carrier
 * then uses the HTTP fetch bridge for the rest of its life.
 */
export function nativeEwsHttp(pin?: string, call: Invoke = invoke, bridge: EwsCarrier = fetchBridgeCarrier()): EwsCarrier {
  let bridged = false;
  return async (request) => {
    if (bridged) return bridge(request);
    const wire: Record<string, unknown> = {
      url: request.url,
      method: request.method,
      headers: request.headers,
      connection: request.connection,
    };
    if (request.body !== undefined) wire.body = request.body;
    if (pin) wire.pin = pin;
    let answer: unknown;
    try {
      answer = await call<unknown>('ews_http', { request: wire });
    } catch (err) {
      if (!isObject(err) || typeof err.kind !== 'string') {
        bridged = true;
        return bridge(request);
      }
      const message = typeof err.message === 'string' ? err.message : '';
      if (err.kind === 'tls' && typeof err.fingerprint === 'string' && err.fingerprint !== '') {
        throw new EwsCertificateError(hostOf(request.url), err.fingerprint, message);
      }
      if (err.kind === 'connect' || err.kind === 'tls') throw new TransientError(message);
      throw new Error(message || 'EWS');
    }
    const value = isObject(answer) ? answer : {};
    return {
      status: typeof value.status === 'number' ? value.status : 0,
      headers: lowerHeaders(value.headers),
      body: typeof value.body === 'string' ? value.body : '',
    };
  };
}

// --- the gateway and the stub --------------------------------------------------------

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

export class EwsGatewayTransport implements EwsTransport {
  readonly kind = 'gateway';
  constructor(
    private readonly gatewayUrl: string,
    private readonly fetchFn: FetchFn = (url, init) => globalThis.fetch(url, init),
  ) {}

  async send(request: EwsHttpRequest, credentials?: EwsCredentials): Promise<EwsHttpAnswer> {
    const url = checkEwsUrl(request.url);
    const payload: Record<string, unknown> = { url: url.toString(), method: request.method };
    if (request.body !== undefined) payload.body = request.body;
    const contentType = Object.entries(request.headers).find(([name]) => name.toLowerCase() === 'content-type')?.[1];
    if (contentType) payload.contentType = contentType;
    if (credentials) payload.auth = { kind: credentials.auth, user: credentials.user, pass: credentials.password };
    let response: Response;
    try {
      response = await this.fetchFn(this.gatewayUrl.replace(/\/$/, '') + '/v1/ews', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
    } catch (err) {
      throw withText(new TransientError(''), TEXT_GATEWAY_UNREACHABLE, { details: errorDetails(err) });
    }
    let json: Record<string, unknown> = {};
    try {
      const parsed = (await response.json()) as unknown;
      if (isObject(parsed)) json = parsed;
    } catch {
      json = {};
    }
    const errorText = typeof json.error === 'string' ? json.error : '';
    if (json.certificate === true) throw new EwsCertificateError(url.hostname, undefined, errorText);
    const gatewayHeaders: Record<string, string> = {};
    response.headers.forEach((value, name) => (gatewayHeaders[name.toLowerCase()] = value));
    checkThrottling(response.status, gatewayHeaders, errorText);
    if (!response.ok) {
      if (errorText) throw new Error(errorText);
      throw fail(TEXT_GATEWAY_STATUS, { status: response.status });
    }
    const answer: EwsHttpAnswer = {
      status: typeof json.status === 'number' ? json.status : Number(json.status ?? 0) || 0,
      headers: lowerHeaders(json.headers),
      body: typeof json.body === 'string' ? json.body : '',
    };
    checkThrottling(answer.status, answer.headers);
    if (answer.status === 401 && credentials) throw refused();
    return answer;
  }
}

/** The transport where neither the desktop nor a gateway can carry Exchange. */
export class RejectingEwsTransport implements EwsTransport {
  readonly kind = 'gateway';
  send(): Promise<EwsHttpAnswer> {
    return Promise.reject(new ServerFeatureError('ews'));
  }
}

// --- choice --------------------------------------------------------------------------

function webTransport(): EwsTransport {
  const gateway = serverFeatureUrl('ews');
  return gateway !== '' ? new EwsGatewayTransport(gateway) : new RejectingEwsTransport();
}

function urlHost(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

/** The transport of a stored account: one kept per account and server host on the desktop. */
export function transportForAccount(record: Pick<EwsAccountRecord, 'email' | 'url' | 'pin'>): EwsTransport {
  if (!isDesktop()) return webTransport();
  return new EwsDirectTransport(nativeEwsHttp(record.pin), 'ews:' + record.email.toLowerCase() + '@' + urlHost(record.url));
}

/** The transport for discovery and probing before an account exists. */
export function transportForAddress(address: string, pin?: string): EwsTransport {
  if (!isDesktop()) return webTransport();
  return new EwsDirectTransport(nativeEwsHttp(pin), 'ews-ad:' + address.toLowerCase());
}
