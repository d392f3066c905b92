/**
 * The composer's local recipient suggestions: the contacts, and the people
 * the mailbox already knows from its stored mail (its senders, and whom the
 * user wrote to), each with the name the mail gave them. A person whose mail
 * sits in the inbox is found by a part of the name ("lena" finds Lena
 * Hartmann <l.hartmann@…>), not only by the address.
 *
 * Matching: the query and the candidates are folded (lower case, umlauts
 * spelled out, accents dropped); a candidate matches when a word of its name
 * or a part of its address (split at dots, hyphens, underscores, at and plus
 * signs) starts with the query, which ranks it first, or when the name or
 * address contains it. Contacts rank above the rest; each address is offered
 * once; at most eight.
 *
 * The stored mail is read once per composer (the newest few thousand
 * messages), not at every key.
 */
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

function fold(text: string): string {
  return text
    .toLowerCase()
    .replace(/ä/g, 'ae')
    .replace(/ö/g, 'oe')
    .replace(/ü/g, 'ue')
    .replace(/ß/g, 'ss')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

/** Score of a candidate for the folded query, or -1 when it does not match. */
function matchScore(candidate: Candidate, query: string): number {
  const name = fold(candidate.name);
  const address = fold(candidate.address);
  const starts = name.split(/\s+/).some((word) => word.startsWith(query)) || address.split(/[.\-_@+]/).some((part) => part.startsWith(query));
  if (starts) return candidate.score + 10;
  if (name.includes(query) || address.includes(query)) return candidate.score;
  return -1;
}

/** The suggestions of the candidates for a query (pure; the order of `candidates` breaks nothing but ties of the same score and name). */
export function rankPeople(candidates: readonly Candidate[], query: string): RecipientSuggestion[] {
  const needle = fold(query.trim());
  if (needle === '') return [];
  const seen = new Set<string>();
  const hits: { candidate: Candidate; score: number }[] = [];
  for (const candidate of candidates) {
    const key = candidate.address.toLowerCase();
    if (seen.has(key)) continue;
    const score = matchScore(candidate, needle);
    if (score < 0) continue;
    seen.add(key);
    hits.push({ candidate, score });
  }
  const collator = new Intl.Collator('de');
  hits.sort((a, b) => b.score - a.score || collator.compare(a.candidate.name || a.candidate.address, b.candidate.name || b.candidate.address));
  return hits.slice(0, MAX).map(({ candidate }) => ({
    name: candidate.name,
    address: candidate.address,
    ...(candidate.source ? { source: candidate.source } : {}),
  }));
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
        const emails = Array.isArray(row.emails) ? (row.emails as unknown[]).filter((e): e is string => typeof e === 'string') : [];
        const name = [row.firstName, row.lastName].filter((part) => typeof part === 'string' && part !== '').join(' ');
        for (const address of emails) out.push({ name, address, score: 5, source: contactsLabel });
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
