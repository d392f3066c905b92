/**
 * A scripted Webex encryption SDK for tests, with real cryptography where
 * the program relies on it: keys are JSON Web Keys per key URL, a secure
 * content reference is a compact JWE (alg "dir", enc "A256GCM") made with
 * the room key, and a file is AES-256-GCM with the key and iv that the
 * reference holds. `installWebexSdkFake` is self-contained so that the e2e
 * tests can serve its text as the SDK's script; `sealScr` and `sealFile`
 * make the encrypted contents on the Webex fake's side.
 */

export interface FakeJwk {
  kty: string;
  kid: string;
  k?: string;
}

export interface WebexSdkFakeControl {
  /** What the page did with the SDK, in order ("init <token>", "register", "connect", …). */
  log: string[];
  /** Emits a socket event, as its envelope (the event under data), on every initialised SDK. */
  emit(event: string, envelope?: unknown): void;
  /** Makes the next connects fail. */
  failConnects: number;
  /** Leaves new SDKs never ready, as one whose start hangs. */
  neverReady: boolean;
}

/** Puts a fake SDK global `Webex` (with `Webex.fake`, a `WebexSdkFakeControl`) on the page. */
export function installWebexSdkFake(keys: Record<string, FakeJwk>): void {
  type Handler = (data?: unknown) => void;
  const bytes = (text: string) => Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4)), (c) => c.charCodeAt(0));
  const aesKey = (k: string) => crypto.subtle.importKey('raw', bytes(k), 'AES-GCM', false, ['decrypt']);
  const open = async (k: string, iv: Uint8Array<ArrayBuffer>, sealed: Uint8Array<ArrayBuffer>, aad?: Uint8Array<ArrayBuffer>) =>
    new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv, ...(aad ? { additionalData: aad } : {}) }, await aesKey(k), sealed));
  const control = {
    log: [] as string[],
    failConnects: 0,
    neverReady: false,
    sockets: [] as Map<string, Set<Handler>>[],
    emit(event: string, envelope?: unknown) {
      for (const socket of control.sockets) for (const handler of socket.get(event) ?? []) handler(envelope);
    },
  };
  const init = (attrs: { credentials: { access_token: string }; config: { logger: { level: string } } }) => {
    control.log.push(`init ${attrs.credentials.access_token} ${attrs.config.logger.level}`);
    const handlers = new Map<string, Set<Handler>>();
    const readyHandlers: Handler[] = [];
    const sdk = {
      ready: false,
      once: (event: string, handler: Handler) => void (event === 'ready' && readyHandlers.push(handler)),
      on: (event: string, handler: Handler) => void (event === 'ready' && readyHandlers.push(handler)),
      internal: {
        device: {
          register: async () => void control.log.push('register'),
          unregister: async () => void control.log.push('unregister'),
        },
        mercury: {
          connected: false,
          connect: async () => {
            if (control.failConnects > 0) {
              control.failConnects -= 1;
              control.log.push('connect failed');
              throw new Error('socket refused');
            }
            control.log.push('connect');
            sdk.internal.mercury.connected = true;
            control.sockets.push(handlers);
          },
          disconnect: async () => {
            control.log.push('disconnect');
            sdk.internal.mercury.connected = false;
            control.sockets.splice(control.sockets.indexOf(handlers), 1);
          },
          on: (event: string, handler: Handler) => void (handlers.get(event) ?? handlers.set(event, new Set()).get(event)!).add(handler),
          off: (event: string, handler: Handler) => void handlers.get(event)?.delete(handler),
        },
        encryption: {
          getKey: async (keyUrl: string) => {
            control.log.push('key ' + keyUrl);
            const jwk = keys[keyUrl];
            if (!jwk) throw new Error('KMS: no such key');
            return { uri: keyUrl, jwk: { toJSON: (withPrivate: boolean) => (withPrivate ? { ...jwk } : { kty: jwk.kty, kid: jwk.kid }) } };
          },
          decryptScr: async (keyUrl: string, scr: string) => {
            const [header, , iv, sealed, tag] = scr.split('.');
            const k = keys[keyUrl]?.k;
            if (!k || !header || iv === undefined || sealed === undefined || tag === undefined) throw new Error('SCR: cannot decrypt');
            const plain = await open(k, bytes(iv), new Uint8Array([...bytes(sealed), ...bytes(tag)]), new TextEncoder().encode(header));
            return JSON.parse(new TextDecoder().decode(plain)) as { key: string; iv: string; loc: string };
          },
          download: async (url: string, scr: { key: string; iv: string }) => {
            control.log.push('download ' + url);
            const answer = await fetch(url);
            if (!answer.ok) throw new Error('download: ' + answer.status);
            return (await open(scr.key, bytes(scr.iv), new Uint8Array(await answer.arrayBuffer()))).buffer;
          },
        },
      },
    };
    queueMicrotask(() => {
      if (control.neverReady) return;
      sdk.ready = true;
      readyHandlers.splice(0).forEach((handler) => handler());
    });
    return sdk;
  };
  (globalThis as { Webex?: unknown }).Webex = { init, fake: control };
}

const b64url = (data: Uint8Array) => btoa(String.fromCharCode(...data)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
const fromB64url = (text: string) => Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4)), (c) => c.charCodeAt(0));

async function seal(k: Uint8Array<ArrayBuffer>, iv: Uint8Array<ArrayBuffer>, plain: Uint8Array<ArrayBuffer>, aad?: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const key = await crypto.subtle.importKey('raw', k, 'AES-GCM', false, ['encrypt']);
  return new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv, ...(aad ? { additionalData: aad } : {}) }, key, plain));
}

/** A room key as the key service holds it. */
export function fakeRoomKey(keyUrl: string, seed: number): FakeJwk {
  return { kty: 'oct', kid: keyUrl, k: b64url(Uint8Array.from({ length: 32 }, (_, at) => (seed + at) % 256)) };
}

/** Encrypts `plain` as Webex stores files: the ciphertext, and the compact JWE of its reference sealed with the room key. */
export async function sealFile(roomKey: FakeJwk, plain: Uint8Array<ArrayBuffer>, loc: string): Promise<{ scr: string; sealed: Uint8Array<ArrayBuffer> }> {
  const fileKey = crypto.getRandomValues(new Uint8Array(32));
  const fileIv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await seal(fileKey, fileIv, plain);
  const header = b64url(new TextEncoder().encode(JSON.stringify({ alg: 'dir', enc: 'A256GCM', kid: roomKey.kid })));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const reference = new TextEncoder().encode(JSON.stringify({ key: b64url(fileKey), iv: b64url(fileIv), loc }));
  const out = await seal(fromB64url(roomKey.k!), iv, reference, new TextEncoder().encode(header));
  const scr = [header, '', b64url(iv), b64url(out.slice(0, -16)), b64url(out.slice(-16))].join('.');
  return { scr, sealed };
}

/** The conversation service's fingerprint of a reaction, computed on the service's side. */
export async function serviceFingerprint(roomKey: FakeJwk, messageUuid: string, name: string): Promise<string> {
  const encode = (text: string) => new TextEncoder().encode(text);
  const key = await crypto.subtle.importKey('raw', encode(messageUuid), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const mac = await crypto.subtle.sign('HMAC', key, encode(`{"k":"${roomKey.k}","kid":"${roomKey.kid}","kty":"${roomKey.kty}"}${messageUuid}${name}`));
  return Array.from(new Uint8Array(mac), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
