/**
 * Mail push for the Microsoft 365 mailbox: joining or creating the
 * mailbox's notification group at the gateway, the Graph subscriptions that
 * feed it, turning it off (the last device removes everything) and the
 * maintenance every device runs so the subscriptions never lapse.
 *
 * Several devices share one group through the synced registration; the
 * gateway's summary (devices, flags, subscriptions) is what each device
 * acts on, and the last subscription list sent wins.
 */
import { pushDbGet, pushDbSet } from '../../core/pushDb.ts';
import { createPushCertificate } from './certificate.ts';
import { pushPermitted } from './device.ts';
import { groupSummary, pushCall, PushError, type GroupSummary } from './gateway.ts';
import { registerDevice } from './registerDevice.ts';
import {
  createSubscription,
  deleteSubscriptions,
  GraphSubscriptionGone,
  renewalDue,
  renewSubscription,
  type GraphAccess,
} from './graphSubscriptions.ts';
import { forgetOwnGroup, mailRecords, readPushDevice, saveMailRecord, writePushDevice, type MailPushRegistration } from './store.ts';

// The sign-in code loads with the first Graph subscription, not with whatever imports the push upkeep.
const mailToken = async () => (await import('../../backends/graph/msSignIn.ts')).getAccessToken();
let graph: GraphAccess = { token: mailToken };

/**
 * Tests and the demo give their own Graph access.
 * @internal test seam
 */
export function setPushGraphAccess(access?: GraphAccess): void {
  graph = access ?? { token: mailToken };
}

type Groups = Record<string, { kind: 'mail' | 'webex'; label: string; account?: string; secret: string }>;

async function putGroup(group: string, entry: Groups[string]): Promise<void> {
  const groups = ((await pushDbGet('groups')) as Groups | undefined) ?? {};
  await pushDbSet('groups', { ...groups, [group]: entry });
}

async function dropGroup(group: string): Promise<void> {
  const groups = ((await pushDbGet('groups')) as Groups | undefined) ?? {};
  if (!(group in groups)) return;
  delete groups[group];
  await pushDbSet('groups', groups);
}

async function importMailKey(record: MailPushRegistration): Promise<void> {
  if (!record.certId || !record.key) return;
  try {
    const der = Uint8Array.from(atob(record.key), (c) => c.charCodeAt(0));
    const key = await crypto.subtle.importKey('pkcs8', der, { name: 'RSA-OAEP', hash: 'SHA-1' }, false, ['decrypt']);
    const keys = ((await pushDbGet('mailKeys')) as Record<string, CryptoKey> | undefined) ?? {};
    await pushDbSet('mailKeys', { ...keys, [record.certId]: key });
  } catch {
    // rich notifications then show without sender and subject
  }
}

/** Makes the subscriptions the record lacks; a failing rich one only notes its error. */
async function addMissingSubscriptions(record: MailPushRegistration, now: number): Promise<boolean> {
  let changed = false;
  if (record.certificate && record.certId && !record.subs.some((s) => s.rich)) {
    try {
      record.subs.push(await createSubscription(graph, record, true, now));
      delete record.richError;
      changed = true;
    } catch (err) {
      record.richError = err instanceof Error ? err.message : String(err);
      changed = true;
    }
  }
  if (!record.subs.some((s) => !s.rich)) {
    record.subs.push(await createSubscription(graph, record, false, now));
    changed = true;
  }
  return changed;
}

async function deleteEverything(record: MailPushRegistration): Promise<void> {
  await deleteSubscriptions(graph, record.subs.map((s) => s.id));
  await pushCall('pushdelete', { group: record.group, secret: record.secret }).catch(() => undefined);
}

async function register(address: string, now: number): Promise<MailPushRegistration> {
  const device = await registerDevice();
  let record: MailPushRegistration | undefined = mailRecords()[address];
  if (record) {
    try {
      await pushCall('pushregister', { kind: 'mail', group: record.group, secret: record.secret, device });
    } catch (err) {
      if (!(err instanceof PushError && err.status === 404)) throw err;
      saveMailRecord(address, undefined);
      record = undefined;
    }
  }
  if (!record) {
    const answer = await pushCall<Record<string, unknown>>('pushregister', { kind: 'mail', device });
    const group = String(answer.group ?? '');
    const secret = String(answer.secret ?? '');
    let cert: Awaited<ReturnType<typeof createPushCertificate>> | undefined;
    try {
      cert = await createPushCertificate(new Date(now));
    } catch {
      cert = undefined;
    }
    record = {
      group,
      secret,
      clientState: String(answer.clientState ?? ''),
      notifyUrl: String(answer.notifyUrl ?? ''),
      lifecycleUrl: String(answer.lifecycleUrl ?? ''),
      subs: [],
      created: now,
      ...(cert ? { certId: cert.certId, certificate: cert.certificate, key: cert.key } : {}),
    };
    // Until the gateway holds the subscription list, a failure leaves nothing behind:
    // a group nobody knows of would keep notifying this device.
    try {
      await addMissingSubscriptions(record, now);
      record.renewedAt = now;
      await pushCall('pushupdate', { group, secret, subs: record.subs });
    } catch (err) {
      await deleteSubscriptions(graph, record.subs.map((s) => s.id));
      await pushCall('pushdelete', { group, secret }).catch(() => undefined);
      throw err;
    }
    const own = readPushDevice();
    own.own[address] = { group, secret, subs: record.subs.map((s) => s.id) };
    writePushDevice(own);
  }
  saveMailRecord(address, record);
  const current = readPushDevice();
  const old = current.mail[address];
  if (old && old !== record.group) await dropGroup(old);
  current.mail[address] = record.group;
  writePushDevice(current);
  await putGroup(record.group, { kind: 'mail', label: address, account: address, secret: record.secret });
  await importMailKey(record);
  return record;
}

