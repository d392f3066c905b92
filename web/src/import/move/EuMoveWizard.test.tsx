// The mailbox move's wizard in the page: every refused target input with
// its text, an account that cannot be moved, a quota below the estimate
// that keeps the start disabled, and the demo mailbox moved into the demo
// target from the first step to the cut-over, with the dry run, the report,
// a second run that copies nothing and the end that forgets the target.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DemoConnector } from '../../backends/demo/DemoConnector.ts';
import { withText } from '../../core/i18n.ts';
import { GuideHost } from '../../guide/GuideHost.tsx';
import { openGuide } from '../../guide/guideEvent.ts';
import { readOnboarding } from '../../guide/onboarding.ts';
import type { Services } from '../../services/contracts.ts';
import { MailDatabase } from '../../store/db.ts';
import { clearEuMove, readMoveTarget } from './controller.ts';
import { EuMoveWizard } from './EuMoveWizard.tsx';

const server = vi.hoisted(() => ({ verify: async (_imap: unknown): Promise<void> => undefined, quota: undefined as { used: number; limit: number } | undefined }));

vi.mock('./moveServices.ts', async (importOriginal) => {
  const real = await importOriginal<typeof import('./moveServices.ts')>();
  return {
    ...real,
    connectDeps: () => ({ displayName: 'Anna', verify: (imap: unknown) => server.verify(imap), discoverHome: async () => null }),
    discoverServers: async () => {
      throw new Error('nothing found');
    },
    inspectTarget: async (target: Parameters<typeof real.inspectTarget>[0]) =>
      target.demo ? real.inspectTarget(target) : { folders: 3, sieveExtensions: [], ...(server.quota ? { quota: server.quota } : {}) },
  };
});

const saved = vi.hoisted(() => [] as { name: string; text: string }[]);
vi.mock('../../files/files.ts', () => ({
  saveFile: async (name: string, _type: string, bytes: Uint8Array) => {
    saved.push({ name, text: new TextDecoder().decode(bytes) });
  },
}));

let db: MailDatabase;

function services(kind = 'mock'): Services {
  const demo = new DemoConnector({ now: () => Date.UTC(2026, 4, 2, 10) });
  return {
    db,
    account: { id: 'main', kind, displayName: 'Anna', address: 'anna@example.org' },
    sharedAccounts: [],
    engine: { rules: { listRules: async () => [] } },
    calendar: { listEvents: async () => [] },
    calendarLabel: 'Kalender',
    mailConnector: () => demo,
  } as unknown as Services;
}

function open(kind = 'mock', initialStep?: string) {
  const onClose = vi.fn();
  render(<EuMoveWizard services={services(kind)} {...(initialStep ? { initialStep } : {})} onClose={onClose} />);
  return onClose;
}

const wizard = () => screen.getByRole('dialog', { name: 'Umzug zu einem EU-Anbieter' });
const click = (name: string | RegExp) => fireEvent.click(within(wizard()).getByRole('button', { name }));
const type = (label: string, value: string) => fireEvent.change(within(wizard()).getByLabelText(label), { target: { value } });

beforeEach(async () => {
  localStorage.clear();
  saved.length = 0;
  server.verify = async () => undefined;
  server.quota = undefined;
  db = new MailDatabase('eu-move-' + Math.random());
  await clearEuMove();
});

afterEach(() => cleanup());

