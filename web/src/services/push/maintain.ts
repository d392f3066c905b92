/**
 * What the rest of the program asks of push: one maintenance run at a time
 * over mail and Webex, the overview for the settings block, the test
 * notification, the groups a booking page notifies; the rules, names and
 * counters mirrored for the service worker live in mirror.ts (re-exported),
 * which the main screen uses at its start without loading the subscriptions.
 */
import { t } from '../../core/i18n.ts';
import { pushEnv, type PushEnv } from './device.ts';
import { pushCall, PushError } from './gateway.ts';
import { maintainMailPush } from './mailPush.ts';
import { mailRecords, readPushDevice, type PushSubscriptionEntry } from './store.ts';
import { maintainWebexPush } from './webexPush.ts';

let running: Promise<void> | undefined;

/** Mail then Webex maintenance; a call during a run gets the running one. Failures are only logged. */
export function maintainPush(address: string | null, webexConnected: boolean, now: () => number = Date.now): Promise<void> {
  running ??= (async () => {
    try {
      if (address) await maintainMailPush(address, now()).catch((err: unknown) => console.warn('Push-Wartung (Mail):', err));
      if (webexConnected) await maintainWebexPush(now()).catch((err: unknown) => console.warn('Push-Wartung (Webex):', err));
    } finally {
      running = undefined;
    }
  })();
  return running;
}

export interface PushOverview {
  env: PushEnv;
  mail: { address: string; here: boolean; elsewhere: boolean; subs: PushSubscriptionEntry[]; renewedAt?: number; richError?: string } | null;
  webex: { here: boolean; checkedAt?: number } | null;
}

export function pushOverview(address: string | null, webexConnected: boolean): PushOverview {
  const device = readPushDevice();
  let mail: PushOverview['mail'] = null;
  if (address) {
    const key = address.toLowerCase();
    const record = mailRecords()[key];
    const here = device.mail[key] !== undefined && record !== undefined;
    mail = { address: key, here, elsewhere: !here && record !== undefined, subs: record?.subs ?? [] };
    if (record?.renewedAt !== undefined) mail.renewedAt = record.renewedAt;
    if (record?.richError) mail.richError = record.richError;
  }
  let webex: PushOverview['webex'] = null;
  if (webexConnected) {
    webex = { here: device.webex !== undefined };
    if (device.webex?.checkedAt !== undefined) webex.checkedAt = device.webex.checkedAt;
  }
  return { env: pushEnv(), mail, webex };
}

export const TEXT_NOT_ON_HERE = 'Auf diesem Gerät ist das nicht eingeschaltet.';

export async function sendTestPush(target: { kind: 'mail'; address: string } | { kind: 'webex' }): Promise<void> {
  const device = readPushDevice();
  const group =
    target.kind === 'mail'
      ? (() => {
          const record = mailRecords()[target.address.toLowerCase()];
          return record && device.mail[target.address.toLowerCase()] ? { group: record.group, secret: record.secret } : undefined;
        })()
      : device.webex && { group: device.webex.group, secret: device.webex.secret };
  if (!group) throw new PushError(t(TEXT_NOT_ON_HERE), 0);
  let answer: { ok?: unknown; status?: unknown };
  try {
    answer = await pushCall('pushtest', { ...group, device: device.id });
  } catch (err) {
    if (err instanceof PushError && err.status === 404) throw new PushError(t('Dieses Gerät ist nicht mehr angemeldet – bitte aus- und wieder einschalten.'), 404);
    throw err;
  }
  if (answer.ok !== true) {
    throw new PushError(t('Der Push-Dienst des Geräts hat abgelehnt ({status}). Bitte aus- und wieder einschalten.', { status: String(answer.status ?? '') }), 0);
  }
}

/** Up to 10 groups a booking page notifies: the mailboxes' groups, then Webex's. */
export function bookingPushGroups(): { group: string; secret: string }[] {
  const out: { group: string; secret: string }[] = [];
  for (const record of Object.values(mailRecords())) if (record.secret) out.push({ group: record.group, secret: record.secret });
  const webex = readPushDevice().webex;
  if (webex && /^[0-9a-f]{32}$/.test(webex.group) && webex.secret) out.push({ group: webex.group, secret: webex.secret });
  return out.slice(0, 10);
}
