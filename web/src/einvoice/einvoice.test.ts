// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { deflateSync } from 'fflate';
import { looksLikeEInvoice, readEInvoice } from './einvoice.ts';
import { findEmbeddedInvoiceXml } from './pdfEmbedded.ts';
import { MAX_DEPTH, parseXml, textOf } from './xml.ts';
import ubl from './fixtures/ubl-invoice.xml?raw';
import cii from './fixtures/cii-credit-note.xml?raw';

const bytes = (s: string) => new TextEncoder().encode(s);
const latin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

describe('readEInvoice on XML', () => {
  it('maps every UBL field', () => {
    expect(readEInvoice(bytes(ubl), 'application/xml', 'xrechnung.xml')?.invoice).toEqual({
      format: 'ubl',
      seller: 'Meier & Söhne GmbH',
      sellerVatId: 'DE123456789',
      buyer: 'Stadt Musterhausen',
      number: 'RE-2026-0815',
      issueDate: '2026-11-30',
      dueDate: '2026-12-30',
      currency: 'EUR',
      net: 1000,
      tax: 190,
      gross: 1190,
      payable: 1190,
      iban: 'DE02120300000000202051',
      bic: 'BYLADEM1001',
      buyerReference: '04011000-12345-34',
      paymentReference: 'RE-2026-0815 / Kd 4711',
      lines: [
        { name: 'Beratung', quantity: 8, unit: 'HUR', net: 800 },
        { name: 'Material – Kleinteile', quantity: 2.5, unit: 'C62', net: 200 },
      ],
    });
  });

  it('maps every CII field of a credit note', () => {
    expect(readEInvoice(bytes('\ufeff' + cii), 'text/xml', 'factur-x.xml')?.invoice).toEqual({
      format: 'cii',
      creditNote: true,
      number: 'GS-17',
      issueDate: '2026-12-01',
      seller: 'Kabelwerk Nord AG',
      sellerVatId: 'DE811111111',
      buyer: 'Elektro Süd',
      buyerReference: 'LEITWEG-1',
      currency: 'EUR',
      net: -60,
      tax: -11.4,
      gross: -71.4,
      payable: -71.4,
      dueDate: '2026-12-15',
      paymentReference: 'GS-17',
      iban: 'DE75512108001245126199',
      bic: 'SOGEDEFFXXX',
      lines: [{ name: 'Rückgabe <Kabel>', quantity: 12, unit: 'MTR', net: -60 }],
    });
  });

  it.each([
    { what: 'an XML file over 5 MiB', data: bytes(ubl + ' '.repeat(6 * 1024 * 1024)), type: 'application/xml', name: 'a.xml' },
    { what: 'an ordinary XML file', data: bytes('<?xml version="1.0"?><Invoice><ID>1</ID></Invoice>'), type: 'text/xml', name: 'a.xml' },
    { what: 'a text file', data: bytes(ubl), type: 'text/plain', name: 'a.txt' },
  ])('gives nothing for $what', ({ data, type, name }) => {
    expect(readEInvoice(data, type, name)).toBeNull();
  });

  it('reads what a cut-off file holds', () => {
    expect(readEInvoice(bytes(ubl.slice(0, 700)), 'application/xml', 'a.xml')?.invoice).toMatchObject({ number: 'RE-2026-0815', currency: 'EUR', lines: [] });
  });

  it.each([
    ['<rsm:CrossIndustryInvoice xmlns:rsm="x">', true],
    ['<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2">', true],
    ['<InvoiceList xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2">', false],
    ['<Invoice>ohne Namensraum</Invoice>', false],
  ])('looksLikeEInvoice(%s) is %s', (text, want) => {
    expect(looksLikeEInvoice(text)).toBe(want);
  });
});

describe('the XML reader', () => {
  it('decodes entities and leaves those above U+10FFFF and surrogates as they stand', () => {
    const root = parseXml('<a>&#x1F600;&#65;&lt;&#x110000;&#xD800;&bogus;</a>');
    expect(textOf(root)).toBe('😀A<&#x110000;&#xD800;&bogus;');
  });

  it('gives up on nesting deeper than its cap instead of recursing', () => {
    expect(parseXml('<a>'.repeat(MAX_DEPTH + 5))).toBeUndefined();
    expect(parseXml('<a>'.repeat(100) + 'x')?.name).toBe('a');
  });

  it('closes back to the nearest open element of that name and ignores stray closing tags', () => {
    const root = parseXml('<r><p><b>eins</p><q/></x><p>zwei</p></r>');
    expect(root?.children.map((c) => c.name)).toEqual(['p', 'q', 'p']);
  });
});

/** A PDF of the given objects; `open` leaves it ending in a stream's first line. */
function pdfWith(objects: string[], open = false): Uint8Array {
  return latin1('%PDF-1.7\n' + objects.join('\n') + (open ? '' : '\n%%EOF\n'));
}

describe('findEmbeddedInvoiceXml', () => {
  const other = '<?xml version="1.0"?><Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"><ID>ANDERE</ID></Invoice>';

  it('prefers the stream named factur-x.xml over an earlier embedded XML, inflating it', () => {
    const packed = deflateSync(bytes(cii));
    const pdf = concat(
      pdfWith([
        '1 0 obj << /Type /Filespec /F (anderes.xml) /EF << /F 2 0 R >> >> endobj',
        `2 0 obj << /Type /EmbeddedFile /Subtype /text#2Fxml /Length ${other.length} >>\nstream\n${other}\nendstream endobj`,
        '3 0 obj << /Type /Filespec /UF (factur-x.xml) /EF << /F 4 0 R >> >> endobj',
        `4 0 obj << /Type /EmbeddedFile /Filter /FlateDecode /Length 5 0 R >>\nstream\n`,
      ], true),
      packed,
      latin1('\r\nendstream endobj\n5 0 obj 99 endobj\n%%EOF\n'),
    );
    expect(findEmbeddedInvoiceXml(pdf)).toBe(cii);
  });

  it.each([
    {
      what: 'truncated deflate data',
      pdf: () => concat(pdfWith(['1 0 obj << /Type /EmbeddedFile /Filter /FlateDecode >>\nstream\n'], true), deflateSync(bytes(cii)).subarray(0, 200), latin1('\nendstream endobj\n')),
    },
    {
      what: 'an inflate bomb',
      pdf: () => concat(pdfWith(['1 0 obj << /Type /EmbeddedFile /Filter /FlateDecode >>\nstream\n'], true), deflateSync(bytes(cii + ' '.repeat(6 * 1024 * 1024))), latin1('\nendstream endobj\n')),
    },
    { what: 'another filter', pdf: () => pdfWith([`1 0 obj << /Type /EmbeddedFile /Filter /ASCIIHexDecode >>\nstream\n${cii}\nendstream endobj`]) },
    { what: 'streams without endstream', pdf: () => latin1('%PDF-1.4\n' + '1 0 obj << /EmbeddedFile >> stream\n'.repeat(20000)) },
    { what: 'a file that is no PDF', pdf: () => latin1(' '.repeat(2000) + '%PDF-1.4\n' + `1 0 obj << /EmbeddedFile >>\nstream\n${cii}\nendstream`) },
  ])('finds nothing in $what', ({ pdf }) => {
    expect(findEmbeddedInvoiceXml(pdf())).toBeNull();
  });

  it('cuts a stream whose /Length is an indirect reference at the next endstream', () => {
    const pdf = pdfWith([`7 0 obj << /Type /EmbeddedFile /Length 8 0 R >>\nstream\n${other}\r\nendstream endobj`]);
    expect(findEmbeddedInvoiceXml(pdf)).toBe(other);
  });
});
