// The contact record functions and the vCard and CSV readers on the inputs
// that break naive readers: group prefixes, photos by reference, escaped
// separators, separator guessing, "Name <a>; b" cells, Windows-1252 files,
// and hostile values in what the writers produce.
import { describe, expect, it } from 'vitest';
import { contactDisplayName, contactFromAddress, contactMatches, emptyContact, normalizeContact, suggestAddresses, validateContact, type Contact } from './contact.ts';
import { parseContactsCsv } from './contactsCsv.ts';
import { contactExportName, importContactFile, listExportName } from './contactStore.ts';
import { buildVCard, contactsToVCard, parseVCard, parseVCards } from './vcard.ts';

const card = (...lines: string[]) => ['BEGIN:VCARD', 'VERSION:3.0', ...lines, 'END:VCARD'].join('\r\n') + '\r\n';

describe('record functions', () => {
  it('display name, validation and normalisation', () => {
    expect(contactDisplayName({ firstName: 'Anna', lastName: 'Berg', emails: [] })).toBe('Anna Berg');
    expect(contactDisplayName({ firstName: '', lastName: '', company: 'Kranich GmbH', emails: ['a@b.de'] })).toBe('Kranich GmbH');
    expect(contactDisplayName({ firstName: '', lastName: '', emails: ['a@b.de'] })).toBe('a@b.de');
    expect(contactDisplayName(emptyContact())).toBe('(ohne Namen)');
    expect(validateContact({ firstName: ' ', lastName: '', emails: [] })?.text).toBe('Bitte mindestens einen Namen, eine Firma oder eine E-Mail-Adresse eintragen.');
    expect(validateContact({ firstName: 'A', lastName: '', emails: ['ok@x.de', 'kein at.de', 'x@y'] })).toEqual({ text: 'Ungültige E-Mail-Adresse: {address}', vars: { address: 'kein at.de' } });
    expect(normalizeContact({ firstName: ' A ', lastName: 'B', emails: [' X@Y.de', 'x@y.de', ''], city: '  ', notes: ' n ' })).toEqual({ firstName: 'A', lastName: 'B', emails: ['x@y.de'], notes: 'n' });
  });

  it.each([
    [{ name: 'Berg, Anna Maria', address: 'A@B.de' }, { firstName: 'Anna Maria', lastName: 'Berg', emails: ['a@b.de'] }],
    [{ name: 'Anna Maria Berg', address: 'a@b.de' }, { firstName: 'Anna Maria', lastName: 'Berg', emails: ['a@b.de'] }],
    [{ name: 'Berg', address: 'a@b.de' }, { firstName: '', lastName: 'Berg', emails: ['a@b.de'] }],
    [{ name: 'a@b.de', address: 'a@b.de' }, { firstName: '', lastName: '', emails: ['a@b.de'] }],
  ])('contactFromAddress %j', (input, expected) => {
    expect(contactFromAddress(input)).toEqual(expected);
  });

  it('search folds case and accents and finds numbers typed without separators', () => {
    const c = { firstName: 'Renée', lastName: 'Müller', emails: ['r@x.de'], mobile: '+49 171 / 123 45' };
    expect(contactMatches(c, 'renee MÜL')).toBe(true);
    expect(contactMatches(c, '+4917112345')).toBe(true);
    expect(contactMatches(c, 'renee berlin')).toBe(false);
    expect(contactMatches(c, '  ')).toBe(true);
  });

  it('suggestions: word starts beat inner matches, contacts beat known addresses, each address once', () => {
    const contacts = [
      { firstName: 'Jürgen', lastName: 'Zander', emails: ['jz@firma.de'] },
      { firstName: 'Anna', lastName: 'Juergens', emails: ['anna@x.de'] },
    ];
    const known = [{ address: 'JZ@firma.de', name: 'Doppelt' }, { address: 'info@juergen-bau.de' }, { address: 'ma.juergen@y.de' }];
    expect(suggestAddresses(contacts, known, 'juergen')).toEqual([
      { name: 'Anna Juergens', address: 'anna@x.de' },
      { name: 'Jürgen Zander', address: 'jz@firma.de' },
      { name: 'info@juergen-bau.de', address: 'info@juergen-bau.de' },
      { name: 'ma.juergen@y.de', address: 'ma.juergen@y.de' },
    ]);
    expect(suggestAddresses(contacts, known, '')).toEqual([]);
    expect(suggestAddresses(contacts, known, 'j', 1)).toHaveLength(1);
  });
});

