/**
 * Test hook of the reading pane: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness), main.tsx loads this module. It offers
 * window.__quorvelReader.show(), which stores one message with the given body
 * in a mailbox of its own (real IndexedDB, a fake connector) and shows the
 * real reading pane for it above the page, so Chromium tests can check what
 * a hostile body can and cannot do. open() shows messages of the IMAP test
 * mailbox (window.__imapBox) one after another in one and the same pane, as
 * the main screen does; the file viewer sits beside the pane, as on the main
 * screen. A normal start never loads it.
 */
import { createRoot, type Root } from 'react-dom/client';
import type { Services } from '../services/contracts.ts';
import { FileViewer } from '../files/FileViewer.tsx';
import { MailDatabase } from '../store/db.ts';
import { MailEngine } from '../store/engine.ts';
import { FakeConnector } from '../store/testing/fakeConnector.ts';
import type { MailBody } from '../store/types.ts';
import { ReadingPane } from '../mail/reader/ReadingPane.tsx';

export interface ReaderShowOptions {
  subject?: string;
  contentType?: MailBody['contentType'];
  content: string;
  unread?: boolean;
}

export interface ReaderTestHook {
  show(options: ReaderShowOptions): Promise<void>;
  /** Shows a message of the IMAP test mailbox; the pane stays mounted across calls. */
  open(messageId: string): void;
  /** Whether the stored message is marked read now. */
  isRead(): Promise<boolean>;
  notices: string[];
}

declare global {
  interface Window {
    __quorvelReader?: ReaderTestHook;
  }
}

const roots = new Map<string, Root>();
let services: Services | null = null;
let shown = 0;

async function mailbox(): Promise<Services> {
  if (services) return services;
  const db = new MailDatabase('qvl-reader-test');
  await db.open();
  const fake = new FakeConnector({ account: { id: 'reader', address: 'ich@example.org', displayName: 'Ich' } });
  const engine = new MailEngine(db, [[fake.account.id, fake]]);
  services = { account: fake.account, db, engine, sharedAccounts: [], calendar: { kind: 'local', ownerId: 'reader', listEvents: async () => [] }, calendarLabel: '', crm: null, meetings: [] };
  return services;
}

/** Renders the pane above the page in the container of that id; `key` set remounts it. */
function renderPane(containerId: string, services: Services, messageId: string, notices: string[], key?: string): void {
  let root = roots.get(containerId);
  if (!root) {
    const container = document.createElement('div');
    container.id = containerId;
    container.style.cssText = `position:fixed;inset:0;z-index:${10000 + roots.size};background:#fff;overflow:auto`;
    document.body.append(container);
    root = createRoot(container);
    roots.set(containerId, root);
  }
  root.render(
    <>
      <ReadingPane
        key={key}
        services={services}
        messageId={messageId}
        online
        notice={null}
        onNotice={(text) => notices.push(text)}
        onReply={() => undefined}
        onReplyAll={() => undefined}
        onForward={() => undefined}
        onBack={() => undefined}
      />
      <FileViewer />
    </>,
  );
}

export function installReaderTestHooks(): void {
  const hook: ReaderTestHook = {
    notices: [],
    async show(options) {
      const box = await mailbox();
      const id = 'reader:' + ++shown;
      await box.db.messages.put({
        id,
        accountId: 'reader',
        remoteId: String(shown),
        folderId: 'reader:INBOX',
        conversationId: 'conv-' + shown,
        subject: options.subject ?? 'Testmail',
        from: { name: 'Absender', address: 'absender@example.com' },
        to: [{ name: 'Ich', address: 'ich@example.org' }],
        cc: [],
        receivedAt: new Date().toISOString(),
        preview: 'Vorschau',
        isRead: options.unread === false,
        isFlagged: false,
        hasAttachments: false,
      });
      await box.db.bodies.put({ messageId: id, contentType: options.contentType ?? 'html', content: options.content });
      renderPane('reader-test-root', box, id, hook.notices, id);
    },
    open(messageId) {
      const box = window.__imapBox;
      if (!box) throw new Error('no mailbox: start it with __quorvelImap.startMailbox()');
      const imap: Services = {
        account: box.connector.account,
        db: box.db,
        engine: box.engine,
        sharedAccounts: [],
        calendar: { kind: 'local', ownerId: box.connector.account.id, listEvents: async () => [] },
        calendarLabel: '',
        crm: null,
        meetings: [],
      };
      renderPane('reader-imap-root', imap, messageId, hook.notices);
    },
    async isRead() {
      const box = await mailbox();
      return (await box.db.messages.get('reader:' + shown))?.isRead ?? false;
    },
  };
  window.__quorvelReader = hook;
}
