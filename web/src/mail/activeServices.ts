/** The services of the main screen on display, for the end-to-end test hook only. */
import type { Services } from '../services/contracts.ts';

let current: Services | undefined;

export function setActiveServices(services: Services | undefined): void {
  current = services;
}

export function activeServices(): Services | undefined {
  return current;
}
