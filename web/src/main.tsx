import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { pageReady } from './shell/transport.ts';
import { installLaunchQueue, installLinkHandling } from './core/links.ts';
import { installTestHooks } from './shell/testHooks.ts';
import './styles.css';

let readySent = false;

function announceReady(): void {
  if (readySent) return;
  readySent = true;
  pageReady().catch((err: unknown) => {
    console.error('Die Desktop-App hat die Startmeldung der Seite nicht angenommen.', err);
  });
}

function Boot() {
  // Runs after the first render is on screen; the host then flushes the
  // events it held back.
  useEffect(announceReady, []);
  return (
    <main className="boot">
      <h1>Quorvel</h1>
      <p>Wird gestartet …</p>
    </main>
  );
}

installTestHooks();
installLinkHandling();
installLaunchQueue();
try {
  if (sessionStorage.getItem('qvl-test-hooks') === '1') {
    void import('./core/testHooks.tsx').then((hooks) => hooks.installCoreTestHooks());
    void import('./store/testHooks.ts').then((hooks) => hooks.installStoreTestHooks());
    void import('./backends/imap/testHooks.tsx').then((hooks) => hooks.installImapTestHooks());
  }
} catch {
  // no session storage: no test hooks
}

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Boot />
    </StrictMode>,
  );
}
