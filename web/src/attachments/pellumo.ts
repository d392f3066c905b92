/**
 * Hands a PDF attachment to pellumo, the PDF editor web application, and
 * takes the edited file back. pellumo opens in a window of its own at the
 * address of the setting "pellumo-url" (with "?quelle=quorvel"); the two
 * speak through window messages of version 1:
 *
 *   pellumo:bereit    → we send {type "quorvel:datei", version 1, name, contentType, bytes}
 *   pellumo:ergebnis  ← the edited bytes (and a name); only a real PDF counts
 *   pellumo:abbruch   ← the user gave up
 *   pellumo:fehler    ← the editor failed
 *
 * Only messages from the editor's origin and from the window we opened are
 * heard, and ours go to that origin alone (never "*"), so no other page can
 * read the file or slip in a result. A window that stays silent for 10 s,
 * is blocked, or is closed before it got the file ends in the fallback:
 * the caller saves the unchanged file for the user instead.
 */
import { getSetting } from '../core/prefs.ts';

export const PELLUMO_SETTING = 'pellumo-url';
export const READY_LIMIT_MS = 10_000;
const CLOSED_CHECK_MS = 1_000;
const NAME_LIMIT = 150;

export interface PellumoFile {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export type PellumoOutcome =
  /** The edited PDF. */
  | { kind: 'result'; file: PellumoFile }
  /** The editor could not take over: the unchanged file when it loaded. */
  | { kind: 'fallback'; file?: PellumoFile }
  /** The user cancelled in the editor, or closed it after it had the file. */
  | { kind: 'cancelled' };

/** The editor's address from the settings: an http(s) address, else none. */
export function pellumoAddress(read: (name: string) => string = getSetting): URL | undefined {
  const raw = read(PELLUMO_SETTING).trim();
  if (raw === '') return undefined;
  try {
    const url = new URL(raw);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : undefined;
  } catch {
    return undefined;
  }
}

/** A file name from the editor made safe to store: reserved and control characters out, at most 150 characters, ending in ".pdf". */
export function cleanPdfName(raw: unknown): string {
  let name = (typeof raw === 'string' ? raw : '').replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').trim();
  if (name === '') name = 'Dokument';
  const hasExtension = /\.pdf$/i.test(name);
  const room = hasExtension ? NAME_LIMIT : NAME_LIMIT - 4;
  if (name.length > room) name = name.slice(0, room).trimEnd() || 'Dokument';
  return hasExtension && /\.pdf$/i.test(name) ? name : name + '.pdf';
}

export function isPdf(bytes: Uint8Array): boolean {
  return bytes.length >= 5 && String.fromCharCode(...bytes.subarray(0, 5)) === '%PDF-';
}

// By tag, not instanceof: the bytes may come from another realm.
function asBytes(value: unknown): Uint8Array | undefined {
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') return new Uint8Array(value as ArrayBuffer);
  return undefined;
}

/** What the hand-off needs of the browser; tests give their own. */
export interface PellumoEnv {
  open(url: string): Window | null;
  listen(handler: (event: MessageEvent) => void): () => void;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const browserEnv: PellumoEnv = {
  // The window reference is needed for the messages, so no "noopener".
  open: (url) => window.open(url, '_blank'),
  listen: (handler) => {
    window.addEventListener('message', handler);
    return () => window.removeEventListener('message', handler);
  },
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

export function handOffToPellumo(
  address: URL,
  file: { name: string; contentType: string },
  load: () => Promise<Uint8Array>,
  env: PellumoEnv = browserEnv,
): Promise<PellumoOutcome> {
  const target = new URL(address.href);
  target.searchParams.set('quelle', 'quorvel');
  const origin = target.origin;
  // The file is fetched while the editor loads.
  const bytes: Promise<Uint8Array | undefined> = load().then(
    (loaded) => loaded,
    () => undefined,
  );
  const original = async (): Promise<PellumoFile | undefined> => {
    const loaded = await bytes;
    return loaded ? { name: file.name, contentType: file.contentType, bytes: loaded } : undefined;
  };

  return new Promise<PellumoOutcome>((resolve) => {
    const popup = env.open(target.href);
    let done = false;
    let ready = false;
    let sent = false;
    let timer: unknown;
    let poll: unknown;
    let unlisten = () => undefined as void;
    const finish = (outcome: PellumoOutcome | Promise<PellumoOutcome>) => {
      if (done) return;
      done = true;
      env.clearTimeout(timer);
      env.clearInterval(poll);
      unlisten();
      void Promise.resolve(outcome).then(resolve);
    };
    const fallBack = () => finish(original().then((loaded): PellumoOutcome => (loaded ? { kind: 'fallback', file: loaded } : { kind: 'fallback' })));
    if (!popup) {
      fallBack();
      return;
    }
    unlisten = env.listen((event) => {
      if (done || event.origin !== origin || event.source !== popup) return;
      const data = event.data as { type?: unknown; version?: unknown; bytes?: unknown; name?: unknown } | null;
      if (!data || typeof data !== 'object' || data.version !== 1) return;
      if (data.type === 'pellumo:bereit') {
        if (ready) return;
        ready = true;
        env.clearTimeout(timer);
        void bytes.then((loaded) => {
          if (done) return;
          if (!loaded) {
            finish({ kind: 'fallback' });
            return;
          }
          // A copy is transferred: the original stays for the fallback.
          const copy = loaded.slice();
          popup.postMessage({ type: 'quorvel:datei', version: 1, name: file.name, contentType: file.contentType, bytes: copy }, origin, [copy.buffer]);
          sent = true;
        });
      } else if (data.type === 'pellumo:ergebnis') {
        const edited = asBytes(data.bytes);
        if (!edited) return;
        if (isPdf(edited)) finish({ kind: 'result', file: { name: cleanPdfName(data.name ?? file.name), contentType: 'application/pdf', bytes: edited } });
        else fallBack();
      } else if (data.type === 'pellumo:abbruch') {
        finish({ kind: 'cancelled' });
      } else if (data.type === 'pellumo:fehler') {
        fallBack();
      }
    });
    timer = env.setTimeout(() => {
      if (!ready) fallBack();
    }, READY_LIMIT_MS);
    poll = env.setInterval(() => {
      if (!popup.closed) return;
      // Closed before it had the file: the user still gets it. Closed afterwards without a result: given up.
      if (sent) finish({ kind: 'cancelled' });
      else fallBack();
    }, CLOSED_CHECK_MS);
  });
}
