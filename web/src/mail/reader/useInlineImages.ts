/**
 * Inline (cid:) images of an HTML body, fetched once per message and set of
 * content ids and kept in a bounded cache; the object URLs live as long as
 * the view shows that body.
 */
import { useEffect, useMemo, useState } from 'react';
import type { InlineImage } from '../../store/connector.ts';
import type { MailEngine } from '../../store/engine.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { cidReferences, normalizeContentId } from '../../store/inlineImages.ts';

const MAX_ENTRIES = 40;
const MAX_BYTES = 60 * 1024 * 1024;
const ANSWER_WAIT_MS = 2500;

const cache = new Map<string, InlineImage[]>();
const inFlight = new Map<string, Promise<InlineImage[]>>();

function bytesOf(list: readonly InlineImage[]): number {
  return list.reduce((sum, image) => sum + image.bytes.byteLength, 0);
}

export function rememberInlineImages(key: string, list: InlineImage[]): void {
  cache.delete(key);
  cache.set(key, list);
  let total = 0;
  for (const value of cache.values()) total += bytesOf(value);
  for (const oldest of cache.keys()) {
    if (cache.size <= MAX_ENTRIES && total <= MAX_BYTES) break;
    total -= bytesOf(cache.get(oldest)!);
    cache.delete(oldest);
  }
}

export function cachedInlineImages(key: string): InlineImage[] | undefined {
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
  }
  return hit;
}

/** The content ids an HTML body refers to, normalised and sorted (the cache key). */
export function contentIdsOf(html: string): string[] {
  return cidReferences(html).sort();
}

export function inlineCacheKey(messageId: string, ids: readonly string[]): string {
  return [messageId, ...ids].join('\n');
}

function fetchOnce(engine: MailEngine, message: MailMessage, key: string, ids: string[]): Promise<InlineImage[]> {
  const running = inFlight.get(key);
  if (running) return running;
  const request = engine
    .getInlineImages(message, ids)
    .then((list) => {
      rememberInlineImages(key, list);
      return list;
    })
    .catch(() => [] as InlineImage[])
    .finally(() => inFlight.delete(key));
  inFlight.set(key, request);
  return request;
}

export interface InlineImagesState {
  urls: Map<string, string>;
  pending: boolean;
}

const NONE: InlineImagesState = { urls: new Map(), pending: false };
const LOADING: InlineImagesState = { urls: new Map(), pending: true };

export function useInlineImages(
  engine: MailEngine,
  message: MailMessage | undefined,
  body: MailBody | null | undefined,
  online: boolean,
): InlineImagesState {
  // The state with the mail it belongs to: until the effect has taken up a
  // newly shown mail, one whose text names inline parts is loading (so the
  // body is not drawn once without its pictures and then drawn anew).
  const [state, setState] = useState<InlineImagesState & { key: string }>({ ...NONE, key: '' });
  const html = body && body.contentType === 'html' && body.content.includes('cid:') ? body.content : '';
  const messageId = message?.id ?? '';
  const currentKey = useMemo(() => {
    const ids = html ? contentIdsOf(html) : [];
    return messageId && ids.length > 0 ? inlineCacheKey(messageId, ids) : '';
  }, [html, messageId]);

  useEffect(() => {
    if (!message || !currentKey) {
      setState({ ...NONE, key: '' });
      return;
    }
    const key = currentKey;
    const made: string[] = [];
    let alive = true;
    const show = (list: InlineImage[]) => {
      if (!alive) return;
      const urls = new Map<string, string>();
      for (const image of list) {
        const id = normalizeContentId(image.contentId);
        if (urls.has(id)) continue;
        const url = URL.createObjectURL(new Blob([image.bytes as BlobPart], { type: image.contentType }));
        made.push(url);
        urls.set(id, url);
      }
      setState({ urls, pending: false, key });
    };
    const cached = cachedInlineImages(key);
    if (cached) show(cached);
    else if (!online && !engine.connector(message.accountId).localOnly) setState({ ...NONE, key });
    else {
      setState({ ...LOADING, key });
      const timer = setTimeout(() => {
        if (alive) setState((now) => (now.pending ? { urls: now.urls, pending: false, key } : now));
      }, ANSWER_WAIT_MS);
      void fetchOnce(engine, message, key, cidReferences(html)).then((list) => {
        clearTimeout(timer);
        show(list);
      });
    }
    return () => {
      alive = false;
      for (const url of made) URL.revokeObjectURL(url);
    };
    // The message row changes on every flag; only its id matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine, messageId, html, online]);

  if (state.key === currentKey) return state;
  return currentKey ? LOADING : NONE;
}
