import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OPEN_SETTINGS_EVENT, takeSettingsTarget } from '../core/settingsIndex.ts';
import { GuideHost } from './GuideHost.tsx';
import { guideCommands } from './guide.ts';
import { readOnboarding } from './onboarding.ts';
import { openGuide, type GuideRequest } from './guideEvent.ts';

let opened = 0;
const countOpen = () => { opened += 1; };

beforeEach(() => {
  localStorage.clear();
  opened = 0;
  takeSettingsTarget();
  window.addEventListener(OPEN_SETTINGS_EVENT, countOpen);
});
afterEach(() => {
  window.removeEventListener(OPEN_SETTINGS_EVENT, countOpen);
  cleanup();
});

function mount(extra: Partial<Parameters<typeof GuideHost>[0]> = {}) {
  const notify = vi.fn();
  render(<GuideHost notify={notify} {...extra} />);
  return notify;
}

describe('guide host', () => {
  it.each<[string, GuideRequest, string]>([
    ['privacy through the alias table', { kind: 'settings', target: 'datenschutz' }, 'externe-bilder'],
    ['notifications alias', { kind: 'settings', target: 'benachrichtigungen' }, 'toene'],
    ['a plain settings id passes unchanged', { kind: 'settings', target: 'wischgesten' }, 'wischgesten'],
    ['another account', { kind: 'addAccount' }, 'geteilte-postfaecher'],
    ['notify step', { kind: 'notify' }, 'toene'],
  ])('opens the settings: %s', (_name, request, id) => {
    mount();
    act(() => openGuide(request));
    expect(opened).toBe(1);
    expect(takeSettingsTarget()?.id).toBe(id);
  });

  it.each<GuideRequest['kind']>(['migration', 'accountImport', 'euMove', 'sections'])(
    'answers %s, which this version lacks, with a notice', (kind) => {
      const notify = mount();
      act(() => openGuide({ kind }));
      expect(notify).toHaveBeenCalledWith(expect.stringContaining('in dieser Version noch nicht verfügbar'));
      expect(opened).toBe(0);
    });

  it("opens what's new from the help panel's quick button", async () => {
    mount();
    act(() => openGuide({ kind: 'help' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Was ist neu' }))[0]!);
    expect((await screen.findByRole('dialog', { name: 'Was ist neu' })).textContent).toMatch(/Sie nutzen Version/);
  });

  it('hands the section manager to the main screen, and opens the download dialog and the signature manager itself', async () => {
    const onManageSections = vi.fn();
    const notify = mount({ onManageSections, addresses: ['anna@firma.de'] });
    act(() => openGuide({ kind: 'sections' }));
    expect(onManageSections).toHaveBeenCalledOnce();
    act(() => openGuide({ kind: 'install' }));
    expect(await screen.findByRole('dialog', { name: 'Offline-Version herunterladen' })).toBeTruthy();
    act(() => openGuide({ kind: 'signatures' }));
    expect(await screen.findByRole('dialog', { name: 'Signaturen' })).toBeTruthy();
    expect(notify).not.toHaveBeenCalled();
  });

  it('marks the shortcuts seen and hands the overview to the main screen', () => {
    const onOpenShortcuts = vi.fn();
    mount({ onOpenShortcuts });
    act(() => openGuide({ kind: 'shortcuts' }));
    expect(onOpenShortcuts).toHaveBeenCalledOnce();
    expect(readOnboarding().shortcutsSeen).toBe(true);
  });

  it.each<[string, () => void, boolean]>([
    ['"?" in a text field does not count', () => {
      const input = document.createElement('input');
      document.body.append(input);
      fireEvent.keyDown(input, { key: '?' });
      input.remove();
    }, false],
    ['"?" on the page counts', () => fireEvent.keyDown(document.body, { key: '?' }), true],
    ['Ctrl+K in a text field counts', () => {
      const input = document.createElement('textarea');
      document.body.append(input);
      fireEvent.keyDown(input, { key: 'k', ctrlKey: true });
      input.remove();
    }, true],
  ])('first shortcut key: %s', (_name, press, seen) => {
    mount();
    press();
    expect(readOnboarding().shortcutsSeen === true).toBe(seen);
  });

  it('opens the help at an article and reaches its settings block', async () => {
    mount();
    act(() => openGuide({ kind: 'help', article: 'datenschutz' }));
    expect(await screen.findByRole('dialog', { name: 'Hilfe und Tastenkürzel' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'In den Einstellungen öffnen' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(takeSettingsTarget()?.id).toBe('externe-bilder');
  });

  it('opens the where-to-find table with the start row highlighted', async () => {
    mount();
    act(() => openGuide({ kind: 'help', article: 'umstieg:signaturen' }));
    await screen.findByRole('dialog', { name: 'Hilfe und Tastenkürzel' });
    const highlighted = document.querySelectorAll('.help-highlight');
    expect([...highlighted].map((row) => row.id)).toEqual(['hilfe-umstieg-signaturen']);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'quicksteps' } });
    expect(document.querySelector('.help-switch tbody tr')?.id).toBe('hilfe-umstieg-quicksteps');
    expect(screen.getByRole('status').textContent).toMatch(/Einträge gefunden/);
  });

  it('opens the table without a highlight for an unknown row, and finds articles in the help mode', async () => {
    mount();
    act(() => openGuide({ kind: 'help', article: 'umstieg:gibtsnicht' }));
    await screen.findByRole('dialog', { name: 'Hilfe und Tastenkürzel' });
    expect(document.querySelectorAll('.help-highlight')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Wo finde ich …?' }));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'urlaub' } });
    expect(screen.getByRole('status').textContent).toBe('1 Artikel gefunden');
    // a single hit opens by itself, with its settings button
    expect(screen.getByText('Schalten Sie unter „Abwesenheitsnotiz“ die automatische Antwort ein.')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'xylophon' } });
    expect(screen.getByText(/Nichts gefunden/)).toBeTruthy();
  });
});

describe('guide commands', () => {
  it('lists the fixed entries, one per article but "neu", and one per where-to-find row', () => {
    const ids = guideCommands().map((c) => c.id);
    expect(ids.slice(0, 3)).toEqual(['guide-help', 'guide-whatsnew', 'guide-feedback']);
    expect(ids).toContain('guide-help-abwesenheit');
    expect(ids).not.toContain('guide-help-neu');
    expect(ids).toContain('guide-switch-quicksteps');
    expect(new Set(ids).size).toBe(ids.length);
  });
});
