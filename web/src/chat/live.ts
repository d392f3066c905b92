/**
 * The live coordinator (one per page, `chatLive`): it owns the hub of the
 * current account, the room-list snapshot and its poll timer, the outbox,
 * the catch-up after sleep, a hidden page or a lost network, and the live
 * state of each service. The chat view and the main screen attach to it;
 * it runs (listeners, timers) only while someone is attached. Room lists
 * are saved to the chat cache after every load and seed the snapshot at the
 * next start, so the messenger shows rooms at once, even offline.
 */
import { errorMessage } from '../core/i18n.ts';
import { SYNC_ONCE_EVENT } from '../core/syncedKeys.ts';
import { CHAT_ACCOUNTS_EVENT } from './accounts.ts';
import { chatCache } from './cache.ts';
import { createChatHub } from './connect.ts';
import type { ChatHub } from './hub.ts';
import { ChatOutbox } from './outbox.ts';
import { resendRemembered } from './consentResend.ts';
import { CHAT_SEEN_EVENT } from './seen.ts';
import type { ChatMessage, ChatRoom } from './types.ts';

export const CHAT_POLL_INTERVALS = Object.freeze({
  roomsChat: 30_000,
  roomsBadge: 60_000,
  roomsCovered: 300_000,
  openRoom: 10_000,
  openRoomLive: 30_000,
  roomsChatLive: 60_000,
});

export const CHAT_CATCHUP_EVENT = 'quorvel:chat-catchup';
const REFRESH_MIN_GAP_MS = 3000;
const HIDDEN_CATCHUP_MS = 30_000;
const SEEN_SYNC_MS = 30_000;
const WAKE_TICK_MS = 20_000;
const WAKE_GAP_MS = 60_000;

export interface ChatLiveSnapshot {
  rooms: ChatRoom[] | null;
  fromCache: boolean;
  error: string;
  loadedAt: number;
  live: Record<string, boolean>;
  online: boolean;
  visible: boolean;
}

export function roomsPollInterval(state: { online: boolean; visible: boolean; chatOpen: boolean; allLive: boolean; pushCovers: boolean }): number | undefined {
  if (!state.online) return undefined;
  if (state.chatOpen && state.visible) return state.allLive ? CHAT_POLL_INTERVALS.roomsChatLive : CHAT_POLL_INTERVALS.roomsChat;
  return state.pushCovers ? CHAT_POLL_INTERVALS.roomsCovered : CHAT_POLL_INTERVALS.roomsBadge;
}

export function openRoomPollInterval(state: { online: boolean; visible: boolean; live: boolean }): number | undefined {
  if (!state.online || !state.visible) return undefined;
  return state.live ? CHAT_POLL_INTERVALS.openRoomLive : CHAT_POLL_INTERVALS.openRoom;
}

type RoomsSnapshot = Pick<ChatLiveSnapshot, 'rooms' | 'fromCache' | 'error' | 'loadedAt'>;

/** The room list behind the coordinator: one load at a time, the last rooms kept on failure. */
export class ChatRoomsSource {
  private state: RoomsSnapshot = { rooms: null, fromCache: false, error: '', loadedAt: 0 };
  private loading: Promise<void> | undefined;
  private readonly listeners = new Set<() => void>();

  constructor(
    private loader: () => Promise<ChatRoom[]>,
    private readonly save: (rooms: ChatRoom[]) => Promise<void>,
    private readonly now: () => number = Date.now,
  ) {}

