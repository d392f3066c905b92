import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { storedMessage } from '../store/testing/index.ts';
import { ASKED_KEY, ClassBar, classBarMode, type ClassBarProps } from './ClassBar.tsx';
import type { MailClass } from './classify.ts';

const guess: MailClass = { cls: 'werbung', confidence: 0.6, reasons: [{ code: 'footer', text: 'Abmelde-Hinweis im Text' }], bulk: 2 };
const sure: MailClass = { cls: 'newsletter', confidence: 0.95, reasons: [], bulk: 8 };

function props(address: string, result: MailClass, log: string[]): ClassBarProps {
  return {
    message: storedMessage(address, { from: { name: 'Shop', address } }),
    result,
    mode: classBarMode(result, undefined, address, 3) ?? 'bar',
    feedback: undefined,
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
  it.each([
    ['a guess from the third stored mail', guess, undefined, 3, 'ask'],
    ['a guess with two stored mails', guess, undefined, 2, null],
    ['a weak guess', { ...guess, confidence: 0.3 }, undefined, 3, null],
    ['confident advertising', sure, undefined, 0, 'bar'],
    ['a transaction', { ...sure, cls: 'transaktion' }, undefined, 3, null],
    ['a sender the user called advertising', { ...sure, cls: 'persoenlich', byUser: true }, 'werbung', 0, 'bar'],
  ] as const)('classBarMode: %s', (_name, result, feedback, mails, mode) => {
    expect(classBarMode(result as MailClass, feedback, 'x@shop.de', mails)).toBe(mode);
  });

  it('asks "Ist das Werbung?" once per sender and offers undo of the answer', async () => {
    const log: string[] = [];
    const first = render(<ClassBar {...props('drei@shop.de', guess, log)} />);
    await first.findByText(/Ist das Werbung/);
    expect(JSON.parse(localStorage.getItem(ASKED_KEY)!)).toEqual(['drei@shop.de']);
    expect(classBarMode(guess, undefined, 'drei@shop.de', 3)).toBeNull();
    act(() => fireEvent.click(first.getByText('Ja, Werbung')));
    expect(log).toEqual(['drei@shop.de=werbung']);
    expect(first.getByRole('status').textContent).toContain('✓ Mails von Shop gelten künftig als Werbung');
    act(() => fireEvent.click(first.getByText('Rückgängig')));
    expect(log).toEqual(['drei@shop.de=werbung', 'drei@shop.de=null']);
  });

  it('for confident advertising names the class and archives all from the sender', async () => {
    const log: string[] = [];
    const view = render(<ClassBar {...props('news@shop.de', sure, log)} />);
    expect(view.getByText('Newsletter')).toBeTruthy();
    await act(async () => fireEvent.click(view.getByText('Alle archivieren')));
    expect(log).toEqual(['2 Mails von Shop archiviert']);
    act(() => fireEvent.click(view.getByText('Keine Werbung')));
    expect(log[1]).toBe('news@shop.de=ok');
  });
});
