/**
 * What the main screen hands the reader for mail drops: the drops (kept
 * fresh) and the forward to one of them. The forward loads the composer's
 * quick forward on first use, so the reader does not pull the composer in.
 * DATEV drops stay out of the offer until the DATEV sender exists: a plain
 * forward would send the whole mail rather than just its receipts. The
 * reply that carries an edited attachment loads the composer the same way.
 */
import { useCallback, useMemo } from 'react';
import type { Notify } from '../../core/toasts.tsx';
import type { Services } from '../../services/contracts.ts';
import type { MailMessage } from '../../store/types.ts';
import type { ComposeRequest, StartDeps } from '../replyContext.ts';
import { isDatevTarget, useMailDrops, type MailDrop } from './drops.ts';

export interface DropHandOff {
  mailDrops: MailDrop[];
  onForwardTo: (message: MailMessage, drop: { name: string; address: string }) => Promise<boolean>;
}

export function useDropHandOff(services: Services, notify: Notify, online: boolean): DropHandOff {
  const all = useMailDrops();
  const mailDrops = useMemo(() => all.filter((drop) => !isDatevTarget(drop)), [all]);
  const onForwardTo = useCallback(
    async (message: MailMessage, drop: { name: string; address: string }) => {
      const { quickForward } = await import('../ComposeHost.tsx');
      return quickForward({ services, notify, online: () => online }, message, { name: drop.name, address: drop.address });
    },
    [services, notify, online],
  );
  return { mailDrops, onForwardTo };
}

/** A reply carrying a file (an attachment edited in the user's own program), with the composer loaded on first use. */
export async function replyWithFile(deps: StartDeps, message: MailMessage, file: File): Promise<ComposeRequest> {
  const { replyWithAttachment } = await import('../ComposeHost.tsx');
  return replyWithAttachment(deps, message, file);
}
