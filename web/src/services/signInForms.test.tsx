import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EwsSignInForm } from './signInForms.tsx';

afterEach(() => cleanup());

function fill(label: string, value: string): void {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

describe('the minimal Exchange sign-in form', () => {
  it('Exchange: only https addresses; the user name defaults to the address', async () => {
    const save = vi.fn(async () => true);
    render(<EwsSignInForm initialEmail="chef@firma.example" onDone={() => undefined} onCancel={() => undefined} save={save} />);
    fill('EWS-Adresse', 'http://mail.firma.example/EWS/Exchange.asmx');
    fill('Passwort', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte die EWS-Adresse vollständig mit https:// eingeben.');
    fill('EWS-Adresse', 'https://mail.firma.example/EWS/Exchange.asmx');
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    await vi.waitFor(() => expect(save).toHaveBeenCalled());
    expect(save).toHaveBeenCalledWith(
      {
        email: 'chef@firma.example',
        name: 'chef@firma.example',
        url: 'https://mail.firma.example/EWS/Exchange.asmx',
        user: 'chef@firma.example',
        auth: 'auto',
      },
      'pw',
      true,
    );
  });
});
