// @vitest-environment node
// eM Client settings exports in two shapes (elements and attributes), with
// password children and token attributes that must never be read; the set
// of export files; and a Thunderbird for Android settings file.
import { describe, expect, it } from 'vitest';
import { emclientFileProfiles, emclientFromProfile, readEmClientSettings } from './emclient.ts';
import { readK9s } from './k9s.ts';
import { profileOf } from './result.ts';

const enc = new TextEncoder();
const files = (entries: Record<string, string>) =>
  profileOf('Export', Object.entries(entries).map(([path, text]) => ({ path, size: enc.encode(text).length })), async (path) => enc.encode(entries[path]!));

const ELEMENTS = `<?xml version="1.0"?>
<settings><accounts>
  <account><id>a1</id><accountName>Firma</accountName><personName>Eva Ernst</personName>
    <addresses><address>eva@firma.example</address><address>info@firma.example</address></addresses>
    <protocol><type>IMAP</type><host>imap.firma.example:143</host><port>993</port><security>none</security><password>geheim-1</password></protocol>
    <protocol><type>SMTP</type><host>smtp.firma.example</host><ssl>implicit</ssl><loginName>eva</loginName><credentials><user>x@leak.example</user></credentials></protocol>
  </account>
  <account><name>Nur DAV</name><addresses><address>dav@firma.example</address></addresses>
    <protocol type="caldav"><url>https://dav.firma.example/cal/</url></protocol>
    <protocol type="carddav"><url>https://dav.firma.example/book/</url></protocol>
  </account>
</accounts>
<signatures>
  <signature><name>Standard</name><email>eva@firma.example</email><html>&lt;p&gt;Eva&lt;/p&gt;</html></signature>
  <signature><name>Zweite</name><email>eva@firma.example</email><text>Zweite Zeile</text></signature>
</signatures>
<templates><template>x</template></templates>
</settings>`;

const ATTRIBUTES = `<configuration><accounts>
  <Account Guid="g2" AccountName="Privat" Address="pia@example.org" RefreshToken="tok-secret" accessToken="tok-2">
    <addresses>pia@example.org</addresses>
    <Protocol Type="Imap" Host="imap.example.org" Port="143" Password="geheim-2"/>
    <Protocol Type="Pop" Host="pop.example.org"/>
  </Account>
  <Account AccountName="Doppelt"><addresses>eva@firma.example</addresses><Protocol Type="Imap" Host="imap.firma.example"/></Account>
  <Account AccountName="Chat" Kind="xmpp"><addresses>chat@example.org</addresses></Account>
</accounts></configuration>`;

describe('readEmClientSettings', () => {
  it('reads accounts, servers and signatures and never a secret', () => {
    const read = readEmClientSettings(ELEMENTS)!;
    expect(read.accounts).toHaveLength(1);
    expect(read.accounts[0]).toMatchObject({
      key: 'emclient:a1', label: 'Firma', kind: 'imap', auth: 'password', email: 'eva@firma.example', isDefault: true,
      incoming: { host: 'imap.firma.example', port: 993, security: 'tls', user: 'eva@firma.example' },
      outgoing: { host: 'smtp.firma.example', port: 465, security: 'tls', user: 'eva' },
      identities: [{ name: 'Eva Ernst', email: 'eva@firma.example', signatureHtml: '<p>Eva</p>' }, { name: 'Eva Ernst', email: 'info@firma.example' }],
    });
    // The second signature for the same address goes to the general list.
    expect(read.signatures).toEqual([{ name: 'Zweite', html: '<div>Zweite Zeile</div>', email: 'eva@firma.example' }]);
    // A CalDAV/CardDAV-only account gives a calendar and a book, no account.
    expect(read.calendars).toEqual([{ name: 'Nur DAV', type: 'caldav', url: 'https://dav.firma.example/cal/', user: 'dav@firma.example' }]);
    expect(read.remoteBooks).toEqual([{ name: 'Nur DAV', url: 'https://dav.firma.example/book/', user: 'dav@firma.example' }]);
    expect(read.notes).toEqual(['Vorlagen und Textbausteine (Quicktexts) aus eM Client werden nicht übernommen.']);
    expect(JSON.stringify(read)).not.toMatch(/geheim|leak/);
  });

  it('reads the attribute shape without token attributes and skips chat accounts', () => {
    const read = readEmClientSettings(ATTRIBUTES)!;
    expect(read.accounts.map((a) => [a.key, a.email, a.incoming?.port, a.incoming?.security])).toEqual([
      ['emclient:g2', 'pia@example.org', 143, 'starttls'],
      ['emclient:2', 'eva@firma.example', 143, 'starttls'],
    ]);
    expect(JSON.stringify(read)).not.toMatch(/tok-|geheim/);
    expect(read.notes).toContain('Chat-Konten (XMPP/Jabber) aus eM Client werden nicht übernommen.');
    expect(readEmClientSettings('<html><body/></html>')).toBeUndefined();
  });

  it('survives deeply nested XML', () => {
    const deep = '<settings><accounts>' + '<x>'.repeat(20_000) + '</x>'.repeat(20_000) + '</accounts></settings>';
    expect(readEmClientSettings(deep)?.accounts).toEqual([]);
  });
});

