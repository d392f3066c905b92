// @vitest-environment node
// The extras of a move without a DAV server on the target: files per
// calendar with their time zones once, To Do lists as task files, the demo
// target, the account's own calendar once per series, and a failing kind
// that is one line while the others still run.
import { describe, expect, it } from 'vitest';
import type { CalendarEvent } from '../../calendar/model/types.ts';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import { MemoryTarget } from '../transfer/testing/memory.ts';
import { runMoveExtras, type MoveExtrasSource, type MoveExtrasTarget } from './extras.ts';

const NOW = Date.parse('2025-06-01T00:00:00Z');
const ALL = { calendar: true, contacts: true, tasks: true, rules: true, vacation: true };
const noFiles = { ics: [], vcf: [] };

function source(fields: Partial<MoveExtrasSource>): MoveExtrasSource {
  return {
    kind: 'mock',
    accountId: 'acc',
    calendar: { listEvents: () => Promise.resolve([]) },
    calendarLabel: 'Demo-Kalender',
    ownContacts: () => Promise.resolve([]),
    rules: () => Promise.resolve([]),
    ...fields,
  };
}

const demoTarget: MoveExtrasTarget = {
  demo: true,
  transfer: new MemoryTarget([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }]),
  setAutomaticReplies: () => Promise.reject(new Error('never written for the demo')),
};

describe('a Microsoft 365 move to a provider without CalDAV', () => {
  it('makes one calendar file per calendar with each time zone once, and task files', async () => {
    const graph = new FakeGraph();
    graph.calendar.calendars.push({ id: 'cal-2', name: 'Arbeit/Projekte', owner: { name: 'Ich', address: 'me@contoso.example' } });
    const berlin = { originalStartTimeZone: 'W. Europe Standard Time' };
    graph.calendar.addEvent({ subject: 'Eins', start: '2025-05-05T08:00:00Z', end: '2025-05-05T09:00:00Z', ...berlin });
    graph.calendar.addEvent({ subject: 'Zwei', start: '2025-05-06T08:00:00Z', end: '2025-05-06T09:00:00Z', ...berlin });
    graph.calendar.addEvent({ subject: 'Drei', start: '2025-05-07T08:00:00Z', end: '2025-05-07T09:00:00Z', ...berlin }, 'cal-2');
    graph.calendar.addEvent({ subject: 'London', start: '2025-05-08T08:00:00Z', end: '2025-05-08T09:00:00Z', originalStartTimeZone: 'GMT Standard Time' }, 'cal-2');
    graph.todo.addTask({ title: 'Steuer', importance: 'high' });
    const get = (url: string, headers: Record<string, string>) => graph.fetch(url, { headers: { ...headers, Authorization: 'Bearer tok' } });
    const deps = { root: 'https://graph.test/v1.0', get, now: NOW };
    const progress: string[] = [];
    const results = await runMoveExtras(
      source({ kind: 'graph', graph: deps, graphTasks: deps }),
      demoTarget,
      { ...ALL, rules: false, vacation: false, contacts: false },
      [],
      noFiles,
      (text, vars) => progress.push(text.replace(/\{(\w+)\}/g, (_, k: string) => String(vars?.[k]))),
    );
    expect(results.map((r) => [r.kind, r.text, r.file?.name])).toEqual([
      ['calendar', 'Kalender „Kalender“: 2 Einträge als Datei – im Webmail des neuen Anbieters importieren.', 'Kalender.ics'],
      ['calendar', 'Kalender „Arbeit/Projekte“: 2 Einträge als Datei – im Webmail des neuen Anbieters importieren.', 'ArbeitProjekte.ics'],
      ['tasks', 'Aufgaben „Aufgaben“: 1 Einträge als Datei – im Webmail des neuen Anbieters importieren.', 'Aufgaben.ics'],
      ['signatures', 'Signaturen liegen in Quorvel.app und gelten auch für das neue Postfach.', undefined],
    ]);
    expect(progress.slice(0, 3)).toEqual(['Termine werden gelesen …', 'Kalender „Kalender“ wird gelesen …', 'Kalender „Arbeit/Projekte“ wird gelesen …']);
    const first = results[0]!.file!;
    expect(first.type).toBe('text/calendar');
    expect(first.content.match(/BEGIN:VTIMEZONE/g)).toHaveLength(1);
    expect(first.content.match(/BEGIN:VEVENT/g)).toHaveLength(2);
    const second = results[1]!.file!.content;
    expect(second.match(/TZID:(Europe\/\w+)/g)).toEqual(['TZID:Europe/Berlin', 'TZID:Europe/London']);
    expect(results[2]!.file!.content).toContain('BEGIN:VTODO');
  });
});

