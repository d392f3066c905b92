// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AttachmentInfo } from '../store/types.ts';
import { barLists, invoiceHandOff, shortenName, thumbnailCandidates, zipFileName } from './barLogic.ts';
import { looksLikeInvoiceMail } from '../compose/model/mailDrops.ts';

const att = (over: Partial<AttachmentInfo>): AttachmentInfo => ({ id: over.name ?? 'x', name: 'x', contentType: 'application/octet-stream', size: 10, isInline: false, ...over });

describe('shortenName', () => {
  it.each([
    ['Rechnung.pdf', 'Rechnung.pdf'],
    ['a'.repeat(34), 'a'.repeat(34)],
    ['Angebot_Dachsanierung_Musterstraße_12_final_v3.pdf', 'Angebot_Dachsanier…12_final_v3.pdf'],
    ['x'.repeat(40) + '.verylongext', 'x'.repeat(20) + '…x.verylongext'],
  ])('%s', (name, want) => {
    const short = shortenName(name);
    expect(short).toBe(want);
    expect(Array.from(short).length).toBeLessThanOrEqual(34);
  });
});

describe('looksLikeInvoiceMail', () => {
  const pdf = (name: string) => ({ name, contentType: 'application/pdf' });
  it.each([
    { subject: 'Ihre Rechnung 4711', files: [pdf('dokument.pdf')], want: true },
    { subject: 'Unterlagen', files: [pdf('invoice_4711.pdf')], want: true },
    { subject: 'Unterlagen', files: [pdf('rechnungsadresse.pdf')], want: false },
    { subject: 'Ihre Gehaltsabrechnung Mai', files: [pdf('Rechnung.pdf')], want: false },
    { subject: 'Unterlagen', files: [pdf('Lohnabrechnung_05.pdf')], want: false },
    { subject: 'Lesebestätigung: Rechnung', files: [pdf('Rechnung.pdf')], want: false },
    { subject: 'Ihre Rechnung', files: [{ name: 'rechnung.docx', contentType: 'application/msword' }], want: false },
    { subject: 'Daten', files: [{ name: 'xrechnung.xml', contentType: 'application/xml' }], want: true },
    { subject: 'Bewerbung', files: [pdf('Belegung.pdf')], want: false },
    { subject: 'Teilrechnung', files: [pdf('a.pdf')], want: false },
    { subject: 'Beleg 12', files: [{ name: 'BELEG.PDF', contentType: 'application/octet-stream' }], want: true },
  ])('$subject / $files.0.name → $want', ({ subject, files, want }) => {
    expect(looksLikeInvoiceMail(subject, files)).toBe(want);
  });
});

describe('barLists', () => {
  const list = [
    att({ name: 'Vertrag.pdf', contentType: 'application/pdf' }),
    att({ name: 'smime.p7s', contentType: 'application/pkcs7-signature' }),
    att({ name: 'logo.png', contentType: 'image/png', isInline: true, contentId: '<logo@x>' }),
    att({ name: 'foto.jpg', contentType: 'image/jpeg', contentId: 'foto@x' }),
    att({ name: 'inline-ohne-cid.gif', contentType: 'image/gif', isInline: true }),
  ];
  it('hides signature parts and the pictures the body shows, until asked', () => {
    const hidden = barLists(list, { hideSmime: true, inlineCids: ['logo@x', 'FOTO@x'] });
    expect(hidden.shown.map((a) => a.name)).toEqual(['Vertrag.pdf']);
    expect(hidden.embedded).toBe(3);
    const all = barLists(list, { hideSmime: true, inlineCids: ['logo@x', 'FOTO@x'], showEmbedded: true });
    expect(all.shown).toHaveLength(4);
  });
  it('hides inline parts of a body that shows no content ids, keeps smime.p7s without hideSmime', () => {
    const shown = barLists(list, {}).shown.map((a) => a.name);
    expect(shown).toEqual(['Vertrag.pdf', 'smime.p7s', 'foto.jpg']);
  });
});

it('fetches thumbnails for the first six small images of the four types', () => {
  const images = [
    att({ name: 'leer.png', contentType: 'image/png', size: 0 }),
    att({ name: 'gross.png', contentType: 'image/png', size: 2_000_001 }),
    att({ name: 'bild.heic', contentType: 'image/heic' }),
    ...Array.from({ length: 7 }, (_, i) => att({ name: `b${i}.webp`, contentType: 'image/webp; name=x', size: 2_000_000 })),
  ];
  expect(thumbnailCandidates(images).map((a) => a.name)).toEqual(['b0.webp', 'b1.webp', 'b2.webp', 'b3.webp', 'b4.webp', 'b5.webp']);
});

describe('zipFileName', () => {
  it.each([
    ['AW: WG: Angebot 2027', 'Angebot 2027 – Anhänge.zip'],
    ['Pläne/Fotos: "neu"?', 'Pläne_Fotos_ _neu__ – Anhänge.zip'],
    ['', 'Anhänge – Anhänge.zip'],
    ['x'.repeat(100), 'x'.repeat(80) + ' – Anhänge.zip'],
  ])('%s', (subject, want) => {
    expect(zipFileName(subject)).toBe(want);
  });
});

describe('invoiceHandOff', () => {
  const drops = [{ name: 'Lexware Office' }, { name: 'DATEV Rechnungseingang' }];
  const isDatev = (drop: { name: string }) => drop.name.startsWith('DATEV');
  const day = (iso: string) => iso.slice(0, 10);
  it.each([
    ['nothing sent', null, undefined, 'Rechnung erkannt', ['An {name} senden', 'An {name} senden']],
    ['known to the DATEV ledger', null, '2026-11-02T10:00:00Z', 'Am {date} an DATEV gesendet', ['An {name} senden', 'Erneut an {name} …']],
    ['sent in this view', 'Lexware Office', '2026-11-02T10:00:00Z', 'An {name} gesendet', []],
  ] as const)('%s', (_label, sentTo, at, status, buttons) => {
    const line = invoiceHandOff(drops, sentTo, at, isDatev, day);
    expect(line.status.text).toBe(status);
    expect(line.buttons.map((b) => b.text)).toEqual(buttons);
  });
  it('the ledger date is shown formatted', () => {
    expect(invoiceHandOff(drops, null, '2026-11-02T10:00:00Z', isDatev, day).status.vars).toEqual({ date: '2026-11-02' });
  });
});