export async function enableMailPush(address: string, now: number = Date.now()): Promise<void> {
  await register(address.toLowerCase(), now);
}

export async function disableMailPush(address: string): Promise<void> {
  const key = address.toLowerCase();
  const device = readPushDevice();
  const group = device.mail[key];
  delete device.mail[key];
  writePushDevice(device);
  if (group) await dropGroup(group);
  const record = mailRecords()[key];
  if (!record) return;
  let summary: GroupSummary | undefined;
  try {
    summary = groupSummary(await pushCall('pushunregister', { group: record.group, secret: record.secret, device: device.id }));
  } catch (err) {
    if (!(err instanceof PushError && err.status === 404)) throw err;
  }
  if (!summary || summary.devices === 0) {
    await deleteEverything(record);
    saveMailRecord(key, undefined);
    forgetOwnGroup(device, key);
    writePushDevice(device);
  }
}

/** Keeps one mailbox's group and subscriptions fresh; see the module comment. */
export async function maintainMailPush(address: string, now: number = Date.now()): Promise<void> {
  const key = address.toLowerCase();
  const device = readPushDevice();
  let record = mailRecords()[key];
  if (!record) {
    if (device.mail[key]) {
      await dropGroup(device.mail[key]!);
      delete device.mail[key];
      writePushDevice(device);
    }
    return;
  }
  const wantsHere = device.mail[key] !== undefined;
  let summary: GroupSummary;
  try {
    summary = groupSummary(await pushCall('pushupdate', { group: record.group, secret: record.secret, device: device.id }));
  } catch (err) {
    if (!(err instanceof PushError && err.status === 404)) throw err;
    await deleteSubscriptions(graph, record.subs.map((s) => s.id));
    saveMailRecord(key, undefined);
    if (wantsHere && pushPermitted()) await register(key, now);
    return;
  }
  if (summary.registered && !wantsHere) {
    // Turned off here while the gateway was out of reach: finish the turn-off now.
    summary = groupSummary(await pushCall('pushunregister', { group: record.group, secret: record.secret, device: device.id }));
    if (summary.devices === 0) {
      await deleteEverything(record);
      saveMailRecord(key, undefined);
      forgetOwnGroup(device, key);
      writePushDevice(device);
      return;
    }
  }
  if (summary.devices === 0 && !summary.registered && !wantsHere) {
    await deleteEverything(record);
    saveMailRecord(key, undefined);
    return;
  }
  if (wantsHere && pushPermitted() && (device.mail[key] !== record.group || !summary.registered)) {
    const own = device.own[key];
    if (own && own.group !== record.group) {
      await deleteSubscriptions(graph, own.subs);
      await pushCall('pushdelete', { group: own.group, secret: own.secret }).catch(() => undefined);
      forgetOwnGroup(device, key);
      writePushDevice(device);
    }
    record = await register(key, now);
  }
  if (wantsHere) {
    await putGroup(record.group, { kind: 'mail', label: key, account: key, secret: record.secret });
    await importMailKey(record);
  }
  const removed = new Set(summary.flags.removed ?? []);
  const reauth = new Set(summary.flags.reauth ?? []);
  const flagged = removed.size > 0 || reauth.size > 0 || summary.flags.missed !== undefined;
  let changed = false;
  const kept = [];
  for (const entry of record.subs) {
    if (removed.has(entry.id)) {
      changed = true;
      continue;
    }
    if (!renewalDue(entry, now, reauth)) {
      kept.push(entry);
      continue;
    }
    try {
      kept.push(await renewSubscription(graph, entry, now));
      changed = true;
    } catch (err) {
      if (err instanceof GraphSubscriptionGone) changed = true;
      else kept.push(entry);
    }
  }
  record.subs = kept;
  if (await addMissingSubscriptions(record, now).catch(() => false)) changed = true;
  if (changed || flagged) {
    if (changed) record.renewedAt = now;
    saveMailRecord(key, record);
    await pushCall('pushupdate', { group: record.group, secret: record.secret, subs: record.subs, clearFlags: true });
  }
}

/** Turns off mail push for every mailbox this device receives (the Microsoft sign-out waits for it). */
export async function onMicrosoftSignOut(): Promise<void> {
  for (const address of Object.keys(readPushDevice().mail)) {
    try {
      await disableMailPush(address);
    } catch (err) {
      console.warn('Push beim Abmelden:', err);
    }
  }
}
