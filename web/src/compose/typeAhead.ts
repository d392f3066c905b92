/**
 * Keys typed while a new composer is still coming up. "Neue E-Mail" (or N)
 * asks for the composer, whose code may still have to load; a person who
 * starts typing the address at once would lose those keys, and single keys
 * would meanwhile reach the main screen as shortcuts (R answers, D deletes).
 * So from the request until the composer is there, printable keys are held
 * here, taken from every other handler, and the composer's "An" field starts
 * with them. Light on purpose: the main screen loads it with its first
 * screen, before the composer's code.
 */

/** Longest hold: a composer that never comes up gives the keyboard back. */
const HOLD_MS = 8000;

let held: string | null = null;
let release: ReturnType<typeof setTimeout> | undefined;

function onKey(event: KeyboardEvent): void {
  if (held === null || event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
  if (event.key.length === 1) held += event.key;
  else if (event.key === 'Backspace') held = held.slice(0, -1);
  else return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Starts holding the keys for a composer about to open with an empty "An". */
export function holdKeysForComposer(): void {
  if (held !== null) return;
  held = '';
  window.addEventListener('keydown', onKey, true);
  release = setTimeout(releaseHeldKeys, HOLD_MS);
}

/** What was typed so far (the composer's first render reads it). */
export function heldKeys(): string {
  return held ?? '';
}

/** The composer is there: typing goes to its fields again. */
export function releaseHeldKeys(): void {
  if (held === null) return;
  held = null;
  clearTimeout(release);
  window.removeEventListener('keydown', onKey, true);
}
