/**
 * The chat outbox: a persistent, ordered send queue. Every state change of
 * an item is stored at once, so a message written offline or during a crash
 * is sent later, in order, and only once: an item that may already have
 * reached the service ("uncertain") is first looked for among the room's
 * newest messages. A retryable failure holds the queue (later items wait,
 * the order holds) and retries after 5, 10, 20 and 40 s or the service's
 * Retry-After; the fifth failure, or one that is not retryable, leaves the
 * item "failed" until the user retries or discards it.
 */
import type { ChatOutboxItem, ChatOutboxStore } from './cache.ts';
import type { ChatMessage } from './types.ts';

export interface ChatOutboxOptions {
  send(item: ChatOutboxItem): Promise<ChatMessage[]>;
  recent(roomId: string): Promise<ChatMessage[]>;
  online(): boolean;
  store: ChatOutboxStore;
  retryDelay?: (attempt: number) => number;
  timer?: (callback: () => void, ms: number) => void;
}

export const MAX_ATTEMPTS = 5;
const DUPLICATE_WINDOW_MS = 120_000;
const RETRYABLE = /nicht erreichbar|failed to fetch|networkerror|load failed|network request failed|antwortet mit (?:429|5\d\d)/i;

/** 5, 10, 20, 40 s, at most 60 s. */
export function defaultRetryDelay(attempt: number): number {
  return Math.min(5000 * 2 ** (attempt - 1), 60_000);
}

