/**
 * The telephony of the signed-in mailbox: its pairing with the caller-ID
 * service (one per mailbox, in the secrets store under
 * "telmora-callerid:<owner>"), and dialling. `callNumber` is how every view
 * dials: through the service when the mailbox is paired, and in every other
 * case, also after a refusal or an error, by handing "tel:<number>" to the
 * system. It never fails; what the user should know comes as a notice
 * ("quorvel:phone-notice", shown by the main screen).
 */
import { PHONE_NOTICE_EVENT } from '../../core/callNumber.ts';
import { errorMessage, markText, t, withText } from '../../core/i18n.ts';
import { endpoint } from '../../core/endpoints.ts';
import { platform } from '../../core/gateway.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { createCrmFetch } from '../../business/model/crmFetch.ts';
import { CallerIdClient, normalizeDialNumber, type Pairing } from './callerId.ts';

export const PHONE_EVENT = 'quorvel:phone';
export const PHONE_NOTICE = PHONE_NOTICE_EVENT;
export const TEXT_SIGN_IN_FIRST = markText('Bitte zuerst mit Ihrem Postfach anmelden.');
const TEXT_RINGING = markText('Ihr Telefon klingelt – danach wird {who} angerufen.');
const TEXT_VIA_APP = markText('Es wird über die Webex-App gewählt.');

const REASONS: Record<string, string> = {
  'keine-nebenstelle': markText('Ihrem Zugang ist keine Nebenstelle zugeordnet.'),
  'kein-zugang': markText('Die Telefonanlage ist nicht zum Wählen eingerichtet.'),
  anlage: markText('Die Telefonanlage ist nicht zum Wählen eingerichtet.'),
  gesperrt: markText('Diese Rufnummer ist gesperrt.'),
  nummer: markText('Diese Rufnummer lässt sich nicht wählen.'),
};

export type PhoneAccount = Pairing;

/** The portal page where a user creates a pairing code. */
export function telmoraPairUrl(): string {
  return endpoint('telmora') + '/webex-app/verbinden';
}

let owner = '';

function secretName(): string {
  return 'telmora-callerid:' + owner;
}

function announce(): void {
  window.dispatchEvent(new Event(PHONE_EVENT));
}

function notice(text: string): void {
  window.dispatchEvent(new CustomEvent(PHONE_NOTICE, { detail: text }));
}

/** The signed-in mailbox owns the pairing; a change is announced. */
export function setPhoneOwner(address: string): void {
  const next = String(address ?? '').trim().toLowerCase();
  if (next === owner) return;
  owner = next;
  announce();
}

/** The owner's pairing, or null (no owner, none stored, or unreadable). */
export function phoneAccount(): PhoneAccount | null {
  if (owner === '') return null;
  try {
    const value = JSON.parse(getSecret(secretName()) || 'null') as Partial<PhoneAccount> | null;
    if (!value || typeof value.token !== 'string' || value.token === '') return null;
    return { token: value.token, name: typeof value.name === 'string' ? value.name : '', company: typeof value.company === 'string' ? value.company : '' };
  } catch {
    return null;
  }
}

/** A client for the owner's pairing, or null. */
export function phoneClient(): CallerIdClient | null {
  const account = phoneAccount();
  return account ? new CallerIdClient(account.token, createCrmFetch(), endpoint('telmora')) : null;
}

function deviceLabel(): string {
  return 'Quorvel.app ' + (platform() === 'desktop' ? t('(Desktop-App)') : t('(Browser)'));
}

/** Pairs the owner's mailbox with a code and stores the pairing. */
export async function connectPhone(code: string): Promise<PhoneAccount> {
  // Checked first: a code sent without a mailbox to keep it would be used up for nothing.
  if (owner === '') throw withText(new Error(), TEXT_SIGN_IN_FIRST);
  const pairing = await CallerIdClient.pair(code, deviceLabel(), createCrmFetch(), endpoint('telmora'));
  await setSecret(secretName(), JSON.stringify(pairing));
  announce();
  return pairing;
}

/** Forgets the owner's pairing. */
export async function disconnectPhone(): Promise<void> {
  if (owner !== '') await setSecret(secretName(), '');
  announce();
}

/** Dials a number: through the service when paired, else (and after a refusal or an error) as a tel: link. */
export async function callNumber(number: string, name?: string): Promise<void> {
  try {
    const normalized = normalizeDialNumber(number);
    if (normalized === '' || normalized === '+') return;
    const client = phoneClient();
    if (client) {
      try {
        const result = await client.dial(normalized, name);
        if (result.ok) {
          notice(t(TEXT_RINGING, { who: name || String(number).trim().replace(/^tel:/i, '').trim() }));
          return;
        }
        const why = result.reason ? REASONS[result.reason] : undefined;
        notice(why ? `${t(why)} ${t(TEXT_VIA_APP)}` : t(TEXT_VIA_APP));
      } catch (err) {
        notice(errorMessage(err));
      }
    }
    await openOutside('tel:' + normalized);
  } catch (err) {
    console.error('Die Rufnummer ließ sich nicht wählen.', err);
  }
}
