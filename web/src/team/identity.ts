/**
 * Who "me" is in team features, and which mailboxes are shared: the signed-in
 * account's name and address, and the accounts listed as shared mailboxes.
 */
import type { Services } from '../services/contracts.ts';
import type { TeamIdentity } from './presence.ts';

export function teamIdentity(services: Pick<Services, 'account'>): TeamIdentity {
  return { name: services.account.displayName, addresses: [services.account.address].filter(Boolean) };
}

export function isSharedMailbox(services: Pick<Services, 'sharedAccounts'>, accountId: string): boolean {
  return services.sharedAccounts.some((account) => account.id === accountId);
}
