/**
 * The page's first module, kept tiny on purpose. It starts at once the three
 * things the first screen waits for, which would otherwise start one after
 * another: the main module (React and the start-up steps), the boot
 * component's chunk, and the secrets' key in IndexedDB (on a fresh profile
 * its first open takes as long as the scripts). A module's static imports
 * are all fetched and parsed before it runs, so the main module's own
 * imports would hold the other two back until React had been parsed.
 */
import { mayBePublic } from './boot/publicPaths.ts';
import { startKeyLookup } from './core/secrets.ts';
import { installTestHooks } from './testhooks/transport.ts';

// The end-to-end harness reaches the transport from the page's load on.
installTestHooks();
startKeyLookup();
// A public page (booking, poll) needs no boot component.
const boot = mayBePublic(window.location.pathname) ? undefined : import('./boot/Root.tsx');
boot?.catch(() => undefined);
void import('./main.tsx').then(({ start }) => start(boot));
