import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EwsAccountRecord, ImapAccountRecord } from '../core/accounts.ts';
import { DemoConnector, DemoTeamConnector } from '../backends/demo/DemoConnector.ts';
import type { AccountChoice } from './contracts.ts';

const fake = vi.hoisted(() => ({ microsoft: false, secrets: new Map<string, string>() }));

vi.mock('./signInState.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./signInState.ts')>()),
  microsoftConfigured: () => fake.microsoft,
}));
vi.mock('../core/secrets.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../core/secrets.ts')>()),
  getSecret: (name: string) => fake.secrets.get(name) ?? '',
}));

const { buildServices, calendarTarget, personCalendars, setPersonCalendars, sharedMailboxSetting } = await import('./buildServices.ts');
const { calendarAndContacts, calendarChoices, chooseCalendar, replyPresenceFor } = await import('./wiring.ts');
const { ArchiveConnector } = await import('../backends/archive/archive.ts');
const { EwsConnector } = await import('../backends/ews/connector.ts');
const { GmailConnector } = await import('../backends/gmail/connector.ts');
const { GraphConnector } = await import('../backends/graph/connector.ts');
const { ImapConnector } = await import('../backends/imap/connector.ts');
const { LocalCalendar } = await import('./standIns.ts');
const { GraphCalendar } = await import('../backends/graph/calendar.ts');
const { OdooConnector } = await import('../business/model/odoo.ts');
const { OdooModuleConnector } = await import('../business/model/odooModule.ts');

const imapRecord = (email: string, name = 'Name ' + email): ImapAccountRecord => ({
  user: email,
  email,
  name,
  imap: { host: 'imap.example.org', port: 993, secure: true },
  smtp: { host: 'smtp.example.org', port: 465, secure: true },
});
const ewsRecord = (email: string): EwsAccountRecord => ({
  email,
  name: 'Exchange ' + email,
  url: 'https://mail.example.org/EWS/Exchange.asmx',
  user: email,
  auth: 'ntlm',
});

function setting(name: string, value: string): void {
  localStorage.setItem('tarvik-mail.setting.' + name, value);
}

beforeEach(() => {
  localStorage.clear();
  fake.microsoft = false;
  fake.secrets.clear();
});
afterEach(() => localStorage.clear());

