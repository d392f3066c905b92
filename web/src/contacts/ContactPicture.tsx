/**
 * A contact's picture: the mail views' avatar with the contact, so that its
 * stored or cached photo shows, else its initials ("?" without a name).
 */
import { Avatar } from '../mail/Avatar.tsx';
import { contactDisplayName, type Contact } from './model/contact.ts';

export function ContactPicture({ contact, large }: { contact: Contact; large?: boolean }) {
  const hasName = contact.firstName || contact.lastName || contact.company;
  return <Avatar name={hasName ? contactDisplayName(contact) : ''} contact={contact} {...(large ? { large } : {})} {...(contact.emails[0] ? { email: contact.emails[0] } : {})} />;
}