describe('vCard file reader', () => {
  it('reads grouped EMAIL lines, ignores a photo by reference, splits a three-word FN and keeps an escaped ";" in N', () => {
    const [a, b] = parseVCards(
      card('item1.EMAIL;type=INTERNET:Lena.H@Kranich.de', 'FN:Lena Marie Hartmann', 'PHOTO;VALUE=URI:https://example.com/p.jpg', 'TEL;TYPE=CELL:0171 1', 'TEL;TYPE=WORK:030 1', 'TEL:040 2') +
        card('N:Berg\\;Tal;Anna;;Dr.;', 'ORG:Kranich;Logistik', 'BDAY:19800203', 'ADR;TYPE=WORK:;;Hafenstr. 1;Hamburg;;20457;Deutschland', 'NOTE:Zeile 1\\nZeile 2\\, mehr'),
    );
    expect(a).toMatchObject({ firstName: 'Lena Marie', lastName: 'Hartmann', emails: ['lena.h@kranich.de'], mobile: '0171 1', phone: '030 1' });
    expect(a!.photo).toBeUndefined();
    expect(b).toMatchObject({ lastName: 'Berg;Tal', firstName: 'Anna', salutation: 'Dr.', company: 'Kranich, Logistik', birthday: '1980-02-03', street: 'Hafenstr. 1', city: 'Hamburg', postalCode: '20457', country: 'Deutschland', notes: 'Zeile 1\nZeile 2, mehr' });
  });

  it.each([
    ['inline base64', 'PHOTO;ENCODING=b;TYPE=PNG:' + 'iVBORw0KGgo'.repeat(3), 'data:image/png;base64,' + 'iVBORw0KGgo'.repeat(3)],
    ['a data URL', 'PHOTO:data:image/webp;base64,' + 'UklGR'.repeat(6), 'data:image/webp;base64,' + 'UklGR'.repeat(6)],
    ['broken base64', 'PHOTO;ENCODING=b:' + '%%%%'.repeat(10), undefined],
    ['too long', 'PHOTO;ENCODING=b:' + 'A'.repeat(700_001), undefined],
    ['too short', 'PHOTO;ENCODING=b:QUJD', undefined],
  ])('photo %s', (_name, line, expected) => {
    expect(parseVCards(card('FN:X', line))[0]!.photo).toBe(expected);
  });

  it('round trip through the file writer keeps every field, also with hostile texts', () => {
    const contact: Contact = {
      id: 'id-1', createdAt: '', updatedAt: '', firstName: 'Jörg; der', lastName: 'Groß, Dr\\', emails: ['a@b.de', 'c@d.de'], salutation: 'Herr',
      company: 'Bau\r\nEND:VCARD', jobTitle: 'Leiter', phone: '+49 30 1', mobile: '0171 2', street: 'Weg 1', postalCode: '10115', city: 'Berlin',
      country: 'Deutschland', website: 'https://x.de', linkedinUrl: 'https://www.linkedin.com/in/joerg', birthday: '1970-01-02', notes: 'a\nb',
    };
    const text = contactsToVCard([contact]);
    expect(text.split('\r\n').filter((l) => l.startsWith('END:'))).toHaveLength(1);
    const { id: _id, createdAt: _c, updatedAt: _u, ...fields } = contact;
    expect(parseVCards(text)).toEqual([{ ...fields, company: 'Bau\nEND:VCARD', id: '', createdAt: '', updatedAt: '' }]);
    expect(contactsToVCard([])).toBe('');
  });
});

