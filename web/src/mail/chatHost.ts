/**
 * The main screen's hold on the chat: while any chat service is connected
 * it stays attached to the live coordinator (chat view closed), so the room
 * list is polled for the badge, unsent messages go out and the chat catches
 * up after sleep, a hidden page or a lost network. Connecting or removing a
 * service switches it on or off without a reload. New messages are announced
 * beside the mail, and a request to open a room (a notice's click, a push
 * target) switches the main area to the chat.
 */
import { useEffect, useRef, useState } from 'react';
import { CHAT_ACCOUNTS_EVENT } from '../chat/accounts.ts';
import { chatAvailable } from '../chat/connect.ts';
import { useChatHub } from '../chat/hooks.ts';
import { CHAT_OPEN_EVENT } from '../chat/openRequest.ts';
import { useChatNotifications } from '../notifications/chatNotices.ts';

export function useMainScreenChat(accountKind: string, showChat: () => void): void {
  const [available, setAvailable] = useState(() => chatAvailable(accountKind));
  useEffect(() => {
    const update = () => setAvailable(chatAvailable(accountKind));
    update();
    window.addEventListener(CHAT_ACCOUNTS_EVENT, update);
    return () => window.removeEventListener(CHAT_ACCOUNTS_EVENT, update);
  }, [accountKind]);
  useChatHub(accountKind, { chatOpen: false, enabled: available });
  useChatNotifications();
  const show = useRef(showChat);
  show.current = showChat;
  useEffect(() => {
    const open = () => show.current();
    window.addEventListener(CHAT_OPEN_EVENT, open);
    return () => window.removeEventListener(CHAT_OPEN_EVENT, open);
  }, []);
}
