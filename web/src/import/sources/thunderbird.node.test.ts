// @vitest-environment node
// A Thunderbird profile written by the test from the public formats: prefs.js
// with escapes, an address book named .mab that is SQLite (with its log), a
// collected-addresses book in Mork, the local calendar database with the
// cal_* tables, a filter file and local folders. The calendar text made from
// it reads back in the program's own parser and in python3-vobject.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { parseIcs } from '../../calendar/model/icsCodec.ts';
import { parsePrefs, readPrefs } from './prefs.ts';
import { profileOf, type ImportProfile } from './result.ts';
import { TEXT_NO_PREFS, mboxFiles, thunderbirdFromProfile } from './thunderbird.ts';

const dirs: string[] = [];
afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));
const enc = new TextEncoder();

/** Runs a Python script in a fresh folder and answers the named files it left there. */
function python(script: string, files: string[]): Record<string, Uint8Array> {
  const dir = mkdtempSync(join(tmpdir(), 'qvl-tb-'));
  dirs.push(dir);
  execFileSync('python3', ['-c', script, dir]);
  return Object.fromEntries(files.map((f) => [f, new Uint8Array(readFileSync(join(dir, f)))]));
}

const books = python(`
import shutil, sqlite3, sys
d = sys.argv[1]
c = sqlite3.connect(d + '/tmp.sqlite', isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('CREATE TABLE properties (card TEXT, name TEXT, value TEXT)')
c.execute("INSERT INTO properties VALUES ('1','DisplayName','Anna Maria Berg'),('1','PrimaryEmail',' Anna@Example.org '),('1','SecondEmail','anna@example.org')")
c.execute('PRAGMA wal_checkpoint(TRUNCATE)')
c.execute("INSERT INTO properties VALUES ('2','FirstName','Bert'),('2','Company','Brandt GmbH'),('2','BirthYear','1980'),('2','BirthMonth','3'),('2','BirthDay','7')")
c.execute("INSERT INTO properties VALUES ('3','ListName','Team'),('4','Notes','nur eine Notiz')")
shutil.copy(d + '/tmp.sqlite', d + '/abook.mab')
shutil.copy(d + '/tmp.sqlite-wal', d + '/abook.mab-wal')
c.close()
`, ['abook.mab', 'abook.mab-wal']);

const MORK = [
  '// <!-- <mdb:mork:z v="1.4"/> -->',
  '< <(a=c)> // (f=iso-8859-1)',
  '  (80=ns:addrbk:db:row:scope:card:all)(81=FirstName)(82=LastName)(83=PrimaryEmail)>',
  '<(90=Carla)(91=Cohn)(92=carla@example.org)>',
  '{1:^80 {(k^BF:c)(s=9)}',
  '  [1(^81^90)(^82^91)(^83^92)]',
  '}',
].join('\n');

// 2025-03-10 08:00 UTC and a day later, in microseconds; one all-day, one floating, one override.
const calendar = python(`
import sqlite3, sys
d = sys.argv[1]
c = sqlite3.connect(d + '/local.sqlite')
c.execute('CREATE TABLE cal_events (cal_id TEXT, id TEXT, title TEXT, flags INTEGER, event_start INTEGER, event_end INTEGER, event_start_tz TEXT, event_end_tz TEXT, ical_status TEXT, recurrence_id INTEGER)')
c.execute('CREATE TABLE cal_properties (cal_id TEXT, item_id TEXT, key TEXT, value TEXT, recurrence_id INTEGER)')
c.execute('CREATE TABLE cal_recurrence (cal_id TEXT, item_id TEXT, icalString TEXT)')
c.execute('CREATE TABLE cal_alarms (cal_id TEXT, item_id TEXT, icalString TEXT, recurrence_id INTEGER)')
s = 1741593600000000
c.execute("INSERT INTO cal_events VALUES ('cal1','e1','Planung; Q3, Budget',0,?,?,'Europe/Berlin',NULL,'CONFIRMED',NULL)", (s, s + 3600000000))
c.execute("INSERT INTO cal_events VALUES ('cal1','e2','Urlaub',8,?,?,'UTC','UTC',NULL,NULL)", (s, s + 86400000000))
c.execute("INSERT INTO cal_events VALUES ('cal1','e3','Frei',0,?,NULL,'floating',NULL,NULL,NULL)", (s,))
c.execute("INSERT INTO cal_events VALUES ('cal1','e1','Ausnahme',0,?,?,'UTC','UTC',NULL,?)", (s, s, s))
c.execute("INSERT INTO cal_properties VALUES ('cal1','e1','DESCRIPTION','Zeile 1\\nZeile 2',NULL),('cal1','e1','LOCATION','Raum 2',NULL),('cal1','e1','CATEGORIES','Arbeit',NULL)")
c.execute("INSERT INTO cal_recurrence VALUES ('cal1','e1','RRULE:FREQ=WEEKLY;COUNT=3')")
c.execute("INSERT INTO cal_alarms VALUES ('cal1','e1','BEGIN:VALARM\\r\\nACTION:DISPLAY\\r\\nTRIGGER:-PT15M\\r\\nDESCRIPTION:Erinnerung\\r\\nEND:VALARM',NULL)")
c.commit()
`, ['local.sqlite']);