describe('the set of export files', () => {
  it('takes an account found in two files once and groups single vCards and EML files by folder', async () => {
    const emls = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`Mails/Eingang/${i}.eml`, 'Subject: x\r\n\r\nx']));
    const vcard = (name: string) => `BEGIN:VCARD\r\nVERSION:3.0\r\nFN:${name}\r\nN:${name};;;;\r\nEMAIL:${name.toLowerCase()}@example.org\r\nEND:VCARD\r\n`;
    const result = await emclientFromProfile(files({
      'a.xml': ELEMENTS, 'b.xml': ELEMENTS, 'gesperrt.xml': 'PK\u0003\u0004binär',
      'Kontakte/Team/1.vcf': vcard('Ute'), 'Kontakte/Team/2.vcf': vcard('Vera'),
      'alle.vcf': vcard('Xaver') + vcard('Yvonne'),
      'kalender.ics': 'BEGIN:VCALENDAR\r\nX-WR-CALNAME:Arbeit\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n',
      'mail_data.dat': 'x',
      ...emls,
    }));
    expect(result.accounts.map((a) => a.email)).toEqual(['eva@firma.example']);
    expect(result.addressBooks.map((b) => [b.name, b.contacts.length])).toEqual([['alle', 2], ['Team', 2]]);
    expect(result.calendars.map((c) => [c.name, c.type, c.events])).toEqual([['Nur DAV', 'caldav', undefined], ['Arbeit', 'local', 1]]);
    expect(result.mailFolders).toEqual([{ path: 'Mails/Eingang', name: 'Eingang', size: 20 * 15, parts: Object.keys(emls).sort(new Intl.Collator('de').compare) }]);
    expect(result.notes).toContain('Eine Einstellungsdatei ließ sich nicht lesen (mit Passwort geschützt?) – bitte in eM Client ohne Passwort erneut exportieren.');
    expect(result.notes).toContain('Aufgaben (VTODO) aus den Kalenderdateien werden nicht übernommen – nur Termine.');
  });

  it.each([
    ['only database files', { 'mail_data.dat': 'x', 'mail_data.dat-wal': 'y' }, 'Das ist die Datenbank bzw. Sicherung von eM Client'],
    ['nothing usable', { 'liesmich.txt': 'x' }, 'Darin wurden keine Exportdateien von eM Client gefunden (.xml, .vcf, .csv, .ics, .eml).'],
  ])('fails on %s', async (_, entries, text) => {
    await expect(emclientFromProfile(files(entries))).rejects.toThrow(text);
  });

  it('labels chosen files by their shared folder and numbers repeated paths', async () => {
    const blob = (t: string) => new Blob([t]);
    const [profile] = await emclientFileProfiles([{ path: 'Export/a.vcf', file: blob('1') }, { path: 'Export/a.vcf', file: blob('2') }], 'folder');
    expect(profile!.label).toBe('Export');
    expect(profile!.files.map((f) => f.path)).toEqual(['a.vcf', 'a (2).vcf']);
  });
});

describe('Thunderbird for Android (.k9s)', () => {
  const K9S = `<?xml version="1.0"?><k9settings version="1"><accounts>
    <account uuid="u1"><name>Mobil</name>
      <incoming-server type="IMAP"><host>imap.example.org</host><connection-security>SSL_TLS_REQUIRED</connection-security><username>m@example.org</username><password>geheim</password></incoming-server>
      <outgoing-server type="SMTP"><host>smtp.example.org</host><connection-security>STARTTLS_REQUIRED</connection-security></outgoing-server>
      <identities><identity><name>Mia</name><email>m@example.org</email><settings><value key="signature">Gruß
Mia</value></settings></identity></identities>
    </account>
    <account><incoming-server type="POP3"><host>pop.example.net</host><connection-security>NONE</connection-security><username>p@example.net</username></incoming-server></account>
  </accounts></k9settings>`;

  it('reads both accounts, the first as default, with the usual ports', () => {
    const result = readK9s(enc.encode(K9S), 'einstellungen.k9s');
    expect(result.accounts.map((a) => [a.key, a.kind, a.isDefault, a.incoming?.port, a.incoming?.security, a.outgoing?.port ?? null])).toEqual([
      ['thunderbird-android:u1', 'imap', true, 993, 'tls', 587],
      ['thunderbird-android:1', 'pop3', false, 110, 'none', null],
    ]);
    expect(result.accounts[0]!.identities[0]!.signatureHtml).toBe('<div>Gruß<br>Mia</div>');
    expect(JSON.stringify(result)).not.toContain('geheim');
  });

  it('fails on a file without accounts', () => {
    expect(() => readK9s(enc.encode('<k9settings/>'), 'x.k9s')).toThrow('In dieser Datei wurden keine Konten gefunden.');
  });
});
