/**
 * Handing an address to the right place outside the page: mail addresses to
 * the composer (as a window event), web and phone addresses to the system.
 * A module of its own below the link handling (links.ts) because the
 * dialler that the link handling loads on demand (callNumber.ts) and many
 * views use it too.
 */
import { tell } from './dialogs.tsx';
import { t } from './i18n.ts';
import { invoke, isDesktop } from '../shell/transport.ts';

export const MAILTO_EVENT = 'quorvel:mailto';

export const TEXT_LINK_REFUSED =
  'Dieser Link wird nicht geöffnet: Nur Web-, Mail- und Telefonlinks werden geöffnet.';

/** The schemes that may leave the page. */
export const OUTSIDE_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

function schemeOf(url: string): string {
  const match = /^([a-z][a-z0-9+.-]*:)/i.exec(url);
  return match ? match[1]!.toLowerCase() : '';
}

/** The notice for a link of another scheme. */
export function refuseLink(): void {
  void tell({ message: t(TEXT_LINK_REFUSED) });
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
 * other scheme is refused with a notice.
 */
export async function openExternal(url: string): Promise<void> {
  const text = String(url);
  const scheme = schemeOf(text);
  if (scheme === 'mailto:') {
    window.dispatchEvent(new CustomEvent(MAILTO_EVENT, { detail: text }));
    return;
  }
  if (!OUTSIDE_SCHEMES.has(scheme)) {
    refuseLink();
    return;
  }
  if (isDesktop()) {
    try {
      await invoke('plugin:opener|open_url', { url: text });
      return;
    } catch (err) {
      console.warn('Die Adresse ließ sich nicht mit dem System öffnen; sie öffnet sich im Browserfenster.', err);
    }
  }
  openWindow(text);
}
