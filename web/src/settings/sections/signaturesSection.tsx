/**
 * The signatures section: the signature manager and the personal
 * stationery. The stationery is part of the dialog's draft and is stored
 * with "OK"; the signature library saves through its own manager.
 */
import { StationerySettings } from '../../compose/stationery/StationerySettings.tsx';
import type { SectionProps } from './types.ts';

export function SignaturesSection({ draft, setPref }: SectionProps) {
  return (
    <StationerySettings
      value={{ new: draft.prefs.stationeryNew, reply: draft.prefs.stationeryReply }}
      onChange={(value) => {
        setPref('stationeryNew', value.new);
        setPref('stationeryReply', value.reply);
      }}
    />
  );
}
