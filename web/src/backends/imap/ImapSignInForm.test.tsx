import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ImapAccountRecord } from '../../core/accounts.ts';
import { setDiscoveryDeps, type DiscoveryDeps } from './discovery.ts';
import { ImapSignInForm, type GroupwareGuide } from './ImapSignInForm.tsx';
import { NativeTransport } from './transports.ts';

function deps(srv: Record<string, { name: string; port: number }[]> = {}): DiscoveryDeps {
  return {
    ispdb: false,
    fetchText: async () => null,
    lookupMx: async () => [],
    lookupSrv: async (name) => (srv[name] ?? []).map((r) => ({ ...r, priority: 0, weight: 0 })),
    lookupTxt: async () => [],
  };
}

/** A login check that accepts only the password "richtig". */
const transport = new NativeTransport(async (_route, _body, account) => {
  if (account.pass !== 'richtig') throw { status: 401, kind: 'auth', message: 'Anmeldung abgelehnt – Benutzername oder Passwort prüfen' };
  return { ok: true };
});

afterEach(() => {
  cleanup();
  setDiscoveryDeps(undefined);
});

function renderForm(extra: Partial<Parameters<typeof ImapSignInForm>[0]> = {}) {
  const saved: [ImapAccountRecord, string, boolean][] = [];
  const done = vi.fn();
  render(
    <ImapSignInForm
      gatewayUrl=""
      transport={transport}
      save={async (record, password, remember) => void saved.push([record, password, remember])}
      onDone={done}
      onCancel={() => undefined}
      {...extra}
    />,
  );
  return { saved, done };
}

