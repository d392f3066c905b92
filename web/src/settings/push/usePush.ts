/**
 * The main screen's push duties: maintenance 15 s after the start, every
 * 30 minutes and when the browser comes online (only with a gateway); the
 * start parameter "open" or a fresh "pendingOpen" from the service worker;
 * the worker's messages; the rules mirrored for the worker 1.5 s after the
 * start and on every change; the counters reset whenever the page shows.
 * The subscription upkeep (maintain.ts, with the Graph and Webex
 * subscriptions) loads when it first runs, 15 s after the start and only
 * with a gateway; an upkeep whose code cannot load (offline after an
 * update) waits for its next turn.
 */
import { useEffect, useRef } from 'react';
import { pushDbGet, pushDbSet } from '../../core/pushDb.ts';
import { gatewayRoot } from '../../services/push/gateway.ts';
import { mirrorPushRules, mirrorPushTexts, resetPushCounters, type PushRules } from '../../services/push/mirror.ts';
import { openPushTarget, type OpenTargetHost } from '../../services/push/openTarget.ts';
import { parseOpenTarget, PUSH_EVENT } from '../../services/push/store.ts';

export interface UsePushOptions extends OpenTargetHost {
  /** The mailbox maintained: the main account's when it is Microsoft 365 (or the demo), else null. */
  mailAddress: string | null;
  webexConnected: boolean;
  rules(): PushRules | Promise<PushRules>;
  /** Window events after which the rules are mirrored again. */
  rulesEvents?: readonly string[];
  onForegroundPush?(kind: string): void;
}

const START_DELAY_MS = 15_000;
const EVERY_MS = 30 * 60_000;
const MIRROR_DELAY_MS = 1500;
const PENDING_MAX_AGE_MS = 120_000;

/** The "open" parameter of the address, and the address without it. */
export function takeOpenParameter(href: string): { open?: string; cleaned?: string } {
  try {
    const url = new URL(href);
    const open = url.searchParams.get('open');
    if (open === null) return {};
    url.searchParams.delete('open');
    const search = url.searchParams.toString();
    return { open, cleaned: url.pathname + (search ? '?' + search : '') + url.hash };
  } catch {
    return {};
  }
}

export function usePush(options: UsePushOptions): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    const open = (value: unknown) => {
      const target = parseOpenTarget(value);
      if (target) void openPushTarget(target, latest.current);
    };
    const parameter = takeOpenParameter(window.location.href);
    if (parameter.cleaned !== undefined) window.history.replaceState(window.history.state, '', parameter.cleaned);
    if (parameter.open !== undefined) open(parameter.open);
    else
      void pushDbGet('pendingOpen').then(async (pending) => {
        const record = pending as { open?: unknown; at?: unknown } | undefined;
        if (!record) return;
        await pushDbSet('pendingOpen', undefined);
        if (typeof record.at === 'number' && Date.now() - record.at < PENDING_MAX_AGE_MS) open(record.open);
      });

    const onMessage = (event: MessageEvent) => {
      const data = event.data as { type?: unknown; open?: unknown; kind?: unknown } | null;
      if (data?.type === 'qvl-open') open(data.open);
      else if (data?.type === 'qvl-push' && typeof data.kind === 'string') latest.current.onForegroundPush?.(data.kind);
    };
    const worker = globalThis.navigator?.serviceWorker;
    worker?.addEventListener('message', onMessage);

    const maintain = () => {
      if (!gatewayRoot()) return;
      void import('../../services/push/maintain.ts')
        .then((push) => push.maintainPush(latest.current.mailAddress, latest.current.webexConnected))
        .catch(() => undefined);
    };
    const first = setTimeout(maintain, START_DELAY_MS);
    const every = setInterval(maintain, EVERY_MS);
    window.addEventListener('online', maintain);

    let mirrorTimer: ReturnType<typeof setTimeout> | undefined;
    const mirror = () => {
      clearTimeout(mirrorTimer);
      mirrorTimer = setTimeout(() => {
        void Promise.resolve(latest.current.rules()).then(mirrorPushRules).catch(() => undefined);
        void mirrorPushTexts();
      }, MIRROR_DELAY_MS);
    };
    mirror();
    const events = [PUSH_EVENT, ...(latest.current.rulesEvents ?? [])];
    for (const name of events) window.addEventListener(name, mirror);

    const onVisible = () => {
      if (document.visibilityState === 'visible') void resetPushCounters();
    };
    document.addEventListener('visibilitychange', onVisible);
    onVisible();

    return () => {
      worker?.removeEventListener('message', onMessage);
      clearTimeout(first);
      clearInterval(every);
      clearTimeout(mirrorTimer);
      window.removeEventListener('online', maintain);
      for (const name of events) window.removeEventListener(name, mirror);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
}
