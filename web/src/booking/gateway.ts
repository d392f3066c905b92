/**
 * The booking routes of the gateway: one POST of JSON to
 * "<gateway>/v1/<route>" for every route, owner and guest alike. Without a
 * gateway the call fails at once with the feature error; a status outside
 * 200-299 rejects with the answer's error text and the status.
 */
import { desktopFetch, isDesktop, requireServerFeature } from '../core/gateway.ts';
import { t } from '../core/i18n.ts';

export class BookingCallError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'BookingCallError';
  }
}

export type BookingFetch = (input: string, init: RequestInit) => Promise<Response>;

const platformFetch: BookingFetch = (input, init) => (isDesktop() ? desktopFetch(input, init) : fetch(input, init));
let fetcher: BookingFetch = platformFetch;

/**
 * Tests put the reference gateway in front.
 * @internal test seam
 */
export function setBookingFetch(replacement?: BookingFetch): void {
  fetcher = replacement ?? platformFetch;
}

export async function bookingCall<T = Record<string, unknown>>(route: string, body: unknown): Promise<T> {
  const base = requireServerFeature('booking');
  const response = await fetcher(`${base}/v1/${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  let answer: unknown;
  try {
    answer = JSON.parse(await response.text());
  } catch {
    answer = {};
  }
  if (!answer || typeof answer !== 'object') answer = {};
  if (response.status < 200 || response.status > 299) {
    const error = (answer as { error?: unknown }).error;
    throw new BookingCallError(typeof error === 'string' && error !== '' ? error : t('Server-Fehler {status}', { status: String(response.status) }), response.status);
  }
  return answer as T;
}

// --- the guest's calls (the public page) ---------------------------------------------------

export const bookingPageData = (id: string) => bookingCall('bookingpage', { id });
export const submitBookingRequest = (body: Record<string, unknown>) => bookingCall('bookingrequest', body);
export const manageBooking = (id: string, ref: string, token: string) => bookingCall('bookingmanage', { id, ref, token });
export const cancelBooking = (id: string, ref: string, token: string, reason: string) => bookingCall('bookingcancel', { id, ref, token, reason });
export const rescheduleBooking = (id: string, ref: string, token: string, start: string) => bookingCall('bookingreschedule', { id, ref, token, start });
export const fetchBookingDocument = (id: string, sha256: string) => bookingCall('bookingdoc', { id, sha256 });
