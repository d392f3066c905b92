/**
 * The Webex encryption SDK behind one small port. Webex keeps reactions,
 * room pictures and live events end-to-end encrypted; only the vendor's SDK
 * can fetch the keys (from its key service, over its own socket) and
 * decrypt files. It is the vendor's bundle, served as a script of its own
 * and loaded only when a Webex room first needs it, so the page stays small
 * for everyone else. The rest of the program sees only `WebexSdk` (the few
 * operations used) and the functions below: one session per page (init,
 * device registration, socket), closed 60 s after its last use while no
 * live listener runs, so an idle messenger holds no socket and no device.
 */
import { markText, withText } from '../../core/errors.ts';

export const WEBEX_SDK_ASSET = '/vendor/webex-encryption-3.12.0.min.js';
export const TEXT_WEBEX_SDK = markText('Webex-SDK');
export const TEXT_WEBEX_KEY = markText('Webex-Schlüssel');
export const TEXT_WEBEX_FILE = markText('Webex-Datei');
const IDLE_MS = 60_000;
/** A session that is not ready by then counts as failed, so no listing waits on it for ever. */
const CREATE_LIMIT_MS = 30_000;

type Handler = (data: unknown) => void;

/** The SDK's live socket ("mercury"). */
export interface WebexMercury {
  readonly connected?: boolean;
  connect(): Promise<unknown>;
  disconnect(): Promise<unknown>;
  on(event: string, handler: Handler): void;
  off(event: string, handler: Handler): void;
}

/** One initialised SDK: the operations this program uses, nothing more. */
export interface WebexSdkInstance {
  readonly ready?: boolean;
  once?(event: 'ready', handler: () => void): void;
  on(event: 'ready', handler: () => void): void;
  internal: {
    device: { register(): Promise<unknown>; unregister(): Promise<unknown> };
    mercury: WebexMercury;
    encryption: {
      /** A key of the key service; its jwk is a JSON Web Key or an object whose toJSON(true) gives one. */
      getKey(keyUrl: string): Promise<{ jwk?: unknown } | undefined>;
      decryptScr(keyUrl: string, scr: string): Promise<unknown>;
      download(url: string, scr: unknown): Promise<Blob | ArrayBuffer | ArrayBufferView>;
    };
  };
}

/** The SDK's global object. */
export interface WebexSdk {
  init(attrs: { credentials: { access_token: string }; config: { logger: { level: string } } }): WebexSdkInstance;
}

/** A conversation's content key, in the form the reaction fingerprints hash. */
export interface WebexKey {
  k: string;
  kid: string;
  kty: string;
}

export interface WebexEncryptedFile {
  url: string;
  scr: string;
  keyUrl: string;
  contentType?: string;
}

export type WebexKeyProvider = (keyUrl: string) => Promise<WebexKey>;
export type WebexFileDecryptor = (file: WebexEncryptedFile) => Promise<{ bytes: Uint8Array; contentType: string }>;

const sdkGlobal = () => (globalThis as { Webex?: WebexSdk }).Webex;
const failed = (text: string, cause?: unknown) => withText(new Error('', cause === undefined ? undefined : { cause }), text);

let loading: Promise<WebexSdk> | undefined;
let rejectionsMuted = false;

/** The SDK rejects promises of a socket it closed itself; those are no fault of the page. */
function muteInvalidState(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  if (reason instanceof Error && reason.message === 'INVALID_STATE_ERROR') event.preventDefault();
}

/** The SDK's global object, loading its script once; a failed load is forgotten so the next call tries again. */
export function loadWebexSdk(): Promise<WebexSdk> {
  const present = sdkGlobal();
  if (present) return Promise.resolve(present);
  if (loading) return loading;
  const script = document.createElement('script');
  const attempt = new Promise<WebexSdk>((resolve, reject) => {
    script.async = true;
    script.src = WEBEX_SDK_ASSET;
    script.addEventListener('load', () => {
      if (!rejectionsMuted) window.addEventListener('unhandledrejection', muteInvalidState);
      rejectionsMuted = true;
      const sdk = sdkGlobal();
      if (sdk) resolve(sdk);
      else reject(failed(TEXT_WEBEX_SDK));
    });
    script.addEventListener('error', () => reject(failed(TEXT_WEBEX_SDK)));
    document.head.append(script);
  });
  loading = attempt.catch((err: unknown) => {
    loading = undefined;
    script.remove();
    throw err;
  });
  return loading;
}

// --- the page's one session -------------------------------------------------------------

let current: Promise<WebexSdkInstance> | undefined;
let idleTimer: ReturnType<typeof setTimeout> | undefined;
let liveListeners = 0;

function whenReady(sdk: WebexSdkInstance): Promise<void> {
  if (sdk.ready) return Promise.resolve();
  return new Promise((resolve) => (sdk.once ? sdk.once('ready', resolve) : sdk.on('ready', resolve)));
}

