// The move-over wizard in the page with a fake mailbox: files handed over on
// opening, the contacts, calendar, rules and settings steps with their logs
// and undos, the keyboard scheme, every refused file with its text, and the
// done step that records the onboarding step.
import 'fake-indexeddb/auto';
import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getPref } from '../../core/prefs.ts';
import { readOnboarding } from '../../guide/onboarding.ts';
import { GuideHost } from '../../guide/GuideHost.tsx';
import { openGuide } from '../../guide/guideEvent.ts';
import { MailDatabase } from '../../store/db.ts';
import type { Services } from '../../services/contracts.ts';
import type { CalendarEvent, EventDraft } from '../../calendar/model/types.ts';
import { MigrationWizard } from './MigrationWizard.tsx';

let db: MailDatabase;
let events: CalendarEvent[];
let rules: { id: string; name: string }[];

function services(): Services {
  let n = 0;
  return {
    db,
    account: { id: 'main', kind: 'imap', displayName: 'Anna', address: 'anna@example.org' },
    sharedAccounts: [],
    engine: {
      rules: {
        listRules: async () => rules,
        createRule: async (_account: string, draft: { name?: string }) => {
          const rule = { id: 'r' + ++n, name: draft.name ?? '' };
          rules.push(rule);
          return rule;
        },
        deleteRule: async (_account: string, rule: { id: string }) => {
          rules = rules.filter((r) => r.id !== rule.id);
        },
      },
      listCategories: async () => [],
    },
    calendar: {
      createEvent: async (draft: EventDraft) => {
        const event = { ...draft, id: 'e' + ++n } as unknown as CalendarEvent;
        events.push(event);
        return event;
      },
      deleteEvent: async (event: CalendarEvent) => {
        events = events.filter((e) => e.id !== event.id);
      },
    },
  } as unknown as Services;
}

function open(props: { initialStep?: string; initialFiles?: File[] } = {}) {
  const onClose = vi.fn();
  render(
    <StrictMode>
      <MigrationWizard services={services()} addresses={['anna@example.org']} {...props} onClose={onClose} onOpenSetting={() => undefined} />
    </StrictMode>,
  );
  return onClose;
}

const vcard = (name: string, email: string) => `BEGIN:VCARD\r\nVERSION:3.0\r\nFN:${name}\r\nN:${name};;;;\r\nEMAIL:${email}\r\nEND:VCARD\r\n`;
const choose = (label: string, files: File[]) => fireEvent.change(screen.getByLabelText(label), { target: { files } });
const step = (label: string) => fireEvent.click(within(screen.getByRole('navigation', { name: 'Schritte' })).getByRole('button', { name: new RegExp(label) }));

function ics(count: number, startYear: number): string {
  const body = Array.from({ length: count }, (_, i) => {
    const day = String((i % 28) + 1).padStart(2, '0');
    const month = String(Math.floor(i / 28) % 12 + 1).padStart(2, '0');
    return `BEGIN:VEVENT\r\nUID:t${startYear}-${i}@example.org\r\nSUMMARY:Termin ${i}\r\nDTSTART:${startYear}${month}${day}T090000Z\r\nDTEND:${startYear}${month}${day}T100000Z\r\nEND:VEVENT\r\n`;
  });
  return `BEGIN:VCALENDAR\r\nVERSION:2.0\r\n${body.join('')}END:VCALENDAR\r\n`;
}

beforeEach(async () => {
  localStorage.clear();
  db = new MailDatabase('migration-' + Math.random());
  events = [];
  rules = [];
  await db.contacts.put({ id: 'old', firstName: 'Dora', lastName: '', emails: ['dora@example.org'], createdAt: 't', updatedAt: 't' });
});
afterEach(() => {
  cleanup();
  db.close();
});

