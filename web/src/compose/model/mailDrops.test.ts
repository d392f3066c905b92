import { beforeEach, describe, expect, it } from 'vitest';
import {
  accountingDrops,
  autoBccDrops,
  datevSentInfo,
  isDatevAddress,
  isDatevTarget,
  isInvoiceMail,
  loadMailDrops,
  MAIL_DROPS_EVENT,
  MAIL_DROPS_KEY,
  newDrop,
  parseMailDrops,
  saveMailDrops,
  withDatevDrops,
  type MailDrop,
} from './mailDrops.ts';

const pdf = (name: string) => ({ name, contentType: 'application/pdf' });

describe('isInvoiceMail', () => {
  it.each([
    ['pay slip named Gehaltsabrechnung with subject Rechnung', 'Rechnung', [pdf('Gehaltsabrechnung_11.pdf')], false],
    ['neutral subject, rechnungsadresse.pdf', 'Unterlagen', [pdf('rechnungsadresse.pdf')], false],
    ['invoice_4711.pdf', 'Unterlagen', [pdf('invoice_4711.pdf')], true],
    ['an XRechnung file without PDF', 'Daten', [{ name: 'xrechnung-2026-11.xml', contentType: 'application/xml' }], true],
    ['PDF by content type, invoice word in subject', 'Ihre Rechnung 42', [{ name: 'dokument', contentType: 'application/pdf; name=x' }], true],
    ['invoice word in subject but no PDF', 'Ihre Rechnung 42', [{ name: 'bild.png', contentType: 'image/png' }], false],
    ['read receipt about an invoice', 'Lesebestätigung: Rechnung 42', [pdf('rechnung.pdf')], false],
    ['Belegung is not Beleg', 'Belegung Raum 3', [pdf('plan.pdf')], false],
    ['Beleg is', 'Beleg Tankstelle', [pdf('scan.pdf')], true],
  ])('%s', (_label, subject, attachments, expected) => {
    expect(isInvoiceMail(subject, attachments)).toBe(expected);
  });
});

describe('stored drops', () => {
  beforeEach(() => localStorage.clear());

  it('reads only entries with an at sign, trims and keeps the flags; bad JSON is empty', () => {
    const text = JSON.stringify([
      { id: 'a', name: ' Lexware ', address: ' belege@lexware.example ', autoBcc: true, accounting: true },
      { id: 'b', name: 'kaputt', address: 'keine-adresse', autoBcc: true },
      { id: 'c', name: 'DATEV Rechnungseingang', address: 'x@uploadmail.datev.de', autoBcc: false, datev: 'in', accounting: true },
      'text',
    ]);
    expect(parseMailDrops(text)).toEqual([
      { id: 'a', name: 'Lexware', address: 'belege@lexware.example', autoBcc: true, accounting: true },
      { id: 'c', name: 'DATEV Rechnungseingang', address: 'x@uploadmail.datev.de', autoBcc: false, accounting: true, datev: 'in' },
    ]);
    expect(parseMailDrops('{kaputt')).toEqual([]);
    expect(parseMailDrops('{"a":1}')).toEqual([]);
  });

  it('a drop without at sign is never put into Bcc', () => {
    localStorage.setItem(MAIL_DROPS_KEY, JSON.stringify([{ id: 'x', name: 'CRM', address: 'crm.example', autoBcc: true }]));
    expect(autoBccDrops(loadMailDrops(), [])).toEqual([]);
  });

  it('saving writes the list and fires the event', () => {
    let fired = 0;
    const count = () => fired++;
    window.addEventListener(MAIL_DROPS_EVENT, count);
    saveMailDrops([{ id: '1', name: 'Evernote', address: 'n@evernote.example', autoBcc: false }]);
    window.removeEventListener(MAIL_DROPS_EVENT, count);
    expect(fired).toBe(1);
    expect(loadMailDrops()).toEqual([{ id: '1', name: 'Evernote', address: 'n@evernote.example', autoBcc: false }]);
  });
});

const drop = (fields: Partial<MailDrop> & { address: string }): MailDrop => ({ id: fields.address, name: '', autoBcc: false, ...fields });

