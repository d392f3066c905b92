/**
 * The main screen's side of push: which mailbox is maintained (the main
 * account's when it is Microsoft 365 or the demo), what the service
 * worker's rules are made of, how a notification's target opens here, and
 * that a chat push in the foreground makes the chat catch up at once and a
 * booking push wakes the booking watch. A booking notification opens the
 * booking list in the settings.
 */
import { BOOKING_WAKE_EVENT } from '../booking/store.ts';
import { chatLive } from '../chat/live.ts';
import { requestOpenChat } from '../chat/openRequest.ts';
import { getPref } from '../core/prefs.ts';
import { openSettings } from '../core/settingsOpen.ts';
import { webexConnected } from '../chat/webex/auth.ts';
import { IMPORTANCE_EVENT, readSenderImportance } from '../core/senderImportance.ts';
import { usePush } from '../settings/push/usePush.ts';
import { MUTED_EVENT, MUTED_KEY } from '../store/muted.ts';
import type { MailMessage } from '../store/types.ts';

export interface MainScreenPushOptions {
  account: { id: string; kind: string; address: string };
  ownAddresses: readonly string[];
  getMessage(id: string): Promise<MailMessage | undefined>;
  openMessage(id: string, folderId: string): void;
  openInbox(): void;
  syncSoon(): void;
  contactAddresses(): Promise<string[]>;
}

function mutedConversationKeys(accountId: string): string[] {
  try {
    const map = JSON.parse(localStorage.getItem(MUTED_KEY) ?? '{}') as Record<string, unknown>;
    return Object.keys(map).filter((key) => key.startsWith(accountId + ':') || !key.includes(':'));
  } catch {
    return [];
  }
}

export function useMainScreenPush({ account, ownAddresses, getMessage, openMessage, openInbox, syncSoon, contactAddresses }: MainScreenPushOptions): void {
  const pushMailbox = account.kind === 'graph' || account.kind === 'mock' ? account.address : null;
  usePush({
    mailAddress: pushMailbox,
    webexConnected: webexConnected(),
    mainAddress: account.address,
    mainAccountId: account.id,
    openBooking: () => openSettings('buchung-buchungen'),
    openChat: (room) => requestOpenChat({ roomId: room }),
    onForegroundPush: (kind) => {
      if (kind === 'chat') chatLive.catchUp('push');
      else if (kind === 'booking') window.dispatchEvent(new Event(BOOKING_WAKE_EVENT));
    },
    openInbox,
    openMessage: async (id) => {
      const message = await getMessage(id);
      if (!message) return false;
      openMessage(message.id, message.folderId);
      return true;
    },
    syncSoon,
    rules: async () => {
      const importance = readSenderImportance();
      return {
        mailNotify: getPref('mailNotify'),
        me: ownAddresses,
        vip: [...importance.vip],
        muted: [...importance.muted],
        contacts: await contactAddresses().catch(() => []),
        mutedConversations: mutedConversationKeys(account.id),
      };
    },
    rulesEvents: [MUTED_EVENT, IMPORTANCE_EVENT],
  });
}
