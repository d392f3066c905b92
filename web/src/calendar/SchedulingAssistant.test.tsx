import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../core/endpoints.ts';
import { GraphCalendar } from '../backends/graph/calendar.ts';
import { FakeGraph } from '../backends/graph/testing/fakeGraph.ts';
import { SchedulingAssistant } from './SchedulingAssistant.tsx';
import { RoomPicker } from './RoomPicker.tsx';
import { forgetRooms } from './rooms.ts';
import type { RoomInfo } from './model/types.ts';

let graph: FakeGraph;
let calendar: GraphCalendar;
const hours = { daysOfWeek: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'], startTime: '00:00:00.0000000', endTime: '23:59:00.0000000', timeZone: { name: 'UTC' } };
// A Monday; the view works in the device's zone, the fake's times are instants.
const start = new Date('2026-03-02T10:00:00Z');
const end = new Date('2026-03-02T11:00:00Z');
const now = () => new Date('2026-03-01T08:00:00Z');

beforeEach(() => {
  setEndpointForTest('graphApi', 'https://graph.test');
  graph = new FakeGraph();
  calendar = new GraphCalendar('acc', () => Promise.resolve('tok'), 'me@contoso.example', graph.fetch);
  graph.calendar.schedules.set('me@contoso.example', { items: [], workingHours: hours });
  graph.calendar.schedules.set('eva@contoso.example', { items: [{ status: 'busy', start: '2026-03-02T10:30:00Z', end: '2026-03-02T11:30:00Z' }], workingHours: hours });
  graph.calendar.schedules.set('rhein@contoso.example', { items: [], workingHours: hours });
  graph.calendar.schedules.set('main@contoso.example', { items: [{ status: 'busy', start: '2026-03-02T09:00:00Z', end: '2026-03-02T12:00:00Z' }], workingHours: hours });
  forgetRooms();
});
afterEach(() => {
  cleanup();
  resetEndpoints();
});

describe('SchedulingAssistant on the fake Graph', () => {
  it('names who is busy at the chosen time, marks unreadable calendars and suggests free times', async () => {
    const onPick = vi.fn();
    render(
      <SchedulingAssistant
        calendar={calendar}
        me={{ name: 'Ich', address: 'me@contoso.example' }}
        attendees={[{ name: 'Eva Lang', address: 'eva@contoso.example' }, { name: 'Geheim', address: 'geheim@contoso.example' }]}
        optional={[]}
        rooms={[]}
        start={start}
        end={end}
        onPick={onPick}
        now={now}
      />,
    );
    expect(screen.getByRole('status').textContent).toBe('Verfügbarkeit wird geladen …');
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Belegt zur gewählten Zeit: Eva Lang'));
    expect(screen.getByText(/Geheim · nicht einsehbar/)).toBeTruthy();
    const schedules = graph.calendar.writes.filter((w) => w.path === '/me/calendar/getSchedule');
    expect(schedules).toHaveLength(1);
    expect((schedules[0]!.body as { schedules: string[] }).schedules).toEqual(['me@contoso.example', 'eva@contoso.example', 'geheim@contoso.example']);
    const first = screen.getAllByRole('button', { name: /Alle frei/ })[0]!;
    fireEvent.click(first);
    expect(onPick).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Nächster freier Termin' }));
    expect(onPick.mock.calls[1]![0]).toEqual(onPick.mock.calls[0]![0]);
  });

  it('says so when everyone required is free', async () => {
    render(<SchedulingAssistant calendar={calendar} me={{ name: 'Ich', address: 'me@contoso.example' }} attendees={[]} optional={[]} rooms={[]} start={start} end={end} onPick={() => undefined} now={now} />);
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('✓ Zur gewählten Zeit haben alle Erforderlichen Zeit'));
  });
});

