/**
 * Test hook of the Exchange back-end: with sessionStorage "qvl-test-hooks"
 * set to "1" (end-to-end harness), main.tsx loads this module and it offers
 * window.__quorvelEws, so Chromium tests can send plain exchanges through
 * the desktop transport of an address and watch its slots at work. A normal
 * start never loads it.
 */
import { transportForAddress } from '../backends/ews/transport.ts';

export interface EwsTestHook {
  /** Sends `count` GETs at once through one transport; resolves with their statuses in order. */
  sendAtOnce(address: string, url: string, count: number): Promise<number[]>;
}

declare global {
  interface Window {
    __quorvelEws?: EwsTestHook;
  }
}

export function installEwsTestHooks(): void {
  window.__quorvelEws = {
    async sendAtOnce(address, url, count) {
      const transport = transportForAddress(address);
      const sends = Array.from({ length: count }, () => transport.send({ url, method: 'GET', headers: {} }));
      return (await Promise.all(sends)).map((answer) => answer.status);
    },
  };
}
