import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EwsSignInForm, ImapSignInForm, parsePort } from './signInForms.tsx';

afterEach(() => cleanup());

function fill(label: string, value: string): void {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

describe('the minimal sign-in forms', () => {
  it.each([
    ['993', 993],
    [' 25 ', 25],
    ['0', null],
    ['65536', null],
    ['9x', null],
    ['', null],
  ])('port %j -> %j', (text, port) => expect(parsePort(text)).toBe(port));

  it('IMAP: refuses bad input with German texts, then saves the record and the password', async () => {
    const save = vi.fn(async () => true);
    const done = vi.fn();
    render(<ImapSignInForm gatewayUrl="" initialEmail="Anna@Firma.example" onDone={done} onCancel={() => undefined} save={save} />);
    const submit = () => fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));

    fill('IMAP-Port', '99999');
    submit();
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte für IMAP einen Port zwischen 1 und 65535 eingeben.');
    fill('IMAP-Port', '143');
    submit();
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte das Passwort eingeben.');
    fill('Passwort', 'geheim');
    fireEvent.click(screen.getByLabelText(/Passwort auf diesem Gerät merken/));
    submit();
    await vi.waitFor(() => expect(done).toHaveBeenCalled());
    const record = {
      user: 'Anna@Firma.example',
      email: 'Anna@Firma.example',
      name: 'Anna@Firma.example',
      imap: { host: 'imap.firma.example', port: 143, secure: false },
      smtp: { host: 'smtp.firma.example', port: 465, secure: true },
    };
    expect(save).toHaveBeenCalledWith(record, 'geheim', false);
    expect(done).toHaveBeenCalledWith(record);
  });

  it('a password that could not be stored keeps the form open', async () => {
    const done = vi.fn();
    render(<ImapSignInForm gatewayUrl="" initialEmail="a@b.example" onDone={done} onCancel={() => undefined} save={async () => false} />);
    fill('Passwort', 'x');
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    expect((await screen.findByRole('alert')).textContent).toContain('nicht verschlüsselt speichern');
    expect(done).not.toHaveBeenCalled();
  });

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