async function createSession(getToken: () => Promise<string>): Promise<WebexSdkInstance> {
  const [Sdk, token] = await Promise.all([loadWebexSdk(), getToken()]);
  let limit: ReturnType<typeof setTimeout> | undefined;
  const tooLong = new Promise<never>((_, reject) => (limit = setTimeout(() => reject(failed(TEXT_WEBEX_SDK)), CREATE_LIMIT_MS)));
  try {
    const sdk = Sdk.init({ credentials: { access_token: token }, config: { logger: { level: 'error' } } });
    const start = async () => {
      await whenReady(sdk);
      await sdk.internal.device.register();
      await sdk.internal.mercury.connect();
    };
    await Promise.race([start(), tooLong]);
    return sdk;
  } catch (err) {
    throw (err as { text?: unknown }).text === TEXT_WEBEX_SDK ? err : failed(TEXT_WEBEX_SDK, err);
  } finally {
    clearTimeout(limit);
  }
}

async function closeSession(session: Promise<WebexSdkInstance>): Promise<void> {
  const sdk = await session.catch(() => undefined);
  if (!sdk) return;
  await sdk.internal.mercury.disconnect().catch(() => undefined);
  await sdk.internal.device.unregister().catch(() => undefined);
}

/** Restarts the idle timer; when it fires on the still current session with no live listener, the session ends. */
function touch(session: Promise<WebexSdkInstance>): void {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (session !== current || liveListeners > 0) return;
    current = undefined;
    void closeSession(session);
  }, IDLE_MS);
}

/** The shared SDK session, created on first use; a failed creation is forgotten. */
export function webexSdkSession(getToken: () => Promise<string>): Promise<WebexSdkInstance> {
  if (!current) {
    const creating = createSession(getToken);
    current = creating;
    creating.catch(() => {
      if (current === creating) current = undefined;
    });
  }
  touch(current);
  return current;
}

/** Counts a live listener in or out; the last one out leaves the session to its idle timer. */
export function holdWebexSession(on: boolean): void {
  liveListeners = Math.max(0, liveListeners + (on ? 1 : -1));
  if (!on && liveListeners === 0 && current) touch(current);
}

// --- keys and files ---------------------------------------------------------------------

function jwkOf(key: { jwk?: unknown } | undefined): Partial<WebexKey> {
  const jwk = key?.jwk as { toJSON?: (withPrivate: boolean) => unknown } | undefined;
  const plain = (typeof jwk?.toJSON === 'function' ? jwk.toJSON(true) : jwk) as Partial<Record<keyof WebexKey, unknown>> | undefined;
  const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
  return { k: text(plain?.k), kid: text(plain?.kid), kty: text(plain?.kty) } as Partial<WebexKey>;
}

/** The content key of a key URL; one lookup per URL while it succeeds, a failed one is asked again. */
export function webexKeyProvider(getToken: () => Promise<string>): WebexKeyProvider {
  const known = new Map<string, Promise<WebexKey>>();
  return (keyUrl) => {
    let found = known.get(keyUrl);
    if (!found) {
      found = (async () => {
        const sdk = await webexSdkSession(getToken);
        const key = jwkOf(await sdk.internal.encryption.getKey(keyUrl).catch((err: unknown) => Promise.reject(failed(TEXT_WEBEX_KEY, err))));
        if (!key.k) throw failed(TEXT_WEBEX_KEY);
        return { k: key.k, kid: key.kid ?? '', kty: key.kty ?? '' };
      })();
      known.set(keyUrl, found);
      found.catch(() => known.delete(keyUrl));
    }
    return found;
  };
}

async function bytesOf(data: Blob | ArrayBuffer | ArrayBufferView | undefined): Promise<Uint8Array> {
  if (!data) return new Uint8Array();
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof (data as Blob).arrayBuffer === 'function') return new Uint8Array(await (data as Blob).arrayBuffer());
  return new Uint8Array(data as ArrayBuffer);
}

/** Decrypts a file's secure content reference with its key URL, then downloads and decrypts the file. */
export function webexFileDecryptor(getToken: () => Promise<string>): WebexFileDecryptor {
  return async ({ url, scr, keyUrl, contentType }) => {
    const sdk = await webexSdkSession(getToken);
    let data: Blob | ArrayBuffer | ArrayBufferView;
    try {
      const secure = await sdk.internal.encryption.decryptScr(keyUrl, scr);
      data = await sdk.internal.encryption.download(url, secure);
    } catch (err) {
      throw failed(TEXT_WEBEX_FILE, err);
    }
    const bytes = await bytesOf(data);
    if (bytes.length === 0) throw failed(TEXT_WEBEX_FILE);
    const downloadedType = typeof Blob !== 'undefined' && data instanceof Blob ? data.type : '';
    return { bytes, contentType: contentType || downloadedType || 'image/png' };
  };
}
