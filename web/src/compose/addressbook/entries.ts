/**
 * The entries of the composer's address book: every address of every
 * contact with the contact's name and company, then the known addresses
 * that no contact has; and the search over them (lower case, without
 * diacritics, over name, address and company). Pure, tested as tables.
 */
export interface BookEntry {
  name: string;
  address: string;
  company?: string;
  /** "Bekannt" for known addresses without a contact. */
  source?: string;
}

export interface BookContact {
  name: string;
  company?: string;
  emails: readonly string[];
}

export const MAX_LOCAL_MATCHES = 300;

const byName = (a: BookEntry, b: BookEntry) => a.name.localeCompare(b.name, 'de', { sensitivity: 'base' });

export function bookEntries(contacts: readonly BookContact[], known: readonly string[]): BookEntry[] {
  const fromContacts: BookEntry[] = [];
  const seen = new Set<string>();
  for (const contact of contacts) {
    for (const address of contact.emails) {
      const key = address.trim().toLowerCase();
      if (key === '' || seen.has(key)) continue;
      seen.add(key);
      fromContacts.push({ name: contact.name || address, address: address.trim(), ...(contact.company ? { company: contact.company } : {}) });
    }
  }
  const rest: BookEntry[] = [];
  for (const address of known) {
    const key = address.trim().toLowerCase();
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    rest.push({ name: address.trim(), address: address.trim(), source: 'Bekannt' });
  }
  return [...fromContacts.sort(byName), ...rest.sort(byName)];
}

export function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export function matchEntries(entries: readonly BookEntry[], query: string): BookEntry[] {
  const needle = fold(query.trim());
  const hits = needle === '' ? [...entries] : entries.filter((e) => fold([e.name, e.address, e.company ?? ''].join(' ')).includes(needle));
  return hits.slice(0, MAX_LOCAL_MATCHES);
}

/** Appends entries to a list, skipping addresses already in it (ignoring case). */
export function addToList(list: readonly BookEntry[], add: readonly BookEntry[]): BookEntry[] {
  const out = [...list];
  const seen = new Set(list.map((e) => e.address.toLowerCase()));
  for (const entry of add) {
    if (seen.has(entry.address.toLowerCase())) continue;
    seen.add(entry.address.toLowerCase());
    out.push(entry);
  }
  return out;
}
