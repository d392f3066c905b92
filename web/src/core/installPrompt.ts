/**
 * The browser's install prompt for the web build: the "beforeinstallprompt"
 * event is kept at start-up (its default suppressed) so the app can offer
 * "App installieren" itself; "appinstalled" and a prompt shown once clear
 * it. The event can be used only once, so `promptInstall` forgets it before
 * asking.
 */
import { useSyncExternalStore } from 'react';

interface InstallPromptEvent extends Event {
  prompt(): Promise<void>;
  userChoice: Promise<{ outcome: 'accepted' | 'dismissed' }>;
}

let saved: InstallPromptEvent | undefined;
const listeners = new Set<() => void>();
const tell = () => {
  for (const listener of listeners) listener();
};

export function installPromptWatch(target: Window = window): void {
  target.addEventListener('beforeinstallprompt', (event) => {
    event.preventDefault();
    saved = event as InstallPromptEvent;
    tell();
  });
  target.addEventListener('appinstalled', () => {
    saved = undefined;
    tell();
  });
}

/** Shows the browser's prompt; true when the user accepted. */
export async function promptInstall(): Promise<boolean> {
  const event = saved;
  if (!event) return false;
  saved = undefined;
  tell();
  await event.prompt();
  const choice = await event.userChoice;
  return choice.outcome === 'accepted';
}

/** The page runs as an installed application. */
export function isStandalone(): boolean {
  const mode = (query: string) => typeof matchMedia === 'function' && matchMedia(query).matches;
  return mode('(display-mode: standalone)') || mode('(display-mode: fullscreen)') || (navigator as { standalone?: boolean }).standalone === true;
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};
const available = () => saved !== undefined && !isStandalone();

export function useInstallAvailable(): boolean {
  return useSyncExternalStore(subscribe, available, () => false);
}
