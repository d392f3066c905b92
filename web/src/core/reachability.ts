/**
 * What "online" means to the mail views and the sync engine: the account's
 * servers answer. The browser's own flag (navigator.onLine) only tells
 * whether the machine has a default route: it is false on a machine whose
 * mail server sits on the same network or on this very machine, and true
 * behind a dead link, so it decides nothing here.
 *
 * The state starts hopeful. The one run of a full sync (the sync driver)
 * reports every outcome: an answer of the servers, even a refusal, makes it
 * "answering"; a failure that says they could not be reached makes it
 * "unreachable". While unreachable, the next planned sync is a probe: for
 * its run the engine acts as online (it tries the servers) while the views
 * still say "Offline" until an answer comes.
 *
 * Module state rather than a context: the engine's online test, the sync
 * planner and the main screen's status read it from different layers, and
 * there is one set of servers per page. Changes fire the window event
 * "quorvel:reachability".
 */

export const REACHABILITY_EVENT = 'quorvel:reachability';

let unreachable = false;
let probing = false;

function announce(): void {
  try {
    globalThis.dispatchEvent?.(new Event(REACHABILITY_EVENT));
  } catch {
    // no window (tests, workers): nothing listens
  }
}

/** Whether the servers answered last (the views' "online"). */
export function serversAnswering(): boolean {
  return !unreachable;
}

/** Whether mail work may try the servers now: they answer, or a probe runs. */
export function serversMayBeTried(): boolean {
  return !unreachable || probing;
}

/** A sync run that tries the servers although they did not answer last. */
export function beginProbe(): void {
  if (unreachable) probing = true;
}

/** The servers answered (an error answer counts: something answered). */
export function noteServersAnswered(): void {
  probing = false;
  if (!unreachable) return;
  unreachable = false;
  announce();
}

/** The servers could not be reached. */
export function noteServersUnreachable(): void {
  probing = false;
  if (unreachable) return;
  unreachable = true;
  announce();
}

/** Calls `listener` after every change; answers the function that stops it. */
export function onReachability(listener: () => void): () => void {
  globalThis.addEventListener?.(REACHABILITY_EVENT, listener);
  return () => globalThis.removeEventListener?.(REACHABILITY_EVENT, listener);
}

/**
 * Back to the hopeful start.
 * @internal test seam
 */
export function resetReachability(): void {
  unreachable = false;
  probing = false;
}
