/**
 * The transport's test hook. Unlike the other test hooks, which main.tsx
 * loads, the page's first module (entry.ts) installs this one itself: the
 * end-to-end harness reaches the native side through window.__quorvel from
 * the page's load on, before the main module has run. It imports only the
 * transport, so the first module stays tiny.
 */
import { invoke, invokeRaw, listen } from '../shell/transport.ts';

/** What the end-to-end tests reach on the window. */
export interface TransportTestHook {
  invoke: typeof invoke;
  invokeRaw: typeof invokeRaw;
  listen: typeof listen;
}

declare global {
  interface Window {
    __quorvel?: TransportTestHook;
  }
}

export const TEST_HOOKS_KEY = 'qvl-test-hooks';

/**
 * Test hook: the end-to-end harness sets sessionStorage "qvl-test-hooks" to
 * "1" before the page loads, and the built page then offers its transport as
 * window.__quorvel, so tests can call the native side through the real
 * transport. It gives a page script nothing it could not do already (the
 * bridge token sits in the same sessionStorage).
 */
export function installTestHooks(): void {
  let wanted = false;
  try {
    wanted = sessionStorage.getItem(TEST_HOOKS_KEY) === '1';
  } catch {
    wanted = false;
  }
  if (wanted) window.__quorvel = { invoke, invokeRaw, listen };
}
