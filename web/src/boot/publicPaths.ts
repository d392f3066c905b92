/**
 * The path prefixes of the public pages (booking, poll), in a module of its
 * own: the page's first module asks it before anything else has loaded, to
 * know whether the boot component's chunk is wanted at all.
 */
export const BOOKING_PREFIX = '/buchen/';
export const POLL_PREFIX = '/umfrage/';

/** Whether the path may be a public page; `publicRoute` decides for certain. */
export function mayBePublic(path: string): boolean {
  return path.startsWith(BOOKING_PREFIX) || path.startsWith(POLL_PREFIX);
}
