/**
 * What happens when the user follows a link: mail addresses open the
 * composer, phone numbers go to the dialler, web links leave the program for
 * the system browser (on the desktop through the shell's opener, never inside
 * the web view), and links in mail bodies are cleaned of tracking additions
 * and checked for a text that names another site. Also the app-wide window
 * events of this layer and the files that the system hands to the installed
 * web application. Handing an address over lives in openExternal.ts, which
 * the dialler loaded here on demand uses too.
 */
import { ask } from './dialogs.tsx';
import { t } from './i18n.ts';
import { cleanLink, linkTextMismatch, unwrapSafeLink } from './linkCleaning.ts';
import { getPref } from './prefs.ts';
import { getSecret } from './secrets.ts';
import { recordValue } from './valueCounters.ts';
import { OUTSIDE_SCHEMES, openExternal, refuseLink } from './openExternal.ts';
import { isDesktop } from '../shell/transport.ts';

export { cleanLink, linkTextMismatch, unwrapSafeLink } from './linkCleaning.ts';

export const CORVIDA_OPEN_EVENT = 'quorvel:corvida-open';
export const FILES_OPENED_EVENT = 'quorvel:dateien-geoeffnet';

/** The office page of the Corvida web application. */
export const CORVIDA_OFFICE_URL = 'https://app.corvida.de/app/buero';

export function isCorvidaOfficeUrl(url: string): boolean {
  return typeof url === 'string' && url.startsWith(CORVIDA_OFFICE_URL);
}

export function corvidaConnected(): boolean {
  return getSecret('crm-corvida') !== '';
}

export function openCorvidaOffice(url: string = CORVIDA_OFFICE_URL): void {
  window.dispatchEvent(new CustomEvent(CORVIDA_OPEN_EVENT, { detail: url }));
}

// ---------------------------------------------------------------------------
// Link clicks

export interface LinkClickOptions {
  /** Set by the mail reader for mail bodies: every link is taken over and cleaned. */
  always?: boolean;
}

type LinkElement = Element & { target?: unknown };

function findLink(target: EventTarget | null): LinkElement | null {
  let node = target as Node | null;
  if (node && node.nodeType !== 1) node = node.parentNode;
  const element = node as Element | null;
  if (!element || typeof element.closest !== 'function') return null;
  return element.closest('a[href], area[href]');
}

function insideEditable(link: Element): boolean {
  return link.closest('[contenteditable]:not([contenteditable="false" i])') !== null;
}

function resolve(href: string, base: string): URL | null {
  try {
    return new URL(href, base);
  } catch {
    return null;
  }
}

/** The window a link navigates: its own target, else the document's base target. */
function effectiveTarget(link: Element): string {
  const own = link.getAttribute('target');
  if (own !== null) return own.trim().toLowerCase();
  return (link.ownerDocument?.querySelector('base[target]')?.getAttribute('target') ?? '').trim().toLowerCase();
}

/**
 * Whether activating a mail-body link could do anything but open a web, mail
 * or phone address: other schemes (javascript:, data:, file: …) and addresses
 * that do not resolve. A plain in-page jump ("#section") in the same window stays.
 */
function unsafeMailLink(link: Element, written: string, resolved: URL | null): boolean {
  if (written.trim().startsWith('#')) {
    const target = effectiveTarget(link);
    return target !== '' && target !== '_self';
  }
  return !resolved || !OUTSIDE_SCHEMES.has(resolved.protocol);
}

function pageOrigin(link: Element): string {
  try {
    return link.ownerDocument?.defaultView?.location.origin ?? globalThis.location?.origin ?? '';
  } catch {
    return '';
  }
}

function openCleaned(address: string): void {
  if (isCorvidaOfficeUrl(address) && corvidaConnected()) openCorvidaOffice(address);
  else void openExternal(address);
}

/**
 * Decides a click on a link: true when it took the click over, false when
 * the browser should handle it.
 */