const PREFS = String.raw`
# Mozilla User Preferences
user_pref("mail.accountmanager.accounts", "account1,account2,account3,account4");
user_pref("mail.accountmanager.defaultaccount", "account1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account1.identities", "id1,id9");
user_pref("mail.server.server1.type", "imap");
user_pref("mail.server.server1.hostname", "imap.example.org");
user_pref("mail.server.server1.port", 993);
user_pref("mail.server.server1.socketType", 0);
user_pref("mail.server.server1.userName", "anna");
user_pref("mail.server.server1.name", "Arbeit \"Berg\"");
user_pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.example.org");
user_pref("mail.identity.id1.fullName", "Anna M\u00fcller");
user_pref("mail.identity.id1.useremail", "anna@example.org");
user_pref("mail.identity.id1.htmlSigText", "Gr\u00fc\u00dfe\nAnna & Co");
user_pref("mail.identity.id1.smtpServer", "smtp1");
user_pref("mail.identity.id9.useremail", "alt@example.org");
user_pref("mail.identity.id9.valid", false);
user_pref("mail.account.account2.server", "server2");
user_pref("mail.account.account2.identities", "id2");
user_pref("mail.server.server2.type", "pop3");
user_pref("mail.server.server2.hostname", "pop.example.net");
user_pref("mail.server.server2.directory", "C:\\Users\\a\\AppData\\Thunderbird\\Profiles\\x\\Mail\\pop.example.net");
user_pref("mail.server.server2.deferred_to_account", "account3");
user_pref("mail.identity.id2.useremail", "bert@example.net");
user_pref("mail.identity.id2.htmlSigText", "Bert");
user_pref("mail.identity.id2.htmlSigFormat", true);
user_pref("mail.account.account3.server", "server3");
user_pref("mail.server.server3.type", "none");
user_pref("mail.server.server3.directory-rel", "[ProfD]Mail/Local Folders");
user_pref("mail.account.account4.server", "server4");
user_pref("mail.server.server4.type", "nntp");
user_pref("mail.smtpservers", "smtp1");
user_pref("mail.smtpserver.smtp1.hostname", "smtp.example.org");
user_pref("mail.smtpserver.smtp1.try_ssl", 3);
user_pref("mail.smtpserver.smtp1.username", "anna");
user_pref("calendar.registry.cal1.type", "storage");
user_pref("calendar.registry.cal1.name", "Privat");
user_pref("calendar.registry.cal2.type", "caldav");
user_pref("calendar.registry.cal2.uri", "https://dav.example.org/cal/");
user_pref("calendar.registry.cal3.type", "storage");
user_pref("ldap_2.servers.pab.filename", "abook.mab");
user_pref("ldap_2.servers.history.filename", "history.mab");
user_pref("ldap_2.servers.dav.carddav.url", "https://dav.example.org/book/");
user_pref("ldap_2.servers.dav.description", "Server");
user_pref("mailnews.tags.$label1.tag", "Wichtig");
user_pref("broken", "no end
`;

const FILTERS = 'version="9"\nlogging="no"\nname="Rechnungen"\nenabled="yes"\ntype="17"\naction="Move to folder"\nactionValue="imap://anna@imap.example.org/INBOX/Rechnungen"\ncondition="AND (subject,contains,Rechnung)"\n';

function profile(files: Record<string, Uint8Array | string>): ImportProfile {
  const bytes = Object.fromEntries(Object.entries(files).map(([k, v]) => [k, typeof v === 'string' ? enc.encode(v) : v]));
  return profileOf('Testprofil', Object.entries(bytes).map(([path, b]) => ({ path, size: b.length })), async (path) => bytes[path]!);
}

