/**
 * Test hook of the main screen: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness, benchmark), main.tsx loads this module and it
 * offers the services of the main screen on display as window.__quorvelMail.
 * A normal start never loads it.
 */
import type { Services } from '../services/contracts.ts';
import { activeServices } from './activeServices.ts';

export interface MailTestHook {
  services(): Services | undefined;
}

declare global {
  interface Window {
    __quorvelMail?: MailTestHook;
  }
}

export function installMailTestHooks(): void {
  window.__quorvelMail = { services: activeServices };
}
