/**
 * Graph's JSON batching for folder jobs and bulk deletes: up to 20 requests
 * in one "$batch" post, where each part answers on its own. Parts throttled
 * (429) or failing on the server (5xx, or missing from the answer) are sent
 * again after the largest Retry-After among them, at most six posts in all;
 * 2xx and 404 count as done, anything else as failed for good.
 */
import { markText, withText, TransientError } from '../../core/errors.ts';

export const TEXT_BATCH_THROTTLED = markText('{provider} antwortet mit {status}');
const MAX_POSTS = 6;
const MAX_SLEEP_MS = 30_000;

export interface BatchRequest {
  method: string;
  /** Relative to the service root. */
  url: string;
  body?: unknown;
}

interface BatchResponse {
  id?: string;
  status?: number;
  headers?: Record<string, string>;
}

export type BatchPost = (body: unknown) => Promise<{ responses?: BatchResponse[] } | undefined>;

export type Sleep = (ms: number, signal?: AbortSignal) => Promise<void>;

export const abortableSleep: Sleep = (ms, signal) =>
  new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done(): void {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    }
    signal?.addEventListener('abort', done);
  });

let sleep: Sleep = abortableSleep;

/**
 * Tests: the wait between posts.
 * @internal test seam
 */
export function setBatchSleep(replacement?: Sleep): void {
  sleep = replacement ?? abortableSleep;
}

function retryAfterSeconds(headers: Record<string, string> | undefined): number | undefined {
  if (!headers) return undefined;
  for (const [name, value] of Object.entries(headers)) {
    if (name.toLowerCase() !== 'retry-after') continue;
    const seconds = Number(value);
    if (Number.isFinite(seconds) && seconds >= 0) return seconds;
  }
  return undefined;
}

export async function runBatch(
  post: BatchPost,
  requests: BatchRequest[],
  signal?: AbortSignal,
  provider = 'Microsoft Graph',
): Promise<{ ok: number; failed: number[] }> {
  let pending = requests.map((_, index) => index);
  let ok = 0;
  const failed: number[] = [];
  let waitMs = 0;
  for (let postNo = 1; pending.length > 0; postNo++) {
    const answer = await post({
      requests: pending.map((index) => {
        const r = requests[index]!;
        const part: Record<string, unknown> = { id: String(index), method: r.method, url: r.url };
        if (r.body !== undefined) {
          part.body = r.body;
          part.headers = { 'Content-Type': 'application/json' };
        }
        return part;
      }),
    });
    const byId = new Map((answer?.responses ?? []).map((r) => [String(r.id), r]));
    const again: number[] = [];
    let wait = 0;
    for (const index of pending) {
      const response = byId.get(String(index));
      const status = response?.status ?? 503;
      if ((status >= 200 && status < 300) || status === 404) ok += 1;
      else if (status === 429 || status >= 500) {
        again.push(index);
        wait = Math.max(wait, retryAfterSeconds(response?.headers) ?? 1);
      } else failed.push(index);
    }
    pending = again;
    waitMs = wait * 1000;
    if (pending.length === 0) break;
    if (postNo >= MAX_POSTS) {
      throw withText(new TransientError(TEXT_BATCH_THROTTLED, waitMs), TEXT_BATCH_THROTTLED, { provider, status: 429 });
    }
    await sleep(Math.min(waitMs, MAX_SLEEP_MS), signal);
    if (signal?.aborted) break;
  }
  return { ok, failed };
}