describe('CardDAV codec', () => {
  it('folds at 75 octets inside whole characters, drops control characters and reads its own output', () => {
    const fields = { firstName: 'Ärger'.repeat(20), lastName: 'Ü', emails: ['Mixed@Case.DE'], phone: '030\r\nX-EVIL:1', notes: 'n;1,2\\' };
    const text = buildVCard('uid-1', fields, new Date('2025-01-02T03:04:05Z'));
    for (const line of text.split('\r\n')) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(75);
    expect(text).not.toMatch(/\r\nX-EVIL/);
    expect(text).toContain('REV:20250102T030405Z');
    expect(parseVCard(text)).toEqual({ uid: 'uid-1', firstName: fields.firstName, lastName: 'Ü', emails: ['mixed@case.de'], phone: '030 X-EVIL:1', notes: 'n;1,2\\' });
  });

  it('takes names from FN when N lacks them and reads tel: values', () => {
    expect(parseVCard(card('UID:u', 'FN:Anna Maria Berg', 'TEL;TYPE=cell:tel:+49171', 'TEL;TYPE=work:tel:030'))).toEqual({
      uid: 'u', firstName: 'Anna Maria', lastName: 'Berg', emails: [], mobile: '+49171', phone: '030',
    });
  });
});

describe('CSV reader and file import', () => {
  it('chooses the separator from the first line and reads a "Name <a>; b" cell', () => {
    const text = 'Vorname,Nachname,E-Mail,Firma,Ort,Notizen; intern; alt\r\nAnna,Berg,"Anna Berg <Anna@B.de>; zweite@b.de",Bau,,a;b;c\r\n';
    expect(parseContactsCsv(text)).toEqual([{ firstName: 'Anna', lastName: 'Berg', emails: ['anna@b.de', 'zweite@b.de'], company: 'Bau' }]);
  });

  it.each([
    ['header only', 'Vorname;Nachname\r\n', []],
    ['no known header', 'foo;bar\r\na;b\r\n', []],
    ['only a phone number', 'Vorname;Telefon\r\n;030 1\r\n', []],
    ['full name, quotes and birthday forms', 'Name\tE-Mail\tGeburtstag\n"Hans ""Hansi"" Peter Meier"\th@m.de\t3.2.1980\nX\tx@y.de\t2/3/1981\n', [
      { firstName: 'Hans "Hansi" Peter', lastName: 'Meier', emails: ['h@m.de'], birthday: '1980-02-03' },
      { firstName: '', lastName: 'X', emails: ['x@y.de'], birthday: '1981-02-03' },
    ]],
    ['an unclosed quote runs to the end', 'Nachname,Notizen\nA,"offen\nB,zu\n', [{ firstName: '', lastName: 'A', emails: [], notes: 'offen\nB,zu' }]],
  ])('%s', (_name, text, expected) => {
    expect(parseContactsCsv(text)).toEqual(expected);
  });

  it('reads a Windows-1252 CSV after the UTF-8 attempt fails, and a UTF-8 vCard with a byte-order mark', () => {
    const latin = Uint8Array.from([...'Vorname;Nachname;Ort\r\nJ'].map((c) => c.charCodeAt(0)).concat([0xfc], [...'rgen;Gro'].map((c) => c.charCodeAt(0)), [0xdf], [...';K'].map((c) => c.charCodeAt(0)), [0xf6], [...'ln\r\n'].map((c) => c.charCodeAt(0))));
    expect(importContactFile(latin, 'export.csv')).toEqual([{ firstName: 'Jürgen', lastName: 'Groß', emails: [], city: 'Köln' }]);
    const vcf = new TextEncoder().encode('\uFEFF' + card('N:Öz;Ada;;;', 'EMAIL:ada@x.de'));
    expect(importContactFile(vcf, 'a.vcf')).toMatchObject([{ firstName: 'Ada', lastName: 'Öz', emails: ['ada@x.de'] }]);
    // A vCard saved as .txt is read as CSV, as the name says.
    expect(importContactFile(vcf, 'a.txt')).toEqual([]);
  });

  it('export names', () => {
    expect(listExportName(new Date(2025, 0, 9))).toBe('kontakte-2025-01-09.vcf');
    expect(contactExportName('A/B: "C"?')).toBe('A_B_ _C__.vcf');
    expect(contactExportName('  ')).toBe('kontakt.vcf');
  });
});
