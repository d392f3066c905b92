/**
 * Dialling a telephone link, the one way in for every view and the link
 * handling. The telephony of the signed-in mailbox (the caller-ID service
 * with its notices as "quorvel:phone-notice") lives above this layer and
 * takes the dialling over while the main screen is up (`setDialler`);
 * before that, and should it ever fail, the number goes to the system's
 * dialler as a tel: address.
 */
import { openOutside } from './outsideLinks.ts';

export const PHONE_NOTICE_EVENT = 'quorvel:phone-notice';

type Dialler = (number: string, name?: string) => Promise<void>;
let dialler: Dialler | undefined;

/** Makes `next` the dialler; the answer takes it back while it still is. */
export function setDialler(next: Dialler): () => void {
  dialler = next;
  return () => {
    if (dialler === next) dialler = undefined;
  };
}

/** The number of a tel link as written: digits, and "+" only at the start. */
export function normalizeNumber(link: string): string {
  const text = String(link ?? '').trim().replace(/^tel:/i, '');
  const kept = text.replace(/[^\d+]/g, '');
  return (kept.startsWith('+') ? '+' : '') + kept.replace(/\+/g, '');
}

/** Dials the number of a tel link; never rejects. */
export async function callNumber(link: string, name?: string): Promise<void> {
  try {
    if (dialler) {
      await dialler(link, name);
      return;
    }
    const number = normalizeNumber(link);
    if (number === '' || number === '+') return;
    await openOutside('tel:' + number);
  } catch (err) {
    console.error('Die Rufnummer ließ sich nicht wählen.', err);
  }
}
