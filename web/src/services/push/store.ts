/**
 * The push records: this device's `PushDevice` ("quorvel.push-device",
 * never synced) and the mailboxes' `MailPushRegistration` map
 * ("quorvel.push-ms", which travels with the settings so every device knows
 * a mailbox's group).
 *
 * Group secrets, the Graph clientState, the Webex webhook secret and the
 * private key of rich notifications are not kept in these plain records:
 * they live in the secrets store, so they are encrypted on this device and
 * travel only in the sealed part of a settings bundle. The records keep ids,
 * subscriptions and times; readers get the joined view.
 */
import { getSecret, setSecret } from '../../core/secrets.ts';

export const PUSH_EVENT = 'quorvel:push-changed';
export const PUSH_SYNC_KEY = 'quorvel.push-ms';
export const PUSH_DEVICE_KEY = 'quorvel.push-device';
export const PUSH_SECRET_PREFIX = 'push-ms:';
const OWN_SECRET_PREFIX = 'push-own:';
const WEBEX_SECRET = 'push-webex';

export interface PushSubscriptionEntry {
  id: string;
  rich: boolean;
  /** Unix seconds. */
  exp: number;
}

export interface MailPushRegistration {
  group: string;
  secret: string;
  clientState: string;
  notifyUrl: string;
  lifecycleUrl: string;
  subs: PushSubscriptionEntry[];
  created: number;
  certId?: string;
  certificate?: string;
  key?: string;
  renewedAt?: number;
  richError?: string;
}

export interface WebexPushRecord {
  group: string;
  secret: string;
  targetUrl: string;
  webhookSecret: string;
  owner: string;
  hook?: string;
  checkedAt?: number;
  cleanedAt?: number;
}

export interface PushDevice {
  id: string;
  endpoint?: string;
  mail: Record<string, string>;
  own: Record<string, { group: string; secret: string; subs: string[] }>;
  webex?: WebexPushRecord;
}

const SECRET_FIELDS = ['secret', 'clientState', 'key'] as const;

