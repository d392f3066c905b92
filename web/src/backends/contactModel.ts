/**
 * The contact record every address-book back-end maps to (the contacts
 * model's), and the search over it. Kept apart from the Graph address book so that the Exchange one
 * shares the model without loading the Graph connector.
 */
import type { Contact } from '../contacts/model/contact.ts';

export type { Contact, ContactFields, ContactSource } from '../contacts/model/contact.ts';

export interface ContactHit {
  name: string;
  address: string;
}

export function contactHits(contacts: readonly Pick<Contact, 'firstName' | 'lastName' | 'company' | 'emails'>[], text: string): ContactHit[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  const hits: ContactHit[] = [];
  for (const c of contacts) {
    const name = [c.firstName, c.lastName].filter((p) => p).join(' ') || c.company || '';
    for (const address of c.emails) if ((name + ' ' + address).toLowerCase().includes(needle)) hits.push({ name, address });
  }
  return hits;
}
