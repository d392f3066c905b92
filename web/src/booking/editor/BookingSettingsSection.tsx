/**
 * The booking section of the settings dialog: the page block (switch,
 * address, legal links, status), the page's design with its preview, the
 * snippets for the owner's website, the people who can be booked, how
 * guests pay, the types the guests choose from (with the templates), the
 * list of received bookings with the accounting list, and the membership
 * in a colleague's page. Every block saves its edits at once, so the watch
 * republishes a few seconds later; the blocks follow the booking change
 * event on their own.
 */
import type { Services } from '../../services/contracts.ts';
import { BookingPageBlock } from '../BookingPageBlock.tsx';
import { BookingListBlock } from './BookingListBlock.tsx';
import { BookingTypesBlock } from './BookingTypesBlock.tsx';
import { DesignBlock } from './DesignBlock.tsx';
import { EmbedBlock } from './EmbedBlock.tsx';
import { MembershipBlock } from './MembershipBlock.tsx';
import { PaymentBlock } from './PaymentBlock.tsx';
import { PeopleBlock } from './PeopleBlock.tsx';
import './editor.css';

export function BookingSettingsSection({ services }: { services: Services }) {
  const system = services.crm?.label ?? '';
  return (
    <>
      <BookingPageBlock services={services} />
      <DesignBlock />
      <EmbedBlock />
      <PeopleBlock services={services} />
      <PaymentBlock services={services} />
      <BookingTypesBlock services={services} />
      <BookingListBlock services={services} system={system} />
      <MembershipBlock services={services} />
    </>
  );
}
