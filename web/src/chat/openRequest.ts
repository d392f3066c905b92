/**
 * What the chat view is asked to open when it is not the one asking: a
 * notification's click, a push target or another view name a room or a
 * person. The request waits here until the chat view takes it, and the
 * window event tells the main screen to switch to the chat.
 */
import { useEffect, useState } from 'react';

export type ChatOpenTarget = { roomId: string } | { email: string; name?: string };

export const CHAT_OPEN_EVENT = 'quorvel:open-chat';

let pending: ChatOpenTarget | null = null;

/** Asks the main screen to show the chat with the target open. */
export function requestOpenChat(target: ChatOpenTarget): void {
  pending = target;
  window.dispatchEvent(new Event(CHAT_OPEN_EVENT));
}

/** The waiting target, and its acknowledgement once the view opened it. */
export function useChatOpenRequest(): { target: ChatOpenTarget | null; done(): void } {
  const [target, setTarget] = useState<ChatOpenTarget | null>(pending);
  useEffect(() => {
    const take = () => setTarget(pending);
    take();
    window.addEventListener(CHAT_OPEN_EVENT, take);
    return () => window.removeEventListener(CHAT_OPEN_EVENT, take);
  }, []);
  return {
    target,
    done: () => {
      pending = null;
      setTarget(null);
    },
  };
}
