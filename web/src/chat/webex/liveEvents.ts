/**
 * Webex live events (typing, new activity, socket up and down) from the
 * encryption SDK's socket of the shared session. While it runs it holds
 * the session open; a failed connect reports "offline" and tries again
 * after 5 s, doubling up to 5 minutes, at once when the browser comes back
 * online. Room and person ids are conversation uuids, as the socket gives
 * them; the chat view compares them with `webexUuid` of its room ids. The
 * socket hands each handler the event's envelope, whose data is the event.
 */
import type { ChatLiveHandlers } from '../types.ts';
import { holdWebexSession, webexSdkSession } from './sdk.ts';

const FIRST_WAIT_MS = 5_000;
const LONGEST_WAIT_MS = 300_000;

interface LiveData {
  conversationId?: string;
  actor?: { id?: string };
  activity?: { target?: { id?: string }; actor?: { id?: string } };
}

export function webexLive(getToken: () => Promise<string>, handlers: ChatLiveHandlers): () => void {
  let stopped = false;
  let wait = FIRST_WAIT_MS;
  let retry: ReturnType<typeof setTimeout> | undefined;
  let detach: (() => void) | undefined;
  holdWebexSession(true);

  const dataOf = (envelope: unknown) => (envelope as { data?: LiveData } | undefined)?.data;
  const typing = (on: boolean) => (envelope: unknown) => {
    const data = dataOf(envelope);
    const room = data?.conversationId;
    const person = data?.actor?.id;
    if (room && person) handlers.typing(room, person, on);
  };
  const activity = (envelope: unknown) => {
    const found = dataOf(envelope)?.activity;
    const room = found?.target?.id;
    if (room) handlers.activity(room, found?.actor?.id ?? '');
  };

  const connect = async (): Promise<void> => {
    retry = undefined;
    try {
      const sdk = await webexSdkSession(getToken);
      if (stopped) return;
      const mercury = sdk.internal.mercury;
      const pairs: [string, (data: unknown) => void][] = [
        ['event:status.start_typing', typing(true)],
        ['event:status.stop_typing', typing(false)],
        ['event:conversation.activity', activity],
        ['online', () => handlers.status(true)],
        ['offline', () => handlers.status(false)],
      ];
      for (const [event, handler] of pairs) mercury.on(event, handler);
      detach = () => pairs.forEach(([event, handler]) => mercury.off(event, handler));
      wait = FIRST_WAIT_MS;
      handlers.status(mercury.connected !== false);
    } catch {
      if (stopped) return;
      handlers.status(false);
      retry = setTimeout(() => void connect(), wait);
      wait = Math.min(wait * 2, LONGEST_WAIT_MS);
    }
  };
  const backOnline = () => {
    if (retry === undefined) return;
    clearTimeout(retry);
    void connect();
  };

  window.addEventListener('online', backOnline);
  void connect();
  return () => {
    if (stopped) return;
    stopped = true;
    detach?.();
    clearTimeout(retry);
    window.removeEventListener('online', backOnline);
    holdWebexSession(false);
  };
}