  get snapshot(): RoomsSnapshot {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<RoomsSnapshot>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  seed(rooms: ChatRoom[] | null): void {
    if (!rooms || rooms.length === 0 || this.state.rooms !== null) return;
    this.set({ rooms, fromCache: true });
  }

  replace(loader: () => Promise<ChatRoom[]>): void {
    this.loader = loader;
    this.state = { ...this.state, loadedAt: 0 };
  }

  refresh(force = false): Promise<void> {
    if (this.loading) return this.loading;
    if (!force && this.state.loadedAt > 0 && this.now() - this.state.loadedAt < REFRESH_MIN_GAP_MS) return Promise.resolve();
    const loader = this.loader;
    this.loading = (async () => {
      try {
        const rooms = await loader();
        if (loader !== this.loader) return;
        this.set({ rooms, fromCache: false, error: '', loadedAt: this.now() });
        await this.save(rooms);
      } catch (err) {
        if (loader === this.loader) this.set({ error: errorMessage(err) });
      } finally {
        this.loading = undefined;
      }
    })();
    return this.loading;
  }

  patch(change: (rooms: ChatRoom[]) => ChatRoom[]): void {
    this.set({ rooms: change(this.state.rooms ?? []) });
  }
}

type PushModule = typeof import('../services/push/maintain.ts');

export interface ChatLiveOptions {
  buildHub?: (accountKind: string) => ChatHub;
  now?: () => number;
}

export class ChatLive {
  private current: ChatHub | undefined;
  private hubKind: string | undefined;
  private generation = 0;
  private hubGeneration = -1;
  private users = 0;
  private openViews = 0;
  private liveMap: Record<string, boolean> = {};
  private online = typeof navigator === 'undefined' || navigator.onLine !== false;
  private visible = typeof document === 'undefined' || document.visibilityState !== 'hidden';
  private hiddenSince = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private seenTimer: ReturnType<typeof setTimeout> | undefined;
  private stopListening: (() => void) | undefined;
  private readonly listeners = new Set<() => void>();
  private snap: ChatLiveSnapshot;
  readonly source: ChatRoomsSource;
  readonly outbox: ChatOutbox;
  private readonly buildHub: (accountKind: string) => ChatHub;
  private readonly now: () => number;
  private lastKind = '';
  /** The push upkeep, loaded only once a hub of Webex alone asks (it brings the Microsoft sign-in). */
  private push: PushModule | 'loading' | undefined;

  constructor(options: ChatLiveOptions = {}) {
    this.buildHub = options.buildHub ?? createChatHub;
    this.now = options.now ?? Date.now;
    this.source = new ChatRoomsSource(
      () => (this.current ? this.current.listRooms(1000) : Promise.resolve([])),
      (rooms) => chatCache().saveRooms(rooms),
      this.now,
    );
    this.source.subscribe(() => this.changed());
    this.outbox = new ChatOutbox({
      send: (item) => this.sendNow(item),
      recent: (roomId) => (this.current ? this.current.listMessages(roomId, 20) : Promise.resolve([])),
      online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
      store: chatCache().outbox,
    });
    this.snap = this.makeSnapshot();
    // Counted even while nobody is attached, so the next attach builds the hub over the new list.
    if (typeof window !== 'undefined') {
      window.addEventListener(CHAT_ACCOUNTS_EVENT, () => {
        this.generation += 1;
        if (this.users > 0) this.hubFor(this.lastKind);
      });
    }
  }

  get hub(): ChatHub | undefined {
    return this.current;
  }

