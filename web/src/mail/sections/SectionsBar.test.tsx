import { act, cleanup, fireEvent, render, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { classifyMail } from '../../classification/classify.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { storedMessage } from '../../store/testing/index.ts';
import type { MailMessage } from '../../store/types.ts';
import { SECTIONS_KEY } from './sections.ts';
import { SECTION_DRAG_TYPE, useInboxSections } from './SectionsBar.tsx';
import { resetContextMenuForTests } from '../../ui/contextMenu.tsx';

const context: ViewQueryContext = {
  me: new Set(['ich@firma.de']),
  contacts: new Set(),
  isVip: (a) => a === 'chef@x.de',
  classify: (m) => classifyMail(m, { me: new Set(['ich@firma.de']), contacts: new Set(), corresponded: new Set(), feedback: {} }),
};

const MAILS = [
  storedMessage('1', { subject: 'Vom Chef', from: { name: '', address: 'chef@x.de' } }),
  storedMessage('2', { subject: 'Vom Team', from: { name: '', address: 'kollege@firma.de' } }),
  storedMessage('3', { subject: 'Fremd', from: { name: '', address: 'a@b.de' }, isRead: true }),
];

const toasts: { text: string; undo?: () => void }[] = [];
let switches = 0;

function Host({ messages }: { messages: MailMessage[] }) {
  const sections = useInboxSections(messages, true, context, { notify: (text, undo) => void toasts.push({ text, ...(undo ? { undo } : {}) }), onSwitch: () => void (switches += 1) });
  return (
    <div>
      {sections.bar}
      {sections.dialog}
      <ul>{sections.filtered?.map((m) => <li key={m.id}>{m.subject}</li>)}</ul>
      <button type="button" onClick={() => sections.cycle(1)}>weiter</button>
      <button type="button" onClick={() => sections.createFromMail(messages[1]!, 'domain')}>aus Domain</button>
    </div>
  );
}

const stored = () => JSON.parse(localStorage.getItem(SECTIONS_KEY) ?? 'null') as { id: string; name: string; query: string; hidden?: boolean }[] | null;
const tabNames = (view: ReturnType<typeof render>) => view.getAllByRole('tab').map((tab) => tab.textContent);

afterEach(() => {
  cleanup();
  localStorage.clear();
  toasts.length = 0;
  switches = 0;
  resetContextMenuForTests();
});

describe('inbox section tabs', () => {
  it('offers the suggestions when never set up, and a chosen one becomes the active tab', () => {
    const view = render(<Host messages={MAILS} />);
    expect(view.getByText('Posteingang in Bereiche aufteilen?')).toBeTruthy();
    act(() => fireEvent.click(view.getByText(/\+ VIP/)));
    expect(JSON.parse(localStorage.getItem(SECTIONS_KEY)!)).toMatchObject([{ name: 'VIP', query: 'ist:vip' }]);
    expect(view.getByRole('tab', { selected: true }).textContent).toMatch(/^VIP/);
    expect(view.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Vom Chef']);
  });

  it('shows Alle, the sections and Andere with unread counts, and cycles with wrap-around', () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify([{ id: 't', name: 'Team', query: 'ist:team' }]));
    const view = render(<Host messages={MAILS} />);
    expect(view.getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['Alle 2', 'Team 1', 'Andere 1']);
    expect(view.getAllByRole('tab')[2]!.title).toBe('Andere: 1 ungelesen, 2 insgesamt');
    act(() => fireEvent.click(view.getByText('weiter')));
    expect(view.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Vom Team']);
    // Each change of the tab clears the main screen's checked mails.
    expect(switches).toBe(1);
    act(() => fireEvent.keyDown(view.getByRole('tablist'), { key: 'End' }));
    expect(view.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Vom Chef', 'Fremd']);
    act(() => fireEvent.click(view.getByText('weiter')));
    expect(view.getAllByRole('listitem')).toHaveLength(3);
  });

  it('reorders custom tabs by dragging one onto another', () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify([{ id: 't', name: 'Team', query: 'ist:team' }, { id: 'v', name: 'VIP', query: 'ist:vip' }]));
    const view = render(<Host messages={MAILS} />);
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '', get types() { return [...data.keys()]; }, effectAllowed: '' };
    fireEvent.dragStart(view.getByRole('tab', { name: /^VIP/ }), { dataTransfer });
    expect(data.get(SECTION_DRAG_TYPE)).toBe('v');
    act(() => void fireEvent.drop(view.getByRole('tab', { name: /^Team/ }), { dataTransfer }));
    expect(stored()!.map((s) => s.id)).toEqual(['v', 't']);
    expect(tabNames(view)).toEqual(['Alle 2', 'VIP 1', 'Team 1', 'Andere']);
  });

  it('hides the active tab from its context menu: back to Alle, and undo brings it back', async () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify([{ id: 't', name: 'Team', query: 'ist:team' }]));
    const view = render(<Host messages={MAILS} />);
    act(() => fireEvent.click(view.getByRole('tab', { name: /^Team/ })));
    act(() => void fireEvent.contextMenu(view.getByRole('tab', { name: /^Team/ })));
    const hide = [...document.querySelectorAll('#context-menu-host [role="menuitem"]')].find((e) => e.textContent?.startsWith('Ausblenden'));
    // The menu closes first and runs the entry right after.
    await act(async () => {
      fireEvent.click(hide!);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(stored()).toEqual([{ id: 't', name: 'Team', query: 'ist:team', hidden: true }]);
    expect(toasts.map((x) => x.text)).toEqual(['Bereich „Team“ ausgeblendet']);
    expect(view.queryAllByRole('tab')).toHaveLength(0);
    expect(view.getAllByRole('listitem')).toHaveLength(3);
    act(() => toasts[0]!.undo!());
    expect(tabNames(view)).toEqual(['Alle 2', 'Team 1', 'Andere 1']);
    expect(view.getByRole('tab', { selected: true }).textContent).toBe('Alle 2');
  });

  it('makes a section from a mail and selects it; undo restores the list as it was (none at all)', () => {
    const view = render(<Host messages={MAILS} />);
    act(() => fireEvent.click(view.getByText('aus Domain')));
    expect(stored()).toMatchObject([{ name: 'firma.de', query: 'domain:firma.de' }]);
    expect(view.getByRole('tab', { selected: true }).textContent).toMatch(/^firma\.de/);
    expect(toasts[0]!.text).toBe('Bereich „firma.de“ angelegt');
    act(() => toasts[0]!.undo!());
    expect(localStorage.getItem(SECTIONS_KEY)).toBeNull();
    expect(view.getByText('Posteingang in Bereiche aufteilen?')).toBeTruthy();
  });

  it('edits sections in "Posteingangsbereiche": an unknown filter is marked and not stored, a new one needs a valid filter', async () => {
    localStorage.setItem(SECTIONS_KEY, JSON.stringify([{ id: 't', name: 'Team', query: 'ist:team' }]));
    const view = render(<Host messages={MAILS} />);
    act(() => fireEvent.click(view.getByRole('button', { name: 'Bereiche verwalten' })));
    const dialog = await view.findByRole('dialog', { name: 'Posteingangsbereiche' });
    const [filter] = within(dialog).getAllByRole('textbox', { name: 'Filter' });
    act(() => fireEvent.change(filter!, { target: { value: 'hat: ist:' } }));
    expect(within(dialog).getByRole('alert').textContent).toBe('Filter nicht erkannt – Beispiele stehen unten unter „Neuer Bereich“.');
    expect(stored()![0]!.query).toBe('ist:team');
    act(() => fireEvent.change(filter!, { target: { value: 'domain:x.de oder von:chef' } }));
    expect(stored()![0]!.query).toBe('domain:x.de oder von:chef');

    const form = within(dialog).getByRole('form', { name: 'Neuer Bereich' });
    const create = within(form).getByRole('button', { name: 'Bereich anlegen' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    act(() => fireEvent.change(within(form).getByRole('textbox', { name: 'Filter' }), { target: { value: 'domain:b.de' } }));
    act(() => fireEvent.click(create));
    expect(stored()!.map((s) => s.name)).toEqual(['Team', 'domain:b.de']);

    act(() => fireEvent.click(within(dialog).getAllByRole('button', { name: 'Bereich löschen' })[0]!));
    expect(stored()!.map((s) => s.name)).toEqual(['domain:b.de']);
    act(() => fireEvent.click(within(dialog).getByRole('button', { name: 'Rückgängig' })));
    expect(stored()!.map((s) => s.name)).toEqual(['Team', 'domain:b.de']);
  });
});