describe('ImapSignInForm', () => {
  it('offers the name and servers of the account signed out last on this device, for its address', async () => {
    const previous = {
      user: 'anna@firma.example',
      email: 'anna@firma.example',
      name: 'Anna Beispiel',
      imap: { host: 'mail.firma.example', port: 143, secure: false },
      smtp: { host: 'mail.firma.example', port: 2525, secure: false },
    };
    localStorage.setItem('qvl-device.imap-signed-out', JSON.stringify(previous));
    const lookups = vi.fn(async () => []);
    setDiscoveryDeps({ ...deps(), lookupMx: lookups });
    try {
      renderForm({ initialEmail: 'Anna@firma.example' });
      expect(((await screen.findByLabelText('Ihr Name (Absender)')) as HTMLInputElement).value).toBe('Anna Beispiel');
      expect(screen.getByText(/mail\.firma\.example:143 · mail\.firma\.example:2525/)).toBeTruthy();
      expect(lookups).not.toHaveBeenCalled();
    } finally {
      localStorage.removeItem('qvl-device.imap-signed-out');
    }
  });

  it('says where the password goes by the carrier of the check', async () => {
    setDiscoveryDeps(deps());
    renderForm({ initialEmail: 'anna@firma.example' });
    expect((await screen.findByText(/Das Passwort bleibt verschlüsselt/)).textContent).toContain('direkt an Ihren Mailserver');
  });

  it('discovers at once for an initial address, shows the servers, and saves only after a good login', async () => {
    setDiscoveryDeps(deps());
    const { saved, done } = renderForm({ initialEmail: 'anna@firma.example' });
    const summary = await screen.findByText('Servereinstellungen (vermutet – bitte prüfen)');
    expect(summary.closest('details')?.open).toBe(true);
    expect(screen.getByText(/imap\.firma\.example:993/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Posteingang (IMAP): Port'), { target: { value: '10993' } });
    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'falsch' } });
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Anmeldung abgelehnt');
    expect(saved).toEqual([]);

    fireEvent.change(screen.getByLabelText('Passwort'), { target: { value: 'richtig' } });
    fireEvent.click(screen.getByRole('checkbox', { name: /Passwort auf diesem Gerät merken/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(saved).toEqual([
      [
        {
          user: 'anna@firma.example',
          email: 'anna@firma.example',
          name: 'anna@firma.example',
          imap: { host: 'imap.firma.example', port: 10993, secure: true },
          smtp: { host: 'smtp.firma.example', port: 587, secure: false },
        },
        'richtig',
        false,
      ],
    ]);
  });

  it('asks before the password goes to a discovered host outside the domain', async () => {
    setDiscoveryDeps(
      deps({
        '_imaps._tcp.firma.example': [{ name: 'mail.fremd.example', port: 993 }],
        '_submission._tcp.firma.example': [{ name: 'smtp.firma.example', port: 587 }],
      }),
    );
    const asked: string[] = [];
    let answer = false;
    const { saved } = renderForm({ confirmHost: async (host) => (asked.push(host), answer) });
    fireEvent.change(screen.getByLabelText('E-Mail-Adresse'), { target: { value: 'anna@firma.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    fireEvent.change(await screen.findByLabelText('Passwort'), { target: { value: 'richtig' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Anmelden' }));
    await waitFor(() => expect(asked).toEqual(['mail.fremd.example']));
    expect(saved).toEqual([]);

    answer = true;
    // The form is busy until the refused question has been answered.
    fireEvent.click(await screen.findByRole('button', { name: 'Anmelden' }));
    await waitFor(() => expect(saved).toHaveLength(1));

    // A host the user typed is the user's own choice.
    asked.length = 0;
    fireEvent.change(await screen.findByLabelText('Posteingang (IMAP): Server'), { target: { value: 'imap.anders.example' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Anmelden' }));
    await waitFor(() => expect(saved).toHaveLength(2));
    expect(asked).toEqual([]);
  });

  it('stays on the form when the password could not be stored', async () => {
    setDiscoveryDeps(deps());
    const done = vi.fn();
    render(
      <ImapSignInForm gatewayUrl="" transport={transport} initialEmail="anna@firma.example" save={async () => false} onDone={done} onCancel={() => undefined} />,
    );
    fireEvent.change(await screen.findByLabelText('Passwort'), { target: { value: 'richtig' } });
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
    expect((await screen.findByRole('alert')).textContent).toContain('nicht verschlüsselt speichern');
    expect(done).not.toHaveBeenCalled();
  });

  it('shows discovery refusals in the error line and stays on the address step', async () => {
    setDiscoveryDeps(deps());
    renderForm({ initialEmail: 'jemand@gmail.com' });
    expect((await screen.findByRole('alert')).textContent).toBe('Gmail bitte über „Mit Google anmelden“ verbinden.');
    expect(screen.getByRole('button', { name: 'Weiter' })).toBeTruthy();
  });

  it('needs a server address for a guide without a fixed host', async () => {
    setDiscoveryDeps(deps());
    const guide: GroupwareGuide = {
      id: 'kopano',
      name: 'Groupware',
      origin: 'Deutschland',
      imap: { port: 993, secure: true },
      smtp: { port: 465, secure: true },
      caldavPaths: [],
      carddavPaths: [],
    };
    renderForm({ guides: [guide] });
    fireEvent.click(screen.getByRole('button', { name: /Groupware/ }));
    fireEvent.change(screen.getByLabelText('E-Mail-Adresse'), { target: { value: 'anna@firma.example' } });
    fireEvent.change(screen.getByLabelText('Adresse Ihres Servers'), { target: { value: 'https://groupware.firma.example/login' } });
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    expect(await screen.findByText(/groupware\.firma\.example:993 · groupware\.firma\.example:465/)).toBeTruthy();
  });
});


describe('ImapSignInForm: calendar and contacts of the new mailbox', () => {
  const OFFER = 'Kalender und Kontakte dieses Postfachs ebenfalls verbinden (CalDAV/CardDAV)';

  async function fakeDav(hasAccount: boolean) {
    const { signInDav, signInGuides } = await import('../dav/signInDav.ts');
    const dav = { ...signInDav, hasAccount: () => hasAccount, connectDavAccount: vi.fn(async () => ({})), connectGroupwareDav: vi.fn(async () => ({})) };
    return { dav, guides: signInGuides };
  }

  async function signIn() {
    fireEvent.change(await screen.findByLabelText('Passwort'), { target: { value: 'richtig' } });
    fireEvent.click(screen.getByRole('button', { name: 'Anmelden' }));
  }

  it('connects the preset provider whose DAV addresses discovery found', async () => {
    setDiscoveryDeps(deps());
    const { dav, guides } = await fakeDav(false);
    const { done } = renderForm({ initialEmail: 'anna@mailbox.org', dav, guides });
    expect(((await screen.findByLabelText(OFFER)) as HTMLInputElement).checked).toBe(true);
    await signIn();
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(dav.connectDavAccount).toHaveBeenCalledWith('mailbox', 'anna@mailbox.org', 'richtig', undefined, expect.objectContaining({ caldav: expect.stringMatching(/^https:\/\/dav\.mailbox\.org/) }));
  });

  it('takes a guide\'s mail servers and connects its groupware with the server address', async () => {
    setDiscoveryDeps(deps());
    const { dav, guides } = await fakeDav(false);
    const { done } = renderForm({ dav, guides });
    fireEvent.click(screen.getByRole('button', { name: /Open-Xchange/ }));
    fireEvent.change(screen.getByLabelText('E-Mail-Adresse'), { target: { value: 'anna@firma.example' } });
    fireEvent.change(screen.getByLabelText('Adresse Ihres Servers'), { target: { value: 'ox.firma.example' } });
    fireEvent.click(screen.getByRole('button', { name: 'Weiter' }));
    expect(await screen.findByText(/ox\.firma\.example:993 · ox\.firma\.example:587/)).toBeTruthy();
    expect(screen.getByText(/Bei Open-Xchange liegt die Post oft auf einem eigenen Server/)).toBeTruthy();
    await signIn();
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(dav.connectGroupwareDav).toHaveBeenCalledWith('openxchange', 'ox.firma.example', 'anna@firma.example', 'richtig');
  });

  it('asks before the password goes to a calendar server outside the address\'s domain, and signs in without it on "no"', async () => {
    setDiscoveryDeps(deps({ '_caldavs._tcp.firma.example': [{ name: 'dav.fremd.example', port: 443 }] }));
    const { dav, guides } = await fakeDav(false);
    const confirmHost = vi.fn(async () => false);
    const { done } = renderForm({ initialEmail: 'anna@firma.example', dav, guides, confirmHost });
    expect(await screen.findByLabelText(OFFER)).toBeTruthy();
    await signIn();
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(confirmHost).toHaveBeenCalledWith('dav.fremd.example');
    expect(dav.connectDavAccount).not.toHaveBeenCalled();
  });

  it('makes no offer once a calendar account is stored, and a failed connect still signs in', async () => {
    setDiscoveryDeps(deps());
    const stored = await fakeDav(true);
    renderForm({ initialEmail: 'anna@mailbox.org', dav: stored.dav, guides: stored.guides });
    await screen.findByLabelText('Passwort');
    expect(screen.queryByLabelText(OFFER)).toBeNull();
    cleanup();
    const failing = await fakeDav(false);
    failing.dav.connectDavAccount.mockRejectedValue(new Error('Anmeldung abgelehnt'));
    const { done } = renderForm({ initialEmail: 'anna@mailbox.org', dav: failing.dav, guides: failing.guides });
    await signIn();
    await waitFor(() => expect(done).toHaveBeenCalled());
  });
});
