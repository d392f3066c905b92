/**
 * Whether mail push is live for a mailbox on this device, which the main
 * screen's sync asks to space its polling. Read from the stored device
 * record only, apart from the registration code (mailPush.ts), which loads
 * when the push is set up or maintained.
 */
import { mailRecords, readPushDevice } from './store.ts';

/** This device receives the mailbox, may notify, and some subscription still runs. */
export function mailPushActive(address: string, now: number = Date.now()): boolean {
  const key = address.toLowerCase();
  if (!readPushDevice().mail[key] || typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  return (mailRecords()[key]?.subs ?? []).some((s) => s.exp * 1000 > now);
}
