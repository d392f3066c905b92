/**
 * The list's fraud suspicion per row: a sender whose domain looks like the
 * domain of a contact, of someone written to or of an own address, without
 * being it. Own and shared addresses and trusted senders are never
 * suspected. The answer is cached per address and display name, because the
 * list asks for every row on every render.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useMemo } from 'react';
import { fraudHints, readTrustedSenders, type FraudPerson } from '../mailtext/fraud.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailMessage } from '../store/types.ts';

export function suspicionCheck(known: readonly FraudPerson[], own: readonly string[], trusted: readonly string[]): (message: Pick<MailMessage, 'from'>) => boolean {
  const ownSet = new Set(own.map((a) => a.trim().toLowerCase()));
  const trustedSet = new Set(trusted.map((a) => a.trim().toLowerCase()));
  const cache = new Map<string, boolean>();
  return ({ from }) => {
    const address = (from?.address ?? '').trim().toLowerCase();
    if (address === '' || ownSet.has(address) || trustedSet.has(address)) return false;
    const key = address + '\n' + (from.name ?? '');
    let verdict = cache.get(key);
    if (verdict === undefined) {
      verdict = fraudHints({ from: { name: from.name ?? '', address }, known, own }).some((hint) => hint.kind === 'lookalike-domain');
      cache.set(key, verdict);
    }
    return verdict;
  };
}

/** The check over the store's contacts and known recipients, renewed when they change. */
export function useSuspicion(db: MailDatabase, own: readonly string[]): (message: Pick<MailMessage, 'from'>) => boolean {
  const known = useLiveQuery(async () => {
    const contacts = await db.contacts.toArray();
    const written = (await db.getMeta<string[]>('knownRecipients')) ?? [];
    const people: FraudPerson[] = [];
    for (const contact of contacts as { firstName?: unknown; lastName?: unknown; emails?: unknown }[]) {
      const name = [contact.firstName, contact.lastName].filter((part): part is string => typeof part === 'string' && part !== '').join(' ');
      if (!Array.isArray(contact.emails)) continue;
      for (const address of contact.emails) if (typeof address === 'string') people.push({ name, address });
    }
    for (const address of written) people.push({ name: '', address });
    return people;
  }, [db]);
  return useMemo(() => suspicionCheck(known ?? [], own, readTrustedSenders()), [known, own]);
}
