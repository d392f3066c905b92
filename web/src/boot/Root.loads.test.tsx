import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// What the start parses decides how fast the first screen comes: the sign-in
// libraries, forms and back-ends of other kinds must load only when used.
const fake = vi.hoisted(() => ({ demo: false, desktop: false, loaded: new Set<string>() }));
const record = vi.hoisted(() => (name: string) => async (importOriginal: () => Promise<unknown>) => {
  fake.loaded.add(name);
  return importOriginal();
});

vi.mock('../core/gateway.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/gateway.ts')>();
  return { ...actual, isDesktop: () => fake.desktop, platform: () => (fake.desktop ? 'desktop' : 'web') };
});
vi.mock('../core/prefs.ts', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../core/prefs.ts')>();
  return {
    ...actual,
    get AppConfig() {
      return { ...actual.AppConfig, demoMode: fake.demo, clientId: '' };
    },
  };
});
vi.mock('../services/signIn.ts', record('sign-in'));
vi.mock('../backends/graph/msSignIn.ts', record('ms-sign-in'));
vi.mock('../backends/gmail/googleSignIn.ts', record('google-sign-in'));
vi.mock('../backends/imap/ImapSignInForm.tsx', record('imap-form'));
vi.mock('../backends/ews/EwsSignInForm.tsx', record('ews-form'));
vi.mock('./signInWithAddress.ts', record('address-sign-in'));
vi.mock('../backends/ews/connector.ts', record('ews'));
vi.mock('../backends/graph/connector.ts', record('graph'));
vi.mock('../backends/gmail/connector.ts', record('gmail'));
vi.mock('../backends/imap/connector.ts', record('imap'));

const { Root } = await import('./Root.tsx');

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  history.replaceState(null, '', '/');
});
afterEach(() => cleanup());

describe('what the start loads', () => {
  it('the demo main screen loads no sign-in code and no other back-end', async () => {
    fake.demo = true;
    render(<Root />);
    expect(await screen.findByText('Frage zu Ihrem Angebot 2024-117', {}, { timeout: 20_000 })).toBeTruthy();
    expect([...fake.loaded]).toEqual([]);
    fake.demo = false;
  });

  it('the sign-in screen loads a form only when it opens, the Microsoft library only on its button', async () => {
    fake.desktop = true;
    render(<Root />);
    await screen.findByRole('heading', { name: 'Quorvel.app' });
    expect([...fake.loaded]).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Anderes Postfach (IMAP)' }));
    await screen.findByLabelText('E-Mail-Adresse');
    expect([...fake.loaded]).toEqual(['imap-form']);
    fireEvent.click(screen.getByRole('button', { name: 'Zurück' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Mit Microsoft anmelden' }));
    await vi.waitFor(() => expect(fake.loaded.has('sign-in')).toBe(true));
    expect(fake.loaded.has('ews-form')).toBe(false);
    expect(fake.loaded.has('ews')).toBe(false);
  });
});
