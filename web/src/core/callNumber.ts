/**
 * Dialling a telephone link. Loaded on demand by the link handling.
 *
 * This build has no paired caller-ID telephony service yet, so every number
 * goes to the system's dialler as a tel: address; the telephony module
 * takes this entry over once it exists (dialling through the service first,
 * with its notices as "quorvel:phone-notice").
 */
import { openExternal } from './openExternal.ts';

export const PHONE_NOTICE_EVENT = 'quorvel:phone-notice';

/** The number of a tel link as written: digits, and "+" only at the start. */
export function normalizeNumber(link: string): string {
  const text = String(link ?? '').trim().replace(/^tel:/i, '');
  const kept = text.replace(/[^\d+]/g, '');
  return (kept.startsWith('+') ? '+' : '') + kept.replace(/\+/g, '');
}

/** Dials the number of a tel link; never rejects. */
export async function callNumber(link: string, _name?: string): Promise<void> {
  try {
    const number = normalizeNumber(link);
    if (number === '' || number === '+') return;
    await openExternal('tel:' + number);
  } catch (err) {
    console.error('Die Rufnummer ließ sich nicht wählen.', err);
  }
}
