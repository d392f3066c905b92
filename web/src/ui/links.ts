/**
 * What happens when the user follows a link: mail addresses open the
 * composer, phone numbers go to the dialler, web links leave the program for
 * the system browser (never inside the web view), and links in mail bodies
 * are cleaned of tracking additions and checked for a text that names
 * another site. A refused address gets a notice, a link whose text names
 * another site a question: that is why this half of the link handling is
 * view code; where an address goes is `core/outsideLinks.ts`.
 */
import { ask, tell } from './dialogs.tsx';
import { t } from '../core/i18n.ts';
import { cleanLink, linkTextMismatch, unwrapSafeLink } from '../core/linkCleaning.ts';
import {
  OUTSIDE_SCHEMES,
  corvidaConnected,
  isCorvidaOfficeUrl,
  openCorvidaOffice,
  openOutside,
  schemeOf,
} from '../core/outsideLinks.ts';
import { getPref } from '../core/prefs.ts';
import { recordValue } from '../core/valueCounters.ts';
import { isDesktop } from '../shell/transport.ts';


export const TEXT_LINK_REFUSED =
  'Dieser Link wird nicht geöffnet: Nur Web-, Mail- und Telefonlinks werden geöffnet.';

function refuse(): void {
  void tell({ message: t(TEXT_LINK_REFUSED) });
}

/**
 * Hands an address to the right place: mailto to the composer, the corvida
 * office page to its pane while corvida is connected, other web and phone
 * addresses to the system (on the web build to a new browser window). Any
 * other scheme is refused with a notice.
 */
export async function openExternal(url: string): Promise<void> {
  const text = String(url);
  if (!OUTSIDE_SCHEMES.has(schemeOf(text))) {
    refuse();
    return;
  }
  if (isCorvidaOfficeUrl(text) && corvidaConnected()) {
    openCorvidaOffice(text);
    return;
  }
  await openOutside(text);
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
  void openExternal(address);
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
    if (!written.trim().startsWith('#')) refuse();
    return true;
  }
  if (event.button !== 0) return false;

  const lowerWritten = written.trim().toLowerCase();
  if (lowerWritten.startsWith('#') || lowerWritten.startsWith('javascript:')) return false;

  if (lowerWritten.startsWith('tel:')) {
    event.preventDefault();
    const name = link.getAttribute('data-name') ?? undefined;
    import('../core/callNumber.ts').then(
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
