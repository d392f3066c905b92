/**
 * The carriers of the mail routes. The IMAP back-end never speaks IMAP: each
 * operation is a named route with a JSON body, carried either to the native
 * command `mail_call` of the desktop shell or, as POST "<gateway>/v1/<route>",
 * to the web gateway, which serves the same routes and a few of its own.
 *
 * - `NativeTransport`: `mail_call` only; routes it does not serve, a missing
 *   command and answers of kind "unsupported" become `NativeUnavailableError`,
 *   every other `MailError` a `NativeTransportError`.
 * - `RemoteGateway`: the gateway behind one throttle gate per transport.
 * - `FallbackTransport`: native first; after a native connect failure (or a
 *   command that is missing) every call of the address goes to the gateway
 *   for 15 minutes, and read routes are re-sent there at once.
 *
 * A TLS failure is the one case where this differs from a plain "try the
 * other way": the native side cannot tell a certificate that was refused
 * from any other handshake failure, and re-sending the credentials elsewhere
 * right after a refused certificate is what an attacker in the middle would
 * want. So a TLS failure is reported to the caller and neither re-sent nor
 * made sticky.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';
import { ServerFeatureError, platform, serverFeatureAllowed } from '../../core/gateway.ts';
import { AppConfig } from '../../core/prefs.ts';
import type { ImapCredentials } from '../../core/accounts.ts';
import { invoke } from '../../shell/transport.ts';
import { ThrottleGate, ThrottledError, parseRetryAfter, throttledFetch, type FetchFn } from '../../store/planner.ts';
import { NATIVE_MAIL_ROUTES } from './wire.ts';

/** The credentials record of every mail route (`Account` of the native side). */
export type MailCredentials = ImapCredentials;

export interface MailTransport {
  readonly kind: 'native' | 'gateway';
  call(route: string, body: Record<string, unknown>, account?: MailCredentials): Promise<unknown>;
}

/** The error value of `mail_call`. */
export interface MailErrorValue {
  status: number;
  kind: string;
  message: string;
  retryAfterMs?: number;
  /** Which server failed, where the route checks both (verify). */
  server?: 'imap' | 'smtp';
}

/** Keeps the native failure on the error that passes it on, for the sign-in form's plain texts. */
function carrying<E extends Error>(error: E, failure: MailErrorValue): E {
  Object.defineProperty(error, 'mailFailure', { value: failure, enumerable: false });
  return error;
}

/** The native `MailError` behind a thrown value, when one caused it. */
export function mailFailureOf(err: unknown): MailErrorValue | undefined {
  if (err instanceof NativeTransportError) return err.failure;
  const failure = (err as { mailFailure?: unknown } | null)?.mailFailure;
  return isMailError(failure) ? failure : undefined;
}

/** Routes re-sent through the gateway at once after a native connect failure. */
export const GATEWAY_RETRY_ROUTES: ReadonlySet<string> = new Set([
  'folders', 'imapstatus', 'delta', 'body', 'attachments', 'attachment', 'raw', 'search', 'verify', 'discover',
  'sieveget', 'flag', 'msgids', 'quota', 'sharing', 'getacl', 'listrights',
]);

export const STICKY_MS = 15 * 60_000;
export const NATIVE_SWITCH_KEY = 'tarvik-mail.imap-native';
const GATEWAY_NAME = 'Mail-Gateway';

export const TEXT_GATEWAY_BUSY = markText('{provider} ist gerade überlastet – neuer Versuch in {seconds} Sekunden');
export const TEXT_GATEWAY_UNREACHABLE = markText('Mail-Gateway nicht erreichbar ({details})');
export const TEXT_GATEWAY_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_GATEWAY_FAILED = markText('{provider}-Fehler {status}');
export const TEXT_ON_GATEWAY = markText(
  'Vorübergehend über das Gateway – direkte Verbindung fehlgeschlagen: {reason}',
);

