import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { classifyMail } from '../../classification/classify.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { storedMessage } from '../../store/testing/index.ts';
import type { MailMessage } from '../../store/types.ts';
import { SECTIONS_KEY } from './sections.ts';
import { useInboxSections } from './SectionsBar.tsx';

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

function Host({ messages }: { messages: MailMessage[] }) {
  const sections = useInboxSections(messages, true, context);
  return (
    <div>
      {sections.bar}
      <ul>{sections.filtered?.map((m) => <li key={m.id}>{m.subject}</li>)}</ul>
      <button type="button" onClick={() => sections.cycle(1)}>weiter</button>
    </div>
  );
}

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('inbox section tabs', () => {
  it('offers the suggestions when never set up, and a chosen one becomes the active tab', () => {
    const view = render(<Host messages={MAILS} />);
    expect(view.getByText('Posteingang in Bereiche aufteilen?')).toBeTruthy();
    act(() => fireEvent.click(view.getByText(/＋ VIP/)));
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
    act(() => fireEvent.keyDown(view.getByRole('tablist'), { key: 'End' }));
    expect(view.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Vom Chef', 'Fremd']);
    act(() => fireEvent.click(view.getByText('weiter')));
    expect(view.getAllByRole('listitem')).toHaveLength(3);
  });
});
