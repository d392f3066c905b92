import { describe, expect, it } from 'vitest';
import { MENU_SEPARATOR } from '../ui/contextMenu.tsx';
import { cleanEntries } from '../ui/menuEntries.ts';
import { addressText, eventMenu, eventText, peopleToWrite } from './eventMenu.ts';
import type { CalendarEvent } from './model/types.ts';

const base: CalendarEvent = {
  id: 'k:1',
  accountId: 'k',
  subject: 'Abstimmung',
  start: '2025-05-12T08:00:00.000Z',
  end: '2025-05-12T09:00:00.000Z',
  attendees: [],
};

describe('event menu', () => {
  it('people to write to: the inviting organizer first, never the user, no address twice', () => {
    const event: CalendarEvent = {
      ...base,
      isOrganizer: false,
      organizer: { name: 'Petra Hahn', address: 'p.hahn@kanzlei.example' },
      attendees: [
        { name: 'Ich', address: 'Demo@Nordwind-Demo.de' },
        { name: '', address: 'P.Hahn@kanzlei.example' },
        { name: 'jana@firma.example', address: 'jana@firma.example' },
      ],
    };
    const people = peopleToWrite(event, 'demo@nordwind-demo.de');
    expect(addressText(people)).toBe('Petra Hahn <p.hahn@kanzlei.example>; jana@firma.example');
  });

  it('the copied text: subject, time, location, meeting service and link', () => {
    const event: CalendarEvent = { ...base, location: 'Raum 1', onlineMeeting: { provider: 'zoom', joinUrl: 'https://zoom.us/j/1' } };
    expect(eventText(event, '10:00 – 11:00')).toBe('Abstimmung\n10:00 – 11:00\nRaum 1\nZoom\nhttps://zoom.us/j/1');
  });

  it.each([
    ['own movable meeting', { attendees: [{ name: 'A', address: 'a@x.example' }], onlineMeeting: { provider: 'teams' as const, joinUrl: 'https://teams.microsoft.com/x' } }, true, ['open', 'join', 'copy-attendees', 'copy', 'move']],
    ['invitation', { isOrganizer: false as const }, true, ['open', 'respond', 'copy']],
    ['cancelled meeting', { isCancelled: true, onlineMeeting: { provider: 'zoom' as const, joinUrl: 'https://zoom.us/j/1' } }, true, ['open', 'copy', 'move']],
    ['read-only calendar', {}, false, ['open', 'copy']],
  ])('%s', (_name, fields: Partial<CalendarEvent>, movable, ids) => {
    const entries = cleanEntries(
      eventMenu({
        event: { ...base, ...fields },
        ownAddress: 'me@x.example',
        time: '',
        movable,
        online: true,
        open: () => undefined,
        shift: () => undefined,
        deleteLabel: null,
        remove: () => undefined,
        response: fields.isOrganizer === false ? 'none' : null,
        respond: () => undefined,
      }),
    );
    expect(entries.filter((entry) => entry !== MENU_SEPARATOR).map((entry) => (entry as { id: string }).id)).toEqual(ids);
  });

  it('an own meeting with every action offered: edit, mail, duplicate, private and the categories in order', () => {
    const toggled: string[] = [];
    const mailed: string[] = [];
    const items = cleanEntries(
      eventMenu({
        event: { ...base, attendees: [{ name: 'Jana', address: 'jana@x.example' }], categories: ['Kunde'] },
        ownAddress: 'me@x.example',
        time: '',
        movable: true,
        online: false,
        open: () => undefined,
        edit: () => undefined,
        shift: () => undefined,
        deleteLabel: 'Löschen …',
        remove: () => undefined,
        response: null,
        respond: () => undefined,
        mailAll: (people) => mailed.push(...people.map((person) => person.address)),
        duplicate: () => undefined,
        markPrivate: () => undefined,
        categories: [
          { name: 'Kunde', on: true, toggle: () => toggled.push('Kunde') },
          { name: 'Intern', on: false, toggle: () => toggled.push('Intern') },
        ],
      }),
    ).filter((entry) => entry !== MENU_SEPARATOR) as { id: string; disabled?: string; run?: () => void; submenu?: { id: string; checked?: boolean; run?: () => void }[] }[];
    expect(items.map((entry) => entry.id)).toEqual(['open', 'edit', 'reply-all', 'copy-attendees', 'copy', 'duplicate', 'move', 'private', 'category', 'delete']);
    // offline: everything that changes data says why it is off
    expect(items.filter((entry) => entry.disabled).map((entry) => entry.id)).toEqual(['edit', 'duplicate', 'private', 'category', 'delete']);
    const category = items.find((entry) => entry.id === 'category')!;
    expect(category.submenu!.map((entry) => [entry.id, entry.checked])).toEqual([['category-Kunde', true], ['category-Intern', false]]);
    category.submenu![1]!.run!();
    items.find((entry) => entry.id === 'reply-all')!.run!();
    expect([toggled, mailed]).toEqual([['Intern'], ['jana@x.example']]);
  });
});
