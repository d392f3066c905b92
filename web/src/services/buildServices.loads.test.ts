import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImapAccountRecord } from '../core/accounts.ts';
import type { AccountChoice } from './contracts.ts';

// Each back-end's module records that it was loaded; the build must load only
// what the account and its settings use, so the start parses nothing else.
const state = { loaded: new Set<string>(), microsoft: false };
const record = (name: string) => async (importOriginal: () => Promise<unknown>) => {
  state.loaded.add(name);
  return importOriginal();
};

/** Registers the recording mocks again; a fresh module registry runs their factories anew. */
function watchLoads(): void {
  vi.doMock('../backends/ews/connector.ts', record('ews'));
  vi.doMock('../backends/ews/calendar.ts', record('ews-calendar'));
  vi.doMock('../backends/graph/connector.ts', record('graph'));
  vi.doMock('../backends/graph/contacts.ts', record('graph-contacts'));
  vi.doMock('../backends/gmail/connector.ts', record('gmail'));
  vi.doMock('../backends/imap/connector.ts', record('imap'));
  vi.doMock('../backends/demo/DemoConnector.ts', record('demo'));
  vi.doMock('./signIn.ts', record('sign-in'));
  vi.doMock('./signInState.ts', async (importOriginal: () => Promise<typeof import('./signInState.ts')>) => ({
    ...(await importOriginal()),
    microsoftConfigured: () => state.microsoft,
  }));
}

const imapRecord = (email: string): ImapAccountRecord => ({
  user: email,
  email,
  name: email,
  imap: { host: 'imap.example.org', port: 993, secure: true },
  smtp: { host: 'smtp.example.org', port: 465, secure: true },
});
const ewsRecord = (email: string) => ({ email, name: email, url: 'https://mail.example.org/EWS/Exchange.asmx', user: email, auth: 'ntlm' as const });

beforeEach(() => {
  vi.resetModules();
  watchLoads();
  state.loaded.clear();
  state.microsoft = false;
  localStorage.clear();
});

describe('buildServices loads only the back-ends an account uses', () => {
  it.each<{ name: string; choice: AccountChoice; settings?: Record<string, string>; microsoft?: boolean; loaded: string[] }>([
    { name: 'demo', choice: { kind: 'demo' }, loaded: ['demo'] },
    { name: 'IMAP', choice: { kind: 'imap', account: imapRecord('a@web.example') }, loaded: ['imap'] },
    {
      name: 'IMAP with an extra Exchange account',
      choice: { kind: 'imap', account: imapRecord('a@web.example') },
      settings: { 'tarvik-mail.ews-extra': JSON.stringify([ewsRecord('chef@firma.example')]) },
      loaded: ['imap', 'ews'],
    },
    {
      name: 'IMAP with a Microsoft calendar account',
      choice: { kind: 'imap', account: imapRecord('a@web.example') },
      settings: { 'tarvik-mail.setting.ms-calendar-account': JSON.stringify({ username: 'kal@firma.example' }) },
      microsoft: true,
      // The Graph address book speaks through the Graph connector's request helpers.
      loaded: ['imap', 'graph-contacts', 'graph', 'sign-in'],
    },
    {
      name: 'Google with an extra IMAP account',
      choice: { kind: 'google', account: { id: '1', email: 'g@gmail.example', name: 'G' } },
      settings: { 'tarvik-mail.imap-shared': JSON.stringify([imapRecord('x@web.example')]) },
      loaded: ['gmail', 'imap'],
    },
    { name: 'Exchange', choice: { kind: 'ews', account: ewsRecord('b@firma.example') }, loaded: ['ews', 'ews-calendar'] },
    {
      name: 'Microsoft 365',
      choice: { kind: 'microsoft', account: { homeAccountId: 'h', username: 'm@firma.example' } },
      loaded: ['graph', 'graph-contacts', 'sign-in'],
    },
  ])('$name', async ({ choice, settings, microsoft, loaded }) => {
    for (const [key, value] of Object.entries(settings ?? {})) localStorage.setItem(key, value);
    state.microsoft = microsoft ?? false;
    const { buildServices } = await import('./buildServices.ts');
    expect(state.loaded).toEqual(new Set());
    await buildServices(choice);
    expect([...state.loaded].sort()).toEqual([...loaded].sort());
  });
});
