/**
 * The list of connected further chat services. It holds access tokens, so
 * it lives only in the secrets store (secret "chat-accounts"), never in web
 * storage or the chat cache. Every write fires CHAT_ACCOUNTS_EVENT, on which
 * the live coordinator rebuilds its hub.
 */
import { getSecret, setSecret } from '../core/secrets.ts';
import { chatCache } from './cache.ts';
import { CHAT_SERVICES, type ChatAccount } from './types.ts';

export const CHAT_ACCOUNTS_SECRET = 'chat-accounts';
export const CHAT_ACCOUNTS_EVENT = 'quorvel:chat-accounts';

function isAccount(value: unknown): value is ChatAccount {
  const record = value as Partial<ChatAccount> | null;
  return (
    typeof record === 'object' &&
    record !== null &&
    typeof record.service === 'string' &&
    CHAT_SERVICES.includes(record.service) &&
    typeof record.baseUrl === 'string' &&
    typeof record.token === 'string' &&
    (record.user === undefined || typeof record.user === 'string')
  );
}

/** The stored accounts; a missing or unreadable value gives none. */
export function chatAccounts(): ChatAccount[] {
  const text = getSecret(CHAT_ACCOUNTS_SECRET);
  if (text === '') return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter(isAccount) : [];
  } catch {
    return [];
  }
}

export function chatAccount(service: string): ChatAccount | undefined {
  return chatAccounts().find((account) => account.service === service);
}

async function store(list: ChatAccount[]): Promise<void> {
  const saved = await setSecret(CHAT_ACCOUNTS_SECRET, list.length === 0 ? '' : JSON.stringify(list));
  window.dispatchEvent(new Event(CHAT_ACCOUNTS_EVENT));
  if (!saved) throw new Error('Die Zugangsdaten ließen sich nicht speichern.');
}

/** Replaces the account of the same service, or adds it. */
export function saveChatAccount(account: ChatAccount): Promise<void> {
  const list = chatAccounts().filter((entry) => entry.service !== account.service);
  return store([...list, account]);
}

/** Removes the service and forgets its rooms, messages and unsent items in the cache. */
export async function removeChatAccount(service: string): Promise<void> {
  await store(chatAccounts().filter((entry) => entry.service !== service));
  await chatCache()
    .forgetService(service + ':')
    .catch(() => undefined);
}
