/**
 * Wires `MailNotices` to the main screen: a live query of unread inbox mail
 * received since the mount, the 60 s digest check, and the page state
 * (visible and focused pages get the sound but no system notice). Due
 * reminders are the reminder window's to announce (`useReminders`). Also
 * `askReminderPermission`, which the places that set a reminder call.
 */
import { liveQuery } from 'dexie';
import { useEffect, useRef } from 'react';
import { notificationPermission, showNotification } from '../core/background.ts';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { recordValue } from '../core/valueCounters.ts';
import { readSenderImportance } from '../mail/reader/senderImportance.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { MailNotices } from './mailNotices.ts';
import { playMessageSound } from './sounds.ts';

const DIGEST_CHECK_MS = 60_000;
/**
 * The watch starts this long before the mount. Arrival times come from the
 * mail server's clock, often whole seconds only (IMAP's INTERNALDATE), so a
 * mail that lands just after the mount, or on a server whose clock runs a
 * little behind, would otherwise sort before the mount and never be
 * announced. Mail already stored at the mount is in the baseline anyway.
 */
const CLOCK_SKEW_MS = 120_000;

export interface MailNotificationProps {
  services: Services;
  ownAddresses: readonly string[];
  selectMail(message: MailMessage): void;
  openToday(): void;
}

export function useMailNotifications({ services, ownAddresses, selectMail, openToday }: MailNotificationProps): void {
  const { db } = services;
  const latest = useRef({ ownAddresses, selectMail, openToday });
  latest.current = { ownAddresses, selectMail, openToday };

  useEffect(() => {
    const contacts = new Set<string>();
    const notices = new MailNotices({
      getPref: (name) => getPref(name),
      permission: notificationPermission,
      showNotification,
      playMessageSound: () => playMessageSound(),
      recordValue,
      inForeground: () => document.visibilityState === 'visible' && document.hasFocus(),
      reasonContext: () => {
        const { vip, muted } = readSenderImportance();
        return { me: latest.current.ownAddresses, contacts, now: Date.now(), vip, muted };
      },
      ownAddresses: () => latest.current.ownAddresses,
      selectMail: (message) => latest.current.selectMail(message),
      openToday: () => latest.current.openToday(),
      t: (text, vars) => t(text, vars as never),
    });

    const since = new Date(Date.now() - CLOCK_SKEW_MS).toISOString();
    const watch = liveQuery(async () => {
      const inboxes = (await db.getFolders()).filter((folder) => folder.role === 'inbox');
      const lists = await Promise.all(
        inboxes.map((folder) =>
          db.messages
            .where('[folderId+receivedAt]')
            .between([folder.id, since], [folder.id, '\uffff'], false, true)
            .filter((message) => !message.isRead)
            .toArray(),
        ),
      );
      return lists.flat();
    }).subscribe({ next: (messages) => notices.newMail(messages), error: () => undefined });

    const loadContacts = async () => {
      try {
        for (const contact of await db.contacts.toArray()) {
          const emails = contact.emails;
          if (Array.isArray(emails)) for (const email of emails) if (typeof email === 'string') contacts.add(email.trim().toLowerCase());
        }
      } catch {
        // no contacts: fewer reasons
      }
    };
    void loadContacts();

    const digest = setInterval(() => notices.digest(new Date()), DIGEST_CHECK_MS);
    return () => {
      watch.unsubscribe();
      clearInterval(digest);
    };
  }, [db]);
}
