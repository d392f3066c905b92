/**
 * The contact record every address-book back-end maps to, and the search
 * over it. Kept apart from the Graph address book so that the Exchange one
 * shares the model without loading the Graph connector.
 */
export interface ContactSource {
  provider: 'microsoft';
  folderId: string;
  remoteId: string;
}

export interface Contact {
  id: string;
  firstName: string;
  lastName: string;
  emails: string[];
  createdAt: string;
  updatedAt: string;
  source?: ContactSource;
  salutation?: string;
  company?: string;
  jobTitle?: string;
  phone?: string;
  mobile?: string;
  street?: string;
  postalCode?: string;
  city?: string;
  country?: string;
  website?: string;
  birthday?: string;
  notes?: string;
}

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