/** The text as compared for duplicates: mentions reduced to names, markup gone, white space collapsed. */
export function normaliseChatText(text: string): string {
  return text
    .replace(/<@\w+:[^|>]*\|([^>]*)>/g, '$1')
    .replace(/[*_`~>#]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

function retryable(err: unknown, online: boolean): boolean {
  if (!online) return true;
  if (err instanceof Error && (err.name === 'TransientError' || err instanceof TypeError)) return true;
  const message = err instanceof Error ? err.message : String(err);
  return RETRYABLE.test(message);
}

let counter = 0;

/** "local-<ms>-<running number>-<6 random base-36 characters>". */
export function newLocalId(now = Date.now()): string {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `local-${now}-${++counter}-${random}`;
}

type Listener = (items: readonly ChatOutboxItem[]) => void;

export class ChatOutbox {
  private items: ChatOutboxItem[] = [];
  private readonly inFlight = new Set<string>();
  private readonly listeners = new Set<Listener>();
  private readonly delivered = new Set<(item: ChatOutboxItem, messages: ChatMessage[]) => void>();
  private readonly failed = new Set<(item: ChatOutboxItem, error: unknown) => void>();
  private flushing: Promise<void> | undefined;
  private retryPending = false;
  private readonly retryDelay: (attempt: number) => number;
  private readonly timer: (callback: () => void, ms: number) => void;

  constructor(private readonly options: ChatOutboxOptions) {
    this.retryDelay = options.retryDelay ?? defaultRetryDelay;
    this.timer = options.timer ?? ((callback, ms) => void setTimeout(callback, ms));
  }

  get list(): readonly ChatOutboxItem[] {
    return this.items;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onDelivered(handler: (item: ChatOutboxItem, messages: ChatMessage[]) => void): () => void {
    this.delivered.add(handler);
    return () => this.delivered.delete(handler);
  }

  onFailed(handler: (item: ChatOutboxItem, error: unknown) => void): () => void {
    this.failed.add(handler);
    return () => this.failed.delete(handler);
  }

  private notify(): void {
    this.items = [...this.items];
    for (const listener of this.listeners) listener(this.items);
  }

  private async change(item: ChatOutboxItem, patch: Partial<ChatOutboxItem>, drop: (keyof ChatOutboxItem)[] = []): Promise<ChatOutboxItem> {
    const next = { ...item, ...patch };
    for (const key of drop) delete next[key];
    this.items = this.items.map((entry) => (entry.localId === item.localId ? next : entry));
    await this.options.store.put(next);
    this.notify();
    return next;
  }

  async init(): Promise<void> {
    const stored = await this.options.store.load();
    const known = new Set(this.items.map((item) => item.localId));
    for (const item of stored) {
      if (known.has(item.localId)) continue;
      this.items.push(item.state === 'sending' ? { ...item, state: 'queued', uncertain: true } : item);
    }
    this.items.sort((a, b) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0));
    this.notify();
    await this.flush();
  }

  async enqueue(item: Omit<ChatOutboxItem, 'state' | 'attempts'> & Partial<Pick<ChatOutboxItem, 'state' | 'attempts'>>): Promise<void> {
    const queued: ChatOutboxItem = { ...item, state: 'queued', attempts: 0 };
    delete queued.uncertain;
    delete queued.error;
    this.items.push(queued);
    await this.options.store.put(queued);
    this.notify();
    await this.flush();
  }

  async retry(localId: string): Promise<void> {
    const item = this.items.find((entry) => entry.localId === localId);
    if (!item || this.inFlight.has(localId) || item.state !== 'failed') return;
    await this.change(item, { state: 'queued', attempts: 0 });
    await this.flush();
  }

  async discard(localId: string): Promise<void> {
    if (this.inFlight.has(localId) || !this.items.some((entry) => entry.localId === localId)) return;
    this.items = this.items.filter((entry) => entry.localId !== localId);
    await this.options.store.remove(localId);
    this.notify();
  }

  async flush(): Promise<void> {
    if (this.flushing) {
      await this.flushing;
      if (this.options.online() && this.items.some((item) => item.state === 'queued' && !this.inFlight.has(item.localId))) await this.flush();
      return;
    }
    this.flushing = this.run();
    try {
      await this.flushing;
    } finally {
      this.flushing = undefined;
    }
  }

  private async run(): Promise<void> {
    for (;;) {
      if (!this.options.online()) return;
      const next = this.items.find((item) => item.state === 'queued' && !this.inFlight.has(item.localId));
      if (!next) return;
      if ((await this.deliver(next)) === 'wait') return;
    }
  }

  private async isDuplicate(item: ChatOutboxItem): Promise<boolean> {
    if (!item.uncertain || item.roomId.startsWith('mailto:')) return false;
    const wanted = normaliseChatText(item.text);
    if (wanted === '') return false;
    const earliest = new Date(Date.parse(item.created) - DUPLICATE_WINDOW_MS).toISOString();
    try {
      const recent = await this.options.recent(item.roomId);
      return recent.some((m) => m.personId === 'me' && m.created >= earliest && normaliseChatText(m.text) === wanted);
    } catch {
      return false;
    }
  }

  private async deliver(start: ChatOutboxItem): Promise<'next' | 'wait'> {
    this.inFlight.add(start.localId);
    let item = await this.change(start, { state: 'sending' });
    try {
      const messages = (await this.isDuplicate(item)) ? [] : await this.options.send(item);
      this.inFlight.delete(item.localId);
      this.items = this.items.filter((entry) => entry.localId !== item.localId);
      await this.options.store.remove(item.localId);
      this.notify();
      for (const handler of this.delivered) handler(item, messages);
      return 'next';
    } catch (err) {
      this.inFlight.delete(item.localId);
      const attempts = item.attempts + 1;
      const error = err instanceof Error ? err.message : String(err);
      const canRetry = retryable(err, this.options.online());
      if (canRetry && attempts < MAX_ATTEMPTS) {
        item = await this.change(item, { state: 'queued', attempts, uncertain: true, error });
        const after = (err as { retryAfterMs?: unknown }).retryAfterMs;
        this.scheduleRetry(typeof after === 'number' && after > 0 ? after : this.retryDelay(attempts));
        return 'wait';
      }
      item = await this.change(item, { state: 'failed', attempts, error, ...(canRetry ? { uncertain: true as const } : {}) });
      for (const handler of this.failed) handler(item, err);
      return 'next';
    }
  }

  private scheduleRetry(ms: number): void {
    if (this.retryPending) return;
    this.retryPending = true;
    this.timer(() => {
      this.retryPending = false;
      void this.flush();
    }, ms);
  }
}