  get snapshot(): ChatLiveSnapshot {
    return this.snap;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private makeSnapshot(): ChatLiveSnapshot {
    return { ...this.source.snapshot, live: { ...this.liveMap }, online: this.online, visible: this.visible };
  }

  private changed(): void {
    this.snap = this.makeSnapshot();
    for (const listener of this.listeners) listener();
  }

  hubFor(accountKind: string): ChatHub {
    this.lastKind = accountKind;
    if (this.current && this.hubKind === accountKind && this.hubGeneration === this.generation) return this.current;
    const loader = () => (this.current ? this.current.listRooms(1000) : Promise.resolve([]));
    this.current = this.buildHub(accountKind);
    this.hubKind = accountKind;
    this.hubGeneration = this.generation;
    this.source.replace(loader);
    this.liveMap = {};
    this.changed();
    if (this.users > 0) void this.refresh(true);
    return this.current;
  }

  attach(accountKind: string, chatOpen: boolean): () => void {
    this.users += 1;
    if (chatOpen) this.openViews += 1;
    this.hubFor(accountKind);
    if (this.users === 1) this.start();
    else this.schedule();
    let detached = false;
    return () => {
      if (detached) return;
      detached = true;
      this.users -= 1;
      if (chatOpen) {
        this.openViews -= 1;
        if (this.openViews === 0) {
          this.liveMap = {};
          this.changed();
        }
      }
      if (this.users === 0) this.stop();
      else this.schedule();
    };
  }

  async refresh(force = false): Promise<void> {
    await this.source.refresh(force);
    this.schedule();
  }

  catchUp(reason: string): void {
    if (this.users === 0 || !this.online) return;
    void this.refresh(true);
    window.dispatchEvent(new CustomEvent(CHAT_CATCHUP_EVENT, { detail: reason }));
    void this.outbox.flush();
  }

  setLive(service: string, connected: boolean): void {
    const was = this.liveMap[service] === true;
    this.liveMap = { ...this.liveMap, [service]: connected };
    this.changed();
    if (connected && !was) this.catchUp('wieder verbunden');
    this.schedule();
  }

  private async sendNow(item: { roomId: string; text: string; files?: File[]; parentId?: string; markdown?: true }): Promise<ChatMessage[]> {
    const hub = this.current;
    if (!hub) throw new Error('Chat nicht verbunden');
    if (!item.files || item.files.length === 0) return [await hub.sendMessage(item.roomId, item.text, undefined, item.parentId, item.markdown === true)];
    const sent: ChatMessage[] = [];
    for (const [index, file] of item.files.entries()) {
      const bytes = new Uint8Array(await file.arrayBuffer());
      sent.push(
        await hub.sendMessage(item.roomId, index === 0 ? item.text : '', { name: file.name, contentType: file.type, bytes }, item.parentId, item.markdown === true),
      );
    }
    return sent;
  }

  private allLive(): boolean {
    const hub = this.current;
    if (!hub || this.openViews === 0) return false;
    return hub.services.every((service) => service !== 'msteams' && hub.liveServices.includes(service) && this.liveMap[service] === true);
  }

  /** Whether this device's Webex push covers every service of the hub; false until the check has loaded. */
  private pushCovers(): boolean {
    const hub = this.current;
    if (!hub || hub.services.length === 0 || !hub.services.every((service) => service === 'webex')) return false;
    if (this.push === undefined) {
      this.push = 'loading';
      void import('../services/push/maintain.ts').then(
        (module) => {
          this.push = module;
          this.schedule();
        },
        () => (this.push = undefined),
      );
    }
    if (this.push === 'loading') return false;
    try {
      return this.push.pushOverview(null, true).webex?.here === true;
    } catch {
      return false;
    }
  }

  private schedule(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    if (this.users === 0) return;
    const interval = roomsPollInterval({
      online: this.online,
      visible: this.visible,
      chatOpen: this.openViews > 0,
      allLive: this.allLive(),
      pushCovers: this.pushCovers(),
    });
    if (interval === undefined) return;
    const since = this.source.snapshot.loadedAt > 0 ? this.now() - this.source.snapshot.loadedAt : interval;
    const wait = Math.max(1000, interval - Math.min(since, interval));
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.refresh(false);
    }, wait);
  }

  private start(): void {
    void chatCache()
      .loadRooms()
      .then((rooms) => {
        this.source.seed(rooms);
      });
    // Items whose send waited for a consent go out again once the outbox has them back.
    void this.outbox.init().then(() => resendRemembered(this.outbox));
    void this.refresh(true);

    const onVisibility = () => {
      const visible = document.visibilityState !== 'hidden';
      if (visible === this.visible) return;
      this.visible = visible;
      if (!visible) this.hiddenSince = this.now();
      else if (this.hiddenSince > 0 && this.now() - this.hiddenSince > HIDDEN_CATCHUP_MS) this.catchUp('sichtbar');
      this.changed();
      this.schedule();
    };
    const onOnline = () => {
      this.online = true;
      this.changed();
      this.catchUp('online');
      this.schedule();
    };
    const onOffline = () => {
      this.online = false;
      this.changed();
      this.schedule();
    };
    const onSeen = () => {
      if (this.seenTimer !== undefined) clearTimeout(this.seenTimer);
      this.seenTimer = setTimeout(() => {
        this.seenTimer = undefined;
        window.dispatchEvent(new Event(SYNC_ONCE_EVENT));
      }, SEEN_SYNC_MS);
    };
    let lastTick = this.now();
    const wake = setInterval(() => {
      const tick = this.now();
      if (tick - lastTick > WAKE_TICK_MS + WAKE_GAP_MS) this.catchUp('aufgewacht');
      lastTick = tick;
    }, WAKE_TICK_MS);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pageshow', onVisibility);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    window.addEventListener(CHAT_SEEN_EVENT, onSeen);
    this.stopListening = () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pageshow', onVisibility);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      window.removeEventListener(CHAT_SEEN_EVENT, onSeen);
      clearInterval(wake);
      if (this.seenTimer !== undefined) clearTimeout(this.seenTimer);
      this.seenTimer = undefined;
    };
    this.schedule();
  }

  private stop(): void {
    this.stopListening?.();
    this.stopListening = undefined;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}

/** The coordinator of the page. */
export const chatLive = new ChatLive();
