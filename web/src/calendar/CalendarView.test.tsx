import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withText } from '../core/errors.ts';
import type { Services } from '../services/contracts.ts';
import { personCalendars } from '../services/buildServices.ts';
import { CalendarView, VIEW_KEY, VISIBLE_KEY, listCalendars } from './CalendarView.tsx';
import { firstAddress } from './PersonCalendarDialog.tsx';
import type { CalendarBackend, CalendarEvent, EventDraft } from './model/types.ts';

const NOW = () => new Date(2025, 4, 14, 10); // Wednesday 14 May 2025

function event(fields: Partial<CalendarEvent> = {}): CalendarEvent {
  return {
    id: 'k:1',
    accountId: 'k',
    subject: 'Abstimmung',
    start: new Date(2025, 4, 13, 10).toISOString(),
    end: new Date(2025, 4, 13, 11).toISOString(),
    attendees: [],
    ...fields,
  };
}

function servicesWith(calendar: CalendarBackend, label = 'Auf diesem Gerät'): Services {
  return { calendar, calendarLabel: label, meetings: [] } as unknown as Services;
}

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

/** Drops a month chip on the cell of `day` the way the browser's drag and drop does. */
function dropOn(chip: HTMLElement, day: string): void {
  const data = new Map<string, string>();
  const dataTransfer = {
    setData: (type: string, value: string) => data.set(type, value),
    getData: (type: string) => data.get(type) ?? '',
    get types() {
      return [...data.keys()];
    },
    effectAllowed: 'all',
  };
  fireEvent.dragStart(chip, { dataTransfer });
  const cell = document.querySelector(`.cal-month-cell[data-day="${day}"]`)!;
  fireEvent.dragOver(cell, { dataTransfer });
  fireEvent.drop(cell, { dataTransfer });
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('calendar list', () => {
  it('gives the default calendar the brand colour, the others their own or the next of the palette, and remembers visibility', () => {
    const listed = listCalendars(
      [
        { id: 'main', name: 'Kalender', isDefault: true },
        { id: 'a', name: 'A', color: '#123456' },
        { id: 'b', name: 'B' },
        { id: 'c', name: 'C' },
      ],
      { c: true, main: false },
    );
    expect(listed.map((c) => [c.id, c.color, c.visible])).toEqual([
      ['main', '#0f6cbd', false],
      ['a', '#123456', false],
      ['b', '#3a7bd5', false],
      ['c', '#2e9e6a', true],
    ]);
  });

  it('without listCalendars shows one calendar named by the label; a load failure shows its text', async () => {
    const calendar: CalendarBackend = {
      kind: 'odoo',
      ownerId: 'odoo',
      listEvents: () => Promise.reject(withText(new Error(), 'Kalender-Fehler {status}: {details}', { status: 503, details: 'gesperrt' })),
    };
    render(<CalendarView services={servicesWith(calendar, 'Odoo-Kalender')} now={NOW} />);
    await settle();
    expect(screen.getByRole('checkbox', { name: 'Odoo-Kalender' })).toHaveProperty('checked', true);
    expect(screen.getByRole('alert').textContent).toBe('Kalender-Fehler 503: gesperrt');
  });
});

describe('moving in the month view', () => {
  const cases: { name: string; fails: boolean; expectedDay: string }[] = [
    { name: 'lands on the new day and keeps its time', fails: false, expectedDay: '2025-05-16' },
    { name: 'goes back to its old day when the back-end refuses', fails: true, expectedDay: '2025-05-13' },
  ];
  it.each(cases)('$name', async ({ fails, expectedDay }) => {
    localStorage.setItem(VIEW_KEY, JSON.stringify('month'));
    const patches: Partial<EventDraft>[] = [];
    const notices: string[] = [];
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'k',
      listEvents: async () => [event()],
      updateEvent: async (original, patch) => {
        patches.push(patch);
        if (fails) throw withText(new Error(), 'Kalender-Fehler {status}: {details}', { status: 500, details: 'kaputt' });
        return { ...original, ...patch } as CalendarEvent;
      },
    };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} onNotice={(text) => notices.push(text)} />);
    await settle();
    dropOn(screen.getByRole('button', { name: /Abstimmung/ }), '2025-05-16');
    await settle();

    expect(patches.map((p) => [p.start, p.end])).toEqual([[new Date(2025, 4, 16, 10).toISOString(), new Date(2025, 4, 16, 11).toISOString()]]);
    const cell = document.querySelector(`.cal-month-cell[data-day="${expectedDay}"]`)!;
    expect(cell.textContent).toContain('Abstimmung');
    // the holidays of May show beside it; the moved event shows once
    expect([...document.querySelectorAll('.cal-chip')].filter((chip) => chip.textContent?.includes('Abstimmung'))).toHaveLength(1);
    if (fails) {
      expect(screen.getByRole('alert').textContent).toBe('Kalender-Fehler 500: kaputt');
      expect(notices).toEqual([]);
    } else {
      expect(notices).toHaveLength(1);
      expect(notices[0]).toMatch(/^Termin verschoben: /);
    }
  });

  it('never moves invitations or events of read-only calendars', async () => {
    localStorage.setItem(VIEW_KEY, JSON.stringify('month'));
    localStorage.setItem(VISIBLE_KEY, JSON.stringify({ shared: true }));
    let updates = 0;
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'k',
      listCalendars: async () => [
        { id: 'main', name: 'Kalender', isDefault: true },
        { id: 'shared', name: 'Buchhaltung', canEdit: false },
      ],
      listEvents: async (_from, _to, calendarId) =>
        calendarId === 'shared'
          ? [event({ id: 'k:2', subject: 'Zahlungslauf' })]
          : [event({ subject: 'Einladung', isOrganizer: false, organizer: { name: 'X', address: 'x@y.example' } })],
      updateEvent: async (original) => {
        updates += 1;
        return original;
      },
    };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} />);
    await settle();
    for (const name of [/Einladung/, /Zahlungslauf/]) {
      const chip = screen.getByRole('button', { name });
      expect(chip.getAttribute('draggable')).toBe('false');
      dropOn(chip, '2025-05-16');
    }
    await settle();
    expect(updates).toBe(0);
  });
});

