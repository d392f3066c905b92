/**
 * Older messages of the open room, loaded when the user scrolls near the top
 * of the pane. They are kept apart from the room's newest messages, which
 * every poll replaces, and put in front of them; the scroll position stays
 * where it was while they arrive. Nothing loads while the room is a "mailto:"
 * room, while the pane is filtered (in-room search, saved only), while a load
 * runs, or before the room shows 20 messages; an empty answer marks the
 * beginning of the conversation.
 */
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { errorMessage } from '../../core/i18n.ts';
import type { ChatMessage } from '../types.ts';

const NEAR_TOP = 80;
const MIN_SHOWN = 20;

export type HistoryState = 'idle' | 'loading' | 'end';

/** The older messages that are not among the newest, oldest first, in front of them. */
export function withOlder(older: readonly ChatMessage[], newest: readonly ChatMessage[]): ChatMessage[] {
  const ids = new Set(newest.map((m) => m.id));
  return [...older.filter((m) => !ids.has(m.id)), ...newest];
}

interface OlderHub {
  canListOlder(roomId: string): boolean;
  listOlder(roomId: string, before: string): Promise<ChatMessage[]>;
}

/** `newest`: the room's newest messages as the last load gave them; answers them with the older ones in front. */
export function useOlderMessages(hub: OlderHub, roomId: string | null, newest: readonly ChatMessage[], filtered: boolean, pane: RefObject<HTMLElement | null>, onError: (text: string) => void) {
  const [older, setOlder] = useState<ChatMessage[]>([]);
  const [state, setState] = useState<HistoryState>('idle');
  const keep = useRef<{ height: number; top: number } | null>(null);
  // Scroll events come faster than renders: one load at a time whatever the state says yet.
  const busy = useRef(false);
  const current = useRef(roomId);
  current.current = roomId;
  const shown = withOlder(older, newest);

  useEffect(() => {
    busy.current = false;
    setOlder([]);
    setState('idle');
  }, [roomId]);

  // Messages put in front keep the ones the user looks at in place.
  useLayoutEffect(() => {
    const element = pane.current;
    if (!element || !keep.current) return;
    element.scrollTop = element.scrollHeight - keep.current.height + keep.current.top;
    keep.current = null;
  }, [older, pane]);

  const onScroll = () => {
    const element = pane.current;
    if (!element || !roomId || element.scrollTop >= NEAR_TOP || state !== 'idle' || busy.current || filtered) return;
    if (roomId.startsWith('mailto:') || shown.length < MIN_SHOWN || !hub.canListOlder(roomId)) return;
    const room = roomId;
    busy.current = true;
    setState('loading');
    void hub.listOlder(room, shown[0]!.created).then(
      (list) => {
        busy.current = false;
        if (current.current !== room) return;
        const ids = new Set(shown.map((m) => m.id));
        const fresh = list.filter((m) => !ids.has(m.id)).sort((a, b) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0));
        if (fresh.length === 0) return setState('end');
        keep.current = { height: element.scrollHeight, top: element.scrollTop };
        setOlder((list) => [...fresh.filter((m) => !list.some((known) => known.id === m.id)), ...list]);
        setState('idle');
      },
      (err: unknown) => {
        busy.current = false;
        if (current.current !== room) return;
        setState('idle');
        onError(errorMessage(err));
      },
    );
  };
  return { listed: shown, state, onScroll };
}
