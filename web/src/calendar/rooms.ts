/**
 * The meeting rooms an account can book: example rooms in the demo, the
 * calendar back-end's own list where it has one, and for Microsoft 365 the
 * organisation's room list from Graph places (it needs the Place.Read.All
 * consent, which many organisations grant only through their IT). Next
 * links are followed only under the Graph root and for at most five pages;
 * a list once read is kept for the page's life.
 */
import { markText, withText } from '../core/errors.ts';
import { graphRoot } from '../backends/graph/request.ts';
import { desktopFetch, isDesktop } from '../core/gateway.ts';
import type { CalendarBackend, RoomInfo } from './model/types.ts';

export const PLACE_SCOPES: readonly string[] = ['Place.Read.All'];
export const TEXT_ROOMS_STATUS = markText('Microsoft 365: {status}');
const PAGES = 5;

export const DEMO_ROOMS: readonly RoomInfo[] = [
  { name: 'Besprechungsraum Rhein', address: 'rhein@raeume.example', kind: 'room', capacity: 8, building: 'Hauptgebäude' },
  { name: 'Besprechungsraum Main', address: 'main@raeume.example', kind: 'room', capacity: 4, building: 'Hauptgebäude' },
  { name: 'Schulungsraum', address: 'schulung@raeume.example', kind: 'room', capacity: 16, building: 'Nebengebäude' },
  { name: 'Beamer (mobil)', address: 'beamer@raeume.example', kind: 'resource', building: 'Empfang' },
];

const kept = new Map<string, RoomInfo[]>();

/** Graph refused the room list because Place.Read.All was not granted (403). */
export class RoomConsentError extends Error {
  constructor() {
    super('Place.Read.All not granted');
    this.name = 'RoomConsentError';
  }
}

interface GraphRoom {
  displayName?: string;
  emailAddress?: string;
  capacity?: number;
  building?: string;
}

export interface RoomSource {
  /** The token for Place.Read.All; throws ConsentRequiredError when the user must agree first. */
  placesToken(): Promise<string>;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
}

async function graphRooms(source: RoomSource): Promise<RoomInfo[]> {
  const token = await source.placesToken();
  const root = graphRoot();
  const fetchFn = source.fetch ?? ((url: string, init: RequestInit) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init)));
  const rooms: RoomInfo[] = [];
  let next: string | undefined = root + '/places/microsoft.graph.room?$top=100';
  for (let page = 0; next && page < PAGES; page += 1) {
    if (!next.startsWith(root + '/')) throw withText(new Error('Microsoft 365: foreign link'), TEXT_ROOMS_STATUS, { status: 'fremde Adresse' });
    const response = await fetchFn(next, { headers: { Authorization: 'Bearer ' + token } });
    if (response.status === 403) throw new RoomConsentError();
    if (!response.ok) throw withText(new Error('Microsoft 365: ' + response.status), TEXT_ROOMS_STATUS, { status: response.status });
    const answer = (await response.json()) as { value?: GraphRoom[]; '@odata.nextLink'?: string };
    for (const room of answer.value ?? []) {
      if (!room.emailAddress) continue;
      const info: RoomInfo = { name: room.displayName || room.emailAddress, address: room.emailAddress };
      if (typeof room.capacity === 'number') info.capacity = room.capacity;
      if (room.building) info.building = room.building;
      rooms.push(info);
    }
    next = answer['@odata.nextLink'];
  }
  return rooms;
}

/** The rooms of an account, sorted by name. */
export async function listRoomsFor(kind: string, calendar: CalendarBackend, source?: RoomSource): Promise<RoomInfo[]> {
  const key = kind + '\n' + calendar.ownerId;
  const known = kept.get(key);
  if (known) return known;
  let rooms: RoomInfo[];
  if (kind === 'mock') rooms = [...DEMO_ROOMS];
  else if (calendar.listRooms) rooms = [...(await calendar.listRooms())];
  else if (kind === 'graph' && source) rooms = await graphRooms(source);
  else rooms = [];
  rooms.sort((a, b) => a.name.localeCompare(b.name, 'de'));
  kept.set(key, rooms);
  return rooms;
}

/** Tests only: forgets the kept lists. @internal test seam */
export function forgetRooms(): void {
  kept.clear();
}
