/**
 * The booking routes of the gateway: one POST of JSON to
 * "<gateway>/v1/<route>" for every route, owner and guest alike. Without a
 * gateway the call fails at once with the feature error; a status outside
 * 200-299 rejects with the answer's error text and the status.
 */
import { gatewayRoutes, type RouteFetch } from '../core/gatewayRoutes.ts';

export class BookingCallError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'BookingCallError';
  }
}

export type BookingFetch = RouteFetch;

const routes = gatewayRoutes('booking', (message, status) => new BookingCallError(message, status));

/**
 * Tests put the reference gateway in front.
 * @internal test seam
 */
export function setBookingFetch(replacement?: BookingFetch): void {
  routes.setFetch(replacement);
}

export const bookingCall = <T = Record<string, unknown>>(route: string, body: unknown): Promise<T> => routes.call<T>(route, body);

// --- the guest's calls (the public page) ---------------------------------------------------

export const bookingPageData = (id: string) => bookingCall('bookingpage', { id });
export const submitBookingRequest = (body: Record<string, unknown>) => bookingCall('bookingrequest', body);
export const manageBooking = (id: string, ref: string, token: string) => bookingCall('bookingmanage', { id, ref, token });
export const cancelBooking = (id: string, ref: string, token: string, reason: string) => bookingCall('bookingcancel', { id, ref, token, reason });
export const rescheduleBooking = (id: string, ref: string, token: string, start: string) => bookingCall('bookingreschedule', { id, ref, token, start });
export const fetchBookingDocument = (id: string, sha256: string) => bookingCall('bookingdoc', { id, sha256 });
