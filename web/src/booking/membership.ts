/**
 * The member side of booking pages: a colleague's device that publishes its
 * own busy times (never subjects or contents) to another owner's page. The
 * invitation arrives as a code or a link; a code in the start address is
 * taken out of the address shown and remembered until the settings ask
 * whether to join. The owner's side builds the codes and links it hands
 * out from the person's member key.
 */
import { useEffect } from 'react';
import { openSettings } from '../core/settingsOpen.ts';
import type { Services } from '../services/contracts.ts';
import { bookingCall } from './gateway.ts';
import { memberInviteLink } from './model/links.ts';
import { MEMBER_LINK_PARAM, type BookingPerson } from './model/records.ts';
import { ownBusyTimes } from './publish.ts';
import { bookingPublicOrigin, loadBookingSettings, writeBookingStatus } from './store.ts';

const INVITE_SESSION_KEY = 'qvl-device.booking-invite';
const DAY = 86_400_000;

let remembered = '';

/** The invitation code of the start address (or of the session), taken out of the address; null for none. */
export function readMemberInvite(): string | null {
  let code: string | null = null;
  try {
    const url = new URL(window.location.href);
    code = url.searchParams.get(MEMBER_LINK_PARAM);
    if (code !== null) {
      url.searchParams.delete(MEMBER_LINK_PARAM);
      const search = url.searchParams.toString();
      window.history.replaceState(window.history.state, '', url.pathname + (search ? '?' + search : '') + url.hash);
    }
  } catch {
    code = null;
  }
  try {
    const stored = sessionStorage.getItem(INVITE_SESSION_KEY);
    if (stored !== null) sessionStorage.removeItem(INVITE_SESSION_KEY);
    code ??= stored;
  } catch {
    // no session storage
  }
  if (code === null || code.trim() === '') return null;
  remembered = code.trim();
  return remembered;
}

/** The remembered code (empty when none), forgotten. */
export function takeMemberInvite(): string {
  const code = remembered;
  remembered = '';
  return code;
}

export function memberCode(pageId: string, person: Pick<BookingPerson, 'id' | 'memberKey'>): string {
  return person.memberKey ? `${pageId}.${person.id}.${person.memberKey}` : '';
}

export function memberInviteUrl(pageId: string, person: Pick<BookingPerson, 'id' | 'memberKey'>): string {
  return memberInviteLink(bookingPublicOrigin(), memberCode(pageId, person));
}

/** Publishes this device's busy times to the page it is a member of. */
export async function syncBookingMembership(services: Pick<Services, 'calendar'>, now = Date.now()): Promise<void> {
  const membership = loadBookingSettings().membership;
  if (!membership) return;
  try {
    const busy = (await ownBusyTimes(services, now, now + 91 * DAY))
      .filter((b) => b.end > now)
      .slice(0, 3000)
      .map((b) => [Math.floor(b.start / 1000), Math.ceil(b.end / 1000)]);
    let push: { group: string; secret: string }[] = [];
    try {
      // loaded here: the push upkeep brings the sign-ins, which the start does not need
      push = (await import('../services/push/maintain.ts')).bookingPushGroups();
    } catch {
      push = [];
    }
    await bookingCall('bookingmember', { id: membership.pageId, person: membership.personId, memberKey: membership.memberKey, busy, push });
    writeBookingStatus({ memberAt: new Date(now).toISOString(), memberError: '' });
  } catch (err) {
    writeBookingStatus({ memberError: err instanceof Error ? err.message : String(err) });
    throw err;
  }
}

/** Mounted by the main screen: an invitation in the start address opens the membership block. */
export function useMemberInviteAtStart(): void {
  useEffect(() => {
    if (readMemberInvite()) openSettings('buchung-mitglied');
  }, []);
}
