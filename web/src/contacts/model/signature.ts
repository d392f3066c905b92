/**
 * Contact data found in a mail signature: the fields a signature can fill
 * and the comparison of what was found with a stored contact, which decides
 * the rows the contacts editor offers for taking over.
 */
import type { ContactFields } from './contact.ts';

export const SIGNATURE_FIELDS = [
  'salutation', 'firstName', 'lastName', 'company', 'jobTitle', 'phone', 'mobile', 'street', 'postalCode', 'city', 'country', 'website', 'linkedinUrl',
] as const;

export type SignatureField = (typeof SIGNATURE_FIELDS)[number];

/** The fields whose found value is not blank and differs from the contact's trimmed value. */
export function signatureDifferences(contact: Partial<ContactFields>, found: Partial<ContactFields>): SignatureField[] {
  return SIGNATURE_FIELDS.filter((field) => {
    const value = (found[field] ?? '').trim();
    return value !== '' && value !== (contact[field] ?? '').trim();
  });
}
