/**
 * Test hook of the composer: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness), main.tsx loads this module and it offers
 * window.__quorvelCompose, which opens the compose dialog over the mailbox
 * of the signed-in IMAP account (window.__imapBox of the IMAP test hook),
 * with the notice stack and the outbox banners of the main screen, and
 * read(subject) shows a stored mail in the reading pane wired as on the main
 * screen (mail drops, local editing with the reply it opens). A normal
 * start never loads it.
 */
import { useEffect, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { ToastStack, useToastHost } from '../ui/toasts.tsx';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import type {} from './imap.tsx';
import { ComposeHost } from '../compose/ComposeHost.tsx';
import { mailToInit } from '../compose/mailInit.ts';
import { OutboxBanners } from '../compose/outbox/OutboxBanners.tsx';
import { ReadingPane } from '../mail/reader/ReadingPane.tsx';
import { replyWithFile, useDropHandOff } from '../compose/maildrops/handOff.ts';
import { openDraftForEditing, startForward, startReply, type ComposeInit, type ComposeRequest } from '../compose/replyContext.ts';

export interface ComposeTestHook {
  /** Opens a new mail. */
  open(init?: ComposeInit): void;
  /** Opens a reply (or reply to all, forward) to the stored message with this subject. */
  reply(subject: string, verb?: 'reply' | 'replyAll' | 'forward'): Promise<void>;
  /** Reopens the stored draft with this subject. */
  openDraft(subject: string): Promise<void>;
  isOpen(): boolean;
  /** Shows the stored message with this subject in the reading pane. */
  read(subject: string): Promise<void>;
}

declare global {
  interface Window {
    __quorvelCompose?: ComposeTestHook;
  }
}

function mailboxServices(): Services {
  const box = window.__imapBox;
  if (!box) throw new Error('no mailbox: start it with __quorvelImap.startMailbox()');
  return { account: box.connector.account, db: box.db, engine: box.engine, sharedAccounts: [] } as unknown as Services;
}

let setRequest: ((request: ComposeRequest | null) => void) | undefined;
let setReading: ((messageId: string) => void) | undefined;
let current: ComposeRequest | null = null;

function ComposeTestApp({ services }: { services: Services }) {
  const [request, change] = useState<ComposeRequest | null>(null);
  const [reading, read] = useState<string | null>(null);
  const toasts = useToastHost();
  const [online, setOnline] = useState(navigator.onLine);
  useEffect(() => {
    const update = () => setOnline(navigator.onLine);
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => {
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
    };
  }, []);
  useEffect(() => {
    setRequest = (next) => {
      current = next;
      change(next);
    };
    setReading = read;
    return () => {
      setRequest = undefined;
      setReading = undefined;
    };
  }, []);
  const { dropHandOff } = useDropHandOff(services, toasts.notify, online);
  const deps = { engine: services.engine, ownAddresses: [services.account.address], online };
  return (
    <>
      {reading && (
        <div id="compose-test-reader" style={{ position: 'fixed', inset: 0, zIndex: 1, background: '#fff', overflow: 'auto' }}>
          <ReadingPane
            services={{ ...services, calendar: { kind: 'local', ownerId: services.account.id, listEvents: async () => [] }, calendarLabel: '', crm: null, meetings: [] } as Services}
            messageId={reading}
            online={online}
            notice={null}
            onNotice={(text) => toasts.notify(text)}
            onReply={() => undefined}
            onReplyAll={() => undefined}
            onForward={() => undefined}
            onBack={() => undefined}
            {...dropHandOff}
            onReplyWithFile={(message, file) => void replyWithFile(deps, message, file).then((next) => setRequest?.(next))}
          />
        </div>
      )}
      <ComposeHost
        services={services}
        request={request}
        onRequestChange={(next) => setRequest?.(next)}
        notify={toasts.notify}
        online={online}
      />
      <OutboxBanners
        services={services}
        notify={toasts.notify}
        online={online}
        onEdit={(accountId, mail) => setRequest?.({ init: mailToInit(mail), accountId, startDirty: true })}
      />
      <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismiss} onUndo={toasts.undo} />
    </>
  );
}

export function installComposeTestHooks(): void {
  let root: Root | undefined;
  let services: Services | undefined;
  const mount = (): Services => {
    const fresh = mailboxServices();
    if (!root || services?.engine !== fresh.engine) {
      root?.unmount();
      let container = document.getElementById('compose-test');
      if (!container) {
        container = document.createElement('div');
        container.id = 'compose-test';
        document.body.appendChild(container);
      }
      root = createRoot(container);
      services = fresh;
      root.render(<ComposeTestApp services={fresh} />);
    }
    return services!;
  };
  const whenReady = async (): Promise<void> => {
    for (let i = 0; i < 100 && !setRequest; i++) await new Promise((resolve) => setTimeout(resolve, 20));
  };
  const find = async (s: Services, subject: string): Promise<MailMessage> => {
    const found = (await s.db.messages.toArray()).find((row) => row.subject === subject);
    if (!found) throw new Error('no stored message ' + subject);
    return found;
  };
  window.__quorvelCompose = {
    open(init = {}) {
      const s = mount();
      void whenReady().then(() => setRequest?.({ init, accountId: s.account.id }));
    },
    async reply(subject, verb = 'reply') {
      const s = mount();
      const message = await find(s, subject);
      const deps = { engine: s.engine, ownAddresses: [s.account.address], online: navigator.onLine };
      const request = verb === 'forward' ? await startForward(deps, message) : await startReply(deps, message, verb === 'replyAll');
      await whenReady();
      setRequest?.(request);
    },
    async openDraft(subject) {
      const s = mount();
      const request = await openDraftForEditing({ engine: s.engine, ownAddresses: [s.account.address], online: true }, await find(s, subject));
      await whenReady();
      setRequest?.(request);
    },
    isOpen: () => current !== null,
    async read(subject) {
      const s = mount();
      const message = await find(s, subject);
      await whenReady();
      setReading?.(message.id);
    },
  };
}
