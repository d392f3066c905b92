/**
 * The room list of a new event: the account's rooms with seats and
 * building, each with its state at the chosen time from free/busy ("frei",
 * "belegt", nothing when the room's calendar cannot be read). For Microsoft
 * 365 the list needs the Place.Read.All consent; without it the picker
 * explains that once and offers to ask for it.
 */
import { useEffect, useMemo, useState } from 'react';
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { RoomInfo, ScheduleInfo } from './model/types.ts';
import { PLACE_SCOPES, RoomConsentError, listRoomsFor, type RoomSource } from './rooms.ts';

export interface RoomPickerProps {
  services: Pick<Services, 'account' | 'calendar'>;
  start: Date;
  end: Date;
  chosen: RoomInfo[];
  onChange(rooms: RoomInfo[]): void;
  /** The Graph room source; the Microsoft sign-in by default. */
  source?: RoomSource;
  /** Asks for the room-list consent; the Microsoft sign-in by default. */
  consent?: () => Promise<void>;
}

const signInSource: RoomSource = {
  placesToken: () => import('../services/signIn.ts').then((signIn) => signIn.getExtraToken(PLACE_SCOPES)),
};
const signInConsent = () => import('../services/signIn.ts').then((signIn) => signIn.requestConsent(PLACE_SCOPES));

// The sign-in's consent error (no token without the user's agreement) or Graph's 403 for the room list.
const needsConsent = (err: unknown) => err instanceof RoomConsentError || (err instanceof Error && err.name === 'ConsentRequiredError');

type State = { kind: 'loading' } | { kind: 'consent' } | { kind: 'failed' } | { kind: 'ready'; rooms: RoomInfo[] };

export function RoomPicker({ services, start, end, chosen, onChange, source = signInSource, consent = signInConsent }: RoomPickerProps) {
  const [state, setState] = useState<State>({ kind: 'loading' });
  const [query, setQuery] = useState('');
  const [schedule, setSchedule] = useState<Map<string, ScheduleInfo>>(new Map());
  const { account, calendar } = services;

  useEffect(() => {
    let current = true;
    listRoomsFor(account.kind, calendar, source).then(
      (rooms) => current && setState({ kind: 'ready', rooms }),
      (err: unknown) => current && setState(needsConsent(err) ? { kind: 'consent' } : { kind: 'failed' }),
    );
    return () => {
      current = false;
    };
  }, [account.kind, calendar, source]);

  const rooms = state.kind === 'ready' ? state.rooms : null;
  const startMs = start.getTime();
  const endMs = end.getTime();
  useEffect(() => {
    if (!rooms || rooms.length === 0 || !calendar.getSchedule) return undefined;
    let current = true;
    calendar.getSchedule(rooms.map((room) => room.address), new Date(startMs).toISOString(), new Date(endMs).toISOString()).then(
      (list) => current && setSchedule(new Map(list.map((info) => [info.address.toLowerCase(), info]))),
      () => current && setSchedule(new Map()),
    );
    return () => {
      current = false;
    };
  }, [rooms, calendar, startMs, endMs]);

  const shown = useMemo(() => {
    if (!rooms) return [];
    const needle = query.trim().toLowerCase();
    return needle ? rooms.filter((room) => room.name.toLowerCase().includes(needle) || (room.building ?? '').toLowerCase().includes(needle)) : rooms;
  }, [rooms, query]);

  if (state.kind === 'loading') return <p className="room-picker">{t('Räume werden geladen …')}</p>;
  if (state.kind === 'consent') {
    return (
      <div className="room-picker" role="alert">
        <p>{t('Für die Raumsuche muss Microsoft die Raumliste einmalig freigeben (je nach Organisation durch die IT).')}</p>
        <button type="button" onClick={() => void consent().catch(() => setState({ kind: 'failed' }))}>
          {t('Freigeben')}
        </button>
      </div>
    );
  }
  if (state.kind === 'failed') return <p className="room-picker" role="alert">{t('Räume konnten nicht geladen werden.')}</p>;
  if (state.rooms.length === 0) return <p className="room-picker">{t('In Ihrer Organisation sind keine Räume eingerichtet.')}</p>;

  const isChosen = (room: RoomInfo) => chosen.some((entry) => entry.address.toLowerCase() === room.address.toLowerCase());
  const stateOf = (room: RoomInfo): string => {
    const info = schedule.get(room.address.toLowerCase());
    if (!info || info.unavailable) return '';
    const busy = info.busy.some((entry) => Date.parse(entry.start) < endMs && startMs < Date.parse(entry.end));
    return busy ? t('belegt') : t('frei');
  };
  return (
    <div className="room-picker">
      {state.rooms.length > 6 && <input type="search" aria-label={t('Raum suchen …')} placeholder={t('Raum suchen …')} value={query} onChange={(e) => setQuery(e.target.value)} />}
      <ul>
        {shown.map((room) => {
          const roomState = stateOf(room);
          return (
            <li key={room.address}>
              <label>
                <input
                  type="checkbox"
                  checked={isChosen(room)}
                  onChange={(e) => onChange(e.target.checked ? [...chosen, room] : chosen.filter((entry) => entry.address.toLowerCase() !== room.address.toLowerCase()))}
                />
                {room.name}
                {room.capacity !== undefined && ` · ${t('{n} Plätze', { n: room.capacity })}`}
                {room.building && ` · ${room.building}`}
              </label>
              {roomState && <span className={'room-state ' + (roomState === t('frei') ? 'free' : 'busy')}> {roomState}</span>}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