describe('a demo move', () => {
  it('takes each series once from the own calendar and the own contacts, with the demo lines for rules and reply', async () => {
    const event = (id: string, subject: string, extra: Partial<CalendarEvent> = {}): CalendarEvent =>
      ({ id, subject, start: '2025-06-02T08:00:00Z', end: '2025-06-02T09:00:00Z', attendees: [], ...extra }) as CalendarEvent;
    const events = [
      event('mock:s1-a', 'Serie', { seriesMasterId: 'mock:s1' }),
      event('mock:s1-b', 'Serie', { seriesMasterId: 'mock:s1' }),
      event('mock:e2', 'Besprechung', { attendees: [{ name: 'Anna', address: 'anna@example.org' }, { name: '', address: 'b@example.org' }], body: 'Agenda' }),
    ];
    const results = await runMoveExtras(
      source({
        calendar: { listEvents: () => Promise.resolve(events) },
        ownContacts: () => Promise.resolve([{ id: 'c1', firstName: 'Anna', lastName: 'Beispiel', emails: ['anna@example.org'], createdAt: '2025-01-01T00:00:00Z', updatedAt: '2025-01-01T00:00:00Z' }]),
        rules: () => Promise.resolve([{ id: 'r', name: 'Alles lesen', location: 'local', fromContains: ['x@'], subjectContains: [], toContains: [], bodyContains: [], sentOnlyToMe: false, hasAttachment: false, importanceHigh: false, moveToFolderId: '', markRead: true, flag: false, delete: false, categories: [], stopProcessing: false, enabled: true }]),
        getAutomaticReplies: () => Promise.resolve({ status: 'alwaysEnabled', message: 'Bin weg' }),
      }),
      demoTarget,
      ALL,
      [],
      noFiles,
      () => undefined,
    );
    expect(results.map((r) => [r.kind, r.ok, r.text])).toEqual([
      ['calendar', true, 'Kalender „Demo-Kalender“: 2 Einträge als Datei – im Webmail des neuen Anbieters importieren.'],
      ['contacts', true, 'Kontakte „Kontakte“: 1 Einträge als Datei – im Webmail des neuen Anbieters importieren.'],
      ['rules', false, 'Der neue Anbieter nimmt keine Filter von außen an – die Liste zum Nachbauen im Webmail liegt bereit; in Quorvel.app laufen Regeln ohnehin weiter.'],
      ['vacation', true, 'Demo: Die Abwesenheitsnotiz würde als Sieve-Regel übernommen.'],
      ['signatures', true, 'Signaturen liegen in Quorvel.app und gelten auch für das neue Postfach.'],
    ]);
    const calendar = results[0]!.file!.content.replace(/\r\n /g, '');
    expect(calendar.match(/^UID:.*$/gm)).toEqual(['UID:mocks1@quorvel.app', 'UID:mocke2@quorvel.app']);
    expect(calendar).toContain('DESCRIPTION:Agenda\\n\\nAnna\\, b@example.org');
    // the people are named in the text only: no invitation can come of it
    expect(calendar).not.toMatch(/ATTENDEE|ORGANIZER/);
    expect(results[1]!.file).toMatchObject({ name: 'Kontakte.vcf', type: 'text/vcard' });
    expect(results[1]!.file!.content).toContain('UID:qvl-c1');
    expect(results[2]!.file?.name).toBe('regeln.txt');
  });

  it('reports a failing kind as one line and still runs the others', async () => {
    const results = await runMoveExtras(
      source({ ownContacts: () => Promise.reject(Object.assign(new Error(), { text: 'Datenbank gesperrt' })) }),
      demoTarget,
      { ...ALL, rules: false, vacation: false },
      [],
      noFiles,
      () => undefined,
    );
    expect(results.map((r) => [r.kind, r.ok, r.text])).toEqual([
      ['calendar', true, 'Kalender: nichts vorhanden – nichts zu übernehmen.'],
      ['contacts', false, 'Nicht übernommen: Datenbank gesperrt'],
      ['signatures', true, 'Signaturen liegen in Quorvel.app und gelten auch für das neue Postfach.'],
    ]);
  });

  it('asks a Google user for the exported calendar file when none was chosen', async () => {
    const results = await runMoveExtras(source({ kind: 'gmail' }), demoTarget, { ...ALL, contacts: false, rules: false, vacation: false }, [], noFiles, () => undefined);
    expect(results[0]).toEqual({
      kind: 'calendar',
      ok: false,
      text: 'Google gibt Termine nur als Exportdatei heraus – bitte die .ics-Datei wählen (Google Kalender › Einstellungen › Exportieren, ZIP entpacken).',
    });
  });
});