/** A failed gateway call, or a native failure passed on in the gateway's form. */
export class GatewayError extends Error {
  readonly status: number;
  constructor(status: number, message?: string, vars?: Record<string, unknown>) {
    super(message ?? '');
    this.name = 'GatewayError';
    this.status = status;
    if (message !== undefined) withText(this, message, vars);
  }
}

/** The native side cannot carry this call; `reason` "route:<route>" or the failure's text. */
export class NativeUnavailableError extends Error {
  readonly reason: string;
  constructor(reason: string) {
    super(reason);
    this.name = 'NativeUnavailableError';
    this.reason = reason;
    withText(this, reason);
  }
}

/** `mail_call` rejected the call with a `MailError`. */
export class NativeTransportError extends Error {
  readonly failure: MailErrorValue;
  constructor(failure: MailErrorValue) {
    super(failure.message);
    this.name = 'NativeTransportError';
    this.failure = failure;
    withText(this, failure.message);
  }
}

export function isMailError(value: unknown): value is MailErrorValue {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.status === 'number' && typeof v.kind === 'string' && typeof v.message === 'string';
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null && typeof (value as { message?: unknown }).message === 'string') {
    return (value as { message: string }).message;
  }
  return String(value);
}

/** JSON of the record, as UTF-8, in standard base64 with padding. */
export function encodeMailAccountHeader(account: MailCredentials): string {
  const bytes = new TextEncoder().encode(JSON.stringify(account));
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export type MailInvoke = (route: string, body: Record<string, unknown>, account: MailCredentials) => Promise<unknown>;

export function callMailNative(route: string, body: Record<string, unknown>, account: MailCredentials): Promise<unknown> {
  return invoke('mail_call', { route, body, account });
}

export class NativeTransport implements MailTransport {
  readonly kind = 'native' as const;
  constructor(private readonly invokeFn: MailInvoke = callMailNative) {}

  async call(route: string, body: Record<string, unknown>, account?: MailCredentials): Promise<unknown> {
    if (!NATIVE_MAIL_ROUTES.has(route) || !account) throw new NativeUnavailableError('route:' + route);
    try {
      return await this.invokeFn(route, body, account);
    } catch (err) {
      if (isMailError(err)) {
        if (err.kind === 'unsupported') throw new NativeUnavailableError('route:' + route);
        throw new NativeTransportError(err);
      }
      throw new NativeUnavailableError(messageOf(err));
    }
  }
}

export class RemoteGateway implements MailTransport {
  readonly kind = 'gateway' as const;
  private readonly url: string;

  constructor(
    gatewayUrl: string,
    private readonly fetchFn: FetchFn = (url, init) => globalThis.fetch(url, init),
    private readonly gate: ThrottleGate = new ThrottleGate(),
  ) {
    this.url = gatewayUrl.replace(/\/$/, '');
  }

  async call(route: string, body: Record<string, unknown>, account?: MailCredentials): Promise<unknown> {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (account) headers['X-Mail-Account'] = encodeMailAccountHeader(account);
    let result: { response: Response; retryAfterMs?: number };
    try {
      result = await throttledFetch(
        this.fetchFn,
        this.url + '/v1/' + route,
        { method: 'POST', headers, body: JSON.stringify(body) },
        this.gate,
      );
    } catch (err) {
      if (err instanceof ThrottledError) {
        const seconds = Math.ceil(err.retryAfterMs / 1000);
        throw withText(new TransientError('', err.retryAfterMs), TEXT_GATEWAY_BUSY, { provider: GATEWAY_NAME, seconds });
      }
      throw withText(new TransientError(''), TEXT_GATEWAY_UNREACHABLE, { details: messageOf(err) });
    }
    const { response } = result;
    let answer: unknown = {};
    try {
      answer = JSON.parse(await response.text());
    } catch {
      answer = {};
    }
    const errorField =
      typeof answer === 'object' && answer !== null && typeof (answer as { error?: unknown }).error === 'string'
        ? (answer as { error: string }).error
        : undefined;
    const status = response.status;
    if (status === 429 || status === 502 || status === 503 || status === 504) {
      const retryAfterMs = result.retryAfterMs ?? parseRetryAfter(response.headers.get('Retry-After'));
      if (errorField !== undefined) throw withText(new TransientError('', retryAfterMs), errorField);
      throw withText(new TransientError('', retryAfterMs), TEXT_GATEWAY_STATUS, { provider: GATEWAY_NAME, status });
    }
    if (status < 200 || status > 299) {
      if (errorField !== undefined) throw new GatewayError(status, errorField);
      throw new GatewayError(status, TEXT_GATEWAY_FAILED, { provider: GATEWAY_NAME, status });
    }
    return answer;
  }
}

export interface TransportDiagnostics {
  active: 'native' | 'gateway';
  fallbackReason?: string;
  fallbackUntil?: number;
  calls: { native: number; gateway: number };
  lastNativeError?: string;
}

export interface FallbackOptions {
  now?: () => number;
  stickyMs?: number;
  onChange?: (diagnostics: TransportDiagnostics) => void;
}

export class FallbackTransport implements MailTransport {
  private fallbackUntil = 0;
  private fallbackReason = '';
  private lastNativeError = '';
  private readonly counts = { native: 0, gateway: 0 };
  private readonly now: () => number;
  private readonly stickyMs: number;
  private readonly onChange?: (diagnostics: TransportDiagnostics) => void;

  constructor(
    private readonly native: MailTransport,
    private readonly gateway: MailTransport,
    options: FallbackOptions = {},
  ) {
    this.now = options.now ?? (() => Date.now());
    this.stickyMs = options.stickyMs ?? STICKY_MS;
    this.onChange = options.onChange;
  }

  get kind(): 'native' | 'gateway' {
    return this.now() < this.fallbackUntil ? 'gateway' : 'native';
  }

  diagnostics(): TransportDiagnostics {
    const active = this.kind;
    const result: TransportDiagnostics = { active, calls: { ...this.counts } };
    if (active === 'gateway' && this.fallbackReason !== '') {
      result.fallbackReason = this.fallbackReason;
      result.fallbackUntil = this.fallbackUntil;
    }
    if (this.lastNativeError !== '') result.lastNativeError = this.lastNativeError;
    return result;
  }

  resetFallback(): void {
    this.fallbackUntil = 0;
    this.fallbackReason = '';
    this.onChange?.(this.diagnostics());
  }

  private stick(reason: string): void {
    this.fallbackUntil = this.now() + this.stickyMs;
    this.fallbackReason = reason;
    this.onChange?.(this.diagnostics());
  }

  private viaGateway(route: string, body: Record<string, unknown>, account?: MailCredentials): Promise<unknown> {
    this.counts.gateway += 1;
    return this.gateway.call(route, body, account);
  }

  async call(route: string, body: Record<string, unknown>, account?: MailCredentials): Promise<unknown> {
    if (!NATIVE_MAIL_ROUTES.has(route) || this.now() < this.fallbackUntil) return this.viaGateway(route, body, account);
    this.counts.native += 1;
    try {
      return await this.native.call(route, body, account);
    } catch (err) {
      if (err instanceof NativeUnavailableError) {
        if (!err.reason.startsWith('route:')) this.stick(err.reason);
        return this.viaGateway(route, body, account);
      }
      if (!(err instanceof NativeTransportError)) throw err;
      const failure = err.failure;
      this.lastNativeError = failure.message;
      if (failure.kind === 'tls') {
        // Never hand the credentials to another way after a refused handshake.
        throw carrying(withText(new TransientError('', failure.retryAfterMs), failure.message), failure);
      }
      if (failure.kind !== 'connect') throw carrying(new GatewayError(failure.status, failure.message), failure);
      this.stick(failure.message);
      if (GATEWAY_RETRY_ROUTES.has(route) || failure.retryAfterMs !== undefined) {
        return this.viaGateway(route, body, account);
      }
      throw carrying(withText(new TransientError('', failure.retryAfterMs), failure.message), failure);
    }
  }
}

/** Used when native mail is off and no gateway is configured. */
export const GatewayMissingTransport: MailTransport = {
  kind: 'gateway',
  call: () => Promise.reject(new ServerFeatureError('imap')),
};

function nativeSwitchOff(): boolean {
  try {
    return globalThis.localStorage?.getItem(NATIVE_SWITCH_KEY) === '0';
  } catch {
    return false;
  }
}

export function nativeMailEnabled(): boolean {
  if (platform() !== 'desktop') return false;
  if (!serverFeatureAllowed('imap')) return true;
  return !nativeSwitchOff();
}

const transports = new Map<string, MailTransport>();
let testGatewayUrl = '';

/** For the end-to-end test hooks only: the mailboxes' gateway is this loopback address. */
export function setTestMailGateway(url: string): void {
  testGatewayUrl = url;
  transports.clear();
}

export function mailTransportFor(address: string): MailTransport {
  const key = address.toLowerCase();
  const cached = transports.get(key);
  if (cached) return cached;
  const gatewayUrl = testGatewayUrl || (serverFeatureAllowed('imap') ? AppConfig.gatewayUrl : '');
  const gateway = gatewayUrl ? new RemoteGateway(gatewayUrl) : undefined;
  let transport: MailTransport;
  if (nativeMailEnabled()) {
    const native = new NativeTransport(callMailNative);
    transport = gateway ? new FallbackTransport(native, gateway) : native;
  } else {
    transport = gateway ?? GatewayMissingTransport;
  }
  transports.set(key, transport);
  return transport;
}

/**
 * Where the password of a login check goes: straight to the mail server, to
 * it and through the gateway when the direct way fails, or only through the
 * gateway.
 */
export function passwordRoute(transport: MailTransport): 'direct' | 'direct-or-gateway' | 'gateway' {
  if (transport instanceof FallbackTransport) return 'direct-or-gateway';
  return transport.kind === 'native' ? 'direct' : 'gateway';
}

export function mailTransportDiagnostics(address: string): TransportDiagnostics | null {
  const transport = transports.get(address.toLowerCase());
  return transport instanceof FallbackTransport ? transport.diagnostics() : null;
}

export function resetMailFallback(address: string): void {
  const transport = transports.get(address.toLowerCase());
  if (transport instanceof FallbackTransport) transport.resetFallback();
}

/** The state of one watch as `mail_diagnose` reports it. */
export interface WatchStatus {
  active: boolean;
  supported: boolean;
  error: string | null;
  pushes: number;
}

export interface MailDiagnosis {
  native: boolean;
  routes: string[];
  caps: Record<string, boolean>;
  idle: WatchStatus | null;
  backoff: { error: string; retryAfterMs: number } | null;
}

export function diagnoseMailAccount(account: MailCredentials): Promise<MailDiagnosis> {
  return invoke<MailDiagnosis>('mail_diagnose', { account });
}

/** Checks the IMAP and SMTP logins; resolves with nothing, else rejects with the transport's error. */
export async function verifyImapAccount(
  gatewayUrl: string,
  credentials: MailCredentials,
  fetchFn?: FetchFn,
  transport?: MailTransport,
): Promise<void> {
  const carrier = transport ?? new RemoteGateway(gatewayUrl, fetchFn);
  await carrier.call('verify', {}, credentials);
}

export function discoverViaGateway(
  gatewayUrl: string,
  email: string,
  fetchFn?: FetchFn,
  options: { ispdb?: boolean } = {},
): Promise<unknown> {
  const body: Record<string, unknown> = { email };
  if (options.ispdb === false) body.ispdb = false;
  return new RemoteGateway(gatewayUrl, fetchFn).call('discover', body);
}
