/**
 * Sending feedback and survey answers to the gateway, with a small outbox
 * for the times without a connection. A retryable failure (no gateway, no
 * answer, 429, 5xx) keeps the post for a later flush; a rejection for good
 * (other 4xx) is thrown to the form, and dropped when found in the outbox.
 */
import { currentPolicy, policyAllows } from '../core/companyPolicy.ts';
import { markText } from '../core/errors.ts';
import { serverFeatureUrl } from '../core/gateway.ts';
import { recordUsage, installId } from '../core/usage.ts';
import { appVersion } from '../version.ts';
import { surveyDone, validAnswers } from './survey.ts';

export const OUTBOX_KEY = 'qvllocal.feedback-outbox.v1';
export const FEEDBACK_OPEN_EVENT = 'quorvel:feedback';
const OUTBOX_MAX = 5;
const SEND_LIMIT_MS = 30_000;

export type FeedbackType = 'idea' | 'problem' | 'praise';

export interface FeedbackTech {
  version: string;
  platform: 'desktop' | 'mobile' | 'tablet' | 'web';
  language: string;
  screen: string;
  system: string;
  browser: string;
  view?: string;
}

export interface FeedbackPost {
  website: string;
  type: FeedbackType;
  text: string;
  email?: string;
  screenshot?: string;
  tech: FeedbackTech;
}

export interface SurveyPost {
  answers: number[];
  comment: string;
  rid: string;
  tech: { version: string; platform: FeedbackTech['platform'] };
  website: '';
}

type Route = 'feedback' | 'sus';
interface OutboxEntry { route: Route; body: unknown }

export const TEXT_NO_GATEWAY = markText('Gateway fehlt');
export const TEXT_INCOMPLETE = markText('Antworten unvollständig');

export class FeedbackError extends Error {
  readonly retry: boolean;
  readonly status?: number;
  constructor(message: string, retry: boolean, status?: number) {
    super(message);
    this.name = 'FeedbackError';
    this.retry = retry;
    if (status !== undefined) this.status = status;
  }
}

export interface FeedbackEnvironment {
  gatewayUrl(): string;
  fetch(url: string, init: RequestInit): Promise<Response>;
}
const defaults: FeedbackEnvironment = {
  gatewayUrl: () => serverFeatureUrl('feedback').replace(/\/+$/, ''),
  fetch: (url, init) => globalThis.fetch(url, init),
};
let environment: FeedbackEnvironment = { ...defaults };

/** @internal test seam */
export function configureFeedback(parts: Partial<FeedbackEnvironment>): void {
  environment = { ...defaults, ...parts };
}

export function feedbackAllowed(): boolean {
  return policyAllows(currentPolicy(), 'feedback');
}

export function openFeedback(type?: FeedbackType): void {
  try {
    window.dispatchEvent(new CustomEvent(FEEDBACK_OPEN_EVENT, { detail: { type } }));
  } catch {
    // no window
  }
}

// ---------------------------------------------------------------------------
// Outbox

export function readOutbox(): OutboxEntry[] {
  try {
    const list: unknown = JSON.parse(globalThis.localStorage?.getItem(OUTBOX_KEY) ?? '[]');
    if (!Array.isArray(list)) return [];
    return list.filter((e): e is OutboxEntry => !!e && typeof e === 'object' && (e.route === 'feedback' || e.route === 'sus') && 'body' in e);
  } catch {
    return [];
  }
}

function writeOutbox(list: OutboxEntry[]): void {
  const store = globalThis.localStorage;
  if (!store) return;
  if (list.length === 0) {
    store.removeItem(OUTBOX_KEY);
    return;
  }
  const kept = list.slice(-OUTBOX_MAX);
  try {
    store.setItem(OUTBOX_KEY, JSON.stringify(kept));
  } catch {
    // out of space: the texts matter more than the pictures
    const slim = kept.map((e) => {
      if (e.route !== 'feedback' || !e.body || typeof e.body !== 'object') return e;
      const { screenshot: _dropped, ...rest } = e.body as FeedbackPost;
      return { route: e.route, body: rest };
    });
    try {
      store.setItem(OUTBOX_KEY, JSON.stringify(slim));
    } catch {
      // nothing more to give up
    }
  }
}

function enqueue(route: Route, body: unknown): void {
  writeOutbox([...readOutbox(), { route, body }]);
}

// ---------------------------------------------------------------------------
// Posting

async function post(route: Route, body: unknown): Promise<void> {
  const gateway = environment.gatewayUrl();
  if (gateway === '') throw new FeedbackError(TEXT_NO_GATEWAY, true);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SEND_LIMIT_MS);
  let response: Response;
  try {
    response = await environment.fetch(`${gateway}/v1/${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'omit',
      body: JSON.stringify(body),
      signal: controller.signal,
    });
  } catch {
    throw new FeedbackError('offline', true);
  } finally {
    clearTimeout(timer);
  }
  if (response.ok) return;
  let message = `HTTP ${response.status}`;
  try {
    const answer: unknown = await response.json();
    const error = answer && typeof answer === 'object' ? (answer as Record<string, unknown>).error : undefined;
    if (typeof error === 'string' && error !== '') message = error;
  } catch {
    // no JSON body
  }
  throw new FeedbackError(message, response.status === 429 || response.status >= 500, response.status);
}

async function sendOrQueue(route: Route, body: unknown, usage: string): Promise<'sent' | 'queued'> {
  try {
    await post(route, body);
  } catch (err) {
    if (err instanceof FeedbackError && err.retry) {
      enqueue(route, body);
      return 'queued';
    }
    throw err;
  }
  recordUsage(usage);
  return 'sent';
}

export function sendFeedback(body: FeedbackPost): Promise<'sent' | 'queued'> {
  return sendOrQueue('feedback', body, 'RUECK-001');
}

export async function sendSurvey(answers: readonly number[], comment: string, now: number, platform: FeedbackTech['platform']): Promise<'sent' | 'queued'> {
  if (!validAnswers(answers)) throw new FeedbackError(TEXT_INCOMPLETE, false);
  surveyDone(now);
  const body: SurveyPost = {
    answers: [...answers],
    comment: comment.trim().slice(0, 1000),
    rid: installId(new Date(now)),
    tech: { version: appVersion, platform },
    website: '',
  };
  return sendOrQueue('sus', body, 'RUECK-002');
}

let flushing: Promise<number> | null = null;

/** Sends queued posts in order; stops at the first retryable failure. */
export function flushFeedbackOutbox(): Promise<number> {
  if (!feedbackAllowed()) return Promise.resolve(0);
  flushing ??= (async () => {
    let sent = 0;
    try {
      for (;;) {
        const [first] = readOutbox();
        if (!first) break;
        try {
          await post(first.route, first.body);
          sent += 1;
          recordUsage(first.route === 'feedback' ? 'RUECK-001' : 'RUECK-002');
        } catch (err) {
          if (!(err instanceof FeedbackError) || err.retry) break;
        }
        // remove exactly the entry sent, leaving any added meanwhile
        const rest = readOutbox();
        writeOutbox(JSON.stringify(rest[0]) === JSON.stringify(first) ? rest.slice(1) : rest);
      }
    } finally {
      flushing = null;
    }
    return sent;
  })();
  return flushing;
}
