/**
 * The page's side of running in the background: the close-to-tray choice and
 * the translated tray texts, starting with the system, the two tray events,
 * the unread badge (tray tooltip and badge image on the desktop, the
 * application badge in a browser) and system notifications with click
 * callbacks. Nothing here reports an error or rejects: every failure falls
 * back quietly.
 */
import { useEffect, useRef } from 'react';
import { t } from './i18n.ts';
import { MAILTO_EVENT } from './outsideLinks.ts';
import { invoke, isDesktop, listen } from '../shell/transport.ts';

export { MAILTO_EVENT };
const CLOSE_TO_TRAY_KEY = 'quorvel.desktop.closeToTray';
const TRAY_HINT_KEY = 'quorvel.desktop.trayHintShown';
const MAX_CALLBACKS = 50;

export type NotificationPermissionState = 'granted' | 'denied' | 'default' | 'unsupported';

export interface UnreadFolder {
  role?: string;
  unreadCount?: number;
}

export interface NotificationOptions {
  body?: string;
  tag?: string;
  silent?: boolean;
  onClick?: () => void;
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

// ---- module state (for the life of the page) ----
let lastBadgeCount = -1;
let desktopPermission: 'granted' | 'denied' | 'default' = 'default';
let notificationCounter = 0;
const clickCallbacks = new Map<string, () => void>();
let trayPromise: Promise<void> | undefined;
let clickListener: Promise<void> | undefined;

/**
 * Resets the module state (tests only).
 * @internal test seam
 */
export function resetBackgroundForTests(): void {
  lastBadgeCount = -1;
  desktopPermission = 'default';
  notificationCounter = 0;
  clickCallbacks.clear();
  trayPromise = undefined;
  clickListener = undefined;
}

export function closeToTrayEnabled(): boolean {
  const stored = readLocal(CLOSE_TO_TRAY_KEY);
  if (stored === 'off') return false;
  if (stored === 'on') return true;
  const agent = (globalThis.navigator?.userAgent ?? '').toLowerCase();
  return !(agent.includes('linux') && !agent.includes('android'));
}

export async function configureBackground(): Promise<void> {
  try {
    await invoke('background_configure', {
      closeToTray: closeToTrayEnabled(),
      open: t('Öffnen'),
      compose: t('Neue E-Mail'),
      quit: t('Beenden'),
    });
  } catch {
    // the native side keeps its defaults
  }
}

export function setCloseToTray(on: boolean): void {
  writeLocal(CLOSE_TO_TRAY_KEY, on ? 'on' : 'off');
  void configureBackground();
}

export async function autostartEnabled(): Promise<boolean> {
  try {
    return (await invoke<boolean>('plugin:autostart|is_enabled')) === true;
  } catch {
    return false;
  }
}

export async function setAutostart(on: boolean): Promise<boolean> {
  try {
    await invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
  } catch {
    // read back below
  }
  return autostartEnabled();
}

export function initDesktopTray(): Promise<void> {
  trayPromise ??= (async () => {
    await configureBackground();
    try {
      await listen('tray-compose', () => {
        window.dispatchEvent(new CustomEvent(MAILTO_EVENT, { detail: 'mailto:' }));
      });
      await listen('hidden-to-tray', () => {
        if (readLocal(TRAY_HINT_KEY) !== null) return;
        writeLocal(TRAY_HINT_KEY, '1');
        showNotification(t('Quorvel.app läuft im Hintergrund weiter'), {
          body: t(
            'Geplante Mails, Erinnerungen und Benachrichtigungen bleiben aktiv. Öffnen oder Beenden über das Symbol im Infobereich; abschaltbar in den Einstellungen.',
          ),
          silent: true,
        });
      });
    } catch {
      // without the events the tray still works natively
    }
  })();
  return trayPromise;
}

/** The badge: a red disc with the count, as size × size × 4 RGBA numbers; null without a 2D canvas. */
export function badgeImage(count: number, size = 32): number[] | null {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    const label = count > 99 ? '99+' : String(count);
    ctx.fillStyle = '#d93025';
    ctx.beginPath();
    ctx.arc(size / 2, size / 2, size / 2, 0, Math.PI * 2);
    ctx.fill();
    const factor = label.length >= 3 ? 0.42 : label.length === 2 ? 0.56 : 0.68;
    ctx.fillStyle = '#ffffff';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.font = `bold ${Math.round(size * factor)}px "Segoe UI", system-ui, sans-serif`;
    ctx.fillText(label, size / 2, size / 2 + size * 0.04);
    return Array.from(ctx.getImageData(0, 0, size, size).data);
  } catch {
    return null;
  }
}

