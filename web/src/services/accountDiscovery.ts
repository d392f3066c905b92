/**
 * The account discovery the address sign-in calls: the Exchange probe and
 * transport of the EWS back-end and the mail-server settings lookup (a
 * stand-in that fails, so the IMAP form opens for manual entry). Loaded
 * with the sign-in only, never by the start of a signed-in account.
 */
import { markText, withText } from '../core/errors.ts';

function unavailable(text: string): Error {
  return withText(new Error(text), text);
}

// --- account discovery ------------------------------------------------------------

/** A gateway answer that was no success. */
export class GatewayError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'GatewayError';
  }
}

export const TEXT_DISCOVERY_UNAVAILABLE = markText('Die Servereinstellungen lassen sich in dieser Version noch nicht erkennen.');

export { probeExchange } from '../backends/ews/autodiscover.ts';
export { transportForAddress } from '../backends/ews/transport.ts';

/** The mail-server settings for an address; the stand-in fails, so the IMAP form opens for manual entry. */
export function discoverMailSettings(_address: string): Promise<never> {
  return Promise.reject(unavailable(TEXT_DISCOVERY_UNAVAILABLE));
}
