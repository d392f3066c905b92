/**
 * The account discovery the address sign-in calls: the Exchange probe and
 * transport of the EWS back-end and the IMAP back-end's mail-server
 * discovery. Loaded with the sign-in only, never by the start of a
 * signed-in account.
 */
import { errorText, withText } from '../core/errors.ts';
import { discoverMailSettings as discoverImapSettings, type MailServerSettings } from '../backends/imap/discovery.ts';
import { GatewayError as ImapGatewayError } from '../backends/imap/transports.ts';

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

export { probeExchange } from '../backends/ews/autodiscover.ts';
export { transportForAddress } from '../backends/ews/transport.ts';

/**
 * The mail-server settings for an address, by the IMAP back-end's discovery:
 * on the desktop through the program's own DNS queries, which answer while
 * the system's resolver may still be waiting. The need for another sign-in
 * (Microsoft, Google) or a provider without IMAP arrives as a 409.
 */
export async function discoverMailSettings(address: string): Promise<MailServerSettings> {
  try {
    return await discoverImapSettings(address);
  } catch (err) {
    if (err instanceof ImapGatewayError) {
      const { text, vars } = errorText(err);
      throw withText(new GatewayError(err.message, err.status), text, vars);
    }
    throw err;
  }
}
