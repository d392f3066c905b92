import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { findSettingElement, SETTINGS_INDEX, SETTINGS_SECTIONS } from '../../core/settingsIndex.ts';
import type { Services } from '../../services/contracts.ts';
import { SettingsDialog } from '../SettingsDialog.tsx';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

function services(kind: string, automaticReplies: boolean): Services {
  return {
    account: { id: 'acc', kind, displayName: 'Anna', address: 'anna@firma.de' },
    engine: {
      supportsAutomaticReplies: () => automaticReplies,
      getAutomaticReplies: vi.fn(async () => ({ status: 'disabled', message: '' })),
      setAutomaticReplies: vi.fn(async () => undefined),
      accountIds: () => ['acc'],
      connector: () => ({}),
      rules: { listRules: async () => [] },
      sweeps: { list: async () => [] },
      listCategories: async () => [],
    },
    db: { close: () => undefined, getMeta: async () => undefined, setMeta: async () => undefined },
    sharedAccounts: [],
    calendar: { kind: 'local', ownerId: 'acc', listEvents: async () => [] },
    calendarLabel: 'Kalender',
    crm: null,
    meetings: [],
  } as unknown as Services;
}

// Each case opens every section of the whole dialog: seconds alone, far more
// beside the rest of the suite on two cores.
describe('the blocks the settings search offers', () => {
  it.each([
    ['imap', true],
    ['imap', false],
    ['graph', true],
    ['mock', true],
  ])('are the blocks a %s mailbox (automatic replies %s) shows in each section', async (kind, replies) => {
    render(<SettingsDialog services={services(kind, replies)} onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: 'Einstellungen' });
    const nav = within(dialog).getByRole('navigation', { name: 'Bereiche der Einstellungen' });
    const box = within(dialog).getByRole('combobox', { name: 'Einstellungen durchsuchen' });
    const wrong: string[] = [];
    for (const [section, label] of Object.entries(SETTINGS_SECTIONS)) {
      await act(async () => {
        fireEvent.click(within(nav).getByRole('button', { name: new RegExp(label) }));
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      // The blocks of the section, and the dialog's foot ("Abmelden").
      const places = [dialog.querySelector<HTMLElement>('.settings-content')!, dialog.querySelector<HTMLElement>('.settings-foot')!];
      for (const item of SETTINGS_INDEX.filter((entry) => entry.section === section && entry.anchors.length > 0)) {
        const present = places.some((place) => findSettingElement(place, item) !== null);
        fireEvent.change(box, { target: { value: item.label } });
        const offered = within(dialog).queryAllByRole('option').some((option) => option.id && option.textContent?.startsWith(item.label));
        fireEvent.change(box, { target: { value: '' } });
        if (present !== offered) wrong.push(`${item.id}: ${present ? 'shown' : 'not shown'} but ${offered ? 'offered' : 'not offered'}`);
      }
    }
    expect(wrong).toEqual([]);
  }, 120_000);
});
