/**
 * Webex push: a notification group at the gateway and a Webex webhook on
 * new messages that points at it. Maintenance (at most every 6 h) keeps the
 * device registered and the webhook active, and once a week deletes this
 * app's webhooks whose groups the gateway no longer knows.
 */
import { getSecret } from '../../core/secrets.ts';
import { t } from '../../core/i18n.ts';
import { pushDbGet, pushDbSet } from '../../core/pushDb.ts';
import { pushPermitted } from './device.ts';
import { groupSummary, platformFetch, pushCall, PushError } from './gateway.ts';
import { readPushDevice, writePushDevice, type WebexPushRecord } from './store.ts';
import { registerDevice } from './registerDevice.ts';

export const WEBHOOK_NAME = 'Quorvel.app Push';
const MAINTAIN_EVERY_MS = 6 * 3_600_000;
const CLEAN_EVERY_MS = 7 * 86_400_000;

export interface WebexAccess {
  root: string;
  token(): Promise<string>;
  fetch?: (input: string, init: RequestInit) => Promise<Response>;
}

let webex: WebexAccess = { root: 'https://webexapis.com/v1', token: async () => getSecret('webex-token') };

export function setPushWebexAccess(access?: WebexAccess): void {
  webex = access ?? { root: 'https://webexapis.com/v1', token: async () => getSecret('webex-token') };
}

