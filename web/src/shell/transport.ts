/**
 * The page's one way to the native side.
 *
 * This is the only module that knows which host the page runs in:
 * - "gtk": the desktop window. The page is served from quorvel://app; calls are
 *   POSTs to quorvel://app/ipc/<command>; the host pushes events by calling
 *   window.__quorvelEvent(name, payload).
 * - "bridge": the same native side behind an HTTP server on 127.0.0.1. The page
 *   is opened as http://127.0.0.1:PORT/#token=TOKEN; every call carries the
 *   token in "x-quorvel-token"; events arrive over a server-sent event stream.
 * - "web": no host at all (a plain web server); every call is refused.
 *
 * Wire protocol of a call: the body is the JSON argument object as UTF-8 text
 * ("application/json") or the caller's raw bytes ("application/octet-stream",
 * plus the caller's headers). The answer header "x-quorvel-answer" says how to
 * read the answer: "json" (200, JSON text), "raw" (200, bytes, handed over as
 * an ArrayBuffer) or "reject" (400, JSON text of the rejection value). A
 * rejection value is passed on exactly as the native side sent it (a German
 * message text, or an object such as a MailError), never wrapped in an Error.
 *
 * Bodies are always ArrayBuffers: WebKitGTK crashes on Blob, File and
 * FormData request bodies of a custom scheme.
 */

export type HostKind = 'gtk' | 'bridge' | 'web';

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** Bytes for a raw call. Blobs are read into an ArrayBuffer before sending. */
export type RawBody = ArrayBuffer | ArrayBufferView | Blob;

export interface Transport {
  hostKind(): HostKind;
  isDesktop(): boolean;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  invokeRaw<T = unknown>(command: string, bytes: RawBody, headers?: Record<string, string>): Promise<T>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
  pageReady(): Promise<void>;
  /** Tells the host that the first screen is painted (the start's figure; nothing is flushed). */
  pageShown(): Promise<void>;
}

/** The part of an EventSource the transport uses. */
export interface EventStream {
  addEventListener(type: 'open' | 'error' | 'message', listener: (event: Event) => void): void;
  close(): void;
}

/** What the transport takes from its surroundings; the browser's by default. */
export interface TransportEnv {
  location: { protocol: string; hostname: string; pathname: string; search: string; hash: string };
  /** Replaces the address shown for the page (history.replaceState). */
  replaceUrl(url: string): void;
  storage: { getItem(key: string): string | null; setItem(key: string, value: string): void } | undefined;
  fetch(url: string, init: RequestInit): Promise<Response>;
  openEventStream(url: string): EventStream | undefined;
  /** Where the gtk host finds __quorvelEvent (the window). */
  global: Record<string, unknown>;
}

export const BRIDGE_TOKEN_KEY = 'qvl-bridge-token';
const GTK_ORIGIN = 'quorvel://app';

export const TEXT_DESKTOP_ONLY = 'Diese Funktion gibt es nur in der Desktop-App.';
export const TEXT_ACCESS_DENIED = 'Zugriff verweigert';
export const textCallFailed = (command: string, status: number): string =>
  `Der Befehl ${command} ist fehlgeschlagen (HTTP ${status})`;
export const textNoConnection = (command: string): string =>
  `Der Befehl ${command} hat die Desktop-App nicht erreicht.`;
export const textBadAnswer = (command: string): string =>
  `Die Antwort auf den Befehl ${command} ist ungültig.`;
export const textBadArguments = (command: string): string =>
  `Die Angaben für den Befehl ${command} lassen sich nicht übertragen.`;

interface Subscription {
  entries: Set<{ handler: EventHandler }>;
  /** Settles once the host was asked to send this event. */
  ready: Promise<void>;
}

function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

function isBlob(value: unknown): value is Blob {
  return typeof value === 'object' && value !== null && typeof (value as Blob).arrayBuffer === 'function';
}

/** A fresh ArrayBuffer holding exactly the bytes of `view`. */
function copyBytes(view: ArrayBufferView): ArrayBuffer {
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice().buffer;
}

