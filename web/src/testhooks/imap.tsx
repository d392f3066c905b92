/**
 * Test hook of the IMAP back-end: with sessionStorage "qvl-test-hooks" set
 * to "1" (end-to-end harness), main.tsx loads this module and it offers the
 * sign-in form and a mailbox over the signed-in account as
 * window.__quorvelImap, so Chromium tests can sign in through the real form
 * and drive the sync engine against the real native routes. A normal start
 * never loads it.
 */
import { createRoot, type Root } from 'react-dom/client';
import { imapCredentials, loadImapAccount, type ImapAccountRecord } from '../core/accounts.ts';
import { AppConfig } from '../core/prefs.ts';
import { loadSecrets } from '../core/secrets.ts';
import { MailDatabase, mailDatabaseName } from '../store/db.ts';
import { MailEngine } from '../store/engine.ts';
import { ImapConnector, imapMailAccount } from '../backends/imap/connector.ts';
import { dropFirstListing } from '../backends/imap/firstListing.ts';
import { desktopDiscoveryDeps, setDiscoveryDeps } from '../backends/imap/discovery.ts';
import { ImapSignInForm } from '../backends/imap/ImapSignInForm.tsx';
import { imapPushActive, watchImapPushDebounced } from '../backends/imap/push.ts';
import { diagnoseMailAccount, mailTransportFor, setTestMailGateway, type MailDiagnosis } from '../backends/imap/transports.ts';

export interface ImapMailbox {
  db: MailDatabase;
  engine: MailEngine;
  connector: ImapConnector;
  /** Syncs started by the push watch. */
  pushSyncs: number;
  stop(): void;
}

export interface ImapTestHook {
  loadSecrets(): Promise<void>;
  /** Discovery asks DNS through dns_query and fetches no document (no traffic off the machine). */
  useNativeDnsOnly(): void;
  /** Routes the native side does not serve (sharing, ACL, Sieve) go to this loopback gateway. */
  useGateway(url: string): void;
  openSignInForm(initialEmail?: string): void;
  signedIn: ImapAccountRecord[];
  startMailbox(): ImapMailbox;
  diagnose(): Promise<MailDiagnosis>;
  imapPushActive: typeof imapPushActive;
}

declare global {
  interface Window {
    __quorvelImap?: ImapTestHook;
    __imapBox?: ImapMailbox;
  }
}

export function installImapTestHooks(): void {
  let root: Root | undefined;
  const signedIn: ImapAccountRecord[] = [];
  window.__quorvelImap = {
    loadSecrets: () => loadSecrets(),
    useGateway(url) {
      if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(url)) throw new Error('loopback only');
      setTestMailGateway(url);
    },
    useNativeDnsOnly() {
      setDiscoveryDeps({ ...desktopDiscoveryDeps(false), fetchText: async () => null });
    },
    openSignInForm(initialEmail) {
      let container = document.getElementById('imap-signin-test');
      if (!container) {
        container = document.createElement('div');
        container.id = 'imap-signin-test';
        document.body.appendChild(container);
      }
      root?.unmount();
      root = createRoot(container);
      const close = () => {
        root?.unmount();
        root = undefined;
      };
      root.render(
        <ImapSignInForm
          initialEmail={initialEmail}
          gatewayUrl={AppConfig.gatewayUrl}
          onDone={(record) => {
            signedIn.push(record);
            // The form stands alone here: no first sync of the app takes what
            // the sign-in read next to its check, and a later test box must
            // not start from that old view of the mailbox.
            dropFirstListing({ ...record, pass: '' });
            close();
          }}
          onCancel={close}
        />,
      );
    },
    signedIn,
    startMailbox() {
      const record = loadImapAccount();
      if (!record) throw new Error('no IMAP account');
      const account = imapMailAccount(record.email, record.name);
      const connector = new ImapConnector(account, AppConfig.gatewayUrl, async () => imapCredentials(), undefined, mailTransportFor(record.email));
      const db = new MailDatabase(mailDatabaseName(account.id));
      const engine = new MailEngine(db, new Map([[account.id, connector]]));
      const box: ImapMailbox = { db, engine, connector, pushSyncs: 0, stop: () => undefined };
      box.stop = watchImapPushDebounced([async () => imapCredentials()], () => {
        box.pushSyncs += 1;
        void engine.syncAll().catch((err: unknown) => console.error('Abgleich nach Push fehlgeschlagen', err));
      });
      window.__imapBox = box;
      return box;
    },
    diagnose: () => diagnoseMailAccount(imapCredentials()),
    imapPushActive,
  };
}