describe('mini months', () => {
  it('move the focus by day and week with the keys, and choosing a day sets the shown week', async () => {
    localStorage.setItem(VIEW_KEY, JSON.stringify('week'));
    const calendar: CalendarBackend = { kind: 'local', ownerId: 'k', listEvents: async () => [] };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} />);
    await settle();
    const focusedDay = () => (document.activeElement as HTMLElement | null)?.dataset.day;
    const start = document.querySelector<HTMLButtonElement>('.cal-mini button[tabindex="0"]')!;
    expect(start.dataset.day).toBe('2025-05-14');
    start.focus();
    for (const [key, expected] of [
      ['ArrowDown', '2025-05-21'],
      ['ArrowLeft', '2025-05-20'],
      ['End', '2025-05-25'],
      ['Home', '2025-05-19'],
      ['ArrowUp', '2025-05-12'],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      await settle();
      expect(focusedDay(), key).toBe(expected);
    }
    fireEvent.click(document.querySelector('.cal-mini button[data-day="2025-06-04"]')!);
    await settle();
    expect([...document.querySelectorAll('.cal-column')].map((c) => (c as HTMLElement).dataset.day)).toEqual([
      '2025-06-02', '2025-06-03', '2025-06-04', '2025-06-05', '2025-06-06', '2025-06-07', '2025-06-08',
    ]);
    expect(document.querySelectorAll('.cal-mini button.shown')).toHaveLength(7);
  });
});

describe('event details', () => {
  it('deletes after the question and answers invitations', async () => {
    localStorage.setItem(VIEW_KEY, JSON.stringify('week'));
    const calls: string[] = [];
    const notices: string[] = [];
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'k',
      listEvents: async () => [
        event(),
        event({ id: 'k:2', subject: 'Einladung', isOrganizer: false, organizer: { name: 'Petra', address: 'p@x.example' }, response: 'none' }),
      ],
      updateEvent: async (original) => original,
      deleteEvent: async (e) => void calls.push('delete ' + e.id),
      respondToEvent: async (e, answer) => void calls.push(`respond ${e.id} ${answer}`),
    };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} onNotice={(text) => notices.push(text)} />);
    await settle();

    fireEvent.click(screen.getByRole('button', { name: /^Einladung/ }));
    fireEvent.click(screen.getByRole('button', { name: '? Mit Vorbehalt' }));
    await settle();
    expect(screen.getByRole('button', { name: '? Mit Vorbehalt' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: '✕ Absagen' }));
    await settle();
    expect(screen.queryByRole('button', { name: /^Einladung/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /^Abstimmung/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    await settle();
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Löschen' }));
    await settle();
    expect(calls).toEqual(['respond k:2 tentative', 'respond k:2 declined', 'delete k:1']);
    expect(notices).toEqual(['Mit Vorbehalt zugesagt', 'Abgesagt', 'Termin gelöscht']);
    expect(document.querySelectorAll('.cal-chip')).toHaveLength(0);
  });
});

