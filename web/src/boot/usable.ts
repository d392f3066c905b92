/** Whether IMAP and Exchange accounts can work here: on the desktop, or through a configured gateway. */
import { isDesktop, serverFeatureAllowed } from '../core/gateway.ts';

export function imapUsable(): boolean {
  return isDesktop() || serverFeatureAllowed('imap');
}

export function ewsUsable(): boolean {
  return isDesktop() || serverFeatureAllowed('ews');
}
