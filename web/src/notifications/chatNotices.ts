/**
 * New-chat-message notices for the main screen, beside the mail ones. Only
 * fresh room lists count (a list from the chat cache may be hours old), and
 * the first of them is the baseline: what was there before is never
 * announced. A room whose last activity moved on and that is unread plays
 * the message sound and, while the page is hidden or has no focus, shows a
 * system notice "Neue Nachricht" that opens the room. Each fresh list also
 * hands the Webex room titles to the push relay, which names rooms in the
 * service worker's notices.
 */
import { useEffect, useRef } from 'react';
import { chatLive } from '../chat/live.ts';
import { requestOpenChat } from '../chat/openRequest.ts';
import { chatSeen, type ChatSeenMap } from '../chat/seen.ts';
import type { ChatRoom } from '../chat/types.ts';
import { unreadRooms } from '../chat/unread.ts';
import { notificationPermission, requestNotificationPermission, showNotification } from '../core/background.ts';
import { t } from '../core/i18n.ts';
import { mirrorPushNames } from '../services/push/mirror.ts';
import type { NoticeOptions } from './mailNotices.ts';
import { playMessageSound } from './sounds.ts';

export interface ChatNoticeEnv {
  permission(): string;
  showNotification(title: string, options: NoticeOptions): void;
  playMessageSound(): void;
  /** The page is visible and has the focus. */
  inForeground(): boolean;
  openRoom(roomId: string): void;
  mirrorNames(rooms: Record<string, string>): void;
  t(text: string): string;
}

export class ChatNotices {
  private readonly activity = new Map<string, string>();
  private loaded = false;

  constructor(private readonly env: ChatNoticeEnv) {}

  /** One fresh room list with the seen map of the moment. */
  rooms(rooms: readonly ChatRoom[], seen: ChatSeenMap | null): void {
    const first = !this.loaded;
    this.loaded = true;
    const unread = new Set(unreadRooms(rooms, seen).map((room) => room.id));
    for (const room of rooms) {
      if (room.lastActivity === undefined) continue;
      const before = this.activity.get(room.id);
      this.activity.set(room.id, room.lastActivity);
      if (first || !unread.has(room.id) || (before !== undefined && room.lastActivity <= before)) continue;
      this.env.playMessageSound();
      if (this.env.inForeground() || this.env.permission() !== 'granted') continue;
      this.env.showNotification(room.title, { body: this.env.t('Neue Nachricht'), tag: 'chat-' + room.id, onClick: () => this.env.openRoom(room.id) });
    }
    const names: Record<string, string> = {};
    for (const room of rooms) if (room.service === 'webex' || room.service === undefined) names[room.id] = room.title;
    if (Object.keys(names).length > 0) this.env.mirrorNames(names);
  }
}

const ASKED_KEY = 'qvl-device.chat-notify-asked';

/** The first opening of the chat asks for the notification permission, once on this device. */
export function askChatNoticesOnce(): void {
  try {
    if (localStorage.getItem(ASKED_KEY) === '1') return;
    localStorage.setItem(ASKED_KEY, '1');
  } catch {
    return;
  }
  if (notificationPermission() === 'default') void requestNotificationPermission();
}

/** Watches the live coordinator's fresh room lists while the main screen is mounted. */
export function useChatNotifications(): void {
  const notices = useRef<ChatNotices | null>(null);
  useEffect(() => {
    notices.current ??= new ChatNotices({
      permission: notificationPermission,
      showNotification,
      playMessageSound: () => playMessageSound(),
      inForeground: () => document.visibilityState === 'visible' && document.hasFocus(),
      openRoom: (roomId) => requestOpenChat({ roomId }),
      mirrorNames: (rooms) => void mirrorPushNames(rooms, {}).catch(() => undefined),
      t: (text) => t(text),
    });
    let lastLoad = -1;
    const check = () => {
      const snap = chatLive.snapshot;
      if (!snap.rooms || snap.fromCache || snap.loadedAt === lastLoad) return;
      lastLoad = snap.loadedAt;
      notices.current!.rooms(snap.rooms, chatSeen());
    };
    check();
    return chatLive.subscribe(check);
  }, []);
}
