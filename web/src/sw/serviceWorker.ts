/**
 * The web build's service worker: it shows push notifications while the
 * app is closed, opens what a click points to, re-registers the groups when
 * the browser renews the push subscription, and receives shared content
 * for the app's share target. The desktop program unregisters every worker,
 * so none of this runs there.
 *
 * Kept to a few small modules (the shared key-value store, the tag hash,
 * the rich-mail reader) so the worker stays one self-contained file.
 */
import { pushDbGet, pushDbSet } from '../core/pushDb.ts';
import { pushTag } from '../services/push/tag.ts';
import { PUSH_TEXTS } from '../services/push/texts.ts';
import { classifyPushMail, decryptRichMail, type RichPayload, type WorkerRules } from './richMail.ts';

interface WorkerClient {
  url: string;
  visibilityState?: string;
  focus(): Promise<unknown>;
  postMessage(message: unknown): void;
}

interface WorkerScope {
  registration: {
    showNotification(title: string, options: Record<string, unknown>): Promise<void>;
    getNotifications(filter?: { tag?: string }): Promise<{ close(): void; data?: unknown }[]>;
    pushManager: { subscribe(options: Record<string, unknown>): Promise<{ endpoint: string; getKey(name: string): ArrayBuffer | null }> };
  };
  clients: { matchAll(options: Record<string, unknown>): Promise<WorkerClient[]>; openWindow(url: string): Promise<unknown> };
  location: { origin: string };
  navigator: Navigator & { setAppBadge?(n: number): Promise<void> };
  addEventListener(type: string, listener: (event: never) => void): void;
  skipWaiting(): Promise<void>;
}

declare const self: WorkerScope;

type Texts = Record<string, string>;

function fill(text: string | undefined, vars: Record<string, string | number> = {}): string {
  return (text ?? '').replace(/\{(\w+)\}/g, (all, name: string) => (name in vars ? String(vars[name]) : all));
}

/** The mirrored texts; the German ones for whatever the page has not mirrored yet. */
async function texts(): Promise<Texts> {
  return { ...PUSH_TEXTS, ...((await pushDbGet('texts')) as Texts | undefined) };
}

async function bump(tag: string): Promise<number> {
  const counts = ((await pushDbGet('counts')) as Record<string, number> | undefined) ?? {};
  const next = (counts[tag] ?? 0) + 1;
  await pushDbSet('counts', { ...counts, [tag]: next });
  const badge = ((await pushDbGet('badge')) as { base?: number; extra?: number } | undefined) ?? {};
  const extra = (badge.extra ?? 0) + 1;
  await pushDbSet('badge', { base: badge.base ?? 0, extra });
  await self.navigator.setAppBadge?.((badge.base ?? 0) + extra).catch(() => undefined);
  return next;
}

const isApple = () => /iphone|ipad|ipod/i.test(self.navigator.userAgent);

async function visibleWindow(): Promise<boolean> {
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
  return windows.some((w) => w.visibilityState === 'visible');
}

interface PushMessage {
  v?: number;
  k?: string;
  g?: string;
  id?: string;
  x?: RichPayload;
  room?: string;
  rt?: string;
  from?: string;
  m?: boolean;
  e?: string;
  t?: string;
  s?: string;
  n?: string;
  ref?: string;
  test?: boolean;
}

