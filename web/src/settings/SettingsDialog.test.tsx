import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UnsupportedError } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';
import { openSettings } from '../core/settingsIndex.ts';
import type { Services } from '../services/contracts.ts';
import type { AutomaticRepliesSettings } from '../store/types.ts';
import { forgetSignatureCache } from '../compose/signatures/store.ts';
import { SettingsDialog } from './SettingsDialog.tsx';

/** The engine's automatic-reply side; getAutomaticReplies answers through `answer`. */
function fakeEngine(supported = true) {
  let answer: () => Promise<AutomaticRepliesSettings> = async () => ({ status: 'disabled', message: '' });
  const engine = {
    supportsAutomaticReplies: vi.fn(() => supported),
    getAutomaticReplies: vi.fn(() => answer()),
    setAutomaticReplies: vi.fn(async (_id: string, _settings: AutomaticRepliesSettings) => undefined),
    answer(next: () => Promise<AutomaticRepliesSettings>) {
      answer = next;
    },
  };
  return engine;
}

function services(engine: ReturnType<typeof fakeEngine>, kind = 'imap'): Services {
  return {
    account: { id: 'acc', kind, displayName: 'Anna', address: 'anna@firma.de' },
    engine,
    sharedAccounts: [],
    calendarLabel: 'Kalender',
  } as unknown as Services;
}

