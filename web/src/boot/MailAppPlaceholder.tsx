/**
 * PLACEHOLDER of the signed-in main screen, until the main screen (folder
 * pane, message lists, reading pane) replaces it. It takes the same single
 * prop `services` and already does what the boot relies on: it shows the
 * main account's folders and the newest messages of a folder from the store
 * through live queries, runs one synchronisation when it appears, hosts the
 * toast stack, keeps the unread badge, prefetches the on-demand views once
 * the folder list is there, and offers "Abmelden".
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState } from 'react';
import { useUnreadBadge } from '../core/background.ts';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { ToastStack, useToastHost } from '../core/toasts.tsx';
import type { Services } from '../services/contracts.ts';
import { ROLE_ORDER } from '../store/engine.ts';
import { TEXT_SYNC_FAILED } from '../store/planner.ts';
import type { MailFolder } from '../store/types.ts';
import { prefetchViews } from './lazyView.tsx';
import { signOutAll } from './signOutAll.ts';

const LIST_LIMIT = 200;

function sortFolders(folders: readonly MailFolder[]): MailFolder[] {
  const rank = (folder: MailFolder) => {
    const index = ROLE_ORDER.indexOf(folder.role);
    return index < 0 ? ROLE_ORDER.length : index;
  };
  return [...folders].sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

function shortTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const today = new Date().toDateString() === date.toDateString();
  return today
    ? date.toLocaleTimeString(uiLocale, { hour: '2-digit', minute: '2-digit' })
    : date.toLocaleDateString(uiLocale, { day: '2-digit', month: '2-digit', year: 'numeric' });
}

export function MailAppPlaceholder({ services }: { services: Services }) {
  const { db, account, engine } = services;
  const toasts = useToastHost();
  const { notify } = toasts;
  const allFolders = useLiveQuery(() => db.getFolders(), [db]);
  useUnreadBadge(allFolders);

  const folders = useMemo(
    () => (allFolders ? sortFolders(allFolders.filter((folder) => folder.accountId === account.id)) : undefined),
    [allFolders, account.id],
  );
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const selected = folders?.find((folder) => folder.id === chosen) ?? folders?.find((folder) => folder.role === 'inbox') ?? folders?.[0];
  const messages = useLiveQuery(
    () => (selected ? db.listNewest(selected.id, LIST_LIMIT) : Promise.resolve([])),
    [db, selected?.id],
  );

  useEffect(() => {
    if (folders && folders.length > 0) prefetchViews();
  }, [folders]);

  useEffect(() => {
    engine.syncAll().catch((err: unknown) => {
      notify(t(TEXT_SYNC_FAILED, { error: errorMessage(err) }), undefined, undefined, { tone: 'error' });
    });
  }, [engine, notify]);

  return (
    <div className="mailapp">
      <header className="mailapp-bar">
        <span className="mailapp-account">{account.displayName}</span>
        <span className="mailapp-address">{account.address}</span>
        <button type="button" onClick={() => void signOutAll()}>
          {t('Abmelden')}
        </button>
      </header>
      <nav className="mailapp-folders" aria-label={t('Ordner')}>
        <ul>
          {(folders ?? []).map((folder) => (
            <li key={folder.id}>
              <button
                type="button"
                aria-current={folder.id === selected?.id ? 'true' : undefined}
                onClick={() => setChosen(folder.id)}
              >
                <span>{t(folder.name)}</span>
                {folder.unreadCount > 0 && <span className="mailapp-unread">{folder.unreadCount}</span>}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <section className="mailapp-list" aria-label={selected ? t(selected.name) : t('Nachrichten')}>
        {messages && messages.length === 0 && <p className="mailapp-empty">{t('Keine Nachrichten in diesem Ordner.')}</p>}
        <ul>
          {(messages ?? []).map((message) => (
            <li key={message.id} className={message.isRead ? 'mailapp-message' : 'mailapp-message mailapp-message-unread'}>
              <span className="mailapp-from">{message.from.name || message.from.address}</span>
              <span className="mailapp-subject">{message.subject}</span>
              <span className="mailapp-time">{shortTime(message.receivedAt)}</span>
              <span className="mailapp-preview">{message.preview}</span>
            </li>
          ))}
        </ul>
      </section>
      <ToastStack toasts={toasts.toasts} onDismiss={toasts.dismiss} onUndo={toasts.undo} />
    </div>
  );
}
