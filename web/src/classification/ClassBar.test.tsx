import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { storedMessage } from '../store/testing/index.ts';
import { ASKED_KEY, ClassBar, type ClassBarProps } from './ClassBar.tsx';
import type { MailClass } from './classify.ts';

const guess: MailClass = { cls: 'werbung', confidence: 0.6, reasons: [{ code: 'footer', text: 'Abmelde-Hinweis im Text' }], bulk: 2 };
const sure: MailClass = { cls: 'newsletter', confidence: 0.95, reasons: [], bulk: 8 };

function props(address: string, result: MailClass, mails: number, log: string[]): ClassBarProps {
  return {
    message: storedMessage(address, { from: { name: 'Shop', address } }),
    result,
    feedback: undefined,
    countMails: async () => mails,
    setFeedback: (a, cls) => void log.push(`${a}=${String(cls)}`),
    archiveAll: async () => 2,
    notify: (text) => void log.push(text),
  };
}

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe('ClassBar', () => {
  it('asks "Ist das Werbung?" only from the third stored mail, and only once per sender', async () => {
    const log: string[] = [];
    const few = render(<ClassBar {...props('zwei@shop.de', guess, 2, log)} />);
    await act(async () => undefined);
    expect(few.queryByText(/Ist das Werbung/)).toBeNull();
    cleanup();

    const first = render(<ClassBar {...props('drei@shop.de', guess, 3, log)} />);
    await first.findByText(/Ist das Werbung/);
    expect(JSON.parse(localStorage.getItem(ASKED_KEY)!)).toEqual(['drei@shop.de']);
    act(() => fireEvent.click(first.getByText('Ja, Werbung')));
    expect(log).toEqual(['drei@shop.de=werbung']);
    expect(first.getByRole('status').textContent).toContain('✓ Mails von Shop gelten künftig als Werbung');
    act(() => fireEvent.click(first.getByText('Rückgängig')));
    expect(log).toEqual(['drei@shop.de=werbung', 'drei@shop.de=null']);
    cleanup();

    const again = render(<ClassBar {...props('drei@shop.de', guess, 3, log)} />);
    await act(async () => undefined);
    expect(again.queryByText(/Ist das Werbung/)).toBeNull();
  });

  it('for confident advertising names the class and archives all from the sender', async () => {
    const log: string[] = [];
    const view = render(<ClassBar {...props('news@shop.de', sure, 1, log)} />);
    expect(view.getByText('Newsletter')).toBeTruthy();
    await act(async () => fireEvent.click(view.getByText('Alle archivieren')));
    expect(log).toEqual(['2 Mails von Shop archiviert']);
    act(() => fireEvent.click(view.getByText('Keine Werbung')));
    expect(log[1]).toBe('news@shop.de=ok');
  });
});
