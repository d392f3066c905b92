/**
 * Signing out: the chat cache is emptied, then exactly one account kind is
 * signed out, in the order Exchange, IMAP, Google, Microsoft. Each of them
 * reloads the page or leaves it. The sign-in libraries load only for the
 * Google and Microsoft sign-out, not with the main screen.
 */
import { loadEwsAccount, loadImapAccount, removeEwsAccount, removeImapAccount } from '../core/accounts.ts';
import { tell } from '../ui/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import { clearChatCache } from '../chat/cache.ts';
import { loadModule } from '../ui/lazyView.tsx';
import { loadGoogleAccount } from './signInState.ts';

export async function signOutAll(): Promise<void> {
  try {
    await clearChatCache();
  } catch {
    // the sign-out goes on
  }
  if (loadEwsAccount()) return removeEwsAccount();
  if (loadImapAccount()) return removeImapAccount();
  let flows: typeof import('./signIn.ts');
  try {
    flows = await loadModule(() => import('./signIn.ts'));
  } catch (err) {
    await tell({ title: t('Abmelden fehlgeschlagen'), message: errorMessage(err) });
    return;
  }
  if (loadGoogleAccount()) return flows.signOutGoogle();
  return flows.signOut();
}