describe('buildServices over the account kinds', () => {
  const cases: {
    name: string;
    choice: AccountChoice;
    id: string;
    kind: string;
    displayName: string;
    address: string;
    backend: new (...args: never[]) => unknown;
    calendarLabel: string;
    contacts: string | undefined;
    directory: boolean;
    mailConnector: boolean;
    replyPresence: boolean;
    meetings: string[];
  }[] = [
    {
      name: 'Microsoft 365',
      choice: { kind: 'microsoft', account: { homeAccountId: 'home-1', username: 'Anna@Firma.example', name: 'Anna' } },
      id: 'home-1',
      kind: 'graph',
      displayName: 'Anna',
      address: 'Anna@Firma.example',
      backend: GraphConnector,
      calendarLabel: 'Microsoft 365',
      contacts: 'graph',
      directory: false,
      mailConnector: true,
      replyPresence: true,
      meetings: ['teams'],
    },
    {
      name: 'Exchange',
      choice: { kind: 'ews', account: ewsRecord('Bernd@Firma.example') },
      id: 'ews-bernd@firma.example',
      kind: 'ews',
      displayName: 'Exchange Bernd@Firma.example',
      address: 'Bernd@Firma.example',
      backend: EwsConnector,
      calendarLabel: 'Exchange (mail.example.org)',
      contacts: 'ews',
      directory: true,
      mailConnector: false,
      replyPresence: false,
      meetings: [],
    },
    {
      name: 'IMAP',
      choice: { kind: 'imap', account: imapRecord('Carla@Web.example', 'Carla') },
      id: 'imap-carla@web.example',
      kind: 'imap',
      displayName: 'Carla',
      address: 'Carla@Web.example',
      backend: ImapConnector,
      calendarLabel: 'Auf diesem Gerät',
      contacts: undefined,
      directory: false,
      mailConnector: true,
      replyPresence: false,
      meetings: [],
    },
    {
      name: 'Google',
      choice: { kind: 'google', account: { id: '1234', email: 'dora@gmail.example', name: 'Dora' } },
      id: 'google-1234',
      kind: 'gmail',
      displayName: 'Dora',
      address: 'dora@gmail.example',
      backend: GmailConnector,
      calendarLabel: 'Auf diesem Gerät (Google Kalender folgt)',
      contacts: undefined,
      directory: false,
      mailConnector: true,
      replyPresence: false,
      meetings: [],
    },
    {
      name: 'demo',
      choice: { kind: 'demo' },
      id: 'demo',
      kind: 'mock',
      displayName: 'Demo-Postfach',
      address: 'demo@nordwind-demo.de',
      backend: DemoConnector,
      calendarLabel: 'Odoo-Kalender (Demo)',
      contacts: undefined,
      directory: false,
      mailConnector: true,
      replyPresence: true,
      meetings: ['webex', 'teams', 'google'],
    },
  ];

  it.each(cases)('$name: account, database name, back-ends and members', async (c) => {
    const services = await buildServices(c.choice);
    expect(services.account).toEqual({ id: c.id, kind: c.kind, displayName: c.displayName, address: c.address });
    expect(services.db.name).toBe('tarvik-mail-' + c.id);
    expect(services.engine.db).toBe(services.db);
    expect(services.engine.connector(c.id)).toBeInstanceOf(c.backend);
    expect(services.engine.connector('archive')).toBeInstanceOf(ArchiveConnector);
    expect(services.engine.accountIds().at(-1)).toBe('archive');
    expect(services.sharedAccounts.map((a) => a.id)).not.toContain('archive');
    expect(services.calendarLabel).toBe(c.calendarLabel);
    expect(services.remoteContacts?.kind).toBe(c.contacts);
    expect(services.directory !== undefined).toBe(c.directory);
    expect(services.mailConnector !== undefined).toBe(c.mailConnector);
    expect(services.replyPresence !== undefined).toBe(c.replyPresence);
    expect(services.meetings.map((m) => m.id)).toEqual(c.meetings);
    // Nothing configured: no CRM, and the engine gets no contacts source.
    expect(services.crm).toBeNull();
    expect(services.engine.contacts).toBeUndefined();
    if (services.mailConnector) expect(services.mailConnector('archive')).toBeInstanceOf(ArchiveConnector);
  });

  it('demo: the team mailbox is a shared account with reply presence', async () => {
    const services = await buildServices({ kind: 'demo' });
    expect(services.sharedAccounts.map((a) => a.id)).toEqual(['demo-team']);
    expect(services.engine.connector('demo-team')).toBeInstanceOf(DemoTeamConnector);
    expect(services.replyPresence?.('demo-team')).not.toBeNull();
    expect(services.replyPresence?.('demo')).toBeNull();
  });
});

