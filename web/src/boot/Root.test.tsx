import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EwsAccountRecord, ImapAccountRecord } from '../core/accounts.ts';

const fake = vi.hoisted(() => ({
  desktop: false,
  demo: false,
  msal: null as null | (() => Promise<unknown>),
  clientId: '',
}));

vi.mock('../core/gateway.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/gateway.ts')>();
  return { ...actual, isDesktop: () => fake.desktop, platform: () => (fake.desktop ? 'desktop' : 'web') };
});
// The Exchange proxy of the desktop program refuses every request.
vi.mock('../shell/transport.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../shell/transport.ts')>();
  return {
    ...actual,
    invoke: (command: string, args?: unknown) =>
      command === 'ews_http'
        ? Promise.reject({ kind: 'refused', message: 'Exchange-Proxy verweigert die Anfrage' })
        : (actual.invoke as (c: string, a?: unknown) => Promise<unknown>)(command, args),
  };
});
vi.mock('../core/prefs.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/prefs.ts')>();
  return {
    ...actual,
    get AppConfig() {
      return { ...actual.AppConfig, demoMode: fake.demo, clientId: fake.clientId };
    },
  };
});
vi.mock('../services/signIn.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../services/signIn.ts')>();
  return {
    ...actual,
    initMsal: (clientId: string, tenant: string) => (fake.msal ? fake.msal() : actual.initMsal(clientId, tenant)),
  };
});

const { Root } = await import('./Root.tsx');

const imap: ImapAccountRecord = {
  user: 'imap@web.example',
  email: 'imap@web.example',
  name: 'IMAP-Konto',
  imap: { host: 'imap.web.example', port: 993, secure: true },
  smtp: { host: 'smtp.web.example', port: 465, secure: true },
};
const ews: EwsAccountRecord = {
  email: 'chef@firma.example',
  name: 'Exchange-Konto',
  url: 'https://mail.firma.example/EWS/Exchange.asmx',
  user: 'chef',
  auth: 'ntlm',
};

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  Object.assign(fake, { desktop: false, demo: false, msal: null, clientId: '' });
  history.replaceState(null, '', '/');
});
afterEach(() => cleanup());

function buttonNames(): string[] {
  return screen.getAllByRole('button').map((button) => button.textContent ?? '');
}

