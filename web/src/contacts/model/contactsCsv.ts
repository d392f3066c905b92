/**
 * The CSV reader of the contacts import: address-book exports of other
 * programs, Google and Apple, told apart only by their header texts (the
 * column table below). The separator is guessed from the first line; the
 * reader never fails, it skips what it cannot read.
 */
import { emptyContact, splitPersonName, type ContactFields, type ContactTextField } from './contact.ts';

type Column = ContactTextField | 'firstName' | 'lastName' | 'fullName' | 'email';

const TABLE: [Column, string[]][] = [
  ['salutation', ['anrede', 'titel', 'title', 'name prefix', 'prefix']],
  ['firstName', ['vorname', 'first name', 'firstname', 'given name']],
  ['lastName', ['nachname', 'last name', 'lastname', 'surname', 'family name']],
  ['fullName', ['name', 'anzeigename', 'display name', 'full name']],
  ['company', ['firma', 'unternehmen', 'company', 'organization', 'organisation', 'organization 1 - name']],
  ['jobTitle', ['position', 'job title', 'berufsbezeichnung', 'organization 1 - title']],
  ['email', [
    'e-mail-adresse', 'e-mail', 'email', 'e-mail address', 'primary email', 'e-mail 1 - value', 'e-mail 2: adresse', 'e-mail 3: adresse',
    'e-mail 2 address', 'e-mail 3 address', 'e-mail 2 - value', 'secondary email', 'e-mail-adresse 2', 'e-mail-adresse 3',
  ]],
  ['phone', ['telefon geschäftlich', 'business phone', 'work phone', 'telefon', 'phone', 'phone 1 - value']],
  ['mobile', ['mobiltelefon', 'mobile phone', 'mobil', 'handy', 'mobile number']],
  ['street', ['straße geschäftlich', 'business street', 'work address', 'straße', 'strasse', 'street', 'address 1 - street']],
  ['postalCode', ['postleitzahl geschäftlich', 'business postal code', 'work zipcode', 'plz', 'postal code', 'address 1 - postal code']],
  ['city', ['ort geschäftlich', 'business city', 'work city', 'ort', 'stadt', 'city', 'address 1 - city']],
  ['country', ['land/region geschäftlich', 'business country/region', 'work country', 'land', 'country', 'address 1 - country']],
  ['website', ['webseite', 'web page', 'website', 'website 1 - value']],
  ['birthday', ['geburtstag', 'birthday']],
  ['notes', ['notizen', 'notes', 'notiz']],
];

const COLUMNS = new Map<string, Column>(TABLE.flatMap(([column, headers]) => headers.map((header) => [header, column] as [string, Column])));

function separatorOf(firstLine: string): string {
  const count = (c: string) => firstLine.split(c).length - 1;
  const tabs = count('\t');
  const semicolons = count(';');
  const commas = count(',');
  if (tabs > semicolons && tabs > commas) return '\t';
  return semicolons > commas ? ';' : ',';
}

/** Rows of fields; a quote opens a quoted field, two quotes inside it are one. An unclosed quote runs to the end. */
function rows(text: string, separator: string): string[][] {
  const out: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const endRow = () => {
    row.push(field);
    field = '';
    if (row.some((cell) => cell.trim() !== '')) out.push(row);
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += c;
    } else if (c === '"') quoted = true;
    else if (c === separator) {
      row.push(field);
      field = '';
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      endRow();
    } else field += c;
  }
  if (field !== '' || row.length > 0) endRow();
  return out;
}

function csvBirthday(value: string): string | undefined {
  const pad = (n: string) => n.padStart(2, '0');
  let m = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(value);
  if (m) return `${m[1]}-${pad(m[2]!)}-${pad(m[3]!)}`;
  m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/.exec(value);
  if (m) return `${m[3]}-${pad(m[2]!)}-${pad(m[1]!)}`;
  m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(value);
  if (m) return `${m[3]}-${pad(m[1]!)}-${pad(m[2]!)}`;
  return undefined;
}

/** Contact drafts of a CSV export (not normalised). */
export function parseContactsCsv(input: string): ContactFields[] {
  const text = input.replace(/^\uFEFF/, '');
  const firstLine = text.split(/\r\n|\r|\n/, 1)[0] ?? '';
  const table = rows(text, separatorOf(firstLine));
  if (table.length < 2) return [];
  const header = table[0]!.map((cell) => COLUMNS.get(cell.trim().toLowerCase().replace(/\s+/g, ' ')));
  if (!header.some((column) => column !== undefined)) return [];
  const out: ContactFields[] = [];
  for (const cells of table.slice(1)) {
    const contact = emptyContact();
    let fullName = '';
    cells.forEach((cell, i) => {
      const column = header[i];
      const value = cell.trim();
      if (!column || !value) return;
      if (column === 'email') {
        for (const piece of value.split(/[;,\s]+/)) {
          const address = piece.trim().toLowerCase().replace(/^.*</, '').replace(/>$/, '');
          if (address.includes('@') && !contact.emails.includes(address)) contact.emails.push(address);
        }
      } else if (column === 'fullName') fullName ||= value;
      else if (column === 'birthday') contact.birthday ??= csvBirthday(value);
      else if (column === 'firstName' || column === 'lastName') contact[column] ||= value;
      else contact[column] ??= value;
    });
    if (contact.birthday === undefined) delete contact.birthday;
    if (!contact.firstName && !contact.lastName && fullName) Object.assign(contact, splitPersonName(fullName.replace(/,/g, ' ')));
    if (contact.firstName || contact.lastName || contact.company || contact.emails.length) out.push(contact);
  }
  return out;
}
