/**
 * A contact's picture: the stored photo, else the initials of the mail
 * views' avatar. A photo is only ever a data URL of an image (checked when
 * it was read or cropped), so it never loads anything from outside.
 */
import { Avatar } from '../mail/Avatar.tsx';
import { contactDisplayName, type Contact } from './model/contact.ts';

export function ContactPicture({ contact, large }: { contact: Contact; large?: boolean }) {
  if (contact.photo && /^data:image\/(jpeg|png|gif|webp);base64,/.test(contact.photo)) {
    return <img className={'avatar avatar-photo' + (large ? ' avatar-large' : '')} src={contact.photo} alt="" />;
  }
  const hasName = contact.firstName || contact.lastName || contact.company;
  return <Avatar name={hasName ? contactDisplayName(contact) : ''} {...(contact.emails[0] ? { email: contact.emails[0] } : {})} />;
}
