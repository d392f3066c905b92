/**
 * The pieces the further providers share besides requests: the six
 * reactions and their names per service, reaction counting, the plain text
 * of a formatted message, and the live-connection loop with its back-off.
 */
import type { ChatReaction } from '../types.ts';

export interface ChatReactionEntry {
  emoji: string;
  slack: string;
  mattermost: string;
  zulipName: string;
  zulipCode: string;
}

export const CHAT_REACTIONS: readonly ChatReactionEntry[] = [
  { emoji: '👍', slack: '+1', mattermost: '+1', zulipName: 'thumbs_up', zulipCode: '1f44d' },
  { emoji: '❤️', slack: 'heart', mattermost: 'heart', zulipName: 'heart', zulipCode: '2764' },
  { emoji: '😆', slack: 'laughing', mattermost: 'laughing', zulipName: 'laughing', zulipCode: '1f606' },
  { emoji: '😮', slack: 'open_mouth', mattermost: 'open_mouth', zulipName: 'open_mouth', zulipCode: '1f62e' },
  { emoji: '😢', slack: 'cry', mattermost: 'cry', zulipName: 'cry', zulipCode: '1f622' },
  { emoji: '🎉', slack: 'tada', mattermost: 'tada', zulipName: 'tada', zulipCode: '1f389' },
];

const bare = (emoji: string) => emoji.replace(/\uFE0F/g, '');

/** The table entry of an emoji (the variation selector ignored), or undefined. */
export function reactionEntry(emoji: string): ChatReactionEntry | undefined {
  const wanted = bare(emoji);
  return CHAT_REACTIONS.find((entry) => bare(entry.emoji) === wanted);
}

const NAMED: Record<string, string> = {
  thumbsup: '👍',
  '+1': '👍',
  thumbs_up: '👍',
  heart: '❤️',
  laughing: '😆',
  satisfied: '😆',
  open_mouth: '😮',
  cry: '😢',
  tada: '🎉',
  smile: '😄',
  joy: '😂',
};

/** An incoming reaction name as emoji; an unknown name as ":<name>:". */
export function emojiFromName(name: string): string {
  const plain = name.replace(/^:|:$/g, '').replace(/::skin-tone-\d+$/, '').replace(/:$/, '');
  return NAMED[plain] ?? ':' + plain + ':';
}

/** Counts the entries per emoji; mine when any entry is mine. */
export function aggregateReactions(entries: readonly { emoji: string; mine: boolean }[]): ChatReaction[] {
  const out = new Map<string, ChatReaction>();
  for (const entry of entries) {
    const known = out.get(entry.emoji);
    if (known) {
      known.count += 1;
      known.mine ||= entry.mine;
    } else out.set(entry.emoji, { emoji: entry.emoji, count: 1, mine: entry.mine });
  }
  return [...out.values()];
}

/** Plain text of a chat service's HTML body. */
export function chatHtmlToPlain(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(?:p|div|li|blockquote|h[1-6])\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Calls the handler on the browser's "online" event; answers the unsubscribe. */
export function watchOnline(handler: () => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  window.addEventListener('online', handler);
  return () => window.removeEventListener('online', handler);
}

export const RECONNECT_FIRST_MS = 5000;
export const RECONNECT_MAX_MS = 60_000;

/** Waits ms, or less when the signal fires or the browser comes online. */
function defaultWait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      stopOnline();
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    const stopOnline = watchOnline(done);
    signal.addEventListener('abort', done, { once: true });
  });
}

/**
 * Runs connect again and again until stopped. A round that resolves counts
 * as a success (back-off back to 5 s, reported connected); a round that
 * fails reports not connected and waits the back-off, doubling to 60 s.
 * Only changes of the state are reported.
 */
export function reconnectLoop(
  connect: (signal: AbortSignal) => Promise<void>,
  wait: (ms: number, signal: AbortSignal) => Promise<void> = defaultWait,
  onStatus?: (connected: boolean) => void,
): () => void {
  const controller = new AbortController();
  let reported: boolean | undefined;
  const report = (connected: boolean) => {
    if (reported === connected || controller.signal.aborted) return;
    reported = connected;
    onStatus?.(connected);
  };
  void (async () => {
    let backoff = RECONNECT_FIRST_MS;
    while (!controller.signal.aborted) {
      try {
        await connect(controller.signal);
        backoff = RECONNECT_FIRST_MS;
        report(true);
      } catch {
        if (controller.signal.aborted) break;
        report(false);
        await wait(backoff, controller.signal);
        backoff = Math.min(backoff * 2, RECONNECT_MAX_MS);
      }
    }
  })();
  return () => controller.abort();
}
