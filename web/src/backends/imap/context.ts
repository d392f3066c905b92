/**
 * What the IMAP connector's modules need of the connector: the account, the
 * folder list of the last listing, the clock, the one request path with its
 * error mapping, and the login. Each module takes the connector through this
 * small interface (or one that extends it with the state of its own
 * concern), so the modules stay plain functions and the connector class is
 * the only holder of state.
 */
import type { MailAccount, MailFolder } from '../../store/types.ts';
import { GatewayError, NativeUnavailableError, type MailCredentials } from './transports.ts';

export interface ImapContext {
  readonly account: MailAccount;
  /** The folders of the last listing, shared ones included. */
  folders: MailFolder[];
  readonly now: () => number;
  readonly getCredentials: () => Promise<MailCredentials> | MailCredentials;
  /** One route through the connector's transport, its failures in the engine's terms. */
  request<T = unknown>(route: string, body: Record<string, unknown>): Promise<T>;
}

/** The side that received the route does not offer it. */
export function isUnknownRoute(err: unknown): boolean {
  if (err instanceof GatewayError) return err.status === 404 && err.message.includes('Unbekannter Aufruf');
  return err instanceof NativeUnavailableError && err.reason.startsWith('route:');
}
