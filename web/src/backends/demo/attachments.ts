/**
 * The demo mailbox's attachments, made in memory: a one-page PDF that names
 * the document, a short voice message (WAV), a fixed PNG logo and a fixed
 * UBL e-invoice. Everything is returned as standard base64, as a back-end
 * hands attachment contents over.
 */

import { bytesToBase64 } from '../../core/base64.ts';

export { bytesToBase64 };

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function latin1(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

const UMLAUTS: Record<string, string> = { ä: 'ae', ö: 'oe', ü: 'ue', Ä: 'Ae', Ö: 'Oe', Ü: 'Ue', ß: 'ss' };

/** Text for a PDF string literal in the standard Helvetica encoding: ASCII, with ( ) \ escaped. */
function pdfText(text: string): string {
  return text
    .replace(/[äöüÄÖÜß]/g, (ch) => UMLAUTS[ch] ?? ch)
    .replace(/[^\x20-\x7e]/g, '?')
    .replace(/[\\()]/g, (ch) => '\\' + ch);
}

/**
 * A one-page PDF 1.4 (A4, Helvetica 18 pt, one line at 72/720) whose text
 * is `title`, with a correct cross-reference table.
 */
export function makePdf(title: string): Uint8Array {
  const content = `BT /F1 18 Tf 72 720 Td (${pdfText(title)}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, index) => {
    offsets.push(out.length);
    out += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += String(offset).padStart(10, '0') + ' 00000 n \n';
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(out);
}

export const WAV_SAMPLES = 3200;
const WAV_RATE = 8000;
const WAV_FADE = 400;

/** A short voice message: 3200 samples, 8 kHz, 8 bit, mono; a 440 Hz tone with fade-in and fade-out. */
export function makeWav(): Uint8Array {
  const bytes = new Uint8Array(44 + WAV_SAMPLES);
  const view = new DataView(bytes.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + WAV_SAMPLES, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, WAV_RATE, true);
  view.setUint32(28, WAV_RATE, true); // bytes per second
  view.setUint16(32, 1, true); // block align
  view.setUint16(34, 8, true); // bits per sample
  ascii(36, 'data');
  view.setUint32(40, WAV_SAMPLES, true);
  for (let i = 0; i < WAV_SAMPLES; i++) {
    const fade = Math.min(1, i / WAV_FADE, (WAV_SAMPLES - 1 - i) / WAV_FADE);
    const sample = 128 + Math.round(60 * fade * Math.sin((2 * Math.PI * 440 * i) / WAV_RATE));
    bytes[44 + i] = Math.max(0, Math.min(255, sample));
  }
  return bytes;
}

/** A 16 × 16 logo of the demo company. */
export const LOGO_PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAARElEQVR42mOQcOghCTHQUcOHL79wKUKWQtGASw9ODbjswacBqx4CGjD1ENaARz++UMLqSALBihkShOMBLbgpiLhBk/gAkscbaFATXJ0AAAAASUVORK5CYII=';

/** A small UBL 2.1 invoice of the demo's supplier. */
export const UBL_INVOICE_XML = `<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
 xmlns:cac="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
 xmlns:cbc="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0</cbc:CustomizationID>
  <cbc:ID>RE-2024-0815</cbc:ID>
  <cbc:IssueDate>2024-05-02</cbc:IssueDate>
  <cbc:DueDate>2024-05-16</cbc:DueDate>
  <cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode>
  <cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>
  <cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Bürobedarf Lindner KG</cbc:Name></cac:PartyName></cac:Party></cac:AccountingSupplierParty>
  <cac:AccountingCustomerParty><cac:Party><cac:PartyName><cbc:Name>Nordwind Demo GmbH</cbc:Name></cac:PartyName></cac:Party></cac:AccountingCustomerParty>
  <cac:TaxTotal><cbc:TaxAmount currencyID="EUR">45.60</cbc:TaxAmount></cac:TaxTotal>
  <cac:LegalMonetaryTotal>
    <cbc:LineExtensionAmount currencyID="EUR">240.00</cbc:LineExtensionAmount>
    <cbc:TaxExclusiveAmount currencyID="EUR">240.00</cbc:TaxExclusiveAmount>
    <cbc:TaxInclusiveAmount currencyID="EUR">285.60</cbc:TaxInclusiveAmount>
    <cbc:PayableAmount currencyID="EUR">285.60</cbc:PayableAmount>
  </cac:LegalMonetaryTotal>
  <cac:InvoiceLine>
    <cbc:ID>1</cbc:ID>
    <cbc:InvoicedQuantity unitCode="H87">20</cbc:InvoicedQuantity>
    <cbc:LineExtensionAmount currencyID="EUR">240.00</cbc:LineExtensionAmount>
    <cac:Item><cbc:Name>Druckerpapier A4, 5 × 500 Blatt</cbc:Name></cac:Item>
    <cac:Price><cbc:PriceAmount currencyID="EUR">12.00</cbc:PriceAmount></cac:Price>
  </cac:InvoiceLine>
</Invoice>
`;

/** UTF-8 text as base64. */
export function textBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}