describe('MigrationWizard', () => {
  it('imports two vCard files handed over for the contacts step at once, once, and undoes them', async () => {
    open({
      initialStep: 'contacts',
      initialFiles: [
        new File([vcard('Carla Neu', 'carla@example.org') + vcard('Dora Alt', 'dora@example.org')], 'a.vcf'),
        new File([vcard('Emil Neu', 'emil@example.org')], 'b.vcf'),
      ],
    });
    await screen.findByText('Kontakte importiert: 2, übersprungen (doppelt oder unvollständig): 1');
    expect(await db.contacts.count()).toBe(3);
    expect(screen.getByRole('button', { name: 'Weiter' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Rückgängig: Kontakte importiert/ }));
    await screen.findByText(/^Rückgängig gemacht: Kontakte importiert/);
    expect(await db.contacts.count()).toBe(1);
    expect(screen.getByRole('button', { name: 'Überspringen' })).toBeTruthy();
  });

  it('previews 600 future events with the long-duration warning, counts the past ones in when ticked, creates and undoes them', async () => {
    const year = new Date().getUTCFullYear();
    open({ initialStep: 'calendar', initialFiles: [new File([ics(600, year + 1) + ics(30, year - 2).replace(/^BEGIN:VCALENDAR\r\nVERSION:2.0\r\n/, '')], 'alt.ics')] });
    await screen.findByText('600 Termine werden angelegt.');
    screen.getByText('30 vergangene Termine werden ausgelassen.');
    screen.getByText('Das sind sehr viele Termine – das Anlegen dauert einige Minuten.');
    screen.getByText('Es werden keine Einladungen verschickt – Teilnehmende stehen nur in der Beschreibung.');
    fireEvent.click(screen.getByLabelText('Auch vergangene Termine übernehmen'));
    await screen.findByText('630 Termine werden angelegt.');
    expect(screen.queryByText(/vergangene Termine werden ausgelassen/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '630 Termine anlegen' }));
    await screen.findByText('630 Termine angelegt', undefined, { timeout: 10_000 });
    expect(events).toHaveLength(630);
    fireEvent.click(screen.getByRole('button', { name: 'Rückgängig: 630 Termine angelegt' }));
    await screen.findByText('Rückgängig gemacht: 630 Termine angelegt');
    expect(events).toHaveLength(0);
  });

  it('creates two of three rules when one exists by name, and the undo deletes the two', async () => {
    rules = [{ id: 'x', name: 'newsletter' }];
    open({ initialStep: 'rules' });
    const file = {
      format: 'quorvel-rules', version: 1,
      rules: ['Chef', 'Newsletter', 'Rechnungen'].map((name) => ({ name, enabled: true, fromContains: [name.toLowerCase() + '@example.org'], subjectContains: [], markRead: true, delete: false, folder: '', stopProcessing: false })),
    };
    choose('Regeldatei wählen …', [new File([JSON.stringify(file)], 'regeln.json')]);
    const text = await screen.findByText(/^2 Regeln übernommen/);
    expect(text.textContent).toMatch(/1 gibt es schon \(gleicher Name\) – übersprungen\.$/);
    expect(rules.map((r) => r.name)).toEqual(['newsletter', 'Chef', 'Rechnungen']);
    fireEvent.click(screen.getByRole('button', { name: /^Rückgängig: 2 Regeln übernommen/ }));
    await screen.findByText(/^Rückgängig gemacht: 2 Regeln/);
    expect(rules.map((r) => r.name)).toEqual(['newsletter']);
  });

  it('takes a settings backup and its undo restores changed keys and removes added ones', async () => {
    localStorage.setItem('quorvel.pref.theme', 'dark');
    open({ initialStep: 'settings' });
    const backup = { v: 1, exportedAt: '2026-01-01T00:00:00Z', local: { 'quorvel.pref.theme': 'light', 'quorvel.pref.density': 'compact' }, secrets: {} };
    choose('Sicherungsdatei wählen …', [new File([JSON.stringify(backup)], 'quorvel-einstellungen.json')]);
    await screen.findByText('2 Einstellungen übernommen – wirksam nach dem Neuladen.');
    expect(localStorage.getItem('quorvel.pref.density')).toBe('compact');
    screen.getByText('Wirksam nach dem Neuladen – „Fertig“ bietet es an.');
    fireEvent.click(screen.getByRole('button', { name: /^Rückgängig: 2 Einstellungen/ }));
    await screen.findByText(/^Rückgängig gemacht: 2 Einstellungen/);
    expect(localStorage.getItem('quorvel.pref.theme')).toBe('dark');
    expect(localStorage.getItem('quorvel.pref.density')).toBeNull();
  });

  it('asks before a backup changes the server a stored password goes to, and keeps it on "Bisherige Adressen behalten"', async () => {
    const mine = JSON.stringify({ email: 'anna@example.org', imap: { host: 'imap.example.org', port: 993 } });
    localStorage.setItem('tarvik-mail.imap-account', mine);
    open({ initialStep: 'settings' });
    const backup = { v: 1, exportedAt: '', local: { 'tarvik-mail.imap-account': mine.replace('imap.example.org', 'imap.evil.example'), 'quorvel.pref.density': 'compact' }, secrets: {} };
    choose('Sicherungsdatei wählen …', [new File([JSON.stringify(backup)], 'quorvel-einstellungen.json')]);
    const question = await screen.findByRole('alertdialog');
    expect(question.textContent).toContain('imap.example.org → imap.evil.example');
    fireEvent.click(within(question).getByRole('button', { name: 'Bisherige Adressen behalten' }));
    await screen.findByText('2 Einstellungen übernommen – wirksam nach dem Neuladen.');
    expect(localStorage.getItem('tarvik-mail.imap-account')).toBe(mine);
    expect(localStorage.getItem('quorvel.pref.density')).toBe('compact');
  });

  it('disables the Microsoft keyboard scheme once chosen, and the undo sets the previous scheme back', async () => {
    open({ initialStep: 'settings' });
    const label = /^(✓ )?Tastenkürzel wie im Microsoft-Mailprogramm$/;
    fireEvent.click(screen.getByRole('button', { name: label }));
    await screen.findByText('Tastenkürzel wie im Microsoft-Mailprogramm');
    const button = screen.getByRole('button', { name: label }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toMatch(/^✓/);
    expect(getPref('shortcutScheme')).toBe('microsoft');
    fireEvent.click(screen.getByRole('button', { name: 'Rückgängig: Tastenkürzel wie im Microsoft-Mailprogramm' }));
    await waitFor(() => expect((screen.getByRole('button', { name: label }) as HTMLButtonElement).disabled).toBe(false));
    expect(getPref('shortcutScheme')).toBe('quorvel');
  });

  it.each([
    ['rules', 'Regeldatei wählen …', new File(['{"hallo": 1}'], 'regeln.json'), 'Diese Datei enthält keine Regeln, die Quorvel.app lesen kann.'],
    ['contacts', 'Kontaktdatei wählen …', new File([''], 'leer.vcf'), 'In dieser Datei wurden keine Kontakte erkannt. Unterstützt: vCard (.vcf) und CSV-Exporte von Adressbüchern.'],
    ['calendar', 'Kalenderdatei wählen …', new File(['BEGIN:VCARD\r\nEND:VCARD\r\n'], 'termine.ics'), 'Das ist keine Kalenderdatei (.ics).'],
    ['settings', 'Sicherungsdatei wählen …', new File(['{"v":2}'], 'sicherung.json'), 'Das ist keine Sicherung von Quorvel.app.'],
    ['signatures', 'HTML-Dateien wählen …', new File(['<script>alert(1)</script>'], 'leer.htm'), 'Darin wurde keine Signatur gefunden.'],
  ])('refuses a bad %s file with its text and logs nothing', async (initialStep, label, file, text) => {
    open({ initialStep });
    choose(label, [file]);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByRole('button', { name: 'Überspringen' })).toBeTruthy();
  });

  it('takes a Windows-1252 signature file once and knows it the second time', async () => {
    open({ initialStep: 'signatures' });
    const bytes = new Uint8Array([...new TextEncoder().encode('<p>Gr'), 0xfc, ...new TextEncoder().encode('&szlig;e, J&ouml;rg</p>')]);
    choose('HTML-Dateien wählen …', [new File([bytes], 'Büro.htm')]);
    await screen.findByText('1 Signaturen übernommen');
    expect(localStorage.getItem('quorvel.signatureLibrary')).toContain('Grü');
    choose('HTML-Dateien wählen …', [new File([bytes], 'Büro.htm')]);
    await screen.findByText('Diese Signaturen sind schon da.');
  });

  it('walks by the step list and buttons, and "Fertig" records the move and closes', async () => {
    const onClose = open();
    screen.getByText('Schritt 1 von 10');
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    screen.getByText('Schritt 2 von 10');
    screen.getByText(/Mails und Ordner liegen auf dem Server Ihres Anbieters/);
    step('Fertig');
    screen.getByText(/Diesmal wurde nichts übernommen/);
    fireEvent.click(screen.getByRole('button', { name: 'Fertig' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(readOnboarding().moved).toBe(true);
  });

  it.each([
    ['asks to reload when a kept change needs it', false, true],
    ['closes at once when that change was undone', true, false],
  ])('"Fertig" %s', async (_name, undone, asked) => {
    const onClose = open({ initialStep: 'settings' });
    fireEvent.click(screen.getByRole('button', { name: /^Tastenkürzel wie im Microsoft-Mailprogramm$/ }));
    const undo = await screen.findByRole('button', { name: /^Rückgängig: / });
    if (undone) {
      fireEvent.click(undo);
      await screen.findByText(/^Rückgängig gemacht: /);
    }
    step('Fertig');
    fireEvent.click(screen.getByRole('button', { name: 'Fertig', exact: true } as never));
    if (asked) {
      const question = await screen.findByRole('alertdialog', { name: 'Neu laden?' });
      expect(question.textContent).toContain('Einige Änderungen wirken erst nach dem Neuladen. Jetzt neu laden?');
      fireEvent.click(within(question).getByRole('button', { name: 'Später' }));
    }
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(screen.queryByRole('alertdialog', { name: 'Neu laden?' })).toBeNull();
    expect(readOnboarding().moved).toBe(true);
  });

  it('opens from the guide request at the given step with the handed-over files', async () => {
    const notify = vi.fn();
    render(<GuideHost services={services()} addresses={['anna@example.org']} notify={notify} />);
    act(() => openGuide({ kind: 'migration', step: 'contacts', files: [new File([vcard('Carla Neu', 'carla@example.org')], 'carla.vcf')] }));
    const wizard = await screen.findByRole('dialog', { name: 'Umzug vom Microsoft-Mailprogramm oder anderen Programmen' });
    await within(wizard).findByText('Kontakte importiert: 1');
    within(wizard).getByText('Schritt 5 von 10');
    expect(notify).not.toHaveBeenCalled();
  });

  it('takes archive files past a broken one, shows its error at once and logs the sentence without an undo', async () => {
    const mbox = 'From alt@example.org Tue Dec  1 10:00:00 2026\nFrom: Alt <alt@example.org>\nSubject: Alt\nMessage-ID: <alt.1@example.org>\n\nHallo\n';
    open({ initialStep: 'archives', initialFiles: [new File(['keine Datendatei'], 'kaputt.pst'), new File([mbox], 'alt.mbox')] });
    expect((await screen.findByRole('alert')).textContent).toBe('kaputt.pst: Die Datei ist keine lesbare PST-Datei.');
    await screen.findByText('✓ 1 Mails übernommen – links unter „Archiv (dieses Gerät)“. 1 ließen sich nicht lesen.');
    expect(screen.queryByRole('button', { name: /^Rückgängig/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Weiter' })).toBeTruthy();
  });
});