describe('the mailbox move wizard', () => {
  it.each([
    ['a provider without mail', { provider: 'nextcloud', address: 'anna@wolke.example', password: 'pw' },
      'Nextcloud (Kalender, Kontakte, Aufgaben) ist kein Mail-Anbieter. Für Mails bitte einen Anbieter mit Postfach wählen; Kalender und Kontakte können Sie unter „Erweitert“ zusätzlich in die Nextcloud legen.'],
    ['no password', { provider: 'posteo', address: 'anna@posteo.example', password: '' }, 'Bitte neue Adresse und Passwort eingeben.'],
    ['no "@" in the address', { provider: 'posteo', address: 'anna', password: 'pw' }, 'Bitte neue Adresse und Passwort eingeben.'],
    ['a server-less provider without a server', { provider: 'custom', address: 'anna@eigen.example', password: 'pw' },
      'Bitte die Server-Adresse eingeben (steht beim Anbieter in der Postfach-Übersicht).'],
    ['a login the server refuses', { provider: 'custom', address: 'anna@eigen.example', password: 'pw', server: 'imap.eigen.example', refuse: 'Vom Server abgelehnt (Format)' },
      'Vom Server abgelehnt (Format)'],
  ])('refuses %s with its text and stores no target', async (_name, input, text) => {
    if ('refuse' in input) server.verify = async () => { throw withText(new Error(input.refuse), input.refuse!); };
    open('mock', 'target');
    const provider = await within(wizard()).findByLabelText('Anbieter');
    fireEvent.change(provider, { target: { value: input.provider } });
    type('Neue Adresse', input.address);
    type('Passwort', input.password);
    if ('server' in input) type('Server', input.server!);
    click('Verbinden und prüfen');
    expect((await within(wizard()).findByRole('alert')).textContent).toBe(text);
    expect(readMoveTarget()).toBeUndefined();
    expect((within(wizard()).getByRole('button', { name: 'Weiter' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('does not move an account that is not Microsoft 365, Google or the demo', async () => {
    open('imap');
    await within(wizard()).findByText(/Dieses Konto liegt nicht bei Microsoft 365 oder Google/);
    expect((within(wizard()).getByRole('button', { name: 'Weiter' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('keeps the start disabled when the new mailbox has less space than the estimate', async () => {
    server.quota = { used: 0, limit: 2048 };
    open('mock', 'target');
    fireEvent.change(await within(wizard()).findByLabelText('Anbieter'), { target: { value: 'custom' } });
    type('Neue Adresse', 'anna@eigen.example');
    type('Server', 'https://imap.eigen.example/webmail');
    type('Passwort', 'geheim');
    click('Verbinden und prüfen');
    await within(wizard()).findByText('Speicher: 0 KB von 2 KB belegt.');
    // the typed password is not kept in the form, and the stored target has the bare server
    expect((within(wizard()).getByLabelText('Passwort') as HTMLInputElement).value).toBe('');
    expect(readMoveTarget()?.imap.imap).toEqual({ host: 'imap.eigen.example', port: 993, secure: true });
    click('Weiter');
    click('Weiter');
    click('Ordner lesen und planen');
    await within(wizard()).findByText('Im neuen Postfach sind nur 2 KB frei – bitte dort mehr Speicher buchen oder weniger Ordner wählen.');
    expect((within(wizard()).getByRole('button', { name: 'Umzug starten' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('moves the demo mailbox into the demo target, and a second run copies nothing', async () => {
    const onClose = open();
    await within(wizard()).findByText('Demo-Postfach');
    click('Weiter');
    expect((within(wizard()).getByLabelText('Anbieter') as HTMLSelectElement).value).toBe('demo');
    click('Verbinden und prüfen');
    await within(wizard()).findByText('Postfach erreichbar, 5 Ordner.');
    within(wizard()).getByText('Server-Filter (Sieve) verfügbar – Regeln und Abwesenheitsnotiz werden eingerichtet.');
    click('Weiter');
    click('Weiter');
    click('Ordner lesen und planen');
    fireEvent.click(await within(wizard()).findByRole('button', { name: 'Probelauf (nur zählen)' }));
    const summary = await within(wizard()).findByText(/^Probelauf: \d+ Mails würden kopiert, 0 sind schon da/);
    const planned = Number(/(\d+) Mails würden/.exec(summary.textContent!)![1]);
    expect(planned).toBeGreaterThan(0);
    click('Umzug starten');
    await within(wizard()).findByText('Gegenprobe bestanden: Alle Mails mit Message-ID der Quelle liegen im neuen Postfach.', {}, { timeout: 5000 });
    expect(within(wizard()).getByText(/^Kopiert: /).textContent).toContain('Kopiert: ' + planned);
    within(wizard()).getByText(/Signaturen liegen in Quorvel.app/);
    expect(readOnboarding().euMoved).toBe(true);

    click('Bericht speichern');
    await waitFor(() => expect(saved.map((s) => s.name)).toEqual(['umzugsbericht.txt']));
    expect(saved[0]!.text).toContain('Kopiert: ' + planned + '\n');
    expect(saved[0]!.text).not.toContain('Probelauf');

    click('Noch einmal (nur Neues)');
    await waitFor(() => expect(within(wizard()).getByText(/^Kopiert: /).textContent).toContain('Kopiert: 0 · schon vorhanden: ' + planned));

    click('Weiter: Umstellen');
    within(wizard()).getByText(/^MX-Einträge von example.org ersetzen durch:/);
    const finish = within(wizard()).getByRole('button', { name: 'Umzug abschließen und Zugangsdaten löschen' }) as HTMLButtonElement;
    await waitFor(() => expect(finish.disabled).toBe(false));
    fireEvent.click(finish);
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(readMoveTarget()).toBeUndefined();
  });

  it('a Gmail move takes calendars and contacts from the chosen export files, and offers no rules', async () => {
    open('gmail', 'what');
    await within(wizard()).findByText(/Filter und Abwesenheitsnotiz von Google/);
    expect(within(wizard()).queryByLabelText('Regeln')).toBeNull();
    const ics = within(wizard()).getByLabelText(/Exportierte Kalenderdateien \(\.ics\) wählen/) as HTMLInputElement;
    const file = new File(['BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n'], 'anna.ics', { type: 'text/calendar' });
    fireEvent.change(ics, { target: { files: [file] } });
    expect(await within(wizard()).findByText('1 Dateien gewählt')).toBeTruthy();
    fireEvent.click(within(wizard()).getByLabelText('Kalender'));
    expect(within(wizard()).queryByLabelText(/Kalenderdateien/)).toBeNull();
    expect(within(wizard()).getByLabelText(/vCard-Dateien \(\.vcf\) wählen/)).toBeTruthy();
  });

  it('opens from the guide request at the given step', async () => {
    const notify = vi.fn();
    render(<GuideHost services={services()} addresses={['anna@example.org']} notify={notify} />);
    act(() => openGuide({ kind: 'euMove', step: 'target' }));
    await within(await screen.findByRole('dialog', { name: 'Umzug zu einem EU-Anbieter' })).findByText('Schritt 2 von 7');
    expect(notify).not.toHaveBeenCalled();
  });
});
