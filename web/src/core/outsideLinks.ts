/**
 * Where an address that leaves the program goes, without any view: mail
 * addresses to the composer (as a window event), web and phone addresses to
 * the system (on the desktop through the shell's opener, on the web build to
 * a new browser window), the Corvida office page to its own view when the
 * account is connected. Also the files that the system hands to the
 * installed web application.
 *
 * The refusal notice and the questions about a link belong to the view kit
 * (`ui/links.ts`), which is what views call; core modules that open an
 * address of their own (the dialler, the browser sign-in) use `openOutside`.
 */
import { endpoint } from './endpoints.ts';
import { getSecret } from './secrets.ts';
import { invoke, isDesktop } from '../shell/transport.ts';

export const MAILTO_EVENT = 'quorvel:mailto';
export const CORVIDA_OPEN_EVENT = 'quorvel:corvida-open';
export const FILES_OPENED_EVENT = 'quorvel:dateien-geoeffnet';

/** The office page of the Corvida web application: its base address followed by /app/buero. */
export function corvidaOfficePage(): string {
  return endpoint('corvida').replace(/\/+$/, '') + '/app/buero';
}

/**
 * Whether an address lies under the office page: the same origin, and the
 * office path itself or below it (with any query or fragment). Only these
 * are shown in the embedded office frame; a look-alike host or path, a user
 * part or another scheme is not.
 */
export function isCorvidaOfficeUrl(url: string): boolean {
  if (typeof url !== 'string') return false;
  let address: URL;
  let office: URL;
  try {
    address = new URL(url);
    office = new URL(corvidaOfficePage());
  } catch {
    return false;
  }
  if (address.origin !== office.origin || address.username !== '' || address.password !== '') return false;
  return address.pathname === office.pathname || address.pathname.startsWith(office.pathname + '/');
}

export function corvidaConnected(): boolean {
  return getSecret('crm-corvida') !== '';
}

/** Asks the main screen to show an office address in the corvida pane. */
export function openCorvidaOffice(url: string = corvidaOfficePage()): void {
  window.dispatchEvent(new CustomEvent(CORVIDA_OPEN_EVENT, { detail: url }));
}

/** The schemes an address may have to leave the program. */
export const OUTSIDE_SCHEMES: ReadonlySet<string> = new Set(['http:', 'https:', 'mailto:', 'tel:']);

/** The scheme of an address as written, lower case with its colon; empty when it has none. */
export function schemeOf(url: string): string {
  const match = /^([a-z][a-z0-9+.-]*:)/i.exec(url);
  return match ? match[1]!.toLowerCase() : '';
}

function openWindow(url: string): void {
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
  } catch {
    // nothing more to try
  }
}

/**
 * Hands an address to the right place: mailto to the composer, web and phone
 * addresses to the system (on the web build to a new browser window). Any
 * other scheme opens nothing; the answer says whether the address was taken.
 */
export async function openOutside(url: string): Promise<boolean> {
  const text = String(url);
  const scheme = schemeOf(text);
  if (scheme === 'mailto:') {
    window.dispatchEvent(new CustomEvent(MAILTO_EVENT, { detail: text }));
    return true;
  }
  if (!OUTSIDE_SCHEMES.has(scheme)) return false;
  if (isDesktop()) {
    try {
      await invoke('plugin:opener|open_url', { url: text });
      return true;
    } catch (err) {
      console.warn('Die Adresse ließ sich nicht mit dem System öffnen; sie öffnet sich im Browserfenster.', err);
    }
  }
  openWindow(text);
  return true;
}

// ---------------------------------------------------------------------------
// Files handed over by the system

let openedFiles: File[] = [];

interface LaunchFileHandle {
  kind?: string;
  getFile(): Promise<File>;
}
interface LaunchParamsLike {
  files?: readonly LaunchFileHandle[];
}
interface LaunchQueueLike {
  setConsumer(consumer: (params: LaunchParamsLike) => void): void;
}

/** Takes over files handed to the installed web application, where the browser offers that. */
export function installLaunchQueue(win: Window = window): void {
  const queue = (win as Window & { launchQueue?: LaunchQueueLike }).launchQueue;
  if (!queue || typeof queue.setConsumer !== 'function') return;
  queue.setConsumer((params) => {
    const handles = (params?.files ?? []).filter((handle) => handle.kind === 'file');
    if (handles.length === 0) return;
    Promise.all(handles.map((handle) => handle.getFile())).then(
      (files) => {
        openedFiles = files;
        win.dispatchEvent(new Event(FILES_OPENED_EVENT));
      },
      () => undefined, // unreadable files are dropped
    );
  });
}

/** The files handed over so far; the queue is emptied. */
export function takeOpenedFiles(): File[] {
  const files = openedFiles;
  openedFiles = [];
  return files;
}

export type OpenedFilesKind = 'contacts' | 'calendar' | 'archives';

const KIND_ENDINGS: readonly [OpenedFilesKind, RegExp][] = [
  ['contacts', /\.(?:vcf|vcard)$/i],
  ['calendar', /\.(?:ics|ical|ifb)$/i],
  ['archives', /\.(?:eml|mbox|mbx)$/i],
];

/** Which import a set of files belongs to; nothing for an empty list or a mixture. */
export function openedFilesKind(names: readonly string[]): OpenedFilesKind | undefined {
  if (names.length === 0) return undefined;
  for (const [kind, ending] of KIND_ENDINGS) if (names.every((name) => ending.test(name))) return kind;
  return undefined;
}
