/**
 * One fetch run of the owner's device: read the new requests and guest
 * changes (each handed to this device alone for 10 minutes), handle each,
 * then acknowledge what was handled with bookingdone. A ref that already
 * has an event in the ledger is only acknowledged again, so a run repeated
 * after a crash or on a second device makes no second event or mail. A
 * failure that escapes one request (the calendar refusing the event) ends
 * the run without acknowledging: the gateway hands the requests out again
 * after its 10 minutes.
 */
import type { Services } from '../../services/contracts.ts';
import { pagePersons } from '../model/settings.ts';
import { bookingCall } from '../gateway.ts';
import { memberBusyCache } from '../publish.ts';
import { bookingCallBody, bookingOwnerKey, loadBookingSettings, writeBookingStatus } from '../store.ts';
import { expireHeldRequests } from './actions.ts';
import { applyGuestChange, changeFromGateway } from './changes.ts';
import { liveEntry, processBookingRequest, requestFromGateway } from './process.ts';

/** Called by the watch: fetches and handles requests; answers how many requests and changes were handled. */
export async function fetchBookingRequests(services: Services, now: () => number = Date.now): Promise<number> {
  const settings = loadBookingSettings();
  if (!settings.enabled || !settings.id || !bookingOwnerKey()) return 0;
  let answer: { requests?: unknown; changes?: unknown; memberBusy?: unknown; signal?: unknown };
  try {
    answer = await bookingCall('bookingfetch', bookingCallBody(settings));
  } catch (err) {
    if ((err as { status?: number }).status === 404) return 0;
    throw err;
  }
  if (answer.memberBusy && typeof answer.memberBusy === 'object' && !Array.isArray(answer.memberBusy)) {
    for (const [id, data] of Object.entries(answer.memberBusy as Record<string, { busy: [number, number][]; updatedAt: number }>)) {
      if (data && Array.isArray(data.busy)) memberBusyCache.set(id, data);
    }
  }
  writeBookingStatus({ fetchedAt: Math.floor(now() / 1000), ...(typeof answer.signal === 'number' ? { signal: answer.signal } : {}) }, true);
  const persons = pagePersons(settings, services.account);
  const refs: string[] = [];
  const events: Record<string, string> = {};
  const conflicts: string[] = [];
  const requests = (Array.isArray(answer.requests) ? answer.requests : []).filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && typeof (r as { ref?: unknown }).ref === 'string');
  for (const raw of requests) {
    const ref = String(raw.ref);
    const known = liveEntry(ref);
    if (known?.eventId) events[ref] = known.eventId;
    else if (known?.status === 'conflict') conflicts.push(ref);
    else if (known?.status !== 'pending') {
      const result = await processBookingRequest(services, settings, persons, requestFromGateway(raw, settings, now()), true, now());
      if ('eventId' in result) events[ref] = result.eventId;
      else if ('conflict' in result) conflicts.push(ref);
    }
    refs.push(ref);
  }
  const changes: string[] = [];
  for (const raw of Array.isArray(answer.changes) ? answer.changes : []) {
    const change = raw && typeof raw === 'object' ? changeFromGateway(raw as Record<string, unknown>) : null;
    if (!change) continue;
    const result = await applyGuestChange(services, settings, change, persons, {}, now());
    if (result && 'eventId' in result) events[change.ref] = result.eventId;
    else if (result && 'conflict' in result) conflicts.push(change.ref);
    changes.push(change.ref);
  }
  await expireHeldRequests(services, now()).catch((err: unknown) => console.warn('Abgelaufene Anfragen:', err));
  if (refs.length > 0 || changes.length > 0) {
    await bookingCall('bookingdone', { ...bookingCallBody(settings), refs, events, changes, conflicts });
  }
  return refs.length + changes.length;
}