describe('which drops go where', () => {
  const drops = [
    drop({ name: 'HubSpot', address: 'bcc@hubspot.example', autoBcc: true }),
    drop({ name: 'sevdesk', address: 'belege@sevdesk.example' }),
    drop({ name: 'Meine Buchhaltung', address: 'bh@firma.example', accounting: true }),
    drop({ name: 'Notizen', address: 'Notes@Example.org', autoBcc: true }),
  ];

  it('autoBccDrops skips addresses already present, ignoring case', () => {
    expect(autoBccDrops(drops, ['notes@example.org'])).toEqual([{ name: 'HubSpot', address: 'bcc@hubspot.example' }]);
    expect(autoBccDrops(drops, [])).toHaveLength(2);
  });

  it('accountingDrops takes marked drops and accounting preset names in any case', () => {
    expect(accountingDrops(drops).map((d) => d.name)).toEqual(['sevdesk', 'Meine Buchhaltung']);
  });

  it.each([
    [{ name: 'DATEV Rechnungseingang' }, true],
    [{ name: 'datev' }, true],
    [{ name: 'Buchhaltung', datev: 'out' }, true],
    [{ name: 'Datevision' }, false],
    [{ name: 'Lexware Office' }, false],
  ])('isDatevTarget %o', (value, expected) => {
    expect(isDatevTarget(value)).toBe(expected);
  });

  it('isDatevAddress accepts the upload domain and subdomains only', () => {
    expect(isDatevAddress('abc@uploadmail.datev.de')).toBe(true);
    expect(isDatevAddress('abc@kanzlei.uploadmail.datev.de')).toBe(true);
    expect(isDatevAddress('abc@fakeuploadmail.datev.de')).toBe(false);
    expect(isDatevAddress('abc@datev.de.example')).toBe(false);
  });
});

describe('adding a drop', () => {
  const list = [drop({ name: 'CRM', address: 'crm@firma.example' })];
  it.each([
    [{ name: '  ', address: 'a@b.de' }, 'Bitte einen Namen angeben.'],
    [{ name: 'X', address: 'a b@c.de' }, 'Bitte eine gültige E-Mail-Adresse angeben.'],
    [{ name: 'X', address: 'a@localhost' }, 'Bitte eine gültige E-Mail-Adresse angeben.'],
    [{ name: 'X', address: ' CRM@Firma.example ' }, 'Diese Adresse ist schon eingetragen.'],
  ])('refuses %o', (form, error) => {
    expect(newDrop(list, { ...form, autoBcc: false })).toEqual({ error });
  });

  it('trims and marks accounting presets', () => {
    expect(newDrop(list, { name: ' lexware office ', address: ' in@lexware.example ', autoBcc: true }, () => 'u1')).toEqual({
      drop: { id: 'u1', name: 'lexware office', address: 'in@lexware.example', autoBcc: true, accounting: true },
    });
    expect(newDrop(list, { name: 'Evernote', address: 'n@e.example', autoBcc: false }, () => 'u2')).toEqual({
      drop: { id: 'u2', name: 'Evernote', address: 'n@e.example', autoBcc: false },
    });
  });
});

describe('DATEV upload addresses', () => {
  const stored = [
    drop({ id: 'old-in', name: 'DATEV Rechnungseingang', address: 'alt@uploadmail.datev.de', datev: 'in', accounting: true }),
    drop({ id: 'crm', name: 'CRM', address: 'crm@firma.example', autoBcc: true }),
  ];

  it('refuses one address for both kinds, ignoring case, and invalid fields', () => {
    expect(withDatevDrops(stored, { in: 'a@uploadmail.datev.de', out: 'A@UPLOADMAIL.datev.de' })).toEqual({
      error: 'Rechnungseingang und Rechnungsausgang brauchen in DATEV getrennte Upload-Adressen.',
    });
    expect(withDatevDrops(stored, { in: 'kaputt', out: '' })).toEqual({ error: 'Bitte eine gültige E-Mail-Adresse angeben.' });
  });

  it('rewrites the list: in, out, then the other drops; the stored id is kept', () => {
    const result = withDatevDrops(stored, { in: ' neu@uploadmail.datev.de ', out: 'aus@uploadmail.datev.de' }, () => 'new-id');
    expect(result).toEqual({
      list: [
        { id: 'old-in', name: 'DATEV Rechnungseingang', address: 'neu@uploadmail.datev.de', autoBcc: false, accounting: true, datev: 'in' },
        { id: 'new-id', name: 'DATEV Rechnungsausgang', address: 'aus@uploadmail.datev.de', autoBcc: false, accounting: true, datev: 'out' },
        stored[1],
      ],
    });
    expect(withDatevDrops(stored, { in: '', out: '' })).toEqual({ list: [stored[1]] });
  });

  it('datevSentInfo finds the record by message id, else remote id', () => {
    const ledger = JSON.stringify({ 'acc|<m1@x>': { at: '2026-11-02T10:00:00Z', address: 'a@uploadmail.datev.de', files: ['r.pdf'] }, 'acc|r7': { at: 'x', address: 'b' } });
    expect(datevSentInfo({ accountId: 'acc', id: 'i', remoteId: 'r1', internetMessageId: '<m1@x>' }, ledger)?.files).toEqual(['r.pdf']);
    expect(datevSentInfo({ accountId: 'acc', id: 'i', remoteId: 'r7' }, ledger)?.address).toBe('b');
    expect(datevSentInfo({ accountId: 'other', id: 'i', remoteId: 'r7' }, ledger)).toBeUndefined();
    expect(datevSentInfo({ accountId: 'acc', id: 'i' }, 'kaputt')).toBeUndefined();
  });
});