/** The "token=" parameter of the fragment, percent-decoded ('+' stays '+'). */
function tokenFromHash(hash: string): string | null {
  if (!hash.startsWith('#')) return null;
  for (const part of hash.slice(1).split('&')) {
    if (!part.startsWith('token=')) continue;
    try {
      const token = decodeURIComponent(part.slice('token='.length));
      return token !== '' ? token : null;
    } catch {
      return null;
    }
  }
  return null;
}

export function createTransport(env: TransportEnv): Transport {
  let kind: HostKind = 'web';
  let token = '';

  if (env.location.protocol === 'quorvel:') {
    kind = 'gtk';
  } else if (env.location.protocol === 'http:' && env.location.hostname === '127.0.0.1') {
    const fromHash = tokenFromHash(env.location.hash);
    if (fromHash) {
      try {
        env.storage?.setItem(BRIDGE_TOKEN_KEY, fromHash);
      } catch {
        // Storage may be unavailable; the token still holds for this load.
      }
      // Keep the token out of the address bar and out of the history.
      env.replaceUrl(env.location.pathname + env.location.search);
    }
    let stored: string | null = null;
    try {
      stored = env.storage?.getItem(BRIDGE_TOKEN_KEY) ?? null;
    } catch {
      stored = null;
    }
    const found = fromHash ?? stored;
    if (found) {
      kind = 'bridge';
      token = found;
    }
  }

  const subscriptions = new Map<string, Subscription>();
  // Listen and unlisten calls go to the host one after another, so that a
  // quick unlisten followed by a new listen arrives in that order.
  let hostChain: Promise<unknown> = Promise.resolve();

  function dispatch(name: string, payload: unknown): void {
    const sub = subscriptions.get(name);
    if (!sub) return;
    for (const entry of [...sub.entries]) {
      try {
        entry.handler(payload);
      } catch (err) {
        console.error(`Fehler bei der Verarbeitung des Ereignisses ${name}`, err);
      }
    }
  }

  let streamOpened: Promise<void> = Promise.resolve();
  if (kind === 'gtk') {
    env.global.__quorvelEvent = (name: unknown, payload: unknown) => {
      if (typeof name === 'string') dispatch(name, payload);
    };
  } else if (kind === 'bridge') {
    const stream = env.openEventStream('/events?token=' + encodeURIComponent(token));
    if (stream) {
      streamOpened = new Promise<void>((resolve) => {
        // An error counts too: the page must come up even without events.
        stream.addEventListener('open', () => resolve());
        stream.addEventListener('error', () => resolve());
      });
      stream.addEventListener('message', (event) => {
        let message: unknown;
        try {
          message = JSON.parse(String((event as MessageEvent).data));
        } catch {
          return;
        }
        if (typeof message === 'object' && message !== null) {
          const { event: name, payload } = message as { event?: unknown; payload?: unknown };
          if (typeof name === 'string') dispatch(name, payload);
        }
      });
    }
  }

  async function send(command: string, body: ArrayBuffer, headers: Headers): Promise<unknown> {
    const url = (kind === 'gtk' ? GTK_ORIGIN : '') + '/ipc/' + encodeURIComponent(command);
    if (kind === 'bridge') headers.set('x-quorvel-token', token);
    let response: Response;
    try {
      response = await env.fetch(url, { method: 'POST', headers, body });
    } catch {
      throw textNoConnection(command);
    }
    if (response.status === 403) throw TEXT_ACCESS_DENIED;
    const form = response.headers.get('x-quorvel-answer');
    if (response.status === 200 && form === 'raw') {
      try {
        return await response.arrayBuffer();
      } catch {
        throw textNoConnection(command);
      }
    }
    const isAnswer = response.status === 200 && form === 'json';
    const isRejection = response.status === 400 && form === 'reject';
    if (!isAnswer && !isRejection) throw textCallFailed(command, response.status);
    let text: string;
    try {
      text = await response.text();
    } catch {
      throw textNoConnection(command);
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      if (isAnswer) throw textBadAnswer(command);
      // A rejection that is not JSON is still the host's own words.
      throw text !== '' ? text : textCallFailed(command, response.status);
    }
    if (isRejection) throw value;
    return value;
  }

  async function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
    if (kind === 'web') throw TEXT_DESKTOP_ONLY;
    let body: ArrayBuffer;
    try {
      body = copyBytes(new TextEncoder().encode(JSON.stringify(args ?? {})));
    } catch {
      throw textBadArguments(command);
    }
    const headers = new Headers({ 'content-type': 'application/json' });
    return (await send(command, body, headers)) as T;
  }

  async function invokeRaw<T = unknown>(
    command: string,
    bytes: RawBody,
    extraHeaders?: Record<string, string>,
  ): Promise<T> {
    if (kind === 'web') throw TEXT_DESKTOP_ONLY;
    let body: ArrayBuffer;
    let headers: Headers;
    try {
      if (isArrayBuffer(bytes)) body = bytes;
      else if (ArrayBuffer.isView(bytes)) body = copyBytes(bytes);
      else if (isBlob(bytes)) body = await bytes.arrayBuffer();
      else throw new TypeError('not bytes');
      // Header values must be ISO-8859-1; names like "x-file-name" come
      // percent-encoded from the caller.
      headers = new Headers(extraHeaders);
    } catch {
      throw textBadArguments(command);
    }
    headers.set('content-type', 'application/octet-stream');
    return (await send(command, body, headers)) as T;
  }

  function callHost(command: string, event: string): Promise<void> {
    const next = hostChain.then(() => invoke(command, { event })).then(
      () => undefined,
      () => undefined, // the page works on without the host's confirmation
    );
    hostChain = next;
    return next;
  }

  async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
    let sub = subscriptions.get(event);
    if (!sub) {
      sub = { entries: new Set(), ready: callHost('plugin:event|listen', event) };
      subscriptions.set(event, sub);
    }
    const entry = { handler };
    sub.entries.add(entry);
    const mine = sub;
    let removed = false;
    const unlisten: Unlisten = () => {
      if (removed) return;
      removed = true;
      mine.entries.delete(entry);
      if (mine.entries.size === 0 && subscriptions.get(event) === mine) {
        subscriptions.delete(event);
        void callHost('plugin:event|unlisten', event);
      }
    };
    await mine.ready;
    return unlisten;
  }

  async function pageReady(): Promise<void> {
    if (kind === 'web') return;
    // The host flushes the events it held back on "__ready"; the event stream
    // must be connected by then or they would be lost.
    await streamOpened;
    await invoke('__ready');
  }

  async function pageShown(): Promise<void> {
    if (kind === 'web') return;
    await invoke('__shown');
  }

  return {
    hostKind: () => kind,
    isDesktop: () => kind !== 'web',
    invoke,
    invokeRaw,
    listen,
    pageReady,
    pageShown,
  };
}

