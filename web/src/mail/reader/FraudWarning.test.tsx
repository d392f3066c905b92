import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { TRUSTED_SENDERS_KEY } from '../../mailtext/fraud.ts';
import { FraudWarning, useFraudWarning } from './FraudWarning.tsx';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const people = [{ name: 'Anna Müller', address: 'anna@musterbau.de' }];

function Probe({ message, body }: { message: MailMessage; body: MailBody }) {
  const state = useFraudWarning({ message, body, trustedPeople: people, myAddress: 'ich@firma.example' });
  return <FraudWarning state={state} />;
}

const message = (id: string) =>
  ({ id, from: { name: 'Anna Müller', address: 'Anna@Rnusterbau.de' }, subject: 'Rechnung' }) as unknown as MailMessage;
const body = (auth?: object): MailBody => ({ messageId: 'm', contentType: 'text', content: 'x', ...(auth ? { auth } : {}) });

describe('FraudWarning', () => {
  it('warns, trusts the sender on request, and keeps only a later authentication failure', () => {
    const view = render(<Probe message={message('1')} body={body()} />);
    expect(screen.getByRole('alert').textContent).toContain('Die Absender-Domain ähnelt musterbau.de');
    expect(screen.getByRole('alert').textContent).toContain('sonst schreibt diese Person von anna@musterbau.de');
    fireEvent.click(screen.getByRole('button', { name: 'Absender ist echt' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(JSON.parse(localStorage.getItem(TRUSTED_SENDERS_KEY)!)).toEqual(['anna@rnusterbau.de']);

    view.rerender(<Probe message={message('2')} body={body({ dmarc: 'fail' })} />);
    expect(screen.getByRole('alert').textContent).toContain('Der Absender ist nicht bestätigt');
    expect(screen.getByRole('alert').textContent).not.toContain('ähnelt');
    expect(screen.queryByRole('button', { name: 'Absender ist echt' })).toBeNull();
  });

  it('keeps the last 500 trusted senders', () => {
    localStorage.setItem(TRUSTED_SENDERS_KEY, JSON.stringify(Array.from({ length: 500 }, (_, i) => `p${i}@x.example`)));
    render(<Probe message={message('1')} body={body()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Absender ist echt' }));
    const list = JSON.parse(localStorage.getItem(TRUSTED_SENDERS_KEY)!) as string[];
    expect([list.length, list[0], list[499]]).toEqual([500, 'p1@x.example', 'anna@rnusterbau.de']);
  });
});
