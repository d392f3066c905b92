// @vitest-environment node
// What both vCard writers produce reads back in python3-vobject with the
// same values: separators and backslashes in names, line breaks inside
// values, long non-ASCII lines and a second card in the same file.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import type { Contact } from './contact.ts';
import { buildVCard, contactsToVCard } from './vcard.ts';

const READER = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures/contacts/vcard_readback.py');

const hostile: Contact = {
  id: 'c-1', createdAt: '', updatedAt: '',
  firstName: 'Jörg; Peter', lastName: 'Groß, Dr.\\X', emails: ['joerg@example.de', 'j2@example.de'], salutation: 'Herr',
  company: 'Bau; Holz, AG', jobTitle: 'Leiter\r\nEND:VCARD', phone: '+49 30 1\r\nX-EVIL:1', mobile: '0171 2',
  street: 'Hafenstraße 1; Hof', postalCode: '20457', city: 'Hamburg', country: 'Deutschland',
  website: 'https://bau.example/a,b', linkedinUrl: 'https://www.linkedin.com/in/joerg', birthday: '1970-01-02',
  notes: 'Zeile 1\nZeile 2 ' + 'ÄÖÜ😀'.repeat(40),
};
const plain: Contact = { id: 'c-2', createdAt: '', updatedAt: '', firstName: '', lastName: '', company: 'Nur Firma', emails: [] };

const common = {
  family: 'Groß, Dr.\\X', given: 'Jörg; Peter', prefix: 'Herr', fn: 'Jörg; Peter Groß, Dr.\\X', org: 'Bau; Holz, AG', title: 'Leiter\nEND:VCARD',
  emails: ['joerg@example.de', 'j2@example.de'], adr: ['Hafenstraße 1; Hof', 'Hamburg', '20457', 'Deutschland'], bday: '1970-01-02',
  note: hostile.notes,
};

it('reads back in python3-vobject with the values written', () => {
  const texts = [contactsToVCard([hostile, plain]), buildVCard('uid-1@quorvel.app', hostile)];
  const run = spawnSync('/usr/bin/python3', [READER], { input: JSON.stringify(texts), encoding: 'utf8' });
  expect(run.stderr).toBe('');
  const [file, dav] = JSON.parse(run.stdout) as Record<string, unknown>[][];
  expect(file).toMatchObject([
    { ...common, uid: 'c-1', url: 'https://bau.example/a,b', linkedin: 'https://www.linkedin.com/in/joerg', tels: [['WORK,VOICE', '+49 30 1 X-EVIL:1'], ['CELL', '0171 2']] },
    { fn: 'Nur Firma', org: 'Nur Firma', family: '', given: '', emails: [], uid: 'c-2' },
  ]);
  expect(dav).toMatchObject([{ ...common, uid: 'uid-1@quorvel.app', url: 'https://bau.example/a%2Cb', linkedin: null, tels: [['WORK,VOICE', '+49 30 1 X-EVIL:1'], ['CELL', '0171 2']] }]);
});
