/**
 * The signatures section: the signature manager and the personal
 * stationery. Both edit the dialog's buffered copies and are stored with
 * "OK" (the library merged with changes made elsewhere meanwhile).
 */
import { useMemo } from 'react';
import { SignatureManager } from '../../compose/signatures/manager/SignatureManager.tsx';
import { storeSentSource } from '../../compose/signatures/manager/SignaturesDialog.tsx';
import { StationerySettings } from '../../compose/stationery/StationerySettings.tsx';
import type { SectionProps } from './types.ts';

export function SignaturesSection({ draft, setPref, services, sharedMailboxes, signatures, setSignatures }: SectionProps) {
  const addresses = useMemo(() => [services.account.address, ...sharedMailboxes].filter((a) => a.trim() !== ''), [services.account.address, sharedMailboxes]);
  const sentSource = useMemo(() => storeSentSource(services), [services]);
  return (
    <>
      <SignatureManager
        value={signatures.library}
        onChange={(library) => setSignatures({ ...signatures, library })}
        profile={signatures.profile}
        onProfileChange={(profile) => setSignatures({ ...signatures, profile })}
        addresses={addresses}
        sentSource={sentSource}
      />
      <StationerySettings
        value={{ new: draft.prefs.stationeryNew, reply: draft.prefs.stationeryReply }}
        onChange={(value) => {
          setPref('stationeryNew', value.new);
          setPref('stationeryReply', value.reply);
        }}
      />
    </>
  );
}
