/**
 * The cloud section: where mails are filed outside the mailbox. For now the
 * mail drops and the DATEV upload addresses; the cloud-storage tiles join
 * them here when that feature comes.
 */
import { DatevUploadSettings, MailDropSettings } from '../../compose/maildrops/MailDropSettings.tsx';
import type { SectionProps } from './types.ts';

export function CloudSection({ services }: SectionProps) {
  return (
    <>
      <MailDropSettings />
      <DatevUploadSettings ownAddress={services.account.address} />
    </>
  );
}