describe('Root', () => {
  it('without an account shows the sign-in screen with its texts (web without gateway: Microsoft only)', async () => {
    render(<Root />);
    expect(await screen.findByRole('heading', { name: 'Quorvel.app' })).toBeTruthy();
    expect(screen.getByText('Mit Ihrem Postfach anmelden.')).toBeTruthy();
    expect(screen.getByLabelText('Ihre E-Mail-Adresse')).toBeTruthy();
    expect(screen.getByText('oder direkt:')).toBeTruthy();
    expect(buttonNames()).toEqual(['Weiter', 'Mit Microsoft anmelden', 'Übernehmen']);
    expect(screen.getByText('Microsoft 365, Exchange Online und private Microsoft-Konten')).toBeTruthy();
  });

  it('on the desktop offers IMAP and Exchange, and opens the IMAP form for an address', async () => {
    fake.desktop = true;
    history.replaceState(null, '', '/?login=%20Anna@Firma.example%20');
    render(<Root />);
    await screen.findByRole('heading', { name: 'Quorvel.app' });
    expect(buttonNames()).toEqual([
      'Weiter',
      'Mit Microsoft anmelden',
      'Anderes Postfach (IMAP)',
      'Exchange im eigenen Haus / grommunio',
      'Übernehmen',
    ]);
    const input = screen.getByLabelText<HTMLInputElement>('Ihre E-Mail-Adresse');
    expect(input.value).toBe('Anna@Firma.example');

    fireEvent.change(input, { target: { value: 'anna@firma' } });
    fireEvent.submit(input.form!);
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte eine vollständige E-Mail-Adresse eingeben.');

    fireEvent.change(input, { target: { value: 'anna@firma.example' } });
    fireEvent.submit(input.form!);
    expect(await screen.findByRole('heading', { name: 'Anderes Postfach (IMAP)' })).toBeTruthy();
    expect((await screen.findByLabelText<HTMLInputElement>('E-Mail-Adresse')).value).toBe('anna@firma.example');
    fireEvent.click(screen.getByRole('button', { name: 'Zurück' }));
    expect(await screen.findByRole('heading', { name: 'Quorvel.app' })).toBeTruthy();
  });

  it('with an Exchange and an IMAP record opens Exchange; its sync failure shows as a toast', async () => {
    fake.desktop = true;
    localStorage.setItem('tarvik-mail.ews-account', JSON.stringify(ews));
    localStorage.setItem('tarvik-mail.imap-account', JSON.stringify(imap));
    render(<Root />);
    expect(await screen.findByText('Exchange-Konto')).toBeTruthy();
    // The first sync runs once the main screen has loaded, which takes its time on a busy machine.
    expect(await screen.findByText(/Abgleich fehlgeschlagen: .*Exchange/, {}, { timeout: 10_000 })).toBeTruthy();
  });

  it('on the web without a gateway stored IMAP and Exchange records are ignored', async () => {
    localStorage.setItem('tarvik-mail.ews-account', JSON.stringify(ews));
    localStorage.setItem('tarvik-mail.imap-account', JSON.stringify(imap));
    render(<Root />);
    expect(await screen.findByRole('heading', { name: 'Quorvel.app' })).toBeTruthy();
  });

  it('reports its first screen once, and "Wird geladen …" does not count as one', async () => {
    let answer: ((account: null) => void) | undefined;
    fake.clientId = 'client-of-the-build';
    fake.msal = () => new Promise((resolve) => (answer = resolve));
    const calls: string[] = [];
    const onFirstScreen = vi.fn(() => calls.push('screen'));
    // The commit is reported while the screen's elements are already in the document.
    const onFirstCommit = vi.fn(() => calls.push(screen.queryByRole('heading', { name: 'Quorvel.app' }) ? 'commit' : 'commit too early'));
    const { rerender } = render(<Root onFirstScreen={onFirstScreen} onFirstCommit={onFirstCommit} />);
    expect(await screen.findByText('Wird geladen …')).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(calls).toEqual([]);
    // The sign-in library loads on demand before it is asked.
    await vi.waitFor(() => expect(answer).toBeDefined());
    expect(calls).toEqual([]);
    answer!(null);
    expect(await screen.findByRole('heading', { name: 'Quorvel.app' })).toBeTruthy();
    expect(calls).toEqual(['commit', 'screen']);
    rerender(<Root onFirstScreen={onFirstScreen} onFirstCommit={onFirstCommit} />);
    fireEvent.click(screen.getByRole('button', { name: 'Mit Microsoft anmelden' }));
    expect(calls).toEqual(['commit', 'screen']);
  });

  it('a failing Microsoft check shows "Anmeldung fehlgeschlagen: {error}"', async () => {
    fake.clientId = 'client-of-the-build';
    fake.msal = () => Promise.reject(new Error('Bibliothek fehlt'));
    render(<Root />);
    expect((await screen.findByRole('alert')).textContent).toBe('Anmeldung fehlgeschlagen: Bibliothek fehlt');
  });

  it('the demo build shows the demo mailbox with its mails instead of the sign-in screen', async () => {
    fake.demo = true;
    render(<Root />);
    // The first render loads the whole main screen, which takes its time on a busy machine.
    expect(await screen.findByText('Demo-Postfach', {}, { timeout: 20_000 })).toBeTruthy();
    expect(await screen.findByText('Frage zu Ihrem Angebot 2024-117', {}, { timeout: 20_000 })).toBeTruthy();
    const folders = screen.getByRole('navigation', { name: 'Ordner' });
    expect(within(folders).getAllByRole('button', { name: /^Posteingang/ })[0]!.textContent).toBe('Posteingang4');
  });

  it('a Google client id from the address is stored only after consent, and leaves the address either way', async () => {
    const id = 'abcdefghij-company.apps.googleusercontent.com';
    history.replaceState(null, '', `/?google_client_id=${id}&x=1#frag`);
    render(<Root />);
    fireEvent.click(await screen.findByRole('button', { name: 'Nicht übernehmen' }));
    await screen.findByRole('heading', { name: 'Quorvel.app' });
    expect(window.location.search + window.location.hash).toBe('?x=1#frag');
    expect(localStorage.getItem('tarvik-mail.setting.google-client-id')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Mit Google anmelden' })).toBeNull();
    cleanup();

    history.replaceState(null, '', `/?google_client_id=${id}`);
    render(<Root />);
    fireEvent.click(await screen.findByRole('button', { name: 'Client-ID übernehmen' }));
    expect(await screen.findByRole('button', { name: 'Mit Google anmelden' })).toBeTruthy();
    expect(localStorage.getItem('tarvik-mail.setting.google-client-id')).toBe(id);
    expect(screen.getByText(/Gmail und Google Workspace/)).toBeTruthy();
  });

  it('the company client-id form refuses an invalid id and takes a valid one', async () => {
    render(<Root />);
    const input = await screen.findByLabelText<HTMLInputElement>('Client-ID');
    const apply = screen.getByRole('button', { name: 'Übernehmen' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(input, { target: { value: 'kurz.apps.googleusercontent.com' } });
    fireEvent.submit(input.form!);
    expect((await screen.findByRole('alert')).textContent).toContain('.apps.googleusercontent.com');
    fireEvent.change(input, { target: { value: '  abcdefghij-k.apps.googleusercontent.com ' } });
    fireEvent.submit(input.form!);
    expect(await screen.findByRole('button', { name: 'Mit Google anmelden' })).toBeTruthy();
    expect(input.value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(localStorage.getItem('tarvik-mail.setting.google-client-id')).toBe('abcdefghij-k.apps.googleusercontent.com');
  });
});
