/**
 * How every connector reaches its system. `createCrmFetch` is the one
 * transport (the desktop's own HTTP facility, which no browser origin rule
 * binds; on the web the gateway's "crm" pass-through, which forwards the
 * request unchanged and answers with the vendor's status and body), and
 * `crmFetch` the shared request step with the common error texts: a
 * network failure and throttling are transient, a refused key carries its
 * status, any other failure the vendor's own detail. Nothing here retries;
 * the connectors that must retry say so in their own files.
 * The gateway refuses what it does not pass on (a vendor it does not serve,
 * an Odoo call outside the standard services) with status 400 and one of
 * its two fixed texts; that refusal is the deployment's answer, not the
 * vendor's, so it travels as its own error with the gateway's text instead
 * of being read as the vendor's status.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { TransientError, markText, withText, type TextVars } from '../../core/errors.ts';
import { desktopFetch, platform, requireServerFeature } from '../../core/gateway.ts';
import type { ConnectorFetch, ConnectorRequest, ConnectorResponse } from './types.ts';

export const TEXT_UNREACHABLE = markText('{provider} ist nicht erreichbar – Netzwerk prüfen ({details})');
export const TEXT_KEY_REFUSED = markText('{provider} lehnt den API-Schlüssel ab – Schlüssel und Berechtigungen prüfen');
export const TEXT_THROTTLED = markText('{provider} drosselt gerade die Abrufe – bitte gleich noch einmal versuchen');
export const TEXT_STATUS_DETAILS = markText('{provider} antwortet mit {status}: {details}');
export const TEXT_STATUS = markText('{provider} antwortet mit {status}');

/** An error of an outside service: its German text, its values and the HTTP status when there is one. */
export function serviceError(text: string, vars: TextVars, status?: number): Error & { status?: number } {
  const error = withText(new Error(), text, vars) as Error & { status?: number };
  if (status !== undefined) error.status = status;
  return error;
}

export function transientError(text: string, vars: TextVars, retryAfterMs?: number): TransientError {
  return withText(new TransientError('', retryAfterMs), text, vars);
}

function thrownText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The wait a 429 asks for: Retry-After seconds when positive, else 2 s. */
export function retryAfterMs(header: string | null): number {
  const seconds = Number((header ?? '').trim());
  return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 2000;
}

export const TEXT_SERVICE_REFUSED = markText('Dieser Dienst wird nicht unterstützt');
export const TEXT_ODOO_CALL_REFUSED = markText('Nur Odoo-Standardaufrufe sind erlaubt');
const REFUSALS: readonly string[] = [TEXT_SERVICE_REFUSED, TEXT_ODOO_CALL_REFUSED];

/** The gateway would not pass the request on; the message is its own text. */
export class GatewayRefusalError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'GatewayRefusalError';
    withText(this, text);
  }
}

/** Errors of the web build's own set-up (no gateway, a refusal) that callers pass on unchanged. */
export function isGatewayError(err: unknown): boolean {
  return err instanceof Error && (err.name === 'ServerFeatureError' || err.name === 'GatewayRefusalError');
}

/** The gateway's answer, or its refusal (status 400 with one of its texts) as a `GatewayRefusalError`. */
export async function gatewayAnswer(response: Response): Promise<Response> {
  if (response.status !== 400) return response;
  let error: unknown;
  try {
    error = (JSON.parse(await response.clone().text()) as { error?: unknown } | null)?.error;
  } catch {
    return response;
  }
  if (typeof error === 'string' && REFUSALS.includes(error)) throw new GatewayRefusalError(error);
  return response;
}

async function gatewayFetch(url: string, init: ConnectorRequest = {}): Promise<ConnectorResponse> {
  // Fails with the feature error before anything leaves the device.
  const base = requireServerFeature('crm');
  const envelope: Record<string, unknown> = { url, method: init.method ?? 'GET', headers: init.headers ?? {} };
  if (typeof init.body === 'string') envelope.body = init.body;
  else if (init.body instanceof Uint8Array) envelope.bodyBase64 = bytesToBase64(init.body);
  return gatewayAnswer(await fetch(base + '/v1/crm', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(envelope) }));
}

function directFetch(url: string, init: ConnectorRequest = {}): Promise<ConnectorResponse> {
  const request: RequestInit = { method: init.method ?? 'GET', headers: init.headers ?? {} };
  if (init.body !== undefined) request.body = typeof init.body === 'string' ? init.body : new Uint8Array(init.body);
  return desktopFetch(url, request);
}

/** The transport of the connectors and of the caller-ID client. */
export function createCrmFetch(): ConnectorFetch {
  return (url, init) => (platform() === 'desktop' ? directFetch(url, init) : gatewayFetch(url, init));
}

export interface CrmFetchOptions {
  method?: string;
  headers?: Record<string, string>;
  /** Sent as JSON text. */
  body?: unknown;
  /** Sent as it is. */
  raw?: { bytes: Uint8Array | string; contentType: string };
}

function failureDetails(text: string): string {
  try {
    const json: unknown = JSON.parse(text);
    if (typeof json === 'object' && json !== null) {
      const record = json as Record<string, unknown>;
      if (typeof record.message === 'string') return record.message;
      if (typeof record.error === 'string') return record.error;
      const error = record.error as Record<string, unknown> | undefined;
      if (error && typeof error.message === 'string') return error.message;
      const messages = record.messages as { message?: unknown }[] | undefined;
      if (Array.isArray(messages) && typeof messages[0]?.message === 'string') return messages[0].message;
    }
  } catch {
    // no JSON: no details
  }
  return '';
}

/** One request with the shared error texts; the parsed JSON, or null for 204 and an empty body. */
export async function crmFetch(fetcher: ConnectorFetch, provider: string, url: string, options: CrmFetchOptions = {}): Promise<unknown> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (options.raw) headers['Content-Type'] = options.raw.contentType;
  else if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  Object.assign(headers, options.headers ?? {});
  const init: ConnectorRequest = { method: options.method ?? 'GET', headers };
  if (options.raw) init.body = options.raw.bytes;
  else if (options.body !== undefined) init.body = JSON.stringify(options.body);
  let response: ConnectorResponse;
  try {
    response = await fetcher(url, init);
  } catch (err) {
    if (isGatewayError(err)) throw err;
    throw transientError(TEXT_UNREACHABLE, { provider, details: thrownText(err) });
  }
  const status = response.status;
  if (status === 401 || status === 403) throw serviceError(TEXT_KEY_REFUSED, { provider }, status);
  if (status === 429) throw transientError(TEXT_THROTTLED, { provider }, retryAfterMs(response.headers.get('Retry-After')));
  if (!response.ok) {
    const details = failureDetails(await response.text().catch(() => ''));
    throw details !== ''
      ? serviceError(TEXT_STATUS_DETAILS, { provider, status, details }, status)
      : serviceError(TEXT_STATUS, { provider, status }, status);
  }
  if (status === 204) return null;
  const text = await response.text();
  if (text.trim() === '') return null;
  return JSON.parse(text) as unknown;
}
