/**
 * The pieces of the messenger, business and discovery
 * features that the boot calls. Sign-in returns of Webex and Xero
 * are stand-ins that do nothing while the address carries no return (and
 * nothing can start one yet).
 */
import { markText, withText } from '../core/errors.ts';
import { connectViaBrowser, serverFeatureAllowed } from '../core/gateway.ts';
import { AppConfig } from '../core/prefs.ts';
import { getSecret } from '../core/secrets.ts';

export const TEXT_WEBEX_UNAVAILABLE = markText('Die Anmeldung mit Webex ist in dieser Version noch nicht verfügbar.');

function unavailable(text: string): Error {
  return withText(new Error(text), text);
}

// --- messenger -------------------------------------------------------------------

/** Whether a Webex client id is configured and the gateway feature "webex" is there. */
export function webexConfigured(): boolean {
  return AppConfig.webexClientId !== '' && serverFeatureAllowed('webex');
}

/** Whether a Webex refresh token is stored. */
export function webexConnected(): boolean {
  return getSecret('webex-refresh') !== '';
}

export function getWebexToken(): Promise<string> {
  return Promise.reject(unavailable(TEXT_WEBEX_UNAVAILABLE));
}

export class WebexClient {
  constructor(readonly token: () => Promise<string>) {}
  async me(): Promise<{ emails: string[] }> {
    await this.token();
    throw unavailable(TEXT_WEBEX_UNAVAILABLE);
  }
}

/** Finishes a Webex sign-in return; nothing to do while none can be started. */
export function handleWebexRedirect(): Promise<void> {
  return Promise.resolve();
}

/** Starts the Webex sign-in: in the system browser on the desktop, else not yet available. */
export async function signInWebex(readOnly = false): Promise<void> {
  if (connectViaBrowser(readOnly ? 'webexread' : 'webex')) return;
  throw unavailable(TEXT_WEBEX_UNAVAILABLE);
}


// --- business ---------------------------------------------------------------------

/** Finishes a Xero sign-in return; nothing to do while none can be started. */
export function handleXeroRedirect(): Promise<void> {
  return Promise.resolve();
}
