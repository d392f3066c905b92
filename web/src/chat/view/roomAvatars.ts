/**
 * Room pictures for the room list, kept in the chat cache for a day: a
 * service is asked only for rooms whose row is on screen, at most three at a
 * time (the others wait in order), a failed room not again for ten minutes,
 * and a room without a picture is remembered as such. Large pictures are
 * scaled down before they are stored, so a long room list stays small in
 * the cache; where the web view cannot draw a picture it is kept as loaded.
 */
import { useEffect, useRef, useState, type RefObject } from 'react';
import type { RoomAvatarValue } from '../cache.ts';
import type { ChatAvatar } from '../types.ts';

const VALID_MS = 86_400_000;
const RETRY_MS = 600_000;
const PARALLEL = 3;
const SHRINK_FROM = 64 * 1024;
const LONGER_SIDE = 128;

export interface AvatarStore {
  loadAvatar(roomId: string): Promise<RoomAvatarValue | undefined>;
  saveAvatar(roomId: string, value: RoomAvatarValue): Promise<void>;
}

/** A picture over 64 KiB as a PNG whose longer side is at most 128 pixels; unchanged when it cannot be drawn. */
export async function shrinkAvatar(avatar: ChatAvatar): Promise<ChatAvatar> {
  if (avatar.bytes.length <= SHRINK_FROM) return avatar;
  try {
    const bitmap = await createImageBitmap(new Blob([avatar.bytes as Uint8Array<ArrayBuffer>], { type: avatar.contentType }));
    const scale = Math.min(1, LONGER_SIDE / Math.max(bitmap.width, bitmap.height));
    const canvas = new OffscreenCanvas(Math.max(1, Math.round(bitmap.width * scale)), Math.max(1, Math.round(bitmap.height * scale)));
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    const png = await canvas.convertToBlob({ type: 'image/png' });
    return { bytes: new Uint8Array(await png.arrayBuffer()), contentType: 'image/png' };
  } catch {
    return avatar;
  }
}

export class RoomAvatarCache {
  private readonly failedAt = new Map<string, number>();
  private readonly pending = new Map<string, Promise<RoomAvatarValue | undefined>>();
  private readonly waiting: (() => void)[] = [];
  private running = 0;

  constructor(
    private readonly source: (roomId: string) => Promise<ChatAvatar | null>,
    private readonly store: AvatarStore,
    private readonly now: () => number = Date.now,
    private readonly shrink: (avatar: ChatAvatar) => Promise<ChatAvatar> = shrinkAvatar,
  ) {}

  /** The room's stored picture record (with or without bytes); loads it when missing or older than a day. */
  get(roomId: string): Promise<RoomAvatarValue | undefined> {
    let known = this.pending.get(roomId);
    if (!known) {
      known = this.lookup(roomId).finally(() => this.pending.delete(roomId));
      this.pending.set(roomId, known);
    }
    return known;
  }

  private async lookup(roomId: string): Promise<RoomAvatarValue | undefined> {
    const stored = await this.store.loadAvatar(roomId).catch(() => undefined);
    if (stored && this.now() - stored.at < VALID_MS) return stored;
    const failed = this.failedAt.get(roomId);
    if (failed !== undefined && this.now() - failed < RETRY_MS) return stored;
    await this.slot();
    try {
      const avatar = await this.source(roomId);
      const value: RoomAvatarValue = { at: this.now() };
      if (avatar && avatar.bytes.length > 0) Object.assign(value, await this.shrink(avatar));
      this.failedAt.delete(roomId);
      await this.store.saveAvatar(roomId, value).catch(() => undefined);
      return value;
    } catch {
      this.failedAt.set(roomId, this.now());
      return stored;
    } finally {
      this.release();
    }
  }

  private slot(): Promise<void> {
    if (this.running < PARALLEL) {
      this.running += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private release(): void {
    const next = this.waiting.shift();
    if (next) next();
    else this.running -= 1;
  }
}

const caches = new WeakMap<object, RoomAvatarCache>();

/** The cache of one hub. */
export function avatarCacheOf(hub: { roomAvatar(roomId: string): Promise<ChatAvatar | null> }, store: AvatarStore): RoomAvatarCache {
  let cache = caches.get(hub);
  if (!cache) {
    cache = new RoomAvatarCache((roomId) => hub.roomAvatar(roomId), store);
    caches.set(hub, cache);
  }
  return cache;
}

/** The room's picture as an address for an img, asked for once `element` is on screen; undefined without one. */
export function useRoomAvatar(cache: RoomAvatarCache | undefined, roomId: string, element: RefObject<Element | null>): string | undefined {
  const [url, setUrl] = useState<string | undefined>(undefined);
  const made = useRef<string | undefined>(undefined);
  useEffect(() => {
    const target = element.current;
    if (!cache || !target) return;
    let live = true;
    const load = () =>
      void cache.get(roomId).then((value) => {
        if (!live || !value?.bytes || typeof URL.createObjectURL !== 'function') return;
        made.current = URL.createObjectURL(new Blob([value.bytes as Uint8Array<ArrayBuffer>], { type: value.contentType ?? 'image/png' }));
        setUrl(made.current);
      });
    if (typeof IntersectionObserver !== 'function') load();
    const observer =
      typeof IntersectionObserver === 'function'
        ? new IntersectionObserver((entries) => {
            if (!entries.some((entry) => entry.isIntersecting)) return;
            observer?.disconnect();
            load();
          })
        : undefined;
    observer?.observe(target);
    return () => {
      live = false;
      observer?.disconnect();
      if (made.current) URL.revokeObjectURL(made.current);
      made.current = undefined;
    };
  }, [cache, roomId, element]);
  return url;
}
