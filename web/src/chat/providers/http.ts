/**
 * What every further chat provider sends its requests through: the base
 * address rule, the transport that gets around the browser's origin limits
 * (the desktop's native fetch, or the gateway's "chat" route in the web
 * build), the one request helper with its error texts, and multipart bodies.
 * Providers never see how a request travels; they hand `chatRequest` a fetch.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { TransientError, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop, requireServerFeature } from '../../core/gateway.ts';

export type ChatFetch = (url: string, init?: RequestInit) => Promise<Response>;

export const TEXT_AUTH = '{provider}: Anmeldung abgelaufen oder ungültig';
export const TEXT_UNREACHABLE = '{provider} nicht erreichbar: {details}';
export const TEXT_FAILED = '{provider}-Fehler {status}: {details}';
export const TEXT_NEEDS_HTTPS = 'Chat-Server muss mit https:// erreichbar sein';

/** 401 or 403 of a chat service: the stored access no longer works. */
export class ChatProviderAuthError extends Error {
  readonly status: number;
  constructor(provider: string, status = 401) {
    super('');
    this.name = 'ChatProviderAuthError';
    this.status = status;
    withText(this, TEXT_AUTH, { provider });
  }
}

/** A failing answer of a chat service; carries the status. */
export class ChatRequestError extends Error {
  readonly status: number;
  constructor(text: string, vars: Record<string, unknown>, status: number) {
    super('');
    this.name = 'ChatRequestError';
    this.status = status;
    withText(this, text, vars);
  }
}

/**
 * The gateway route's own refusals (its texts, in a body {error}): the
 * request never reached the chat server, so the user reads the gateway's
 * reason as it stands rather than a status of the service.
 */
const GATEWAY_REFUSALS = new Set([
  'Methode nicht erlaubt',
  'Adresse zu lang',
  TEXT_NEEDS_HTTPS,
  'Ungültige Adresse',
  'Port nicht erlaubt',
  'Nur Chat-Schnittstellen sind erlaubt',
  'Ziel muss auf demselben Server liegen',
  'Ungültiger Inhalt',
  'Nachricht zu groß',
  'Chat-Server nicht gefunden',
  'Chat-Server nicht erreichbar',
  'Antwort zu groß',
]);

/** A refusal of the gateway route "chat"; its text is the gateway's. */
export class ChatGatewayRefusal extends Error {
  readonly status: number;
  constructor(text: string, status: number) {
    super('');
    this.name = 'ChatGatewayRefusal';
    this.status = status;
    withText(this, text);
  }
}

async function gatewayRefusal(answer: Response): Promise<ChatGatewayRefusal | undefined> {
  if (![400, 413, 502].includes(answer.status) || !(answer.headers.get('content-type') ?? '').includes('json')) return undefined;
  const body = (await answer.clone().json().catch(() => null)) as { error?: unknown } | null;
  const text = body && typeof body === 'object' ? body.error : undefined;
  return typeof text === 'string' && GATEWAY_REFUSALS.has(text) ? new ChatGatewayRefusal(text, answer.status) : undefined;
}

function isLoopback(host: string): boolean {
  const bare = host.replace(/^\[|\]$/g, '').toLowerCase();
  return bare === 'localhost' || bare === '::1' || /^127(?:\.\d{1,3}){3}$/.test(bare);
}

/**
 * The server base as stored: trimmed, without trailing "/", "https://" in
 * front when no scheme is given. An explicit "http://" is refused unless the
 * server is this machine, so no password or token travels unencrypted.
 */
export function normalizeChatBaseUrl(input: string): string {
  let base = input.trim().replace(/\/+$/, '');
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(base)) base = 'https://' + base;
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw withText(new Error(''), 'Ungültige Adresse');
  }
  if (url.protocol === 'http:' && !isLoopback(url.hostname)) throw withText(new Error(''), TEXT_NEEDS_HTTPS);
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw withText(new Error(''), TEXT_NEEDS_HTTPS);
  return base;
}

function headerObject(headers: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(headers).forEach((value, name) => {
    out[name] = value;
  });
  return out;
}

async function gatewayBody(body: BodyInit | null | undefined): Promise<{ body?: string; bodyBase64?: string }> {
  if (body === null || body === undefined) return {};
  if (typeof body === 'string') return { body };
  if (body instanceof URLSearchParams) return { body: body.toString() };
  return { bodyBase64: bytesToBase64(new Uint8Array(await new Response(body).arrayBuffer())) };
}

