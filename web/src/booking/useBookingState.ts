/**
 * The booking settings and status as the settings blocks show them,
 * read again whenever the booking change event fires (an edit, a publish,
 * a run of the watch, the settings sync), so every block stays current
 * without a reload.
 */
import { useEffect, useState } from 'react';
import { BOOKING_CHANGED_EVENT, loadBookingSettings, readBookingStatus } from './store.ts';

export function useBookingState() {
  const [state, setState] = useState(() => ({ settings: loadBookingSettings(), status: readBookingStatus() }));
  useEffect(() => {
    const refresh = () => setState({ settings: loadBookingSettings(), status: readBookingStatus() });
    window.addEventListener(BOOKING_CHANGED_EVENT, refresh);
    return () => window.removeEventListener(BOOKING_CHANGED_EVENT, refresh);
  }, []);
  return state;
}
