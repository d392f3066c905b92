/**
 * Opening what a notification points to: a booking, a chat room, or a mail
 * of the main mailbox. A mail that is not stored yet (the push came before
 * the sync) is looked up again every 750 ms, up to 20 times, after asking
 * for a sync; then the inbox opens instead.
 */
import type { OpenTarget } from './store.ts';

export interface OpenTargetHost {
  mainAddress: string;
  mainAccountId: string;
  openBooking(ref?: string): void;
  openChat(room: string): void;
  openInbox(): void;
  /** Opens the stored message of that id; false when it is not stored. */
  openMessage(id: string): Promise<boolean>;
  syncSoon(): void;
  sleep?(ms: number): Promise<void>;
}

export const OPEN_POLLS = 20;
export const OPEN_POLL_MS = 750;

export async function openPushTarget(target: OpenTarget, host: OpenTargetHost): Promise<void> {
  if (target.kind === 'booking') return host.openBooking(target.ref);
  if (target.kind === 'chat') return host.openChat(target.room);
  if (target.address !== host.mainAddress.toLowerCase()) return;
  if (!target.remoteId) return host.openInbox();
  const id = `${host.mainAccountId}:${target.remoteId}`;
  if (await host.openMessage(id)) return;
  host.syncSoon();
  const sleep = host.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  for (let i = 0; i < OPEN_POLLS; i++) {
    await sleep(OPEN_POLL_MS);
    if (await host.openMessage(id)) return;
  }
  host.openInbox();
}
