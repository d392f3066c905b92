/**
 * The CRM contact of the composer's first „An“ address, for the snippet
 * placeholders ({vorname}, {firma} …). It is asked 400 ms after that
 * address last changed, so typing a recipient costs one lookup, and only
 * online with a CRM. The answer is kept with the address it belongs to:
 * the caller uses it only while that address is still the first one, and
 * an answer that comes back after the address changed is dropped. A failed
 * lookup leaves the placeholders to the recipient's own name.
 */
import { useEffect, useState } from 'react';
import { isEmailAddress, parseAddressList } from '../text.ts';

export const CONTACT_LOOKUP_DELAY_MS = 400;

export interface RecipientContact {
  address: string;
  name: string;
  companyName?: string;
}

export type FindRecipientContact = (address: string) => Promise<{ name: string; companyName?: string } | null>;

/** The first valid address of an „An“ text, lower-cased; "" when there is none. */
export function firstRecipientAddress(to: string): string {
  const first = parseAddressList(to)[0];
  return first && isEmailAddress(first.address) ? first.address.trim().toLowerCase() : '';
}

/** The contact found for the first „An“ address, or null while none is known for it. */
export function useRecipientContact(to: string, online: boolean, find: FindRecipientContact | undefined): RecipientContact | null {
  const address = firstRecipientAddress(to);
  const [found, setFound] = useState<RecipientContact | null>(null);
  useEffect(() => {
    if (!find || !online || !address) return;
    let current = true;
    const timer = setTimeout(() => {
      find(address).then(
        (contact) => {
          if (!current) return;
          setFound(contact ? { address, name: contact.name, ...(contact.companyName ? { companyName: contact.companyName } : {}) } : null);
        },
        () => {
          if (current) setFound(null);
        },
      );
    }, CONTACT_LOOKUP_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [address, online, find]);
  return found && found.address === address ? found : null;
}