async function showMail(message: PushMessage, tx: Texts): Promise<void> {
  const groups = ((await pushDbGet('groups')) as Record<string, { account?: string }> | undefined) ?? {};
  const account = message.g ? groups[message.g]?.account ?? '' : '';
  const rules = ((await pushDbGet('rules')) as WorkerRules | undefined) ?? { mailNotify: 'important', me: [], vip: [], muted: [], contacts: [], mutedConversations: [] };
  let content: Record<string, unknown> | undefined;
  if (message.x) {
    const keys = ((await pushDbGet('mailKeys')) as Record<string, CryptoKey> | undefined) ?? {};
    const key = keys[message.x.c];
    if (key) content = await decryptRichMail(message.x, key);
  }
  const from = (content?.from as { emailAddress?: { address?: string; name?: string } } | undefined)?.emailAddress;
  const conversation = typeof content?.conversationId === 'string' ? content.conversationId : undefined;
  const open = `mail:${account}${message.id ? ':' + message.id : ''}`;
  const quiet = classifyPushMail(from?.address, conversation, rules) === 'quiet';
  if (quiet) {
    const tag = 'mail-leise-' + (message.g ?? '');
    const count = await bump(tag);
    await self.registration.showNotification(count === 1 ? fill(tx.moreMail) : fill(tx.moreMails, { n: count }), {
      tag,
      body: tx.moreMailsBody ?? '',
      silent: true,
      data: { open: `mail:${account}` },
    });
    return;
  }
  const tag = pushTag('mail', conversation ?? message.id ?? '');
  const count = await bump(tag);
  const subject = typeof content?.subject === 'string' && content.subject.trim() !== '' ? content.subject : content ? tx.noSubject ?? '' : '';
  const title = from?.name || from?.address || tx.newMail || 'Neue E-Mail';
  const body = count > 1 ? `${subject}\n${fill(tx.inConversation, { n: count })}` : subject;
  await self.registration.showNotification(title, { tag, body, renotify: true, silent: isApple() && (await visibleWindow()), data: { open } });
}

async function showChat(message: PushMessage, tx: Texts): Promise<void> {
  const names = ((await pushDbGet('names')) as { rooms?: Record<string, string>; people?: Record<string, string> } | undefined) ?? {};
  const room = message.room ?? '';
  const tag = pushTag('chat', room);
  const count = await bump(tag);
  const sender = (message.from && names.people?.[message.from.toLowerCase()]) || message.from || tx.newMessage || '';
  const title = message.rt === 'group' ? names.rooms?.[room] ?? tx.groupChat ?? '' : sender;
  const body = message.m ? `${sender} ${tx.mentioned ?? ''}` : count > 1 ? fill(tx.newMessages, { n: count }) : tx.newMessage ?? '';
  await self.registration.showNotification(title, { tag, body, silent: message.rt === 'group' && !message.m, data: { open: `chat:${room}` } });
}

const BOOKING_TITLES: Record<string, [string, string?]> = {
  new: ['bookingNew'],
  cancel: ['bookingCancel'],
  reschedule: ['bookingMoved'],
  conflict: ['bookingConflict', 'bookingConflictBody'],
  request: ['bookingRequest', 'bookingRequestBody'],
};

async function showBooking(message: PushMessage, tx: Texts): Promise<void> {
  const [titleKey, bodyKey] = BOOKING_TITLES[message.e ?? ''] ?? ['bookingNew'];
  const ref = /^[0-9a-f]{16}$/.test(message.ref ?? '') ? message.ref! : '';
  const tag = pushTag('booking', ref);
  await bump(tag);
  const when = message.s ? new Date(message.s).toLocaleString(tx.locale || 'de', { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }) : '';
  const body = bodyKey ? tx[bodyKey] ?? '' : [message.n, when].filter(Boolean).join(' · ');
  await self.registration.showNotification(fill(tx[titleKey], { type: message.t ?? '' }), { tag, body, data: { open: `booking:${ref}` } });
}

async function onPush(data: { json(): unknown } | null): Promise<void> {
  let message: PushMessage;
  try {
    message = (data?.json() ?? {}) as PushMessage;
  } catch {
    message = {};
  }
  const tx = await texts();
  // A visible window notifies by itself; on iPhone and iPad a push must always show something.
  if (!message.test && !isApple() && message.k !== 'test' && (await visibleWindow())) {
    for (const client of await self.clients.matchAll({ type: 'window' })) client.postMessage({ type: 'qvl-push', kind: message.k ?? '' });
    return;
  }
  if (message.v !== 1) return self.registration.showNotification(tx.app ?? 'Quorvel.app', { body: tx.newMail ?? '' });
  if (message.k === 'mail') return showMail(message, tx);
  if (message.k === 'chat') return showChat(message, tx);
  if (message.k === 'booking') return showBooking(message, tx);
  return self.registration.showNotification(tx.test ?? '', { tag: 'test', body: tx.testBody ?? '' });
}

