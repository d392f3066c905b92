/**
 * The five ready-made signature designs (presentation tables with
 * placeholders, in an accent colour) and the accent colours offered.
 */
import { markText, t } from '../../core/i18n.ts';

export const SIGNATURE_ACCENTS: readonly { value: string; label: string }[] = [
  { value: '#2e5fa3', label: markText('Blau') },
  { value: '#0b6e69', label: markText('Petrol') },
  { value: '#2e7d32', label: markText('Grün') },
  { value: '#a64b00', label: markText('Orange') },
  { value: '#b3261e', label: markText('Rot') },
  { value: '#444444', label: markText('Grau') },
];

export const SIGNATURE_DESIGNS: readonly { id: string; name: string; hint: string }[] = [
  { id: 'klassisch', name: markText('Klassisch'), hint: markText('Name, Position, Firma und Kontakt untereinander – passt immer') },
  { id: 'farblinie', name: markText('Modern mit Farblinie'), hint: markText('Farbige Linie links, ruhig und gut lesbar') },
  { id: 'zweispaltig', name: markText('Zweispaltig'), hint: markText('Person links, Kontakt rechts – auf dem Handy untereinander lesbar') },
  { id: 'kompakt', name: markText('Kompakt für Antworten'), hint: markText('Zwei Zeilen – hält lange Verläufe übersichtlich') },
  { id: 'grussformel', name: markText('Mit Grußformel'), hint: markText('„Mit freundlichen Grüßen“ und Angaben darunter – förmlich') },
];

const FONT = 'font-family:Arial,Helvetica,sans-serif;';
const BASE = FONT + 'font-size:13px;line-height:1.45;color:#333333';
const SMALL = FONT + 'font-size:12px;line-height:1.5;color:#555555';
const TABLE_OPEN = '<table role="presentation" cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse;max-width:600px"><tr>';
const TABLE_CLOSE = '</tr></table>';

function contactLines(accent: string): string {
  const link = `color:${accent};text-decoration:none`;
  return [
    `Tel.: <a href="tel:{Telefon}" style="${link}">{Telefon}</a>`,
    `Mobil: <a href="tel:{Mobil}" style="${link}">{Mobil}</a>`,
    `E-Mail: <a href="mailto:{E-Mail}" style="${link}">{E-Mail}</a>`,
    `Web: <a href="{Website}" style="${link}">{Website}</a>`,
  ].join('<br>');
}

const ADDRESS_LINES = '{Firma}<br>{Straße} · {PLZ} {Ort}';

function name(size: number, colour: string): string {
  return `<span style="font-size:${size}px;font-weight:bold;color:${colour}">{Name}</span>`;
}

function design(id: string, accent: string): string {
  const contacts = contactLines(accent);
  switch (id) {
    case 'farblinie':
      return (
        `<td style="${BASE};border-left:3px solid ${accent};padding:2px 0 2px 12px">${name(15, '#222222')}<br>` +
        `<span style="color:${accent}">{Position} · {Abteilung}</span>` +
        `<div style="${SMALL}">${ADDRESS_LINES}<br>${contacts}</div></td>`
      );
    case 'zweispaltig':
      return (
        `<td style="${BASE};padding-right:14px;border-right:1px solid #cccccc">${name(15, accent)}<br>{Position}<br>{Firma}</td>` +
        `<td style="${SMALL};padding-left:14px">${contacts}<br>{Straße} · {PLZ} {Ort}</td>`
      );
    case 'kompakt':
      return (
        `<td style="${BASE}"><span style="font-weight:bold;color:${accent}">{Name}</span> · {Position} · {Firma}` +
        `<div style="${SMALL}">Tel.: <a href="tel:{Telefon}" style="color:${accent};text-decoration:none">{Telefon}</a> · ` +
        `<a href="mailto:{E-Mail}" style="color:${accent};text-decoration:none">{E-Mail}</a></div></td>`
      );
    case 'grussformel':
      return (
        `<td style="${BASE}">${t('Mit freundlichen Grüßen')}<br><br>${name(14, '#222222')}<br>{Position}` +
        `<div style="${SMALL};margin-top:8px;padding-top:8px;border-top:1px solid ${accent}">${ADDRESS_LINES}<br>${contacts}</div></td>`
      );
    default:
      return `<td style="${BASE}">${name(15, accent)}<br>{Position}<br><br>${ADDRESS_LINES}<br><br>${contacts}</td>`;
  }
}

/** A design's HTML with placeholders; an unknown id gives the first design, a bad colour the first accent. */
export function signatureDesignHtml(designId: string, accentColour: string): string {
  const id = SIGNATURE_DESIGNS.some((d) => d.id === designId) ? designId : SIGNATURE_DESIGNS[0]!.id;
  const accent = /^#[0-9a-f]{6}$/i.test(accentColour) ? accentColour : SIGNATURE_ACCENTS[0]!.value;
  return TABLE_OPEN + design(id, accent) + TABLE_CLOSE;
}
