/**
 * Signing out: the chat cache is emptied, then exactly one account kind is
 * signed out, in the order Exchange, IMAP, Google, Microsoft. Each of them
 * reloads the page or leaves it.
 */
import { loadEwsAccount, loadImapAccount, removeEwsAccount, removeImapAccount } from '../core/accounts.ts';
import { clearChatCache } from '../services/outside.ts';
import { loadGoogleAccount, signOut, signOutGoogle } from '../services/signIn.ts';

export async function signOutAll(): Promise<void> {
  try {
    await clearChatCache();
  } catch {
    // the sign-out goes on
  }
  if (loadEwsAccount()) return removeEwsAccount();
  if (loadImapAccount()) return removeImapAccount();
  if (loadGoogleAccount()) return signOutGoogle();
  return signOut();
}
