/**
 * The guest's calendar file "termin.ics" as a download address: the done
 * screen and the manage page offer the same file, made by `guestIcs`, and
 * the address is given back when the view goes.
 */
import { useEffect, useMemo } from 'react';
import { guestIcs } from '../model/guestIcs.ts';

type CalendarFileInput = Parameters<typeof guestIcs>[0];

/** A blob address of the file, or "" without input. */
export function useCalendarFile(input: CalendarFileInput | null): string {
  // Made once per input (its stamp is the time it was made), not on every render.
  const key = input ? JSON.stringify(input) : '';
  const url = useMemo(() => (key ? URL.createObjectURL(new Blob([guestIcs(JSON.parse(key) as CalendarFileInput)], { type: 'text/calendar;charset=utf-8' })) : ''), [key]);
  useEffect(() => () => (url ? URL.revokeObjectURL(url) : undefined), [url]);
  return url;
}
