import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, loadSecrets, setSecret } from '../../core/secrets.ts';
import { chatAccount } from '../accounts.ts';
import { TelegramLogin, type TelegramLoginStep } from '../providers/telegram/login.ts';
import { FakeTelegram } from '../testing/fakeTelegram.ts';
import { TelegramForm } from './TelegramForm.tsx';

const credentials = () => ({ apiId: '12345', apiHash: 'abcdef' });

function form(fake: FakeTelegram) {
  let done = 0;
  const makeLogin = (onStep: (step: TelegramLoginStep, hint?: string) => void) => new TelegramLogin(onStep, fake.factory, credentials);
  render(<TelegramForm onDone={() => done++} makeLogin={makeLogin} />);
  return { done: () => done };
}

async function type(label: string, value: string, button: string) {
  fireEvent.change(await screen.findByLabelText(label), { target: { value } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: button })));
}

// The session goes into the secrets store, which saves into IndexedDB.
beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
});
afterEach(cleanup);

describe('Telegram form', () => {
  it('asks for the code, then the two-step password with its hint, and stores the session', async () => {
    const fake = new FakeTelegram();
    fake.login = [{ askCode: '24680' }, { askPassword: 'geheim', hint: 'Lieblingstier' }];
    const { done } = form(fake);
    await type('Telefonnummer mit Ländervorwahl', '+49 170 1234567', 'Code anfordern');
    await type('Code aus der Telegram-App', '24680', 'Anmelden');
    expect(await screen.findByText('Hinweis: Lieblingstier')).toBeTruthy();
    await type('Passwort der zweistufigen Bestätigung', 'geheim', 'Anmelden');
    await waitFor(() => expect(done()).toBe(1));
    expect(chatAccount('telegram')?.token).toBe('session-of-1001');
  });

  it('a wrong code returns to the phone step with its text and stores nothing', async () => {
    const fake = new FakeTelegram();
    fake.login = [{ askCode: '1' }];
    const { done } = form(fake);
    await type('Telefonnummer mit Ländervorwahl', '+49 170 1234567', 'Code anfordern');
    await type('Code aus der Telegram-App', '2', 'Anmelden');
    expect((await screen.findByRole('alert')).textContent).toBe('Der Code stimmt nicht. Bitte noch einmal versuchen.');
    expect(screen.getByLabelText('Telefonnummer mit Ländervorwahl')).toBeTruthy();
    expect(done()).toBe(0);
    expect(chatAccount('telegram')).toBeUndefined();
  });
});