describe('shared mailboxes and extra accounts', () => {
  it('Microsoft 365 adds every shared address, the own one included; Exchange skips its own', async () => {
    setting('shared-mailboxes', JSON.stringify(['Team@Firma.example', 'anna@firma.example', 42, 'kein-at']));
    const graph = await buildServices({ kind: 'microsoft', account: { homeAccountId: 'h', username: 'anna@firma.example' } });
    expect(graph.sharedAccounts).toEqual([
      { id: 'shared-team@firma.example', kind: 'graph', displayName: 'Team@Firma.example', address: 'Team@Firma.example' },
      { id: 'shared-anna@firma.example', kind: 'graph', displayName: 'anna@firma.example', address: 'anna@firma.example' },
    ]);
    expect((graph.engine.connector('shared-team@firma.example') as InstanceType<typeof GraphConnector>).mailbox).toBe(
      'Team@Firma.example',
    );

    const ews = await buildServices({ kind: 'ews', account: ewsRecord('ANNA@firma.example') });
    expect(ews.sharedAccounts.map((a) => a.id)).toEqual(['ews-shared-team@firma.example']);
    const shared = ews.engine.connector('ews-shared-team@firma.example') as InstanceType<typeof EwsConnector>;
    const main = ews.engine.connector('ews-anna@firma.example') as InstanceType<typeof EwsConnector>;
    expect(shared.mailbox).toBe('Team@Firma.example');
    expect(shared.service).toBe(main.service);
  });

  it('extra accounts: IMAP before Exchange, no address twice, the main address never', async () => {
    localStorage.setItem(
      'tarvik-mail.imap-shared',
      JSON.stringify([imapRecord('Main@Web.example'), imapRecord('extra@web.example'), imapRecord('both@firma.example')]),
    );
    localStorage.setItem(
      'tarvik-mail.ews-extra',
      JSON.stringify([ewsRecord('BOTH@firma.example'), ewsRecord('chef@firma.example'), {}]),
    );
    const services = await buildServices({ kind: 'imap', account: imapRecord('main@web.example') });
    expect(services.sharedAccounts.map((a) => [a.id, a.kind])).toEqual([
      ['imap-extra@web.example', 'imap'],
      ['imap-both@firma.example', 'imap'],
      ['ews-chef@firma.example', 'ews'],
    ]);
    expect(services.engine.accountIds()).toEqual([
      'imap-main@web.example',
      'imap-extra@web.example',
      'imap-both@firma.example',
      'ews-chef@firma.example',
      'archive',
    ]);
  });

  it('an address already shared is not added again as an extra Exchange account', async () => {
    setting('shared-mailboxes', JSON.stringify(['team@firma.example']));
    localStorage.setItem('tarvik-mail.ews-extra', JSON.stringify([ewsRecord('Team@Firma.example')]));
    const services = await buildServices({ kind: 'microsoft', account: { homeAccountId: 'h', username: 'me@firma.example' } });
    expect(services.sharedAccounts.map((a) => a.id)).toEqual(['shared-team@firma.example']);
  });

  it('Google adds extra accounts other than the main one by id or address', async () => {
    localStorage.setItem(
      'tarvik-mail.google-shared',
      JSON.stringify([
        { id: '1', email: 'other@gmail.example', name: 'Same id' },
        { id: '2', email: 'MAIN@gmail.example', name: 'Same address' },
        { id: '3', email: 'extra@gmail.example', name: 'Extra' },
      ]),
    );
    const services = await buildServices({ kind: 'google', account: { id: '1', email: 'main@gmail.example', name: 'Main' } });
    expect(services.sharedAccounts).toEqual([
      { id: 'google-3', kind: 'gmail', displayName: 'Extra', address: 'extra@gmail.example' },
    ]);
  });

  it('malformed settings count as empty lists and no choice', async () => {
    for (const value of ['', 'nicht json', '{"a":1}', '"x@y.z"']) {
      setting('shared-mailboxes', value);
      setting('calendar-target', value);
      expect(sharedMailboxSetting()).toEqual([]);
      expect(calendarTarget()).toBe('');
    }
    localStorage.setItem('tarvik-mail.imap-shared', 'kaputt');
    await expect(buildServices({ kind: 'imap', account: imapRecord('a@b.example') })).resolves.toBeDefined();
  });

  it('calendar target and followed calendars', () => {
    const targets: [string, string][] = [
      ['microsoft', 'account'],
      ['account', 'account'],
      ['odoo', 'odoo'],
      ['dav', 'dav'],
      ['local', 'local'],
      ['google', ''],
    ];
    for (const [stored, expected] of targets) {
      setting('calendar-target', stored);
      expect(calendarTarget()).toBe(expected);
    }
    setPersonCalendars([' Chef@Firma.example', 'chef@firma.example', '', 'team@firma.example ']);
    expect(personCalendars()).toEqual(['chef@firma.example', 'team@firma.example']);
  });
});