function readJson(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

function writeJson(key: string, value: object | undefined): void {
  try {
    if (value === undefined || Object.keys(value).length === 0) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // kept in the page's memory only through the secrets store
  }
  window.dispatchEvent(new Event(PUSH_EVENT));
}

function secretJson(name: string): Record<string, string> {
  try {
    const value: unknown = JSON.parse(getSecret(name) || '{}');
    return value && typeof value === 'object' ? (value as Record<string, string>) : {};
  } catch {
    return {};
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A fresh device id: 12 random bytes, each in base 36 with two digits, cut to 24. */
export function newDeviceId(random: Uint8Array = crypto.getRandomValues(new Uint8Array(12))): string {
  return Array.from(random, (b) => b.toString(36).padStart(2, '0')).join('').slice(0, 24);
}

/** The device record; a missing or malformed id reads as a fresh one, stored with the next write. */
export function readPushDevice(): PushDevice {
  const stored = readJson(PUSH_DEVICE_KEY);
  const record = isObject(stored) ? stored : {};
  const id = /^[a-z0-9]{16,40}$/.test(text(record.id)) ? text(record.id) : newDeviceId();
  const mail: Record<string, string> = {};
  if (isObject(record.mail)) for (const [address, group] of Object.entries(record.mail)) if (typeof group === 'string') mail[address.toLowerCase()] = group;
  const own: PushDevice['own'] = {};
  if (isObject(record.own)) {
    for (const [address, entry] of Object.entries(record.own)) {
      if (!isObject(entry) || typeof entry.group !== 'string') continue;
      const subs = Array.isArray(entry.subs) ? entry.subs.filter((s): s is string => typeof s === 'string') : [];
      own[address.toLowerCase()] = { group: entry.group, secret: getSecret(OWN_SECRET_PREFIX + address.toLowerCase()), subs };
    }
  }
  const device: PushDevice = { id, mail, own };
  if (typeof record.endpoint === 'string') device.endpoint = record.endpoint;
  if (isObject(record.webex) && typeof record.webex.group === 'string') {
    const secrets = secretJson(WEBEX_SECRET);
    const webex: WebexPushRecord = {
      group: record.webex.group,
      secret: text(secrets.secret),
      webhookSecret: text(secrets.webhookSecret),
      targetUrl: text(record.webex.targetUrl),
      owner: text(record.webex.owner),
    };
    if (typeof record.webex.hook === 'string') webex.hook = record.webex.hook;
    if (typeof record.webex.checkedAt === 'number') webex.checkedAt = record.webex.checkedAt;
    if (typeof record.webex.cleanedAt === 'number') webex.cleanedAt = record.webex.cleanedAt;
    device.webex = webex;
  }
  return device;
}

export function writePushDevice(device: PushDevice): void {
  const own: Record<string, { group: string; subs: string[] }> = {};
  for (const [address, entry] of Object.entries(device.own)) {
    own[address] = { group: entry.group, subs: entry.subs };
    void setSecret(OWN_SECRET_PREFIX + address, entry.secret);
  }
  const plain: Record<string, unknown> = { id: device.id, mail: device.mail, own };
  if (device.endpoint) plain.endpoint = device.endpoint;
  if (device.webex) {
    const { secret, webhookSecret, ...rest } = device.webex;
    plain.webex = rest;
    void setSecret(WEBEX_SECRET, JSON.stringify({ secret, webhookSecret }));
  } else {
    void setSecret(WEBEX_SECRET, '');
  }
  writeJson(PUSH_DEVICE_KEY, plain);
}

export function forgetOwnGroup(device: PushDevice, address: string): void {
  delete device.own[address];
  void setSecret(OWN_SECRET_PREFIX + address, '');
}

function readRegistration(address: string, value: unknown): MailPushRegistration | undefined {
  if (!isObject(value) || !/^[0-9a-f]{32}$/.test(text(value.group))) return undefined;
  const secrets = secretJson(PUSH_SECRET_PREFIX + address);
  const subs = Array.isArray(value.subs)
    ? value.subs.flatMap((s: unknown) =>
        isObject(s) && typeof s.id === 'string' && typeof s.exp === 'number' ? [{ id: s.id, rich: s.rich === true, exp: s.exp }] : [],
      )
    : [];
  const record: MailPushRegistration = {
    group: text(value.group),
    secret: text(secrets.secret),
    clientState: text(secrets.clientState),
    notifyUrl: text(value.notifyUrl),
    lifecycleUrl: text(value.lifecycleUrl),
    subs,
    created: typeof value.created === 'number' ? value.created : 0,
  };
  if (secrets.key) record.key = secrets.key;
  for (const field of ['certId', 'certificate', 'richError'] as const) if (typeof value[field] === 'string') record[field] = value[field];
  if (typeof value.renewedAt === 'number') record.renewedAt = value.renewedAt;
  return record;
}

/** The mailboxes' registrations with their secrets joined in. */
export function mailRecords(): Record<string, MailPushRegistration> {
  const stored = readJson(PUSH_SYNC_KEY);
  const out: Record<string, MailPushRegistration> = {};
  if (!isObject(stored)) return out;
  for (const [address, value] of Object.entries(stored)) {
    const record = readRegistration(address.toLowerCase(), value);
    if (record) out[address.toLowerCase()] = record;
  }
  return out;
}

/** Stores one mailbox's registration (undefined drops it); secrets go to the secrets store. */
export function saveMailRecord(address: string, record: MailPushRegistration | undefined): void {
  const key = address.toLowerCase();
  const stored = readJson(PUSH_SYNC_KEY);
  const map: Record<string, unknown> = isObject(stored) ? { ...stored } : {};
  if (record === undefined) {
    delete map[key];
    void setSecret(PUSH_SECRET_PREFIX + key, '');
  } else {
    const plain: Record<string, unknown> = { ...record };
    for (const field of SECRET_FIELDS) delete plain[field];
    map[key] = plain;
    const secrets: Record<string, string> = { secret: record.secret, clientState: record.clientState };
    if (record.key) secrets.key = record.key;
    void setSecret(PUSH_SECRET_PREFIX + key, JSON.stringify(secrets));
  }
  writeJson(PUSH_SYNC_KEY, map);
}

export type OpenTarget =
  | { kind: 'booking'; ref?: string }
  | { kind: 'chat'; room: string }
  | { kind: 'mail'; address: string; remoteId?: string };

/** What a notification points to; anything malformed or over 2,000 characters is ignored. */
export function parseOpenTarget(value: unknown): OpenTarget | undefined {
  if (typeof value !== 'string' || value.length > 2000) return undefined;
  if (value.startsWith('booking:')) {
    const ref = value.slice(8);
    if (ref === '') return { kind: 'booking' };
    return /^[0-9a-f]{16}$/.test(ref) ? { kind: 'booking', ref } : undefined;
  }
  if (value.startsWith('chat:')) {
    const room = value.slice(5);
    return room === '' ? undefined : { kind: 'chat', room };
  }
  if (value.startsWith('mail:')) {
    const rest = value.slice(5);
    const colon = rest.indexOf(':');
    const address = (colon < 0 ? rest : rest.slice(0, colon)).toLowerCase();
    if (!address.includes('@')) return undefined;
    const remoteId = colon < 0 ? '' : rest.slice(colon + 1);
    return remoteId ? { kind: 'mail', address, remoteId } : { kind: 'mail', address };
  }
  return undefined;
}

/** This device receives the mailbox, may notify, and some subscription still runs. */
export function mailPushActive(address: string, now: number = Date.now()): boolean {
  const key = address.toLowerCase();
  if (!readPushDevice().mail[key] || typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  return (mailRecords()[key]?.subs ?? []).some((s) => s.exp * 1000 > now);
}