let reload: ReturnType<typeof vi.fn>;
beforeEach(() => {
  localStorage.clear();
  reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => undefined) as unknown as ReturnType<typeof vi.fn>;
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

function open(engine = fakeEngine(), props: { initialSection?: string; kind?: string } = {}) {
  const onClose = vi.fn();
  render(<SettingsDialog services={services(engine, props.kind)} onClose={onClose} {...(props.initialSection ? { initialSection: props.initialSection } : {})} />);
  return { onClose, engine };
}

const dialog = () => screen.getByRole('dialog', { name: 'Einstellungen' });
const replyBlock = () => screen.getByText('Abwesenheitsnotiz', { selector: 'legend' }).parentElement!;

describe('automatic reply in the dialog', { timeout: 20_000 }, () => {
  it('loads, and "OK" writes a changed reply before the reload', async () => {
    const engine = fakeEngine();
    engine.answer(async () => ({ status: 'disabled', message: 'Alt' }));
    open(engine, { initialSection: 'mail' });
    expect(within(replyBlock()).getByText('Wird geladen …')).toBeTruthy();
    fireEvent.change(await within(replyBlock()).findByLabelText('Automatische Antworten'), { target: { value: 'alwaysEnabled' } });
    fireEvent.change(within(replyBlock()).getByLabelText('Nachricht an Absender'), { target: { value: 'Bin im Urlaub.' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(reload).toHaveBeenCalledOnce());
    expect(engine.setAutomaticReplies).toHaveBeenCalledWith('acc', { status: 'alwaysEnabled', message: 'Bin im Urlaub.' });
  });

  it('"Abbrechen" after choosing "Eingeschaltet" writes nothing', async () => {
    const { engine, onClose } = open(fakeEngine(), { initialSection: 'mail' });
    fireEvent.change(await screen.findByLabelText('Automatische Antworten'), { target: { value: 'alwaysEnabled' } });
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Bereiche der Einstellungen' })).getByRole('button', { name: /Allgemein/ }));
    fireEvent.change(screen.getByLabelText('Design'), { target: { value: 'dark' } });
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(onClose).toHaveBeenCalledOnce();
    expect(engine.setAutomaticReplies).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
    expect(Object.keys(localStorage)).toEqual([]);
  });

  it('a reply for a period needs both dates; nothing is written without them', async () => {
    const { engine } = open(fakeEngine(), { initialSection: 'mail' });
    fireEvent.change(await screen.findByLabelText('Automatische Antworten'), { target: { value: 'scheduled' } });
    fireEvent.change(screen.getByLabelText('Beginn'), { target: { value: '2026-12-20T08:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect((await within(replyBlock()).findByRole('alert')).textContent).toBe('Bitte Beginn und Ende angeben.');
    expect(engine.setAutomaticReplies).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText('Ende'), { target: { value: '2026-12-31T18:00' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(reload).toHaveBeenCalledOnce());
    const written = engine.setAutomaticReplies.mock.calls[0]![1];
    expect(written.status).toBe('scheduled');
    expect(new Date(written.start!).getDate()).toBe(20);
    expect(new Date(written.end!).getHours()).toBe(18);
  });

  it.each([
    ['managed elsewhere', async () => ({ status: 'managedElsewhere', message: '' }) as AutomaticRepliesSettings, /in einem anderen Programm/],
    ['unsupported', () => Promise.reject(new UnsupportedError('Nicht bei diesem Server')), /Nicht bei diesem Server/],
  ])('%s: shown as unavailable without controls', async (_name, answer, text) => {
    const engine = fakeEngine();
    engine.answer(answer);
    open(engine, { initialSection: 'mail' });
    await within(replyBlock()).findByText(text);
    expect(within(replyBlock()).queryByLabelText('Automatische Antworten')).toBeNull();
    expect(within(replyBlock()).queryByRole('button', { name: 'Erneut laden' })).toBeNull();
  });

  it('another error offers "Erneut laden", which loads again', async () => {
    const engine = fakeEngine();
    engine.answer(() => Promise.reject(new Error('Zeitüberschreitung')));
    open(engine, { initialSection: 'mail' });
    await within(replyBlock()).findByText(/Zeitüberschreitung/);
    engine.answer(async () => ({ status: 'alwaysEnabled', message: 'Weg' }));
    fireEvent.click(within(replyBlock()).getByRole('button', { name: 'Erneut laden' }));
    expect(((await within(replyBlock()).findByLabelText('Nachricht an Absender')) as HTMLTextAreaElement).value).toBe('Weg');
    expect(engine.getAutomaticReplies).toHaveBeenCalledTimes(2);
  });

  it('a failed write keeps the dialog open on the mail section with the error', async () => {
    const engine = fakeEngine();
    engine.setAutomaticReplies.mockRejectedValueOnce(new Error('Sieve abgelehnt'));
    open(engine, { initialSection: 'mail' });
    fireEvent.change(await screen.findByLabelText('Automatische Antworten'), { target: { value: 'alwaysEnabled' } });
    fireEvent.click(screen.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).querySelector('button')!);
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await screen.findByText('Sieve abgelehnt');
    expect(within(replyBlock()).getByRole('alert').textContent).toBe('Sieve abgelehnt');
    expect(reload).not.toHaveBeenCalled();
  });

  it('is not shown where the engine has no automatic replies', () => {
    const engine = fakeEngine(false);
    open(engine, { initialSection: 'mail' });
    expect(screen.queryByText('Abwesenheitsnotiz', { selector: 'legend' })).toBeNull();
    expect(engine.getAutomaticReplies).not.toHaveBeenCalled();
  });
});

describe('dialog frame', { timeout: 20_000 }, () => {
  it('"/" in the reply text types a slash; elsewhere it jumps to the search', async () => {
    open(fakeEngine(), { initialSection: 'mail' });
    fireEvent.change(await screen.findByLabelText('Automatische Antworten'), { target: { value: 'alwaysEnabled' } });
    const text = screen.getByLabelText('Nachricht an Absender');
    text.focus();
    expect(fireEvent.keyDown(text, { key: '/' })).toBe(true); // not prevented: the browser types it
    expect(document.activeElement).toBe(text);
    const button = screen.getByRole('button', { name: 'Abbrechen' });
    button.focus();
    expect(fireEvent.keyDown(button, { key: '/' })).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole('combobox', { name: 'Einstellungen durchsuchen' }));
  });

  it('searches with a live count and opens a hit in its section', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    try {
      open(fakeEngine(true));
      const box = screen.getByRole('combobox', { name: 'Einstellungen durchsuchen' });
      fireEvent.change(box, { target: { value: 'urlaub' } });
      expect(screen.getAllByRole('option')[0]!.textContent).toContain('Abwesenheitsnotiz');
      expect(screen.getAllByRole('option')[0]!.textContent).toContain('passt zu „urlaub“');
      expect(screen.getByRole('status').textContent).toMatch(/^\d+ Einstellung(en)? gefunden$/);
      fireEvent.keyDown(box, { key: 'Enter' });
      expect(within(dialog()).getByRole('heading', { level: 2, name: 'E-Mail' })).toBeTruthy();
      expect(screen.getByRole('status').textContent).toBe('E-Mail › Abwesenheitsnotiz');
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      expect(screen.queryByRole('note')).toBeNull();

      fireEvent.change(box, { target: { value: 'xyzzyq' } });
      expect(screen.getByText('Keine Einstellung zu „xyzzyq“ gefunden.')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Darstellung' }));
      expect(within(dialog()).getByRole('heading', { level: 2, name: 'Allgemein' })).toBeTruthy();
      expect((box as HTMLInputElement).value).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });

  // The search offers only what this mailbox has; a link from elsewhere to a missing block is named, until the section changes.
  it('offers no block this mailbox lacks, and names one a link asks for', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    try {
      open(fakeEngine(false));
      const box = screen.getByRole('combobox', { name: 'Einstellungen durchsuchen' });
      fireEvent.change(box, { target: { value: 'urlaub' } });
      expect(screen.queryAllByRole('option').map((option) => option.textContent).join(' ')).not.toContain('Abwesenheitsnotiz');
      // The office block, once a section with nothing to set, is found now that it has its settings.
      fireEvent.change(box, { target: { value: 'libreoffice' } });
      expect(screen.queryAllByRole('option').map((option) => option.textContent).join(' ')).toContain('Office für Anhänge');
      fireEvent.change(box, { target: { value: '' } });

      act(() => openSettings('abwesenheit'));
      expect(within(dialog()).getByRole('heading', { level: 2, name: 'E-Mail' })).toBeTruthy();
      await act(async () => vi.advanceTimersByTimeAsync(2000));
      expect(screen.getByRole('note').textContent).toContain('„Abwesenheitsnotiz“ ist für dieses Postfach nicht verfügbar.');
      fireEvent.click(within(dialog()).getByRole('navigation', { name: 'Bereiche der Einstellungen' }).querySelector('button')!);
      expect(screen.queryByRole('note')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('opens at the pending target and follows a target arriving while open', async () => {
    openSettings('lesbarkeit');
    open();
    expect(within(dialog()).getByRole('heading', { level: 2, name: 'Barrierefreiheit' })).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.closest('fieldset')?.id).toBe('einstellung-lesbarkeit'));
    act(() => openSettings('dunkel'));
    expect(within(dialog()).getByRole('heading', { level: 2, name: 'Allgemein' })).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.closest('fieldset')?.id).toBe('einstellung-darstellung'));
    // A text that finds nothing leaves the dialog where it is.
    act(() => openSettings('xyzzyq'));
    expect(within(dialog()).getByRole('heading', { level: 2, name: 'Allgemein' })).toBeTruthy();
  });

  it('"Dunkel" and "OK" store the design and reload', async () => {
    open();
    fireEvent.change(screen.getByLabelText('Design'), { target: { value: 'dark' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(reload).toHaveBeenCalledOnce());
    expect(localStorage.getItem('quorvel.pref.theme')).toBe('dark');
  });
});

describe('shared mailboxes of an Exchange account', () => {
  it('"Hinzufügen" ignores the own and a listed address, and "OK" stores the merged list', async () => {
    localStorage.setItem('tarvik-mail.setting.shared-mailboxes', JSON.stringify(['info@firma.de']));
    open(fakeEngine(false), { initialSection: 'mail', kind: 'ews' });
    const field = screen.getByLabelText('Adresse des geteilten Postfachs');
    const add = screen.getByRole('button', { name: 'Hinzufügen' }) as HTMLButtonElement;
    for (const taken of ['ANNA@firma.de', 'Info@Firma.de']) {
      fireEvent.change(field, { target: { value: taken } });
      expect(add.disabled).toBe(true);
      fireEvent.keyDown(field, { key: 'Enter' });
    }
    fireEvent.change(field, { target: { value: 'team@firma.de' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('team@firma.de')).toBeTruthy();
    // Meanwhile another window adds one.
    localStorage.setItem('tarvik-mail.setting.shared-mailboxes', JSON.stringify(['info@firma.de', 'vertrieb@firma.de']));
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await waitFor(() => expect(reload).toHaveBeenCalledOnce());
    expect(JSON.parse(localStorage.getItem('tarvik-mail.setting.shared-mailboxes')!)).toEqual(['info@firma.de', 'vertrieb@firma.de', 'team@firma.de']);
  });
});

describe('signatures in the dialog', { timeout: 20_000 }, () => {
  beforeEach(() => forgetSignatureCache());
  it.each([
    ['OK', ['Neue Signatur']],
    ['Abbrechen', []],
  ])('"%s" after adding a signature stores %j', async (button, names) => {
    open(fakeEngine(), { initialSection: 'signatures' });
    fireEvent.click(within(dialog()).getByRole('button', { name: '+ Neu' }));
    expect(within(within(dialog()).getByRole('listbox', { name: 'Signaturen' })).getByRole('option', { name: /Neue Signatur/ })).toBeTruthy();
    expect(localStorage.getItem('quorvel.signatureLibrary') ?? '').not.toContain('Neue Signatur');
    fireEvent.click(within(dialog()).getByRole('button', { name: button }));
    if (button === 'OK') await waitFor(() => expect(reload).toHaveBeenCalled());
    const stored = JSON.parse(localStorage.getItem('quorvel.signatureLibrary') ?? '{"signatures":[]}') as { signatures: { name: string }[] };
    expect(stored.signatures.map((s) => s.name)).toEqual(names);
  });
});
