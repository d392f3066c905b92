/**
 * The address-first sign-in: from an e-mail address to the right way in
 * (Microsoft sign-in, Google sign-in, the Exchange form or the IMAP form).
 * The screen it drives is passed in, so the decision can be followed
 * without rendering anything. The discovery and the Exchange probe are the
 * back-ends' own; the boot loads this module only when a sign-in runs, so
 * their code stays out of a signed-in start.
 */
import { mailDomain, policyGoogleClientId } from '../core/companyPolicy.ts';
import { errorMessage, markText } from '../core/i18n.ts';
import { setSetting } from '../core/prefs.ts';
import { imapUsable } from './usable.ts';
import { discoverMailSettings } from '../backends/imap/discovery.ts';
import { GatewayError } from '../backends/imap/transports.ts';
import { probeExchange } from '../backends/ews/autodiscover.ts';
import { transportForAddress } from '../backends/ews/transport.ts';
import { GOOGLE_CLIENT_SETTING, microsoftConfigured } from '../services/signIn.ts';

export const TEXT_INCOMPLETE_ADDRESS = markText('Bitte eine vollständige E-Mail-Adresse eingeben.');

/** What the address sign-in does on the sign-in screen. */
export interface AddressSignInScreen {
  /** Shows the address error; the empty text clears it. Texts arrive translated. */
  setAddressError(text: string): void;
  setDetecting(on: boolean): void;
  openImapForm(): void;
  openEwsForm(): void;
  /** The Google client id in use ("" for none). */
  googleClientId(): string;
  /** Makes the id the one in use and hands it to the Google sign-in. */
  adoptGoogleClientId(id: string): void;
  /** The Google sign-in as the button runs it. */
  signInGoogle(): Promise<void>;
  /** The Microsoft sign-in by redirect with the address as login hint. */
  signInMicrosoft(hint: string): Promise<void>;
}

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** How long the Exchange probe may still decide once the mail discovery knows nothing. */
export const EXCHANGE_PROBE_WAIT_MS = 4000;

/** The promise's value, or undefined when it takes longer than ms. */
function within<T>(promise: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    void promise.then((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}
const MICROSOFT_DOMAIN = /^(?:outlook|hotmail|live|msn)\.[a-z.]+$/;

/** Whether the text is an address with one at sign and a dotted domain. */
export function isCompleteAddress(text: string): boolean {
  return ADDRESS.test(text);
}

export async function signInWithAddress(input: string, screen: AddressSignInScreen): Promise<void> {
  const address = input.trim().toLowerCase();
  if (!isCompleteAddress(address)) {
    screen.setAddressError(errorMessage({ text: TEXT_INCOMPLETE_ADDRESS }));
    return;
  }
  screen.setAddressError('');
  const domain = mailDomain(address) ?? address.slice(address.indexOf('@') + 1);
  if ((MICROSOFT_DOMAIN.test(domain) && microsoftConfigured()) || !imapUsable()) {
    await screen.signInMicrosoft(address);
    return;
  }
  screen.setDetecting(true);
  try {
    // The Exchange probe asks the servers by name through the system's
    // resolver, which can hang for half a minute; the mail discovery asks the
    // program's own DNS. Known mail servers open the IMAP form at once; only
    // where nothing is known does the probe decide, and then for a few
    // seconds at most.
    let exchange: boolean | undefined;
    const probe = probeExchange(address, transportForAddress(address)).then(
      (answer) => (exchange = answer.exchange),
      () => (exchange = false),
    );
    const probeSaysExchange = () => within(probe, EXCHANGE_PROBE_WAIT_MS).then((said) => said === true);
    try {
      const found = await discoverMailSettings(address);
      if (exchange === true || (found.source === 'guess' && (await probeSaysExchange()))) screen.openEwsForm();
      else screen.openImapForm();
      return;
    } catch (err) {
      if (err instanceof GatewayError && err.status === 409) {
        const said = err.message.toLowerCase();
        if (said.includes('microsoft') && microsoftConfigured()) {
          await screen.signInMicrosoft(address);
          return;
        }
        if (said.includes('google')) {
          let fromPolicy: string | null = null;
          try {
            fromPolicy = await policyGoogleClientId(domain);
          } catch {
            fromPolicy = null;
          }
          if (fromPolicy && fromPolicy !== screen.googleClientId()) {
            setSetting(GOOGLE_CLIENT_SETTING, fromPolicy);
            screen.adoptGoogleClientId(fromPolicy);
          }
          if (fromPolicy || screen.googleClientId() !== '') {
            await screen.signInGoogle();
            return;
          }
        }
        screen.setAddressError(errorMessage(err));
        return;
      }
      if (await probeSaysExchange()) screen.openEwsForm();
      else screen.openImapForm();
    }
  } finally {
    screen.setDetecting(false);
  }
}
