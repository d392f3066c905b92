/**
 * Which other windows of the program are open in this browser profile: each
 * page answers a question on the broadcast channel "quorvel-windows" with a
 * short description of itself. Deleting all local data uses it to name the
 * windows that still hold a database open.
 */
const CHANNEL = 'quorvel-windows';

interface Message {
  type: 'who' | 'here';
  id: string;
  name?: string;
}

const ownId = Math.random().toString(36).slice(2);

function describeWindow(): string {
  const title = typeof document !== 'undefined' ? document.title.trim() : '';
  const path = typeof location !== 'undefined' ? location.pathname : '/';
  return title !== '' ? `${title} (${path})` : path;
}

function channel(): BroadcastChannel | null {
  try {
    return typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null;
  } catch {
    return null;
  }
}

/** Answers the question of other windows for the life of the page. */
export function installWindowPresence(): void {
  const port = channel();
  if (!port) return;
  port.onmessage = (event: MessageEvent<Message>) => {
    if (event.data?.type === 'who' && event.data.id !== ownId) port.postMessage({ type: 'here', id: ownId, name: describeWindow() } satisfies Message);
  };
}

/**
 * Asks the other windows to report; `onWindows` gets the growing list of
 * their descriptions as answers arrive. Answers the function that stops
 * listening.
 */
export function listOtherWindows(onWindows: (names: string[]) => void): () => void {
  const port = channel();
  if (!port) return () => undefined;
  const names = new Map<string, string>();
  port.onmessage = (event: MessageEvent<Message>) => {
    if (event.data?.type !== 'here' || typeof event.data.name !== 'string') return;
    names.set(event.data.id, event.data.name);
    onWindows([...names.values()]);
  };
  port.postMessage({ type: 'who', id: ownId } satisfies Message);
  return () => port.close();
}
