/**
 * Where the user was reading in each room, so a room opens again at that
 * place: at the end, or at the message that stood at the pane's top edge and
 * its distance from it. Positions are kept for the last 200 rooms on the
 * device and written 400 ms after scrolling stops and when the room is left
 * or the view closes. Without a stored position a room opens at its
 * "Neue Nachrichten" line, else at its end; at the end it stays there as
 * messages arrive. Also flashes a message a search result pointed to once
 * the room shows it.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { ChatMessage } from '../types.ts';
import { t } from '../../core/i18n.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';

export const READ_POS_KEY = 'tarvik-mail.chat-read-pos';
const MAX_ROOMS = 200;
const BOTTOM_SLACK = 60;
const STORE_AFTER_MS = 400;
const FLASH_MS = 2000;

export type ReadPosition = { bottom: true } | { id: string; offset: number };

const validPosition = (value: unknown): value is ReadPosition => {
  const pos = value as { bottom?: unknown; id?: unknown; offset?: unknown } | null;
  return !!pos && typeof pos === 'object' && (pos.bottom === true || (typeof pos.id === 'string' && typeof pos.offset === 'number' && Number.isFinite(pos.offset)));
};

/**
 * The stored positions, oldest first (an object keeps the order its keys
 * were written in, which is the order rooms were left); broken entries are
 * left out.
 */
export function readPositions(): [string, ReadPosition][] {
  try {
    const value: unknown = JSON.parse(readStorage(READ_POS_KEY) ?? '{}');
    if (!value || typeof value !== 'object' || Array.isArray(value)) return [];
    return Object.entries(value).filter((entry): entry is [string, ReadPosition] => validPosition(entry[1]));
  } catch {
    return [];
  }
}

export function storedPosition(roomId: string): ReadPosition | undefined {
  return readPositions().find(([id]) => id === roomId)?.[1];
}

/** Stores a room's position as the newest; beyond 200 rooms the oldest go. */
export function storePosition(roomId: string, position: ReadPosition): void {
  const list = readPositions().filter(([id]) => id !== roomId);
  list.push([roomId, position]);
  writeStorage(READ_POS_KEY, JSON.stringify(Object.fromEntries(list.slice(-MAX_ROOMS))));
}

const atBottom = (pane: HTMLElement) => pane.scrollHeight - pane.scrollTop - pane.clientHeight < BOTTOM_SLACK;

/** The pane's position: the end, or the first message whose bottom lies below the top edge (plus 4 pixels). */
export function positionOf(pane: HTMLElement): ReadPosition {
  if (atBottom(pane)) return { bottom: true };
  const top = pane.getBoundingClientRect().top;
  for (const element of pane.querySelectorAll<HTMLElement>('.chat-message[data-message-id]')) {
    const box = element.getBoundingClientRect();
    if (box.bottom > top + 4) return { id: element.dataset.messageId!, offset: box.top - top };
  }
  return { bottom: true };
}

function scrollToEnd(pane: HTMLElement) {
  pane.scrollTop = pane.scrollHeight;
}

/** Puts a room's first list where the user left it, at the new-messages line, or at the end. */
function restore(pane: HTMLElement, position: ReadPosition | undefined) {
  if (position && !('bottom' in position)) {
    const element = pane.querySelector<HTMLElement>(`.chat-message[data-message-id="${CSS.escape(position.id)}"]`);
    if (element) {
      pane.scrollTop += element.getBoundingClientRect().top - pane.getBoundingClientRect().top - position.offset;
      return;
    }
  }
  const line = position ? null : pane.querySelector<HTMLElement>('.chat-new-line');
  if (line) pane.scrollTop += line.getBoundingClientRect().top - pane.getBoundingClientRect().top - 8;
  else scrollToEnd(pane);
}

export interface ReadingPosition {
  /** To be called on the pane's scroll events. */
  onScroll(): void;
  /** Flashes this message of this room once it is shown. */
  flash(roomId: string, messageId: string): void;
  /** Jumps to the end (after sending, the jump button). */
  toEnd(): void;
  /** Messages of others that arrived while the user read further up. */
  unseen: number;
}

/** The jump button's text: "Neue Nachricht", "{n} neue Nachrichten", "99+" from 100. */
export function unseenLabel(n: number): string {
  if (n === 1) return t('Neue Nachricht');
  return t('{n} neue Nachrichten', { n: n >= 100 ? '99+' : n });
}

/** `messages`: what the open room shows now; `roomId` the open room. */
export function useReadingPosition(pane: RefObject<HTMLElement | null>, roomId: string | null, messages: readonly ChatMessage[]): ReadingPosition {
  const shown = messages.length;
  const newest = messages.at(-1)?.created ?? '';
  const [unseen, setUnseen] = useState(0);
  const seenNewest = useRef('');
  const last = useRef<{ room: string; position: ReadPosition } | null>(null);
  const restored = useRef<string | null>(null);
  const bottom = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const flashing = useRef<{ room: string; id: string } | null>(null);

  const save = useCallback(() => {
    clearTimeout(timer.current);
    if (last.current) storePosition(last.current.room, last.current.position);
  }, []);

  // Leaving a room or closing the view stores where the user was.
  useEffect(() => {
    restored.current = null;
    bottom.current = true;
    seenNewest.current = '';
    setUnseen(0);
    return () => {
      save();
      last.current = null;
    };
  }, [roomId, save]);

  /** Shows and flashes the awaited message when the pane has it. */
  const flashNow = useCallback((): boolean => {
    const element = pane.current;
    const wanted = flashing.current && flashing.current.room === roomId ? element?.querySelector<HTMLElement>(`.chat-message[data-message-id="${CSS.escape(flashing.current.id)}"]`) : null;
    if (!wanted) return false;
    flashing.current = null;
    restored.current = roomId;
    bottom.current = false;
    wanted.scrollIntoView?.({ block: 'center' });
    wanted.classList.add('flash');
    setTimeout(() => wanted.classList.remove('flash'), FLASH_MS);
    return true;
  }, [pane, roomId]);

  useLayoutEffect(() => {
    const element = pane.current;
    if (!element || !roomId || shown === 0) return;
    if (flashNow()) return;
    if (restored.current !== roomId) {
      restored.current = roomId;
      restore(element, storedPosition(roomId));
      bottom.current = atBottom(element);
    } else if (bottom.current) scrollToEnd(element);
    else if (seenNewest.current !== '') {
      // Away from the end: newer messages of others raise the jump button's counter.
      const arrived = messages.filter((m) => m.created > seenNewest.current && m.personId !== 'me').length;
      if (arrived > 0) setUnseen((n) => n + arrived);
    }
    seenNewest.current = newest > seenNewest.current ? newest : seenNewest.current;
  }, [pane, roomId, shown, newest, flashNow]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    onScroll: () => {
      const element = pane.current;
      if (!element || !roomId || restored.current !== roomId) return;
      bottom.current = atBottom(element);
      if (bottom.current) setUnseen(0);
      last.current = { room: roomId, position: positionOf(element) };
      clearTimeout(timer.current);
      timer.current = setTimeout(save, STORE_AFTER_MS);
    },
    flash: (room, id) => {
      flashing.current = { room, id };
      flashNow();
    },
    toEnd: () => {
      bottom.current = true;
      setUnseen(0);
      if (pane.current) scrollToEnd(pane.current);
    },
    unseen,
  };
}