export function handleLinkClick(event: MouseEvent, options: LinkClickOptions = {}): boolean {
  const always = options.always === true;
  if (event.defaultPrevented) return false;
  const link = findLink(event.target);
  if (!link || insideEditable(link)) return false;
  const written = link.getAttribute('href') ?? '';
  const base = link.baseURI || globalThis.location?.href || '';
  const resolved = resolve(written, base);

  // In mail bodies nothing but web, mail and phone addresses may be activated,
  // by any button or key.
  if (always && unsafeMailLink(link, written, resolved)) {
    event.preventDefault();
    if (!written.trim().startsWith('#')) refuseLink();
    return true;
  }
  if (event.button !== 0) return false;

  const lowerWritten = written.trim().toLowerCase();
  if (lowerWritten.startsWith('#') || lowerWritten.startsWith('javascript:')) return false;

  if (lowerWritten.startsWith('tel:')) {
    event.preventDefault();
    const name = link.getAttribute('data-name') ?? undefined;
    import('./callNumber.ts').then(
      (module) => module.callNumber(written, name),
      (err: unknown) => console.error('Die Telefonie ließ sich nicht laden.', err),
    );
    return true;
  }

  let address = resolved?.href ?? '';
  const web = resolved !== null && (resolved.protocol === 'http:' || resolved.protocol === 'https:');
  if (always && web && getPref('cleanLinks') !== 'off') {
    const cleaned = cleanLink(address);
    if (cleaned !== address) {
      address = cleaned;
      recordValue('linksCleaned');
    }
  }

  if (always && web) {
    const mismatch = linkTextMismatch(link.textContent ?? '', address);
    if (mismatch) {
      event.preventDefault();
      void ask({
        title: t('Link prüfen'),
        message: t('Der Link zeigt „{shown}“ an, öffnet aber „{target}“. Trotzdem öffnen?', mismatch),
        confirmLabel: t('Trotzdem öffnen'),
        cancelLabel: t('Nicht öffnen'),
        danger: true,
      }).then((confirmed) => {
        if (confirmed) openCleaned(address);
      });
      return true;
    }
  }

  const mailto = lowerWritten.startsWith('mailto:');
  if (!mailto) {
    const takeable = web || resolved?.protocol === 'tel:';
    if (!takeable) return false;
    const newWindow = (link.getAttribute('target') ?? '').trim().toLowerCase() === '_blank';
    if (!always && !newWindow && resolved!.origin === pageOrigin(link)) return false;
  }

  if (!mailto && web && isCorvidaOfficeUrl(address) && corvidaConnected()) {
    event.preventDefault();
    openCorvidaOffice(address);
    return true;
  }

  // On the web build the browser opens new-window links itself.
  if (!always && !mailto && !isDesktop()) return false;

  event.preventDefault();
  void openExternal(mailto ? written.trim() : address);
  return true;
}

/** Titles naming the real target on Safe Links in a mail body. */
export function annotateMailLinks(root: ParentNode): void {
  for (const link of root.querySelectorAll('a[href], area[href]')) {
    if (link.hasAttribute('title')) continue;
    const target = unwrapSafeLink(link.getAttribute('href') ?? '');
    if (target) link.setAttribute('title', t('Geprüfter Link – Ziel: {url}', { url: target }));
  }
}

/** The page's own link handling, installed once at start-up on the whole document. */
export function installLinkHandling(doc: Document = document): () => void {
  const onClick = (event: MouseEvent) => void handleLinkClick(event);
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}

/**
 * The link handling of one rendered mail body: every link taken over and
 * cleaned, middle clicks of links with other schemes cancelled too, and Safe
 * Links titled.
 */
export function installMailBodyLinks(doc: Document): () => void {
  const onClick = (event: MouseEvent) => void handleLinkClick(event, { always: true });
  doc.addEventListener('click', onClick, true);
  doc.addEventListener('auxclick', onClick, true);
  annotateMailLinks(doc);
  return () => {
    doc.removeEventListener('click', onClick, true);
    doc.removeEventListener('auxclick', onClick, true);
  };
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