describe('person calendars', () => {
  it('takes the first address of the field', () => {
    const cases: [string, string][] = [
      ['Chefin <Chefin@Firma.example>, b@x.example', 'chefin@firma.example'],
      ['  kollegin@firma.example; b@x.example', 'kollegin@firma.example'],
      ['nur Text', ''],
    ];
    for (const [text, address] of cases) expect(firstAddress(text), text).toBe(address);
  });

  it('opens a person calendar into the setting and the list, words missing access, and closes it again', async () => {
    const notices: string[] = [];
    const open = async (address: string) => {
      if (address.startsWith('fremd')) throw withText(new Error(), 'Kalender-Fehler {status}: {details}', { status: 403, details: address });
      return { id: 'person:' + address, name: 'Chefin', isPerson: true, canEdit: false };
    };
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'k',
      listEvents: async () => [],
      listCalendars: async () => [{ id: 'main', name: 'Kalender', isDefault: true }, ...(await Promise.all(personCalendars().map(open)))],
      openPersonCalendar: open,
    };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} onNotice={(text) => notices.push(text)} />);
    await settle();
    const dialogInput = () => within(screen.getByRole('dialog')).getByRole('textbox');
    const submit = async (text: string) => {
      fireEvent.change(dialogInput(), { target: { value: text } });
      fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Öffnen' }));
      await settle();
    };

    fireEvent.click(screen.getByRole('button', { name: '+ Kalender einer Person öffnen' }));
    await submit('keine Adresse');
    expect(screen.getByRole('alert').textContent).toBe('Bitte eine gültige E-Mail-Adresse eingeben.');
    await submit('fremd@firma.example');
    expect(screen.getByRole('alert').textContent).toMatch(/^Auf diesen Kalender hast du keinen Zugriff/);
    await submit('Chefin <chefin@firma.example>');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(personCalendars()).toEqual(['chefin@firma.example']);
    expect(notices).toEqual(['Kalender von Chefin geöffnet (nur lesen).']);
    expect(screen.getByRole('checkbox', { name: 'Chefin' })).toHaveProperty('checked', true);

    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    await settle();
    expect(personCalendars()).toEqual([]);
    expect(screen.queryByRole('checkbox', { name: 'Chefin' })).toBeNull();
  });
});

describe('narrow screens', () => {
  it('show the week as a day under a strip of the week with dots on busy days', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(max-width: 700px)',
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    }));
    localStorage.setItem(VIEW_KEY, JSON.stringify('week'));
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'k',
      listEvents: async () => [event(), event({ id: 'k:2', subject: 'Abgesagt', isCancelled: true, start: new Date(2025, 4, 15, 9).toISOString(), end: new Date(2025, 4, 15, 10).toISOString() })],
    };
    render(<CalendarView services={servicesWith(calendar)} now={NOW} />);
    await settle();
    expect(screen.queryByRole('button', { name: 'Woche' })).toBeNull();
    expect([...document.querySelectorAll('.cal-column')].map((c) => (c as HTMLElement).dataset.day)).toEqual(['2025-05-14']);
    const strip = [...document.querySelectorAll('.cal-strip button')];
    expect(strip).toHaveLength(7);
    // only Tuesday holds a non-cancelled appointment
    expect(strip.map((button) => button.querySelector('.cal-strip-dot') !== null)).toEqual([false, true, false, false, false, false, false]);
    fireEvent.click(strip[1]!);
    await settle();
    expect([...document.querySelectorAll('.cal-column')].map((c) => (c as HTMLElement).dataset.day)).toEqual(['2025-05-13']);
    expect(document.querySelector('.cal-column')!.textContent).toContain('Abstimmung');
  });
});

describe('second time zone', () => {
  // minutes of the day of each label, whichever clock the test's locale uses
  const labels = () =>
    [...document.querySelectorAll('.cal-zone-hour')].map((node) => {
      const [, hh, mm, half] = /(\d{1,2}):(\d{2})\s*(AM|PM)?/i.exec(node.textContent ?? '') ?? [];
      const hour = (Number(hh) % (half ? 12 : 24)) + (half?.toUpperCase() === 'PM' ? 12 : 0);
      return hour * 60 + Number(mm);
    });
  it('shows every hour also in the chosen zone, and nothing for an unknown zone', async () => {
    localStorage.setItem(VIEW_KEY, JSON.stringify('day'));
    localStorage.setItem('quorvel.pref.secondTimeZone', 'Asia/Kolkata');
    const calendar: CalendarBackend = { kind: 'local', ownerId: 'k', listEvents: async () => [] };
    const { unmount } = render(<CalendarView services={servicesWith(calendar)} now={NOW} />);
    await settle();
    const expected = Array.from({ length: 23 }, (_, index) => {
      return (Math.floor(new Date(2025, 4, 14, index + 1).getTime() / 60_000) + 330) % 1440;
    });
    expect(labels()).toEqual(expected);
    expect(document.querySelector('.cal-zone-names')?.textContent).toContain('Hier');
    unmount();

    localStorage.setItem('quorvel.pref.secondTimeZone', 'Mond/Basis');
    render(<CalendarView services={servicesWith(calendar)} now={NOW} />);
    await settle();
    expect(labels()).toEqual([]);
  });
});
