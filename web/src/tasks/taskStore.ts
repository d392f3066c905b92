/**
 * Which task store an account has: Microsoft To Do for a Microsoft 365
 * account (its token asked for Tasks.ReadWrite on its own, so a missing
 * consent shows as the connect offer and not as a failure), the device
 * store for every other one. The sign-in module loads only when the first
 * To Do request needs a token.
 */
import { TodoTaskStore, TODO_PROVIDER } from '../backends/graph/todoTasks.ts';
import { markText } from '../core/errors.ts';
import { desktopFetch, isDesktop } from '../core/gateway.ts';
import { loadModule } from '../ui/lazyView.tsx';
import { LocalTaskStore, TASKS_KEY_PREFIX } from './model/localTaskStore.ts';
import type { TaskStore } from './model/tasks.ts';

export const TASK_SCOPES = ['Tasks.ReadWrite'] as const;
export const TEXT_DEVICE_LABEL = markText('Auf diesem Gerät');

export interface TaskStoreChoice {
  store: TaskStore;
  /** Translated at display time. */
  label: string;
}

function signIn(): Promise<typeof import('../services/signIn.ts')> {
  return loadModule(() => import('../services/signIn.ts'));
}

export function taskStoreFor(account: { id: string; kind: string }): TaskStoreChoice {
  if (account.kind === 'graph') {
    const store = new TodoTaskStore({
      getToken: () => signIn().then((ms) => ms.getExtraToken(TASK_SCOPES)),
      // On the desktop through the shell's HTTP fetch (the system's trust store, no page origin), as the mail connector.
      fetch: (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init)),
    });
    return { store, label: TODO_PROVIDER };
  }
  return { store: new LocalTaskStore(localStorage, TASKS_KEY_PREFIX + account.id), label: TEXT_DEVICE_LABEL };
}

/** A missing To Do consent: shown as the connect offer, never as an error line. */
export function isConsentError(err: unknown): boolean {
  return err instanceof Error && err.name === 'ConsentRequiredError';
}

export function requestTaskConsent(): Promise<void> {
  return signIn().then((ms) => ms.requestConsent(TASK_SCOPES));
}