describe('RoomPicker', () => {
  const rooms: RoomInfo[] = [
    { name: 'Rhein', address: 'rhein@contoso.example', capacity: 8, building: 'Haus A' },
    { name: 'Main', address: 'main@contoso.example', capacity: 4 },
    { name: 'Keller', address: 'keller@contoso.example' },
  ];

  it('shows "frei", "belegt" or nothing per room at the chosen time, and picks rooms', async () => {
    const onChange = vi.fn();
    const withRooms = Object.assign(calendar, { listRooms: () => Promise.resolve(rooms) });
    render(<RoomPicker services={{ account: { id: 'acc', kind: 'ews', address: 'me@contoso.example', displayName: 'Ich' }, calendar: withRooms }} start={start} end={end} chosen={[]} onChange={onChange} />);
    expect(screen.getByText('Räume werden geladen …')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('frei')).toBeTruthy());
    const row = (name: string) => screen.getByLabelText(new RegExp('^' + name)).closest('li')!;
    expect(row('Rhein').textContent).toBe('Rhein · 8 Plätze · Haus A frei');
    expect(row('Main').textContent).toBe('Main · 4 Plätze belegt');
    expect(row('Keller').textContent).toBe('Keller');
    fireEvent.click(screen.getByLabelText(/^Rhein/));
    expect(onChange).toHaveBeenCalledWith([rooms[0]]);
  });

  it('asks for the room-list consent on Microsoft 365, and reads the places once granted', async () => {
    const consent = vi.fn(() => Promise.resolve());
    const denied = Object.assign(new Error('consent'), { name: 'ConsentRequiredError' });
    const services = { account: { id: 'acc', kind: 'graph', address: 'me@contoso.example', displayName: 'Ich' }, calendar };
    const { unmount } = render(<RoomPicker services={services} start={start} end={end} chosen={[]} onChange={() => undefined} source={{ placesToken: () => Promise.reject(denied) }} consent={consent} />);
    await screen.findByText('Für die Raumsuche muss Microsoft die Raumliste einmalig freigeben (je nach Organisation durch die IT).');
    fireEvent.click(screen.getByRole('button', { name: 'Freigeben' }));
    expect(consent).toHaveBeenCalledTimes(1);
    unmount();

    // A token without the grant: the places answer 403, which asks for the consent too; other failures have their own text.
    const source = { placesToken: () => Promise.resolve('tok'), fetch: graph.fetch };
    const { unmount: second } = render(<RoomPicker services={services} start={start} end={end} chosen={[]} onChange={() => undefined} source={source} consent={consent} />);
    await screen.findByRole('button', { name: 'Freigeben' });
    second();
    graph.failNext.push({ status: 500 });
    const { unmount: third } = render(<RoomPicker services={services} start={start} end={end} chosen={[]} onChange={() => undefined} source={source} />);
    await screen.findByText('Räume konnten nicht geladen werden.');
    third();

    graph.calendar.placesGranted = true;
    graph.calendar.pageSize = 1;
    graph.calendar.places.push({ displayName: 'Rhein', emailAddress: 'rhein@contoso.example', capacity: 8, building: 'Haus A' }, { displayName: 'Ohne Adresse' }, { displayName: 'Main', emailAddress: 'main@contoso.example', capacity: 4 });
    render(<RoomPicker services={services} start={start} end={end} chosen={[]} onChange={() => undefined} source={{ placesToken: () => Promise.resolve('tok'), fetch: graph.fetch }} />);
    await waitFor(() => expect(screen.getByText('belegt')).toBeTruthy());
    expect(screen.getAllByRole('checkbox').map((box) => box.closest('label')!.textContent)).toEqual(['Main · 4 Plätze', 'Rhein · 8 Plätze · Haus A']);
    expect(graph.log.filter((line) => line.startsWith('GET /v1.0/places/microsoft.graph.room'))).toHaveLength(2 + 3); // the 403 and the 500, then three pages of one room each
  });
});

describe('listRoomsFor', () => {
  it('reads at most five pages of places, the demo rooms in the demo, and keeps a list for the page', async () => {
    const { listRoomsFor } = await import('./rooms.ts');
    graph.calendar.placesGranted = true;
    graph.calendar.pageSize = 1;
    for (let i = 1; i <= 7; i += 1) graph.calendar.places.push({ displayName: 'Raum ' + i, emailAddress: `raum${i}@contoso.example` });
    const source = { placesToken: () => Promise.resolve('tok'), fetch: graph.fetch };
    expect((await listRoomsFor('graph', calendar, source)).map((room) => room.name)).toEqual(['Raum 1', 'Raum 2', 'Raum 3', 'Raum 4', 'Raum 5']);
    await listRoomsFor('graph', calendar, source);
    expect(graph.log.filter((line) => line.startsWith('GET /v1.0/places/'))).toHaveLength(5);
    expect((await listRoomsFor('mock', calendar)).map((room) => room.name)).toEqual(['Beamer (mobil)', 'Besprechungsraum Main', 'Besprechungsraum Rhein', 'Schulungsraum']);
    expect(await listRoomsFor('imap', { ...calendar, ownerId: 'other', listEvents: calendar.listEvents } as typeof calendar)).toEqual([]);
  });

  it('sends no token to a next link outside the Graph root', async () => {
    const { listRoomsFor } = await import('./rooms.ts');
    const sent: string[] = [];
    const source = {
      placesToken: () => Promise.resolve('tok'),
      fetch: async (url: string) => {
        sent.push(url);
        return new Response(JSON.stringify({ value: [], '@odata.nextLink': 'https://elsewhere.example/v1.0/places/microsoft.graph.room?$skip=1' }), { status: 200 });
      },
    };
    await expect(listRoomsFor('graph', calendar, source)).rejects.toThrow('Microsoft 365');
    expect(sent).toHaveLength(1);
  });
});