async function onClick(notification: { data?: unknown; close(): void; tag?: string }): Promise<void> {
  notification.close();
  const open = typeof (notification.data as { open?: unknown } | undefined)?.open === 'string' ? (notification.data as { open: string }).open : '';
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
  const own = windows.find((w) => w.url.startsWith(self.location.origin));
  if (own) {
    await own.focus();
    own.postMessage({ type: 'qvl-open', open });
    return;
  }
  await pushDbSet('pendingOpen', { open, at: Date.now() });
  await self.clients.openWindow('/?open=' + encodeURIComponent(open));
}

function base64url(buffer: ArrayBuffer | null): string {
  if (!buffer) return '';
  return btoa(String.fromCharCode(...new Uint8Array(buffer))).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** A renewed browser subscription is registered again with every group this device receives. */
async function onSubscriptionChange(): Promise<void> {
  const device = (await pushDbGet('device')) as { id?: string; os?: string; gateway?: string; vapid?: string } | undefined;
  const groups = ((await pushDbGet('groups')) as Record<string, { kind: string; secret: string }> | undefined) ?? {};
  if (!device?.id || !device.gateway || !device.vapid) return;
  const key = Uint8Array.from(atob(device.vapid.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((device.vapid.length + 3) % 4)), (c) => c.charCodeAt(0));
  const subscription = await self.registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
  const body = { id: device.id, endpoint: subscription.endpoint, p256dh: base64url(subscription.getKey('p256dh')), auth: base64url(subscription.getKey('auth')), os: device.os ?? 'other' };
  for (const [group, entry] of Object.entries(groups)) {
    await fetch(`${device.gateway}/v1/pushregister`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: entry.kind, group, secret: entry.secret, device: body }),
    }).catch(() => undefined);
  }
}

/** The share target: what another app shares is kept for the page, which asks for it with "?aktion=teilen". */
async function onShare(request: Request): Promise<Response> {
  const form = await request.formData();
  const cache = await caches.open('quorvel-teilen');
  const files = form.getAll('dateien').filter((f): f is File => f instanceof File);
  await cache.put(
    '/geteilt/inhalt',
    new Response(JSON.stringify({ title: form.get('title') ?? '', text: form.get('text') ?? '', url: form.get('url') ?? '', files: files.map((f) => f.name) }), {
      headers: { 'Content-Type': 'application/json' },
    }),
  );
  for (const [index, file] of files.entries()) await cache.put(`/geteilt/datei-${index}`, new Response(file, { headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-Name': encodeURIComponent(file.name) } }));
  return Response.redirect('/?aktion=teilen', 303);
}

self.addEventListener('install', () => void self.skipWaiting());
self.addEventListener('push', (event: { data: { json(): unknown } | null; waitUntil(p: Promise<unknown>): void }) => event.waitUntil(onPush(event.data)));
self.addEventListener('notificationclick', (event: { notification: { data?: unknown; close(): void }; waitUntil(p: Promise<unknown>): void }) =>
  event.waitUntil(onClick(event.notification)),
);
self.addEventListener('pushsubscriptionchange', (event: { waitUntil(p: Promise<unknown>): void }) => event.waitUntil(onSubscriptionChange()));
self.addEventListener('fetch', (event: { request: Request; respondWith(r: Promise<Response>): void }) => {
  const { request } = event;
  const url = new URL(request.url);
  if (request.method === 'POST' && request.mode === 'navigate' && url.origin === self.location.origin && url.pathname === '/teilen') event.respondWith(onShare(request));
});
