// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DIALOG_HOST_ID } from '../ui/dialogs.tsx';
import { DemoTeamConnector } from '../backends/demo/DemoConnector.ts';
import type { Services } from '../services/contracts.ts';
import { MailEngine } from '../store/engine.ts';
import { memoryDatabase } from '../store/testing/index.ts';
import type { MailMessage } from '../store/types.ts';
import { TeamSection } from './TeamSection.tsx';
import { serializeReplyPresence } from './presence.ts';
import { replyPresenceFor } from '../services/wiring.ts';

afterEach(() => {
  cleanup();
  document.getElementById(DIALOG_HOST_ID)?.remove();
});

/** One colleague's page: its own database and engine over the one shared team mailbox. */
async function page(team: DemoTeamConnector, name: string, address: string) {
  const db = memoryDatabase();
  const engine = new MailEngine(db, new Map([[team.account.id, team]]), { isOnline: () => true });
  await engine.syncAll();
  const services = {
    account: { id: 'main-' + name, kind: 'demo', displayName: name, address },
    db,
    engine,
    sharedAccounts: [team.account],
    calendar: { kind: 'local', ownerId: 'x', listEvents: async () => [] },
    calendarLabel: '',
    crm: null,
    meetings: [],
  } as unknown as Services;
  return { db, engine, services };
}

async function rowOf(db: ReturnType<typeof memoryDatabase>, subject: string): Promise<MailMessage> {
  return (await db.messages.toArray()).find((row) => row.subject.startsWith(subject))!;
}

describe('team section', () => {
  it('a note written on one page shows on another after reloading', async () => {
    const team = new DemoTeamConnector();
    const anna = await page(team, 'Anna Berg', 'anna@firma.de');
    const ben = await page(team, 'Ben Ott', 'ben@firma.de');
    const notices: string[] = [];
    const view = render(<TeamSection services={anna.services} message={await rowOf(anna.db, 'Serviceanfrage')} online onNotice={(n) => notices.push(n)} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Teamnotiz schreiben' }));
    fireEvent.change(screen.getByLabelText('Teamnotiz für Kollegen'), { target: { value: 'Termin am Dienstag angeboten' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await screen.findByText('Termin am Dienstag angeboten');
    expect(notices).toContain('Teamnotiz gespeichert – für alle im Postfach sichtbar');
    view.unmount();

    const other = render(<TeamSection services={ben.services} message={await rowOf(ben.db, 'Serviceanfrage')} online onNotice={() => {}} />);
    await within(other.container).findByText('Termin am Dienstag angeboten');
    expect(within(other.container).queryByRole('button', { name: 'Eigene Teamnotiz löschen' })).toBeNull();
  });

  it('asks before overwriting a colleague’s newer assignment; refusing keeps it', async () => {
    const team = new DemoTeamConnector();
    const anna = await page(team, 'Anna Berg', 'anna@firma.de');
    const notices: string[] = [];
    const message = await rowOf(anna.db, 'Serviceanfrage');
    render(<TeamSection services={anna.services} message={message} online onNotice={(n) => notices.push(n)} />);
    // Meanwhile another page assigned Mira.
    await team.setCategories(message, ['Zuständig: Mira Yilmaz']);
    fireEvent.click(screen.getByRole('button', { name: /Niemand/ }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Mir zuweisen' }));
    const question = await screen.findByText('Inzwischen ist Mira Yilmaz zuständig – trotzdem übernehmen?');
    expect(question).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await waitFor(() => expect(notices).toContain('Nicht geändert – zuständig bleibt Mira Yilmaz'));
    expect(await team.getCategories(message)).toEqual(['Zuständig: Mira Yilmaz']);
  });

  it('shows a live colleague and removes a marker whose only entry is 11 minutes old', async () => {
    const team = new DemoTeamConnector();
    const anna = await page(team, 'Anna Berg', 'anna@firma.de');
    const services = { ...anna.services, replyPresence: replyPresenceFor(new Map([[team.account.id, team]])) } as Services;
    const old = await rowOf(anna.db, 'Drucker');
    await team.setCategories(old, ['Zuständig: Jonas', '✍ Ben Ott']);
    await team.setReplyPresence(old, serializeReplyPresence([{ name: 'Ben Ott', address: 'ben@firma.de', at: new Date(Date.now() - 660_000).toISOString() }]));
    await anna.engine.syncAll();
    render(<TeamSection services={services} message={await rowOf(anna.db, 'Drucker')} online onNotice={() => {}} />);
    await waitFor(async () => expect(await team.getCategories(old)).toEqual(['Zuständig: Jonas']));

    cleanup();
    const live = await rowOf(anna.db, 'Anfrage zu Rahmenvertrag');
    render(<TeamSection services={services} message={live} online onNotice={() => {}} />);
    await screen.findByText(/Mira Yilmaz antwortet gerade/);
  });

  it('a note of 2001 characters cannot be saved and the counter is marked', async () => {
    const team = new DemoTeamConnector();
    const anna = await page(team, 'Anna Berg', 'anna@firma.de');
    render(<TeamSection services={anna.services} message={await rowOf(anna.db, 'Serviceanfrage')} online onNotice={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Teamnotiz schreiben' }));
    fireEvent.change(screen.getByLabelText('Teamnotiz für Kollegen'), { target: { value: 'x'.repeat(2001) } });
    const counter = screen.getByText('2001 / 2000');
    expect(counter.className).toContain('over');
    expect((screen.getByRole('button', { name: 'Speichern' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
