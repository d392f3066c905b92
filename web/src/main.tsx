import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke, pageReady, pageShown } from './shell/transport.ts';
import { applyTestEndpoints } from './core/endpoints.ts';
import { installLaunchQueue } from './core/outsideLinks.ts';
import { installLinkHandling } from './ui/links.ts';
import { installKeyboardMarker, installTouchTooltips } from './ui/touchAids.ts';
import { installPromptWatch } from './core/installPrompt.ts';
import { afterPaint } from './core/firstPaint.ts';
import { applyAppearance } from './core/prefs.ts';
import { installWindowPresence } from './core/windowPresence.ts';
import {
  finishSignInReturns,
  installServiceWorkers,
  publicRoute,
  runStartupTasks,
  storeBookingInvite,
} from './boot/startup.ts';
import './styles.css';

let shownSent = false;
let readySent = false;

/** The start's figure: the first screen is on screen. The host flushes nothing on it. */
function announceShown(): void {
  if (shownSent) return;
  shownSent = true;
  pageShown().catch(() => undefined);
}

function announceReady(): void {
  if (readySent) return;
  readySent = true;
  pageReady().catch((err: unknown) => {
    console.error('Die Desktop-App hat die Startmeldung der Seite nicht angenommen.', err);
  });
}

/**
 * Tells the host once the first screen is painted: first that it is shown,
 * then that the page is ready, and the host flushes the events it held back.
 * The boot component's "Wird geladen …" does not count: the main screen, the
 * sign-in screen or a public page does.
 */
function announceWhenPainted(): void {
  afterPaint(() => {
    announceShown();
    announceReady();
  });
}

/**
 * The boot component's first screen: the wait for its frame starts when its
 * elements are in the document, and "shown" goes as soon as it is painted.
 * "Ready" also waits until the screen's effects ran (its listeners of host
 * events are in place by then): whichever comes last sends it. Waiting for a frame only after the effects
 * cost one more frame, and the effects of the main screen often run before
 * its frame is painted.
 */
const firstScreen = { painted: false, started: false };

function firstScreenCommitted(): void {
  afterPaint(() => {
    firstScreen.painted = true;
    announceShown();
    if (firstScreen.started) announceReady();
  });
}

function firstScreenStarted(): void {
  firstScreen.started = true;
  if (firstScreen.painted) announceReady();
}

// Should the first screen never come (a sign-in library that does not
// answer), the host still gets its events after this long.
const READY_FALLBACK_MS = 10_000;
setTimeout(announceReady, READY_FALLBACK_MS);

function Started({ children }: { children: ReactNode }) {
  useEffect(announceWhenPainted, []);
  return children;
}

installLinkHandling();
installLaunchQueue();
installWindowPresence();
installPromptWatch();
installKeyboardMarker();
installTouchTooltips();
// With the end-to-end harness's test hooks on, the first screen waits for
// them, so a test that sees a screen can use every hook at once.
let testHooksLoaded: Promise<unknown> = Promise.resolve();
try {
  if (sessionStorage.getItem('qvl-test-hooks') === '1') {
    testHooksLoaded = Promise.allSettled([
      import('./testhooks/core.tsx').then((hooks) => hooks.installCoreTestHooks()),
      import('./testhooks/store.ts').then((hooks) => hooks.installStoreTestHooks()),
      import('./testhooks/imap.tsx').then((hooks) => hooks.installImapTestHooks()),
      import('./testhooks/ews.ts').then((hooks) => hooks.installEwsTestHooks()),
      import('./testhooks/reader.tsx').then((hooks) => hooks.installReaderTestHooks()),
      import('./testhooks/calendar.tsx').then((hooks) => hooks.installCalendarTestHooks()),
      import('./testhooks/compose.tsx').then((hooks) => hooks.installComposeTestHooks()),
      import('./testhooks/mainScreen.ts').then((hooks) => hooks.installMailTestHooks()),
      import('./testhooks/transfer.ts').then((hooks) => hooks.installTransferTestHooks()),
      import('./testhooks/importers.ts').then((hooks) => hooks.installImportTestHooks()),
      import('./testhooks/chat.ts').then((hooks) => hooks.installChatTestHooks()),
    ]);
  }
} catch {
  // no session storage: no test hooks
}
installServiceWorkers();

/**
 * Shows the page. `boot` is the boot component's chunk as the first module
 * started loading it (entry.ts); it loads while the secrets and the language
 * are read, and its modules read neither when they are evaluated, only when
 * they render.
 */
export async function start(boot?: Promise<typeof import('./boot/Root.tsx')>): Promise<void> {
  applyAppearance();
  // Service roots of fake servers, taken only when a test-hooks host confirms it.
  await applyTestEndpoints(() => invoke('__opened'));
  storeBookingInvite();
  const path = window.location.pathname;
  const route = publicRoute(path);
  await runStartupTasks(path);
  await testHooksLoaded;
  const container = document.getElementById('root');
  if (!container) return;
  const root = createRoot(container);
  const show = (node: ReactNode) => root.render(<StrictMode>{node}</StrictMode>);

  if (route) {
    if (route.kind === 'booking') {
      const { BookingPage } = await import('./booking/page/BookingPage.tsx');
      const { id, type, person } = route.booking;
      show(
        <Started>
          <BookingPage id={id} {...(type ? { typeSlug: type } : {})} {...(person ? { personSlug: person } : {})} />
        </Started>,
      );
    } else {
      const { PollPage } = await import('./calendar/polls/PollPage.tsx');
      show(
        <Started>
          <PollPage id={route.id} />
        </Started>,
      );
    }
    return;
  }
  await finishSignInReturns();
  const { Root } = await (boot ?? import('./boot/Root.tsx'));
  show(<Root onFirstCommit={firstScreenCommitted} onFirstScreen={firstScreenStarted} />);
}