const full = () => profile({
  'prefs.js': PREFS,
  'abook.mab': books['abook.mab']!,
  'abook.mab-wal': books['abook.mab-wal']!,
  'History.mab': MORK,
  'calendar-data/local.sqlite': calendar['local.sqlite']!,
  'ImapMail/imap.example.org/msgFilterRules.dat': FILTERS,
  'Mail/Local Folders/Inbox': 'From x\n',
  'Mail/Local Folders/Inbox.msf': 'index',
  'Mail/Local Folders/Inbox.sbd/Work': 'From y\n',
  'Mail/Local Folders/cur': 'x',
  'Mail/Local Folders/Leer': '',
});

describe('prefs.js', () => {
  it('unescapes keys and values, keeps the last value and passes over broken calls', () => {
    const prefs = parsePrefs(String.raw`user_pref("a\"b", "M\u00fcller\x21\n\q"); user_pref("n", -1.5); user_pref("n", 2); user_pref("t",true);` + '\nuser_pref("x", "open');
    expect([...prefs]).toEqual([['a"b', 'Müller!\nq'], ['n', 2], ['t', true]]);
  });

  it('reads a huge line without hanging', () => {
    const started = Date.now();
    const prefs = parsePrefs('user_pref("big", "' + 'x'.repeat(2_000_000) + '");\n' + 'user_pref("open", "'.repeat(2000));
    expect(String(prefs.get('big')).length).toBe(2_000_000);
    expect(Date.now() - started).toBeLessThan(5000);
  });

  it('decides servers, identities, signatures and kinds', () => {
    const reading = readPrefs(parsePrefs(PREFS));
    const [imap, pop] = reading.accounts;
    expect(imap).toMatchObject({
      key: 'thunderbird:account1', label: 'Arbeit "Berg"', kind: 'imap', auth: 'password', email: 'anna@example.org', isDefault: true,
      incoming: { host: 'imap.example.org', port: 993, security: 'tls', secure: true, user: 'anna' },
      outgoing: { host: 'smtp.example.org', port: 465, security: 'tls', secure: true, user: 'anna' },
      identities: [{ name: 'Anna Müller', email: 'anna@example.org', signatureHtml: '<div>Grüße<br>Anna &amp; Co</div>' }],
    });
    // POP3 keeps its own folder and that of the account it is deferred to; the HTML switch takes text without tags as HTML.
    expect(pop).toMatchObject({ kind: 'pop3', localMailPaths: ['Mail/pop.example.net', 'Mail/Local Folders'], incoming: { port: 110, security: 'starttls' } });
    expect(pop!.identities[0]!.signatureHtml).toBe('Bert');
    expect(reading.accounts).toHaveLength(2);
    expect(reading.notes).toEqual(['Newsgruppen-Konten (NNTP) werden nicht übernommen.', 'Schlagwörter (Tags) und ihre Farben werden nicht übernommen.']);
  });

  it.each([
    ['port 143 without socket type', { port: 143 }, 'starttls', 143],
    ['isSecure without port', { isSecure: true }, 'tls', 993],
    ['socket type 0 on 143', { port: 143, socketType: 0 }, 'none', 143],
  ])('%s', (_, server, security, port) => {
    const lines = Object.entries({ type: 'imap', hostname: 'mail.example.org', ...server }).map(([k, v]) => `user_pref("mail.server.s.${k}", ${JSON.stringify(v)});`);
    const prefs = parsePrefs(['user_pref("mail.accountmanager.accounts", "a");', 'user_pref("mail.account.a.server", "s");', ...lines].join('\n'));
    expect(readPrefs(prefs).accounts[0]!.incoming).toMatchObject({ security, port });
  });

  it('marks Exchange add-ons and Microsoft and Google hosts', () => {
    const account = (type: string, host: string) => readPrefs(parsePrefs([
      'user_pref("mail.accountmanager.accounts", "a");', 'user_pref("mail.account.a.server", "s");',
      `user_pref("mail.server.s.type", "${type}");`, `user_pref("mail.server.s.hostname", "${host}");`,
    ].join('\n'))).accounts[0]!;
    expect(account('owl', 'x.example')).toMatchObject({ kind: 'exchange', auth: 'oauth-microsoft', addon: 'Owl for Exchange' });
    expect(account('imap', 'outlook.office365.com')).toMatchObject({ kind: 'exchange' });
    expect(account('imap', 'imap.gmail.com')).toMatchObject({ kind: 'google', auth: 'oauth-google' });
    expect(account('imap', 'notoutlook.com.example')).toMatchObject({ kind: 'imap' });
  });
});

