/**
 * What the rest of the program asks of push: one maintenance run at a time
 * over mail and Webex, the overview for the settings block, the test
 * notification, the groups a booking page notifies, and the rules, names
 * and counters mirrored into "quorvel-push" for the service worker.
 */
import { t, uiLanguage } from '../../core/i18n.ts';
import { pushDbSet } from '../pushDb.ts';
import { pushEnv, type PushEnv } from './device.ts';
import { pushCall, PushError } from './gateway.ts';
import { mailPushActive, maintainMailPush } from './mailPush.ts';
import { mailRecords, readPushDevice, type PushSubscriptionEntry } from './store.ts';
import { PUSH_TEXTS } from './texts.ts';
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

function addresses(list: readonly string[], limit: number, last = false): string[] {
  const clean = [...new Set(list.map((a) => a.trim().toLowerCase()).filter(Boolean))];
  return last ? clean.slice(-limit) : clean.slice(0, limit);
}

export interface PushRules {
  mailNotify: string;
  me: readonly string[];
  vip: readonly string[];
  muted: readonly string[];
  contacts: readonly string[];
  mutedConversations: readonly string[];
}

export async function mirrorPushRules(rules: PushRules): Promise<void> {
  await pushDbSet('rules', {
    mailNotify: rules.mailNotify,
    me: addresses(rules.me, 50),
    vip: addresses(rules.vip, 2000),
    muted: addresses(rules.muted, 2000),
    contacts: addresses(rules.contacts, 5000),
    mutedConversations: [...new Set(rules.mutedConversations)].slice(-2000),
  });
}


/** The notification texts translated into the display language, for the service worker. */
export async function mirrorPushTexts(): Promise<void> {
  // Placeholders stay for the worker to fill; t() only translates.
  const texts = Object.fromEntries(Object.entries(PUSH_TEXTS).map(([key, text]) => [key, t(text, { n: '{n}', type: '{type}' })]));
  await pushDbSet('texts', { ...texts, locale: uiLanguage.replace(/-x-iso$/, '') });
}

export async function mirrorPushNames(rooms: Record<string, string>, people: Record<string, string>): Promise<void> {
  const last = <T,>(entries: [string, T][], n: number) => Object.fromEntries(entries.slice(-n));
  await pushDbSet('names', { rooms: last(Object.entries(rooms), 500), people: last(Object.entries(people), 1000) });
}

export { resetPushCounters } from './counters.ts';

export async function closePushNotifications(tags: readonly string[]): Promise<void> {
  const container = globalThis.navigator?.serviceWorker;
  if (!container || tags.length === 0) return;
  try {
    const registration = await container.getRegistration();
    for (const tag of tags) for (const notification of (await registration?.getNotifications({ tag })) ?? []) notification.close();
  } catch {
    // nothing shown
  }
}

export { mailPushActive };
