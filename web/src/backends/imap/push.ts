/**
 * The desktop push watch: the native side watches each IMAP inbox with IDLE
 * (`mail_watch`) and sends "mail-imap-push" with the watch id when the inbox
 * changes; the page turns a burst of those into one synchronisation.
 *
 * `pushActiveCount` is page-wide: 15 s after a watch started it adds the
 * number of its accounts whose IDLE runs (as `mail_diagnose` reports), and
 * its stop subtracts exactly that again.
 */
import { invoke as shellInvoke, listen as shellListen, type Unlisten } from '../../shell/transport.ts';
import { diagnoseMailAccount, nativeMailEnabled, type MailCredentials, type MailDiagnosis } from './transports.ts';

export type AccountSource = () => Promise<MailCredentials>;

export const PUSH_EVENT = 'mail-imap-push';
export const DIAGNOSE_AFTER_MS = 15_000;
export const PUSH_DEBOUNCE_MS = 1500;

export interface PushEnv {
  enabled(): boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  diagnose(account: MailCredentials): Promise<MailDiagnosis>;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const defaultEnv: PushEnv = {
  enabled: nativeMailEnabled,
  invoke: (command, args) => shellInvoke(command, args),
  listen: shellListen,
  diagnose: diagnoseMailAccount,
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

let env: PushEnv = defaultEnv;

/** Tests replace the platform pieces; undefined restores them. */
export function setPushEnv(replacement: Partial<PushEnv> | undefined): void {
  env = replacement ? { ...defaultEnv, ...replacement } : defaultEnv;
}

let pushActiveCount = 0;

/** True while at least one watched IMAP account reported IDLE as active. */
export function imapPushActive(): boolean {
  return pushActiveCount > 0;
}

/** Starts the watches; the promise resolves once every source was tried, with the stop function. */
async function startWatch(sources: AccountSource[], onChange: () => void): Promise<() => void> {
  const ids = new Set<string>();
  const accounts: MailCredentials[] = [];
  let added = 0;
  let stopped = false;
  const unlisten = await env.listen(PUSH_EVENT, (payload) => {
    if (!stopped && typeof payload === 'string' && ids.has(payload)) onChange();
  });
  for (const source of sources) {
    if (stopped) break;
    try {
      const account = await source();
      const id = await env.invoke('mail_watch', { account, on: true });
      if (typeof id === 'string') ids.add(id);
      accounts.push(account);
    } catch {
      // This account simply stays with polling.
    }
  }
  const timer = env.setTimer(() => {
    void (async () => {
      const answers = await Promise.all(accounts.map((account) => env.diagnose(account).catch(() => null)));
      if (stopped) return;
      added = answers.filter((answer) => answer?.idle?.active === true).length;
      pushActiveCount += added;
    })();
  }, DIAGNOSE_AFTER_MS);
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    env.clearTimer(timer);
    pushActiveCount -= added;
    added = 0;
    for (const account of accounts) void env.invoke('mail_watch', { account, on: false }).catch(() => undefined);
  };
}

/** Watches the accounts; answers the stop function (which also stops a watch still starting). */
export function watchImapPush(sources: AccountSource[], onChange: () => void): () => void {
  if (!env.enabled() || sources.length === 0) return () => undefined;
  let stop: (() => void) | undefined;
  let wanted = true;
  void startWatch(sources, onChange).then(
    (ready) => {
      if (wanted) stop = ready;
      else ready();
    },
    () => undefined,
  );
  return () => {
    wanted = false;
    stop?.();
  };
}

/** Like `watchImapPush`, but a burst of pushes gives one `onSync`, delayMs after the last. */
export function watchImapPushDebounced(sources: AccountSource[], onSync: () => void, delayMs = PUSH_DEBOUNCE_MS): () => void {
  let timer: unknown;
  let stopped = false;
  const innerStop = watchImapPush(sources, () => {
    if (stopped) return;
    if (timer !== undefined) env.clearTimer(timer);
    timer = env.setTimer(() => {
      timer = undefined;
      if (!stopped) onSync();
    }, delayMs);
  });
  return () => {
    stopped = true;
    if (timer !== undefined) env.clearTimer(timer);
    innerStop();
  };
}

export function imapPushSources(accountKind: string, mainSource: AccountSource | undefined, extraSources: AccountSource[]): AccountSource[] {
  return [...(accountKind === 'imap' && mainSource ? [mainSource] : []), ...extraSources];
}
