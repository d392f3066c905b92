/**
 * The page side of the shell's HTTP fetch facility: a fetch() that runs the
 * request in the native program, so no browser origin rule applies. The
 * facility admits https addresses only and refuses anything else before it
 * connects. Loaded on first use of `desktopFetch`.
 *
 * Wire steps: "plugin:http|fetch" {clientConfig} gives a request id (a text
 * body travels inside as "data"; any other body is sent as the raw bytes of
 * the call, with clientConfig percent-encoded in "x-client-config", so
 * uploads reach the host unchanged and without a number list four times
 * their size);
 * "plugin:http|fetch_send" {rid} runs it and answers status, headers and a
 * body id; "plugin:http|fetch_read_body" {rid} hands out the body (an empty
 * buffer marks its end); "plugin:http|fetch_cancel" {rid} drops either.
 *
 * A response made by the page drops Set-Cookie (a forbidden response header
 * of the web platform), so its lines are also handed on as X-Set-Cookie:
 * a caller that keeps its own session cookie (a SAP Service Layer's
 * B1SESSION and load-balancer ROUTEID) reads them there.
 */
import { invoke, invokeRaw } from '../shell/transport.ts';

export interface DesktopFetchInit extends RequestInit {
  /** Limit for establishing the connection, in milliseconds. */
  connectTimeout?: number;
  /** Redirects followed at most; 0 follows none. */
  maxRedirections?: number;
  /** Answer bodies beyond this many bytes abort the request (whatever Content-Length says). */
  maxBodyBytes?: number;
}

interface SendAnswer {
  status: number;
  statusText?: string;
  url?: string;
  headers?: [string, string][];
  rid: number;
}

/** The header under which the Set-Cookie lines of an answer reach the page. */
const SET_COOKIE_COPY = 'x-set-cookie';

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
type InvokeRaw = <T>(command: string, bytes: ArrayBuffer, headers?: Record<string, string>) => Promise<T>;

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('Der Abruf wurde abgebrochen.', 'AbortError');
}

/** A failure of the facility as fetch reports one: a TypeError with the host's own words. */
function networkError(value: unknown): TypeError {
  const text = typeof value === 'string' ? value : value instanceof Error ? value.message : String(value);
  return new TypeError(text);
}

/** A text body as it stands, any other as its bytes (with the content type fetch would give it). */
async function requestBody(body: BodyInit, headers: Headers): Promise<string | ArrayBuffer> {
  if (typeof body === 'string') {
    if (!headers.has('content-type')) headers.set('content-type', 'text/plain;charset=UTF-8');
    return body;
  }
  // Response serialises every other body kind the way fetch would, with its content type.
  const serialised = new Response(body);
  const type = serialised.headers.get('content-type');
  if (type && !headers.has('content-type')) headers.set('content-type', type);
  return serialised.arrayBuffer();
}

/** A fetch through the native program; rejects on refusal, network failure or abort. */
export function createDesktopFetch(call: Invoke = invoke, callRaw: InvokeRaw = invokeRaw) {
  return async function desktopFetch(input: string | URL | Request, init: DesktopFetchInit = {}): Promise<Response> {
    const request = input instanceof Request ? input : null;
    const url = request ? request.url : String(input);
    const method = (init.method ?? request?.method ?? 'GET').toUpperCase();
    const headers = new Headers(init.headers ?? request?.headers);
    const signal = init.signal ?? request?.signal ?? null;
    if (signal?.aborted) throw abortReason(signal);

    const clientConfig: Record<string, unknown> = { method, url, headers: [] };
    const body = init.body ?? (request && request.body ? await request.arrayBuffer() : null);
    const data = body !== null && body !== undefined ? await requestBody(body, headers) : undefined;
    if (typeof data === 'string') clientConfig.data = data;
    clientConfig.headers = [...headers.entries()];
    if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
    if (init.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;
    if (init.maxBodyBytes !== undefined) clientConfig.maxBodyBytes = init.maxBodyBytes;

    let rid: number;
    try {
      rid =
        data !== undefined && typeof data !== 'string'
          ? await callRaw<number>('plugin:http|fetch', data, { 'x-client-config': encodeURIComponent(JSON.stringify(clientConfig)) })
          : await call<number>('plugin:http|fetch', { clientConfig });
    } catch (err) {
      throw networkError(err);
    }

    let aborted = false;
    let onAbort: (() => void) | undefined;
    const abortedPromise = new Promise<never>((_, reject) => {
      if (!signal) return;
      onAbort = () => {
        aborted = true;
        void call('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
        reject(abortReason(signal));
      };
      signal.addEventListener('abort', onAbort, { once: true });
    });
    abortedPromise.catch(() => undefined);

    let answer: SendAnswer;
    const sending = call<SendAnswer>('plugin:http|fetch_send', { rid });
    try {
      answer = await Promise.race([sending, abortedPromise]);
    } catch (err) {
      if (aborted && signal) {
        // The answer may still come; its body is dropped then.
        sending.then(
          (late) => call('plugin:http|fetch_cancel', { rid: late.rid }).catch(() => undefined),
          () => undefined,
        );
        throw abortReason(signal);
      }
      throw networkError(err);
    } finally {
      if (onAbort) signal?.removeEventListener('abort', onAbort);
    }
    if (signal?.aborted) {
      void call('plugin:http|fetch_cancel', { rid: answer.rid }).catch(() => undefined);
      throw abortReason(signal);
    }

    const bodyRid = answer.rid;
    const status = answer.status;
    if (!(status >= 200 && status <= 599)) {
      void call('plugin:http|fetch_cancel', { rid: bodyRid }).catch(() => undefined);
      throw new TypeError(`Ungültiger HTTP-Status ${status}`);
    }
    let stream: ReadableStream<Uint8Array> | null = null;
    if (method === 'HEAD' || NULL_BODY_STATUS.has(status)) {
      void call('plugin:http|fetch_cancel', { rid: bodyRid }).catch(() => undefined);
    } else {
      let onBodyAbort: (() => void) | undefined;
      stream = new ReadableStream<Uint8Array>({
        start(controller) {
          if (!signal) return;
          onBodyAbort = () => {
            void call('plugin:http|fetch_cancel', { rid: bodyRid }).catch(() => undefined);
            controller.error(abortReason(signal));
          };
          signal.addEventListener('abort', onBodyAbort, { once: true });
        },
        async pull(controller) {
          try {
            const chunk = await call<ArrayBuffer>('plugin:http|fetch_read_body', { rid: bodyRid });
            if (signal?.aborted) return;
            if (chunk.byteLength === 0) {
              if (onBodyAbort) signal?.removeEventListener('abort', onBodyAbort);
              controller.close();
            } else {
              controller.enqueue(new Uint8Array(chunk));
            }
          } catch (err) {
            controller.error(networkError(err));
          }
        },
        cancel() {
          if (onBodyAbort) signal?.removeEventListener('abort', onBodyAbort);
          void call('plugin:http|fetch_cancel', { rid: bodyRid }).catch(() => undefined);
        },
      });
    }
    const responseHeaders = new Headers();
    for (const pair of answer.headers ?? []) {
      try {
        responseHeaders.append(pair[0], pair[1]);
        if (pair[0].toLowerCase() === 'set-cookie') responseHeaders.append(SET_COOKIE_COPY, pair[1]);
      } catch {
        // a header line the page cannot represent is left out
      }
    }
    const response = new Response(stream, { status, statusText: answer.statusText ?? '', headers: responseHeaders });
    Object.defineProperty(response, 'url', { value: answer.url ?? url });
    return response;
  };
}

export const desktopFetch = createDesktopFetch();
