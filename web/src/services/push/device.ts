/**
 * This device's side of Web Push: what the browser can do (`pushEnv`), the
 * permission, and the push subscription made with the gateway's server key.
 * The desktop program notifies by itself and never subscribes.
 */
import { isIOS } from '../../core/accounts.ts';
import { isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { pushDbSet } from '../../core/pushDb.ts';
import { gatewayRoot, PushError } from './gateway.ts';
import { readPushDevice, writePushDevice } from './store.ts';

export type PushEnv = 'desktop' | 'ios-browser' | 'ios-old' | 'unsupported' | 'denied' | 'ready';

export const TEXT_WORKER_NOT_READY = 'Der Hintergrunddienst der App ist noch nicht bereit – bitte die App einmal neu laden.';
export const TEXT_DENIED_IOS = 'Benachrichtigungen sind nicht erlaubt. Einschalten unter Einstellungen › Mitteilungen › Quorvel.';
export const TEXT_DENIED = 'Benachrichtigungen sind für Quorvel.app nicht erlaubt. Bitte in den Browser- bzw. Systemeinstellungen erlauben.';

const WORKER_WAIT_MS = 8000;

function capable(): boolean {
  return typeof navigator !== 'undefined' && 'serviceWorker' in navigator && typeof PushManager !== 'undefined' && typeof Notification !== 'undefined';
}

function standalone(): boolean {
  const nav = navigator as Navigator & { standalone?: boolean };
  return nav.standalone === true || (typeof matchMedia === 'function' && matchMedia('(display-mode: standalone)').matches);
}

export function pushEnv(): PushEnv {
  if (isDesktop()) return 'desktop';
  if (isIOS()) {
    if (!standalone()) return capable() ? 'ios-browser' : 'ios-old';
    if (!capable()) return 'ios-old';
  } else if (!capable()) {
    return 'unsupported';
  }
  return Notification.permission === 'denied' ? 'denied' : 'ready';
}

/** Ready and allowed: push can be registered without asking. */
export function pushPermitted(): boolean {
  return pushEnv() === 'ready' && Notification.permission === 'granted';
}

export function deviceOs(): 'ios' | 'android' | 'other' {
  if (isIOS()) return 'ios';
  return /android/i.test(navigator.userAgent) ? 'android' : 'other';
}

function base64url(buffer: ArrayBuffer | null): string {
  if (!buffer) return '';
  let text = '';
  for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text: string): Uint8Array<ArrayBuffer> {
  const plain = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4));
  return Uint8Array.from(plain, (c) => c.charCodeAt(0));
}

function sameKey(a: ArrayBuffer | null | undefined, b: Uint8Array): boolean {
  if (!a) return false;
  const bytes = new Uint8Array(a);
  return bytes.length === b.length && bytes.every((v, i) => v === b[i]);
}

export async function askPushPermission(): Promise<void> {
  const answer = Notification.permission === 'granted' ? 'granted' : await Notification.requestPermission();
  if (answer !== 'granted') throw new PushError(t(isIOS() ? TEXT_DENIED_IOS : TEXT_DENIED), 0);
}

async function readyWorker(): Promise<ServiceWorkerRegistration> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new PushError(t(TEXT_WORKER_NOT_READY), 0)), WORKER_WAIT_MS);
  });
  try {
    return await Promise.race([navigator.serviceWorker.ready, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export interface DeviceSubscription {
  id: string;
  endpoint: string;
  p256dh: string;
  auth: string;
  os: 'ios' | 'android' | 'other';
}

/** Subscribes this device with the server key (a subscription made with another key goes first). */
export async function subscribeDevice(vapidPublic: string): Promise<DeviceSubscription> {
  const registration = await readyWorker();
  const key = fromBase64url(vapidPublic);
  let subscription = await registration.pushManager.getSubscription();
  if (subscription && !sameKey(subscription.options?.applicationServerKey, key)) {
    await subscription.unsubscribe().catch(() => false);
    subscription = null;
  }
  subscription ??= await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
  const device = readPushDevice();
  device.endpoint = subscription.endpoint;
  writePushDevice(device);
  const os = deviceOs();
  await pushDbSet('device', { id: device.id, os, gateway: gatewayRoot(), vapid: vapidPublic });
  return { id: device.id, endpoint: subscription.endpoint, p256dh: base64url(subscription.getKey('p256dh')), auth: base64url(subscription.getKey('auth')), os };
}
