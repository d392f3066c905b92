/**
 * The composer's local recipient suggestions: the contacts, and the people
 * the mailbox already knows from its stored mail (its senders, and whom the
 * user wrote to), each with the name the mail gave them. A person whose mail
 * sits in the inbox is found by a part of the name ("lena" finds Lena
 * Hartmann <l.hartmann@…>), not only by the address.
 *
 * Matching is the contacts model's `suggestAddresses`: word and address-part
 * starts first, contacts above the rest, each address once, at most eight.
 *
 * The stored mail is read once per composer (the newest few thousand
 * messages), not at every key.
 */
import { contactFromRow, suggestAddresses } from '../contacts/model/contact.ts';
import type { Services } from '../services/contracts.ts';
import type { MailAddress } from '../store/types.ts';
import type { RecipientSuggestion } from './RecipientField.tsx';

const MAX = 8;
const MAIL_SCAN = 3000;

interface Candidate {
  name: string;
  address: string;
  score: number;
  source?: string;
}

/**
 * The suggestions of the candidates for a query: contacts (score 5) and the
 * rest go through the contacts model's `suggestAddresses`; each hit keeps
 * the spelling and the source of the candidate it came from.
 */
export function rankPeople(candidates: readonly Candidate[], query: string): RecipientSuggestion[] {
  const byAddress = new Map<string, Candidate>();
  for (const candidate of candidates) if (!byAddress.has(candidate.address.toLowerCase())) byAddress.set(candidate.address.toLowerCase(), candidate);
  const contacts = candidates.filter((c) => c.score > 0).map((c) => ({ firstName: c.name, lastName: '', emails: [c.address] }));
  const known = candidates.filter((c) => c.score <= 0);
  return suggestAddresses(contacts, known, query, MAX).map((hit) => {
    const candidate = byAddress.get(hit.address)!;
    return { name: candidate.name, address: candidate.address, ...(candidate.source ? { source: candidate.source } : {}) };
  });
}

/** People of the stored mail: senders of received mail and recipients of the user's own, with their names. */
function peopleOfMail(messages: readonly { from?: MailAddress; to?: MailAddress[]; cc?: MailAddress[] }[], own: ReadonlySet<string>): Candidate[] {
  const named = new Map<string, Candidate>();
  const add = (person: MailAddress | undefined) => {
    const address = person?.address?.trim();
    if (!address || !address.includes('@') || own.has(address.toLowerCase())) return;
    const known = named.get(address.toLowerCase());
    const name = (person!.name ?? '').trim();
    if (!known) named.set(address.toLowerCase(), { name, address, score: 0 });
    else if (!known.name && name) known.name = name;
  };
  for (const message of messages) {
    const mine = own.has((message.from?.address ?? '').toLowerCase());
    if (mine) for (const person of [...(message.to ?? []), ...(message.cc ?? [])]) add(person);
    else add(message.from);
  }
  return [...named.values()];
}

/** The local suggestion function of one composer: contacts first, then the people of the stored mail. */
export function localPeopleSuggestions(services: Pick<Services, 'db' | 'account' | 'sharedAccounts'>, contactsLabel: string) {
  let known: Promise<Candidate[]> | undefined;
  const own = new Set([services.account, ...services.sharedAccounts].map((account) => account.address.toLowerCase()));
  const load = async (): Promise<Candidate[]> => {
    const out: Candidate[] = [];
    try {
      for (const row of await services.db.contacts.toArray()) {
        const contact = contactFromRow(row);
        if (!contact) continue;
        const name = [contact.firstName, contact.lastName].filter((part) => part !== '').join(' ') || contact.company || '';
        for (const address of contact.emails) out.push({ name, address, score: 5, source: contactsLabel });
      }
    } catch {
      // no contacts
    }
    try {
      const messages = await services.db.messages.orderBy('receivedAt').reverse().limit(MAIL_SCAN).toArray();
      out.push(...peopleOfMail(messages, own));
    } catch {
      // no stored mail
    }
    try {
      for (const address of (await services.db.getMeta<string[]>('knownRecipients')) ?? []) out.push({ name: '', address, score: 0 });
    } catch {
      // no known recipients
    }
    return out;
  };
  return async (query: string): Promise<RecipientSuggestion[]> => {
    known ??= load();
    return rankPeople(await known, query);
  };
}