function browserEnv(): TransportEnv {
  const w = globalThis as typeof globalThis & Record<string, unknown>;
  const loc = typeof location !== 'undefined' ? location : undefined;
  return {
    location: {
      protocol: loc?.protocol ?? '',
      hostname: loc?.hostname ?? '',
      pathname: loc?.pathname ?? '/',
      search: loc?.search ?? '',
      hash: loc?.hash ?? '',
    },
    replaceUrl: (url) => {
      try {
        history.replaceState(history.state, '', url);
      } catch {
        // Nothing to do without a history.
      }
    },
    storage: (() => {
      try {
        return typeof sessionStorage !== 'undefined' ? sessionStorage : undefined;
      } catch {
        return undefined;
      }
    })(),
    // Looked up at call time, so that a replaced fetch is used.
    fetch: (url, init) => globalThis.fetch(url, init),
    openEventStream: (url) => (typeof EventSource !== 'undefined' ? new EventSource(url) : undefined),
    global: w,
  };
}

const transport = createTransport(browserEnv());

/** @internal test seam */
export function hostKind(): HostKind {
  return transport.hostKind();
}

export function isDesktop(): boolean {
  return transport.isDesktop();
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return transport.invoke<T>(command, args);
}

export function invokeRaw<T = unknown>(
  command: string,
  bytes: RawBody,
  headers?: Record<string, string>,
): Promise<T> {
  return transport.invokeRaw<T>(command, bytes, headers);
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return transport.listen(event, handler);
}

export function pageReady(): Promise<void> {
  return transport.pageReady();
}

export function pageShown(): Promise<void> {
  return transport.pageShown();
}