describe('chooseCalendar', () => {
  const owner = { id: 'o', name: 'Owner', address: 'o@example.org' };
  const account = { calendar: new GraphCalendar('o', async () => 't'), label: 'Microsoft 365' };
  const withDav = () => fake.secrets.set('dav-account', JSON.stringify({ provider: 'Radicale', calendarHome: '/cal/' }));

  it.each([
    { name: 'Odoo module connector, no target: Odoo wins', target: '', odoo: 'module', dav: false, kind: 'odoo' },
    { name: 'standard Odoo connector, no target: account wins', target: '', odoo: 'standard', dav: false, kind: 'graph' },
    { name: 'target dav without a CalDAV account: default order', target: 'dav', odoo: 'none', dav: false, kind: 'graph' },
    { name: 'target dav with a CalDAV account', target: 'dav', odoo: 'none', dav: true, kind: 'dav' },
    { name: 'target odoo without a connector: default order', target: 'odoo', odoo: 'none', dav: false, kind: 'graph' },
    { name: 'target local', target: 'local', odoo: 'module', dav: true, kind: 'local' },
  ] as const)('$name', ({ target, odoo, dav, kind }) => {
    if (dav) withDav();
    const unused = () => Promise.reject(new Error('no request expected'));
    const connector =
      odoo === 'module'
        ? new OdooModuleConnector({ baseUrl: 'https://odoo.example', apiKey: 'k' }, unused)
        : odoo === 'standard'
          ? new OdooConnector({ baseUrl: 'https://odoo.example', db: 'db', login: 'me', apiKey: 'k' }, unused)
          : null;
    const chosen = chooseCalendar(target, owner, connector, account);
    expect(chosen.calendar.kind).toBe(kind);
    if (kind === 'dav') expect(chosen.calendarLabel).toBe('Radicale');
  });

  it('without an account calendar the local one is the last resort', () => {
    const chosen = chooseCalendar('', owner, null, null, 'Nur hier');
    expect(chosen.calendar).toBeInstanceOf(LocalCalendar);
    expect(chosen.calendarLabel).toBe('Nur hier');
  });
});

describe('calendarAndContacts with a separate Microsoft calendar account', () => {
  const main = { id: 'imap-a@b.example', kind: 'imap', displayName: 'A', address: 'a@b.example' };

  beforeEach(() => {
    fake.microsoft = true;
    setting('ms-calendar-account', JSON.stringify({ username: 'kalender@firma.example', name: 'Kalender' }));
    fake.secrets.set(
      'dav-account',
      JSON.stringify({ provider: 'Radicale', calendarHome: '/cal/', addressbookHome: '/card/' }),
    );
  });

  it('the address book follows the chosen calendar', async () => {
    const microsoft = await calendarAndContacts(main, null, 'Auf diesem Gerät');
    expect(microsoft.calendar.kind).toBe('graph');
    expect(microsoft.calendarLabel).toBe('Microsoft 365 (kalender@firma.example)');
    expect(microsoft.remoteContacts?.kind).toBe('graph');

    setting('calendar-target', 'dav');
    const dav = await calendarAndContacts(main, null, 'Auf diesem Gerät');
    expect(dav.calendar.kind).toBe('dav');
    expect(dav.remoteContacts?.kind).toBe('dav');

    setting('calendar-target', 'local');
    fake.secrets.set('dav-account', JSON.stringify({ provider: 'Radicale' }));
    const local = await calendarAndContacts(main, null, 'Auf diesem Gerät');
    expect(local.calendar.kind).toBe('local');
    // CardDAV preferred but absent: the Microsoft address book serves.
    expect(local.remoteContacts?.kind).toBe('graph');
  });

  it('without Microsoft configured the calendar account does not count', async () => {
    fake.microsoft = false;
    fake.secrets.clear();
    const chosen = await calendarAndContacts(main, null, 'Auf diesem Gerät');
    expect(chosen.calendar.kind).toBe('local');
    expect(chosen.remoteContacts).toBeUndefined();
  });

  it('calendar choices per kind', () => {
    expect(calendarChoices('graph').map((c) => c.id)).toEqual(['account', 'dav', 'local']);
    expect(calendarChoices('imap')).toEqual([
      { id: 'account', label: 'Microsoft 365 (kalender@firma.example)' },
      { id: 'dav', label: 'Radicale (CalDAV)' },
      { id: 'local', label: 'Nur auf diesem Gerät' },
    ]);
    fake.microsoft = false;
    fake.secrets.clear();
    expect(calendarChoices('imap').map((c) => c.id)).toEqual(['local']);
  });
});

describe('replyPresenceFor', () => {
  it('forwards only for back-ends with reply presence and categories', async () => {
    const team = new DemoTeamConnector();
    const map = new Map<string, never>([
      ['team', team as never],
      ['plain', new DemoConnector() as never],
    ]);
    const presence = replyPresenceFor(map);
    expect(presence('plain')).toBeNull();
    expect(presence('missing')).toBeNull();
    const api = presence('team');
    const message = team.toMessage(team.mails[0]!);
    await api?.setReplyPresence(message, 'raw-value');
    expect(await api?.getReplyPresence(message)).toEqual({ raw: 'raw-value' });
  });
});