describe('Microsoft Graph refusals', () => {
  const graphSource = (get: (url: string) => Promise<Response>) => {
    const deps = { root: 'https://graph.test/v1.0', get, now: NOW, sleep: async () => undefined };
    return source({ kind: 'graph', graph: deps, graphTasks: deps });
  };
  it('turns a refusal into one line per kind and follows no next page to another host', async () => {
    const refusing = graphSource(async () => new Response('{"error":{"code":"ErrorAccessDenied"}}', { status: 403 }));
    const results = await runMoveExtras(refusing, demoTarget, { ...ALL, contacts: false, rules: false, vacation: false }, [], noFiles, () => undefined);
    expect(results.slice(0, 2).map((r) => [r.kind, r.ok, r.text])).toEqual([
      ['calendar', false, 'Nicht übernommen: Microsoft Graph 403'],
      ['tasks', false, 'Nicht übernommen: Microsoft Graph 403'],
    ]);
    const asked: string[] = [];
    const leading = graphSource(async (url) => {
      asked.push(url);
      return Response.json({ value: [], '@odata.nextLink': 'https://elsewhere.example/v1.0/me/calendars?$skip=50' });
    });
    const [calendar] = await runMoveExtras(leading, demoTarget, { ...ALL, contacts: false, tasks: false, rules: false, vacation: false }, [], noFiles, () => undefined);
    expect(calendar).toMatchObject({ ok: false, text: 'Nicht übernommen: Microsoft Graph verweist auf einen fremden Server (elsewhere.example); die Anfrage wurde nicht gesendet.' });
    expect(asked.every((url) => url.startsWith('https://graph.test/'))).toBe(true);
  });

  it('takes the contacts of each server folder with uids made from their ids', async () => {
    const contact = { id: 'AAMk/Kontakt+1=', firstName: '', lastName: '', emails: ['nur@example.org'], createdAt: '', updatedAt: '' };
    const results = await runMoveExtras(
      source({ kind: 'graph', serverContacts: async () => [{ name: 'Geschäftlich', contacts: [contact] }] }),
      demoTarget,
      { calendar: false, contacts: true, tasks: false, rules: false, vacation: false },
      [],
      noFiles,
      () => undefined,
    );
    expect(results[0]).toMatchObject({ kind: 'contacts', text: 'Kontakte „Geschäftlich“: 1 Einträge als Datei – im Webmail des neuen Anbieters importieren.', file: { name: 'Geschäftlich.vcf' } });
    expect(results[0]!.file!.content).toContain('UID:m365-AAMkKontakt1');
  });
});
