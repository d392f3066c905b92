/**
 * Test hook of the mailbox transfer: with sessionStorage "qvl-test-hooks"
 * set to "1" (end-to-end harness, benchmark), main.tsx loads this module and
 * it offers window.__quorvelTransfer, which copies the signed-in mailbox of
 * the main screen into another IMAP mailbox through the native routes and
 * runs the move's rules step against that mailbox, the way the move wizard
 * will. The job of the last copy is kept, so a test can pause a run and
 * start it again. A normal start never loads it.
 */
import { AppConfig } from '../core/prefs.ts';
import { ImapConnector, imapMailAccount } from '../backends/imap/connector.ts';
import { FallbackTransport, NativeTransport, RemoteGateway, callMailNative, type MailCredentials } from '../backends/imap/transports.ts';
import { activeServices } from '../mail/activeServices.ts';
import { moveRulesStep, type ExtraResult } from '../import/sieve/moveSteps.ts';
import { connectorTransferSource, connectorTransferTarget } from '../import/transfer/adapters.ts';
import { createTransferJob, planTransferFolders, resetTransferJob, type TransferJob } from '../import/transfer/plan.ts';
import { runTransfer } from '../import/transfer/run.ts';

export interface TransferTestHook {
  /**
   * Copies the main screen's mailbox into the mailbox of `target`; with
   * `pauseAfterBatches` the run pauses once that many batches are stored.
   * A paused or finished job of the same target goes on (or, finished, runs
   * again for what is new).
   */
  copyMailbox(target: MailCredentials, options?: { pauseAfterBatches?: number; concurrency?: number }): Promise<TransferJob>;
  /** The move's rules step into the mailbox of `target`, its Sieve through the loopback gateway. */
  moveRules(target: MailCredentials, gatewayUrl: string): Promise<ExtraResult>;
}

declare global {
  interface Window {
    __quorvelTransfer?: TransferTestHook;
  }
}

function targetConnector(target: MailCredentials, gatewayUrl?: string): ImapConnector {
  const native = new NativeTransport(callMailNative);
  const transport = gatewayUrl ? new FallbackTransport(native, new RemoteGateway(gatewayUrl)) : native;
  return new ImapConnector(imapMailAccount(target.email ?? target.user), gatewayUrl ?? AppConfig.gatewayUrl, () => target, undefined, transport);
}

function mainConnector() {
  const services = activeServices();
  const connector = services?.mailConnector?.(services.account.id);
  if (!services || !connector) throw new Error('no signed-in mailbox');
  return { services, connector };
}

export function installTransferTestHooks(): void {
  let last: { key: string; job: TransferJob } | undefined;
  window.__quorvelTransfer = {
    async copyMailbox(target, options = {}) {
      const { services, connector } = mainConnector();
      const source = connectorTransferSource(connector, services.account.address);
      const into = connectorTransferTarget(targetConnector(target), target.email ?? target.user);
      const key = `${target.user}@${target.imap?.host}:${target.imap?.port}`;
      let job: TransferJob;
      if (last?.key === key && last.job.phase !== 'done') job = last.job;
      else if (last?.key === key) job = resetTransferJob(last.job, false);
      else {
        const folders = planTransferFolders(await source.listFolders());
        job = createTransferJob({ id: crypto.randomUUID(), sourceLabel: source.label, targetLabel: into.label, folders });
      }
      const controller = new AbortController();
      let batches = 0;
      let lastDone = new Map<string, number>();
      const done = await runTransfer(job, source, into, {
        signal: controller.signal,
        isOnline: () => true,
        concurrency: options.concurrency ?? 3,
        onUpdate: (update) => {
          last = { key, job: update };
          const now = new Map(update.folders.map((f) => [f.sourceId, f.pageDone ?? 0]));
          for (const [id, pageDone] of now) if (pageDone > (lastDone.get(id) ?? 0)) batches++;
          lastDone = now;
          if (options.pauseAfterBatches !== undefined && batches >= options.pauseAfterBatches) controller.abort();
        },
      });
      last = { key, job: done };
      return done;
    },
    async moveRules(target, gatewayUrl) {
      if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(gatewayUrl)) throw new Error('loopback only');
      const { services, connector } = mainConnector();
      const imap = targetConnector(target, gatewayUrl);
      const source = connectorTransferSource(connector, services.account.address);
      return moveRulesStep({
        sourceKind: services.account.kind,
        accountId: services.account.id,
        rules: await services.engine.rules.listRules(services.account.id),
        plannedFolders: planTransferFolders(await source.listFolders()),
        target: connectorTransferTarget(imap, target.email ?? target.user),
        sieve: imap,
      });
    },
  };
}