async function webexCall(method: string, path: string, body?: unknown): Promise<{ status: number; data: Record<string, unknown> | undefined }> {
  const run = webex.fetch ?? platformFetch;
  const headers: Record<string, string> = { Authorization: `Bearer ${await webex.token()}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await run(`${webex.root.replace(/\/+$/, '')}/${path}`, { method, headers, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) });
  let data: Record<string, unknown> | undefined;
  try {
    data = (await response.json()) as Record<string, unknown>;
  } catch {
    data = undefined;
  }
  return { status: response.status, data };
}

function webexFailure(status: number, data: Record<string, unknown> | undefined): Error {
  const message = typeof data?.message === 'string' ? data.message : '';
  return new Error(message ? t('Webex: {text}', { text: message }) : t('Webex lehnt den Webhook ab ({status})', { status: String(status) }));
}

function hookBody(record: WebexPushRecord, deviceId: string): Record<string, unknown> {
  return { name: `${WEBHOOK_NAME} ${deviceId.slice(0, 8)}`, targetUrl: record.targetUrl, resource: 'messages', event: 'created', secret: record.webhookSecret };
}

async function createHook(record: WebexPushRecord, deviceId: string): Promise<string> {
  const { status, data } = await webexCall('POST', 'webhooks', hookBody(record, deviceId));
  if (status < 200 || status >= 300 || typeof data?.id !== 'string') throw webexFailure(status, data);
  return data.id;
}

async function removeRecord(record: WebexPushRecord): Promise<void> {
  if (record.hook) await webexCall('DELETE', `webhooks/${encodeURIComponent(record.hook)}`).catch(() => undefined);
  await pushCall('pushdelete', { group: record.group, secret: record.secret }).catch(() => undefined);
  const groups = ((await pushDbGet('groups')) as Record<string, unknown> | undefined) ?? {};
  if (record.group in groups) {
    delete groups[record.group];
    await pushDbSet('groups', groups);
  }
}

export async function enableWebexPush(now: number = Date.now()): Promise<void> {
  const device = await registerDevice();
  const me = await webexCall('GET', 'people/me').catch(() => ({ status: 0, data: undefined }));
  const owner = me.data?.id;
  if (me.status !== 200 || typeof owner !== 'string') throw new Error(t('Webex-Konto nicht lesbar – bitte Webex neu verbinden.'));
  const answer = await pushCall<Record<string, unknown>>('pushregister', { kind: 'webex', owner, device });
  const record: WebexPushRecord = {
    group: String(answer.group ?? ''),
    secret: String(answer.secret ?? ''),
    targetUrl: String(answer.targetUrl ?? ''),
    webhookSecret: String(answer.webhookSecret ?? ''),
    owner,
    checkedAt: now,
  };
  try {
    record.hook = await createHook(record, device.id);
  } catch (err) {
    await pushCall('pushdelete', { group: record.group, secret: record.secret }).catch(() => undefined);
    throw err;
  }
  await pushCall('pushupdate', { group: record.group, secret: record.secret, hook: record.hook });
  const stored = readPushDevice();
  const old = stored.webex;
  stored.webex = record;
  writePushDevice(stored);
  if (old && old.group !== record.group) await removeRecord(old);
  const groups = ((await pushDbGet('groups')) as Record<string, unknown> | undefined) ?? {};
  await pushDbSet('groups', { ...groups, [record.group]: { kind: 'webex', label: 'Webex', secret: record.secret } });
}

export async function disableWebexPush(): Promise<void> {
  const device = readPushDevice();
  const record = device.webex;
  if (!record) return;
  delete device.webex;
  writePushDevice(device);
  await removeRecord(record);
}

export async function maintainWebexPush(now: number = Date.now()): Promise<void> {
  const device = readPushDevice();
  const record = device.webex;
  if (!record || (record.checkedAt !== undefined && now - record.checkedAt < MAINTAIN_EVERY_MS)) return;
  let summary;
  try {
    summary = groupSummary(await pushCall('pushupdate', { group: record.group, secret: record.secret, device: device.id }));
  } catch (err) {
    if (!(err instanceof PushError && err.status === 404)) throw err;
    delete device.webex;
    writePushDevice(device);
    await removeRecord(record);
    if (pushPermitted()) await enableWebexPush(now);
    return;
  }
  if (!summary.registered && pushPermitted()) {
    const again = await registerDevice();
    await pushCall('pushregister', { kind: 'webex', group: record.group, secret: record.secret, device: again });
  }
  const hook = record.hook ? await webexCall('GET', `webhooks/${encodeURIComponent(record.hook)}`) : { status: 404, data: undefined };
  if (hook.status === 404) {
    record.hook = await createHook(record, device.id);
    await pushCall('pushupdate', { group: record.group, secret: record.secret, hook: record.hook });
  } else if (hook.status === 200 && hook.data?.status === 'inactive') {
    const { name, targetUrl, secret } = hookBody(record, device.id);
    await webexCall('PUT', `webhooks/${encodeURIComponent(record.hook!)}`, { name, targetUrl, secret, status: 'active' });
  }
  if (record.cleanedAt === undefined || now - record.cleanedAt >= CLEAN_EVERY_MS) {
    await cleanForeignHooks(record);
    record.cleanedAt = now;
  }
  record.checkedAt = now;
  const stored = readPushDevice();
  stored.webex = record;
  writePushDevice(stored);
}

const TARGET = /pushwebex.*[?&]g=([0-9a-f]{32})/;

/** Deletes this app's webhooks of groups the gateway no longer holds. */
async function cleanForeignHooks(record: WebexPushRecord): Promise<void> {
  const list = await webexCall('GET', 'webhooks?max=100');
  const items = Array.isArray(list.data?.items) ? (list.data.items as Record<string, unknown>[]) : [];
  const candidates = items.flatMap((item) => {
    if (typeof item.id !== 'string' || item.id === record.hook) return [];
    if (typeof item.name !== 'string' || !item.name.startsWith(WEBHOOK_NAME)) return [];
    const group = typeof item.targetUrl === 'string' ? TARGET.exec(item.targetUrl)?.[1] : undefined;
    return group ? [{ id: item.id, group }] : [];
  });
  if (candidates.length === 0) return;
  const answer = await pushCall<{ known?: unknown }>('pushstatus', { groups: [...new Set(candidates.map((c) => c.group))] });
  const known = new Set(Array.isArray(answer.known) ? answer.known : []);
  for (const candidate of candidates) {
    if (!known.has(candidate.group)) await webexCall('DELETE', `webhooks/${encodeURIComponent(candidate.id)}`).catch(() => undefined);
  }
}
