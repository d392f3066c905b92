/**
 * What the main screen hands the reader for mail drops: the drops (kept
 * fresh) and the forward to one of them. The forward loads the composer's
 * quick forward on first use, so the reader does not pull the composer in.
 * A forward to a DATEV drop sends only the receipts, through the DATEV
 * sender (loaded the same way), which the message menu also uses for
 * checked mails. The
 * reply that carries an edited attachment loads the composer the same way.
 * The drops themselves load just after the first screen.
 */
import { useCallback, useEffect, useMemo, useState } from 'react';
import { lazyModule } from '../../ui/lazyView.tsx';
import type { Notify } from '../../ui/toasts.tsx';
import type { Services } from '../../services/contracts.ts';
import type { MailMessage } from '../../store/types.ts';
import type { ComposeRequest, StartDeps } from '../replyContext.ts';
import type { MailDrop } from '../model/mailDrops.ts';

// The drops' code (with the invoice recognition) is not needed for the first screen.
const dropsModule = lazyModule(() => import('../model/mailDrops.ts'));

type DropsModule = typeof import('../model/mailDrops.ts');

function offered(module: DropsModule): MailDrop[] {
  return module.loadMailDrops();
}

/** The drops on offer, from the moment their module is there, read again after each change. */
function useOfferedDrops(): MailDrop[] {
  const [drops, setDrops] = useState<MailDrop[]>(() => {
    const module = dropsModule.loaded();
    return module ? offered(module) : [];
  });
  useEffect(() => {
    let stop: (() => void) | undefined;
    let alive = true;
    dropsModule().then(
      (module) => {
        if (!alive) return;
        const reread = () => setDrops(offered(module));
        reread();
        stop = module.watchMailDrops(reread);
      },
      (err: unknown) => console.warn('Die Ablagen ließen sich nicht laden.', err),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  return drops;
}

export interface DropHandOff {
  mailDrops: MailDrop[];
  onForwardTo: (message: MailMessage, drop: { name: string; address: string }) => Promise<boolean>;
}

/** The DATEV drops and the send of mails' receipts to one of them. */
export interface DatevHandOff {
  targets: MailDrop[];
  send(messages: readonly MailMessage[], target: { name: string; address: string }): Promise<boolean>;
}

export function useDropHandOff(services: Services, notify: Notify, online: boolean): { dropHandOff: DropHandOff; datev: DatevHandOff } {
  const mailDrops = useOfferedDrops();
  const datevSend = useCallback(
    async (messages: readonly MailMessage[], target: { name: string; address: string }) => {
      const { sendToDatev } = await import('../../business/datev/datevSend.ts');
      return sendToDatev({ engine: services.engine, online, notify: (text) => notify(text) }, messages, target);
    },
    [services, notify, online],
  );
  const onForwardTo = useCallback(
    async (message: MailMessage, drop: { name: string; address: string }) => {
      const { quickForward } = await import('../ComposeHost.tsx');
      const isDatev = (recipient: { address: string }) =>
        mailDrops.some((d) => d.address.toLowerCase() === recipient.address.toLowerCase() && dropsModule.loaded()?.isDatevTarget(d));
      return quickForward(
        { services, notify, online: () => online, datev: { isTarget: isDatev, send: (m, recipient) => datevSend([m], recipient) } },
        message,
        { name: drop.name, address: drop.address },
      );
    },
    [services, notify, online, mailDrops, datevSend],
  );
  const targets = useMemo(() => mailDrops.filter((drop) => dropsModule.loaded()?.isDatevTarget(drop)), [mailDrops]);
  return useMemo(() => ({ dropHandOff: { mailDrops, onForwardTo }, datev: { targets, send: datevSend } }), [mailDrops, onForwardTo, targets, datevSend]);
}

/** A reply carrying a file (an attachment edited in the user's own program), with the composer loaded on first use. */
export async function replyWithFile(deps: StartDeps, message: MailMessage, file: File): Promise<ComposeRequest> {
  const { replyWithAttachment } = await import('../ComposeHost.tsx');
  return replyWithAttachment(deps, message, file);
}
