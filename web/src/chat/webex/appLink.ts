/**
 * The Webex app's own link for a chat with one person ("webexteams://im?email=…"),
 * offered beside „Chat hier öffnen“ for someone who would rather write from
 * the app. Its scheme is none of the web, mail and phone schemes that every
 * other link may leave the program with, and that list stays as it is: this
 * link is only ever built here, from an address that passed the check below,
 * and on the desktop the page hands the shell nothing but the address (the
 * shell's "open_webex_im" checks it again and builds the same link itself),
 * so no outside text decides the scheme or the target. On the web build the
 * link is a plain navigation, which the browser gives to the installed app.
 */
import { invoke } from '../../shell/transport.ts';

const LOCAL = /^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]{1,64}$/;
const LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

/** Whether an address is one the Webex app link may carry: one at-sign, a plain local part, a domain of at least two labels. */
function linkableAddress(address: string): boolean {
  if (address.length > 254) return false;
  const parts = address.split('@');
  if (parts.length !== 2) return false;
  const [local, domain] = parts as [string, string];
  if (!LOCAL.test(local) || local.startsWith('.') || local.endsWith('.') || local.includes('..')) return false;
  const labels = domain.split('.');
  return labels.length >= 2 && labels.every((label) => LABEL.test(label));
}

/** Everything but letters, digits, "._~-" and the at-sign is percent-encoded, so no character of the address can end the query value. */
function encodeAddress(address: string): string {
  return address.replace(/[^A-Za-z0-9._~@-]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'));
}

/** The Webex app's link for a chat with the address, or null when the address does not pass the check. */
export function webexAppLink(address: string): string | null {
  if (typeof address !== 'string' || !linkableAddress(address)) return null;
  return 'webexteams://im?email=' + encodeAddress(address);
}

/**
 * Opens the Webex app for the address through the shell (desktop only; on the
 * web build the link's own navigation does it).
 */
export async function openWebexApp(address: string): Promise<void> {
  if (webexAppLink(address) === null) throw new Error('Ungültige E-Mail-Adresse');
  await invoke('plugin:opener|open_webex_im', { email: address });
}
