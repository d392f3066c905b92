// Signatures in German, English, French, Italian and Dutch, with the
// user's own signature quoted below, fax lines and social links, and the
// bodies that must give nothing.
import { describe, expect, it } from 'vitest';
import { signatureDifferences } from './signature.ts';
import { contactFromSignature } from './signatureScan.ts';

const me = { addresses: ['anna@nordwind-handel.de', 'anna.privat@gmail.com'], names: ['Anna Beispiel'] };

const ownQuoted = [
  '',
  'Am 03.02.2025 um 10:00 schrieb Anna Beispiel <anna@nordwind-handel.de>:',
  '> Hallo Herr Hartmann,',
  '> Viele Grüße',
  '> Anna Beispiel',
  '> Nordwind Handel GmbH',
  '> Tel. +49 40 999 999',
].join('\n');

describe('contactFromSignature', () => {
  it.each([
    {
      name: 'German, with a title, a department, labelled numbers, fax and a quoted own signature',
      body: [
        'Hallo Frau Beispiel,', '', 'anbei das Angebot.', '', 'Mit freundlichen Grüßen', '', 'Dr. Jonas Hartmann', 'Leitung Einkauf',
        'Kranich Logistik GmbH', 'Hafenstraße 12 | 20457 Hamburg', 'Tel.: +49 40 123456-0 · Fax: +49 40 123456-99', 'Mobil: +49 171 2345678',
        'www.kranich-logistik.de | www.xing.com/profile/Jonas_Hartmann', 'https://de.linkedin.com/in/jonas-hartmann/',
        'Amtsgericht Hamburg HRB 12345', ownQuoted,
      ].join('\n'),
      sender: { name: 'Jonas Hartmann', address: 'j.hartmann@kranich-logistik.de' },
      expected: {
        salutation: 'Dr.', jobTitle: 'Leitung Einkauf', company: 'Kranich Logistik GmbH', street: 'Hafenstraße 12', postalCode: '20457', city: 'Hamburg',
        phone: '+49 40 123456-0', mobile: '+49 171 2345678', website: 'www.kranich-logistik.de', linkedinUrl: 'https://www.linkedin.com/in/jonas-hartmann',
        country: 'Deutschland',
      },
    },
    {
      name: 'English, names taken when the sender has none, a Facebook link is no website',
      body: 'Hi Anna,\n\nsee you Monday.\n\nBest regards\nSarah Miller\nSales Manager\nHarbour Tools Ltd.\nT: +44 20 7946 0000\nM: +44 7700 900123\nF: +44 20 7946 0001\nfacebook.com/harbourtools\nhttps://www.harbourtools.co.uk/\n\nOn Mon, 3 Feb 2025 at 10:00, Anna Beispiel <anna@nordwind-handel.de> wrote:\n> Nordwind Handel GmbH',
      sender: { address: 'sarah@harbourtools.co.uk' },
      expected: {
        firstName: 'Sarah', lastName: 'Miller', jobTitle: 'Sales Manager', company: 'Harbour Tools Ltd.', phone: '+44 20 7946 0000', mobile: '+44 7700 900123',
        website: 'www.harbourtools.co.uk',
      },
    },
    {
      name: 'French with a country word after the city and a reply header over two lines',
      body: 'Bonjour,\n\nmerci.\n\nCordialement,\nPierre Dubois\nDirecteur commercial\nAtelier Lumière SARL\n75002 Paris, France\nP. +33 1 23 45 67 89\n\nLe 3 févr. 2025 à 10:00, Anna Beispiel\n<anna@nordwind-handel.de> a écrit :\nNordwind Handel GmbH',
      sender: { name: 'Pierre Dubois', address: 'p.dubois@atelier-lumiere.fr' },
      expected: { company: 'Atelier Lumière SARL', jobTitle: 'Directeur commercial', postalCode: '75002', city: 'Paris', country: 'Frankreich', phone: '+33 1 23 45 67 89' },
    },
    {
      name: 'Italian',
      body: 'Buongiorno,\n\nCordiali saluti\nMarco Rossi\nResponsabile acquisti\nRossi Forniture S.p.A.\nVia Roma 5 - 20121 Milano\nTel. +39 02 1234567\nwww.rossi-forniture.it',
      sender: { name: 'Marco Rossi', address: 'marco@rossi-forniture.it' },
      expected: { company: 'Rossi Forniture S.p.A.', jobTitle: 'Responsabile acquisti', postalCode: '20121', city: 'Milano', phone: '+39 02 1234567', website: 'www.rossi-forniture.it' },
    },
    {
      name: 'Dutch with a Dutch mobile number bare',
      body: 'Hallo,\n\nMet vriendelijke groet,\nJan de Vries\nAccount Manager\nTulp Handel B.V.\nKeizersgracht 100\n1015 CJ Amsterdam\n+31 6 12345678\nwww.tulphandel.nl',
      sender: { name: 'Jan de Vries', address: 'jan@tulphandel.nl' },
      expected: { company: 'Tulp Handel B.V.', jobTitle: 'Account Manager', mobile: '+31 6 12345678', street: 'Keizersgracht 100', website: 'www.tulphandel.nl' },
    },
  ])('$name', ({ body, sender, expected }) => {
    const found = contactFromSignature(body, sender, me);
    expect(found).toMatchObject(expected);
    // Nothing of the user's own quoted signature.
    expect(JSON.stringify(found)).not.toMatch(/Nordwind|999 999|Beispiel/);
  });

  it('a phone label with a fax label in the same piece still gives the phone; a fax piece alone gives nothing', () => {
    const found = contactFromSignature('--\nMax Muster\nTelefon 030 1234567, Fax 030 1234568\nTelefax: 030 7654321\nMuster AG', { name: 'Max Muster', address: 'max@muster.de' }, me);
    expect(found).toMatchObject({ phone: '030 1234567', company: 'Muster AG' });
    expect(JSON.stringify(found)).not.toContain('7654321');
  });

  it.each([
    ['the last lines hold only a phone number', 'Hallo,\n\nbitte rufen Sie mich an.\n\nMax\n030 1234567'],
    ['an empty body', ''],
    ['only a quote', '> Mit freundlichen Grüßen\n> Max Muster\n> Muster GmbH\n> Tel. 030 1'],
  ])('gives nothing when %s', (_name, body) => {
    expect(contactFromSignature(body, { name: 'Max Muster', address: 'max@muster.de' }, me)).toEqual({});
  });

  it('cuts HTML at the first quote marker', () => {
    const html = '<p>Hallo</p><p>Viele Grüße<br>Max Muster<br>Muster GmbH<br>Tel. 030 1234567</p><div class="gmail_quote"><p>Viele Grüße<br>Eva Fremd<br>Fremd AG<br>Mobil 0171 9999999</p></div>';
    expect(contactFromSignature({ contentType: 'html', content: html }, { name: 'Max Muster', address: 'max@muster.de' }, me)).toEqual({ company: 'Muster GmbH', phone: '030 1234567' });
  });

  it('differences: only non-blank found values that differ from the trimmed stored ones', () => {
    expect(signatureDifferences({ firstName: 'Jonas', mobile: ' 0171 1 ', phone: '030' }, { firstName: 'Jonas', mobile: '0171 1', phone: '040', city: ' ', company: 'K GmbH' })).toEqual(['company', 'phone']);
  });
});