describe('reading a profile', () => {
  it('fails without prefs.js', async () => {
    await expect(thunderbirdFromProfile(profile({ 'abook.sqlite': 'x' }))).rejects.toThrow(TEXT_NO_PREFS);
  });

  it('reads books by their content, the local calendar, filters and local folders', async () => {
    const result = await thunderbirdFromProfile(full());
    expect(result.addressBooks.map((b) => [b.name, b.collected ?? false, b.contacts.map((c) => [c.firstName, c.lastName, c.emails, c.company ?? '', c.birthday ?? ''])])).toEqual([
      ['Persönliches Adressbuch', false, [['Anna Maria', 'Berg', ['anna@example.org'], '', ''], ['Bert', '', [], 'Brandt GmbH', '1980-03-07']]],
      ['Gesammelte Adressen', true, [['Carla', 'Cohn', ['carla@example.org'], '', '']]],
    ]);
    expect(result.remoteBooks).toEqual([{ name: 'Server', url: 'https://dav.example.org/book/' }]);
    // The empty local calendar is dropped, the remote one stays.
    expect(result.calendars.map((c) => [c.name, c.type, c.events])).toEqual([['Privat', 'local', 3], ['Kalender', 'caldav', undefined]]);
    expect(result.filters).toEqual([{ accountKey: 'thunderbird:account1', accountLabel: 'Arbeit "Berg"', text: FILTERS }]);
    expect(result.mailFolders.map((f) => f.name)).toEqual(['Lokale Ordner › Inbox', 'Lokale Ordner › Inbox › Work']);
    expect(result.notes[0]).toBe('Passwörter werden nicht übernommen – Sie melden sich je Konto einmal neu an.');
  });

  it('writes a calendar that the program and python3-vobject both read', async () => {
    const ics = (await thunderbirdFromProfile(full())).calendars[0]!.ics!;
    expect(ics.startsWith('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvel.app//Thunderbird-Uebernahme//DE\r\n')).toBe(true);
    expect(ics.endsWith('END:VCALENDAR\r\n')).toBe(true);
    expect(parseIcs(ics).map((e) => [e.uid, e.subject, e.start, e.isAllDay, e.location ?? '', e.isRecurring])).toEqual([
      ['e1', 'Planung; Q3, Budget', '2025-03-10T08:00:00.000Z', false, 'Raum 2', true],
      ['e2', 'Urlaub', '2025-03-10T00:00:00.000Z', true, '', false],
      ['e3', 'Frei', expect.any(String), false, '', false],
    ]);
    const script = `
import json, sys, vobject
cal = vobject.readOne(sys.stdin.read())
out = []
for ev in cal.vevent_list:
    out.append([ev.uid.value, ev.summary.value, str(ev.dtstart.value), getattr(ev, 'description', None) and ev.description.value, len(getattr(ev, 'valarm_list', []))])
print(json.dumps(out))
`;
    const run = spawnSync('/usr/bin/python3', ['-c', script], { input: ics, encoding: 'utf8' });
    expect(run.stderr).toBe('');
    expect(JSON.parse(run.stdout)).toEqual([
      ['e1', 'Planung; Q3, Budget', '2025-03-10 08:00:00+00:00', 'Zeile 1\nZeile 2', 1],
      ['e2', 'Urlaub', '2025-03-10', null, 0],
      ['e3', 'Frei', '2025-03-10 08:00:00', null, 0],
    ]);
  });

  it('turns an unreadable book and calendar into notes', async () => {
    const result = await thunderbirdFromProfile(profile({ 'prefs.js': PREFS, 'abook.mab': 'SQLite format 3\u0000kaputt', 'calendar-data/local.sqlite': 'kaputt' }));
    expect(result.notes).toContain('Ein Adressbuch ließ sich nicht lesen – bitte in Thunderbird als vCard exportieren.');
    expect(result.notes).toContain('Der lokale Kalender ließ sich nicht lesen – bitte in Thunderbird als .ics exportieren.');
    expect(result.calendars.map((c) => c.type)).toEqual(['caldav']);
  });

  it('lists mbox files only below .sbd folders, without index files and maildir names', () => {
    const files = ['A/Inbox', 'A/Inbox.msf', 'A/Inbox.sbd/Work', 'A/Inbox.sbd/Work.sbd/Alt', 'A/x/Inbox', 'A/new', 'A/Trash', 'B/Other'].map((path) => ({ path, size: path === 'A/Trash' ? 0 : 5 }));
    expect(mboxFiles(files, 'A', 'Konto', 'k').map((f) => f.name)).toEqual(['Konto › Inbox', 'Konto › Inbox › Work', 'Konto › Inbox › Work › Alt']);
  });
});