/** The web build's way: POST to the gateway's "chat" route, which forwards the request. */
async function gatewayFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const base = requireServerFeature('chat');
  const headers = headerObject(init.headers);
  if (init.body instanceof URLSearchParams && !headers['content-type']) headers['content-type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
  const envelope = { url, method: init.method ?? 'GET', headers, ...(await gatewayBody(init.body)) };
  const answer = await fetch(base + '/v1/chat', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(envelope),
    ...(init.signal ? { signal: init.signal } : {}),
  });
  const refusal = await gatewayRefusal(answer);
  if (refusal) throw refusal;
  const token = answer.headers.get('X-Chat-Token');
  if (token === null) return answer;
  const out = new Headers(answer.headers);
  out.set('Token', token);
  return new Response(answer.body, { status: answer.status, statusText: answer.statusText, headers: out });
}

/** A fetch without the browser's origin limits: native on the desktop, through the gateway on the web. */
export const proxyFetch: ChatFetch = (url, init) => (isDesktop() ? desktopFetch(url, init) : gatewayFetch(url, init));

function retryAfterMs(value: string | null): number | undefined {
  if (value === null) return undefined;
  const seconds = Number(value);
  if (Number.isFinite(seconds) && seconds >= 0) return Math.round(seconds * 1000);
  const at = Date.parse(value);
  return Number.isNaN(at) ? undefined : Math.max(0, at - Date.now());
}

/** The answer as a response, or the error the providers share. */
export async function chatResponse(fetcher: ChatFetch, provider: string, url: string, init: RequestInit = {}): Promise<Response> {
  let response: Response;
  try {
    response = await fetcher(url, init);
  } catch (err) {
    if ((err instanceof DOMException && err.name === 'AbortError') || err instanceof ChatGatewayRefusal) throw err;
    throw withText(new TypeError(''), TEXT_UNREACHABLE, { provider, details: err instanceof Error ? err.message : String(err) });
  }
  if (response.status === 401 || response.status === 403) throw new ChatProviderAuthError(provider, response.status);
  if (!response.ok) {
    const details = (await response.text().catch(() => '')).slice(0, 200);
    const vars = { provider, status: response.status, details };
    if (response.status === 429) {
      const error = new TransientError('', retryAfterMs(response.headers.get('Retry-After')));
      throw Object.assign(withText(error, TEXT_FAILED, vars), { status: 429 });
    }
    throw new ChatRequestError(TEXT_FAILED, vars, response.status);
  }
  return response;
}

/** One request of a provider: parsed JSON, or undefined for 204 and an empty body. */
export async function chatRequest<T = unknown>(fetcher: ChatFetch, provider: string, url: string, init: RequestInit = {}): Promise<T> {
  const response = await chatResponse(fetcher, provider, url, init);
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  if (text.trim() === '') return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ChatRequestError(TEXT_FAILED, { provider, status: response.status, details: text.slice(0, 200) }, response.status);
  }
}

const MULTIPART_SAFE = /["\r\n]/g;

/** A multipart/form-data body of text fields and at most one file. */
export function buildMultipart(
  fields: Record<string, string>,
  file?: { field: string; name: string; contentType: string; bytes: Uint8Array },
): { body: Uint8Array; contentType: string } {
  const random = Array.from({ length: 12 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  const boundary = '----qvl' + Date.now().toString(36) + random;
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const [name, value] of Object.entries(fields)) {
    parts.push(encoder.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${name.replace(MULTIPART_SAFE, '_')}"\r\n\r\n${value}\r\n`));
  }
  if (file) {
    const head =
      `--${boundary}\r\nContent-Disposition: form-data; name="${file.field.replace(MULTIPART_SAFE, '_')}"; filename="${file.name.replace(MULTIPART_SAFE, '_')}"\r\n` +
      `Content-Type: ${(file.contentType || 'application/octet-stream').replace(/[\r\n]/g, '')}\r\n\r\n`;
    parts.push(encoder.encode(head), file.bytes, encoder.encode('\r\n'));
  }
  parts.push(encoder.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    body.set(part, at);
    at += part.length;
  }
  return { body, contentType: 'multipart/form-data; boundary=' + boundary };
}