interface BadgeNavigator {
  setAppBadge?: (n: number) => Promise<void>;
  clearAppBadge?: () => Promise<void>;
}

export function setUnreadBadge(count: number): void {
  const n = Math.max(0, Math.floor(count));
  if (n === lastBadgeCount) return;
  lastBadgeCount = n;
  if (isDesktop()) {
    const tooltip = n > 0 ? t('Quorvel.app – {n} ungelesen', { n }) : 'quorvel.app';
    invoke('background_unread', { count: n, tooltip, overlay: n > 0 ? badgeImage(n, 32) : null, size: 32 }).catch(
      () => undefined,
    );
    return;
  }
  void import('./pushDb.ts').then((m) => m.pushDbSet('badge', { base: n, extra: 0 })).catch(() => undefined);
  const nav = globalThis.navigator as (Navigator & BadgeNavigator) | undefined;
  try {
    const result = n > 0 ? nav?.setAppBadge?.(n) : nav?.clearAppBadge?.();
    result?.catch(() => undefined);
  } catch {
    // unsupported
  }
}

/** Sum of the unread mail of the inbox folders, sent whenever it changes. */
export function useUnreadBadge(folders: readonly UnreadFolder[] | undefined): void {
  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
    if (isDesktop()) void initDesktopTray();
  }, []);
  const sum = (folders ?? []).reduce((acc, f) => acc + (f.role === 'inbox' ? (f.unreadCount ?? 0) : 0), 0);
  useEffect(() => {
    if (folders !== undefined) setUnreadBadge(sum);
  }, [folders, sum]);
}

export function notificationPermission(): NotificationPermissionState {
  if (isDesktop()) return desktopPermission;
  if (typeof window === 'undefined' || typeof Notification === 'undefined') return 'unsupported';
  return Notification.permission;
}

export async function requestNotificationPermission(): Promise<NotificationPermissionState> {
  try {
    if (isDesktop()) {
      const granted = await invoke<boolean>('plugin:notification|is_permission_granted');
      let state: 'granted' | 'denied' | 'default' = 'granted';
      if (granted !== true) {
        const answer = await invoke<string>('plugin:notification|request_permission');
        state = answer === 'granted' || answer === 'denied' ? answer : 'default';
      }
      desktopPermission = state;
      return state;
    }
    if (notificationPermission() === 'default') return await Notification.requestPermission();
  } catch {
    // fall through
  }
  return notificationPermission();
}

function ensureClickListener(): Promise<void> {
  clickListener ??= listen('notification-clicked', (payload) => {
    const tag = String(payload);
    const callback = clickCallbacks.get(tag);
    clickCallbacks.delete(tag);
    callback?.();
  })
    .then(() => undefined)
    .catch(() => undefined);
  return clickListener;
}

export function showNotification(title: string, options: NotificationOptions = {}): void {
  if (isDesktop()) {
    if (desktopPermission === 'denied') return;
    notificationCounter += 1;
    const tag = `n${notificationCounter}`;
    if (options.onClick) {
      clickCallbacks.set(tag, options.onClick);
      while (clickCallbacks.size > MAX_CALLBACKS) {
        const oldest = clickCallbacks.keys().next().value;
        if (oldest === undefined) break;
        clickCallbacks.delete(oldest);
      }
    }
    void ensureClickListener();
    invoke('notify_show', { title, body: options.body ?? '', tag, silent: Boolean(options.silent) }).catch(() => {
      const args: Record<string, unknown> = { title };
      if (options.body) args.body = options.body;
      if (options.silent) args.silent = true;
      invoke('plugin:notification|notify', { options: args }).catch(() => undefined);
    });
    return;
  }
  try {
    if (notificationPermission() !== 'granted') return;
    const n = new Notification(title, {
      body: options.body || undefined,
      tag: options.tag,
      silent: Boolean(options.silent),
      icon: '/icons/icon-192.png',
    });
    n.onclick = () => {
      window.focus();
      options.onClick?.();
      n.close();
    };
  } catch {
    // ignored
  }
}

/**
 * Number of stored click callbacks (tests).
 * @internal test seam
 */
export function storedClickCallbacks(): string[] {
  return [...clickCallbacks.keys()];
}

if (isDesktop()) void requestNotificationPermission();
