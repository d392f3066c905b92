// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { attachmentKind, base64Size, mentionsAttachment } from './attachments.ts';
import { base64ToBytes, bytesToBase64 } from '../core/base64.ts';
import { formatSize, mimeFromName } from '../files/fileInfo.ts';

describe('base64', () => {
  it('reads the standard, URL-safe, wrapped and unpadded forms alike', () => {
    const bytes = new Uint8Array(200).map((_, i) => (i * 37 + 251) % 256);
    const standard = bytesToBase64(bytes);
    expect(standard).toMatch(/[+/]/); // the sample exercises both alphabet differences
    expect(standard.endsWith('=')).toBe(true);
    const forms = [
      standard,
      standard.replace(/\+/g, '-').replace(/\//g, '_'),
      standard.replace(/.{76}/g, '$&\r\n'),
      standard.replace(/=+$/, ''),
    ];
    for (const form of forms) expect(base64ToBytes(form)).toEqual(bytes);
  });

  it('converts files larger than one call of the engine accepts', () => {
    const big = new Uint8Array(1024 * 1024 + 5).map((_, i) => i % 251);
    const text = bytesToBase64(big);
    expect(text.length).toBe(Math.ceil(big.length / 3) * 4);
    const back = base64ToBytes(text);
    expect(back.length).toBe(big.length);
    // Compared in a loop: a deep equality of a megabyte is slow in the test runner.
    expect(back.findIndex((b, i) => b !== big[i])).toBe(-1);
  });

  it('fails on text that is not base64', () => {
    expect(() => base64ToBytes('ab$d')).toThrow();
  });
});

describe('formatSize', () => {
  it.each([
    [0, 'de', '0 B'],
    [1023, 'de', '1023 B'],
    [1024, 'de', '1 KB'],
    [1536, 'de', '2 KB'],
    [1048575, 'de', '1024 KB'],
    [1572864, 'de', '1,5 MB'],
    [1572864, 'en', '1.5 MB'],
    [1048576 * 3, 'de', '3 MB'],
  ])('%i bytes (%s) is %s', (n, locale, text) => {
    expect(formatSize(n, locale)).toBe(text);
  });
});

describe('attachmentKind', () => {
  it.each([
    ['zugferd-invoice.xml', '', 'invoice'],
    ['2024_ZUGFeRD.pdf', 'application/pdf', 'invoice'],
    ['factur-x.pdf', '', 'invoice'],
    ['xrechnungen.pdf', '', 'pdf'], // a letter follows the stem
    ['pdf', 'text/plain', 'pdf'], // no dot: the whole name is the extension
    ['scan', 'application/PDF', 'pdf'],
    ['foto.unbekannt', 'IMAGE/PNG', 'image'],
    ['Foto.HEIC', '', 'image'],
    ['tabelle.ods', '', 'odf'],
    ['x.bin', 'application/vnd.oasis.opendocument.text', 'odf'],
    ['liste.csv', 'text/csv', 'office'],
    ['Angebot.DOCX', '', 'office'],
    ['daten.7z', '', 'archive'],
    ['notiz.txt', 'text/plain', 'other'],
    ['', '', 'other'],
  ])('%s (%s) is %s', (name, contentType, kind) => {
    expect(attachmentKind({ name, contentType })).toBe(kind);
  });

  it('copes with missing name and content type', () => {
    expect(attachmentKind({})).toBe('other');
  });
});

describe('mimeFromName', () => {
  it.each([
    ['Foto.JPG', 'image/jpeg'],
    ['aufnahme.webm', 'audio/webm'],
    ['bericht.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['archiv.7z', 'application/octet-stream'],
    ['constructor', 'application/octet-stream'], // no inherited object keys
    ['ohne-punkt', 'application/octet-stream'],
  ])('%s is %s', (name, type) => {
    expect(mimeFromName(name)).toBe(type);
  });
});

describe('base64Size', () => {
  it('counts three bytes per four characters, padding included', () => {
    expect(base64Size([{ contentBase64: 'QUJDREVG' }])).toBe(6);
    expect(base64Size([{ contentBase64: 'QUJDRA==' }])).toBe(6);
    expect(base64Size([{ contentBase64: 'QUI' }, { contentBase64: 'QUJD' }, {}])).toBe(2 + 3);
    expect(base64Size()).toBe(0);
    expect(base64Size([])).toBe(0);
  });
});

describe('mentionsAttachment', () => {
  it.each([
    ['Im Anhang finden Sie die Rechnung.', true],
    ['please find attached the offer', true],
    ['ANBEI das Protokoll', true],
    ['Veuillez trouver ci-joint le devis', true],
    ['Vea el archivo adjunto', true],
    ['Zie bijlage', true],
    ['Liitteenä raportti', true],
    ['Lisatud on fail', true],
    ['lisas', true],
    ['lisa', false], // "lisa" alone is no stem
    ['W załączniku', true],
    ['Załączam fakturę', true],
    ['Dosya EKLİ', true], // full lower-casing of the dotted capital I
    ['Во вложении ПРИЛОЖЕНИЕ', true],
    ['ΣΥΝΗΜΜΕΝΟ αρχείο', true],
    ['Please reattach it', false], // the stem follows a letter
    ['Schöne Grüße', false],
    ['', false],
  ])('%s: %s', (text, expected) => {
    expect(mentionsAttachment(text)).toBe(expected);
  });
});
