/**
 * The check of the legal details that business mail in Germany, Austria and
 * Switzerland must carry (legal form, seat, register court and number,
 * managers …) and the block that fills the gaps. The check reads the
 * signature as text, after its placeholders were filled and cleaned, so it
 * judges what recipients will see. A hint, never a block on sending.
 */
import { markText } from '../../../core/i18n.ts';
import { escapeHtml } from '../../text.ts';

export type LegalCountry = 'DE' | 'AT' | 'CH';
export const LEGAL_COUNTRY_KEY = 'quorvel.legalCountry';

export interface LegalItem {
  id: string;
  label: string;
  state: 'ok' | 'check' | 'missing';
  required: boolean;
  hint?: string;
}

export interface LegalResult {
  country: LegalCountry;
  form?: string;
  items: LegalItem[];
}

const AFTER_NAME = '(?<=[\\p{L}\\p{N}&.)\\]-] )';

const FORMS: Record<LegalCountry, readonly (readonly [string, RegExp])[]> = {
  DE: [
    ['GmbH & Co. KG', /GmbH\s*(?:&|und)\s*Co\.?\s*KG\b/u],
    ['UG (haftungsbeschränkt)', /(?<![\p{L}\p{N}])UG(?![\p{L}\p{N}])/u],
    ['KGaA', /(?<![\p{L}\p{N}])KGaA(?![\p{L}\p{N}])/u],
    ['GmbH', /(?<![\p{L}\p{N}])g?GmbH(?![\p{L}\p{N}])/u],
    ['AG', new RegExp(AFTER_NAME + 'AG(?![\\p{L}\\p{N}])', 'u')],
    ['SE', new RegExp(AFTER_NAME + 'SE(?![\\p{L}\\p{N}])', 'u')],
    ['eG', /(?<![\p{L}\p{N}])eG(?![\p{L}\p{N}])/u],
    ['OHG', /(?<![\p{L}\p{N}])OHG(?![\p{L}\p{N}])/u],
    ['KG', /(?<![\p{L}\p{N}])KG(?![\p{L}\p{N}])/u],
    ['e. K.', /(?<![\p{L}\p{N}])e\.\s?(?:K|Kfm|Kfr)\./u],
    ['PartG', /(?<![\p{L}\p{N}])PartG(?:\s?mbB)?(?![\p{L}\p{N}])/u],
  ],
  AT: [
    ['GmbH & Co KG', /GmbH\s*(?:&|und)\s*Co\.?\s*KG\b/u],
    ['GmbH', /(?<![\p{L}\p{N}])GmbH(?![\p{L}\p{N}])/u],
    ['FlexCo', /(?<![\p{L}\p{N}])(?:FlexCo|FlexKapG)(?![\p{L}\p{N}])/u],
    ['AG', new RegExp(AFTER_NAME + 'AG(?![\\p{L}\\p{N}])', 'u')],
    ['OG', /(?<![\p{L}\p{N}])OG(?![\p{L}\p{N}])/u],
    ['KG', /(?<![\p{L}\p{N}])KG(?![\p{L}\p{N}])/u],
    ['e.U.', /(?<![\p{L}\p{N}])e\.\s?U\./u],
  ],
  CH: [
    ['AG', new RegExp(AFTER_NAME + '(?:AG|SA)(?![\\p{L}\\p{N}])', 'u')],
    ['GmbH', /(?<![\p{L}\p{N}])(?:GmbH|Sàrl)(?![\p{L}\p{N}])|S\.à\s?r\.l\./u],
    ['Genossenschaft', /Genossenschaft/u],
    ['KlG', /(?<![\p{L}\p{N}])KlG(?![\p{L}\p{N}])/u],
    ['KmG', /(?<![\p{L}\p{N}])KmG(?![\p{L}\p{N}])/u],
    ['Einzelunternehmen', /Einzelunternehmen/u],
  ],
};

/** The legal form a text names, by the country's table. */
export function legalForm(text: string, country: LegalCountry): string | undefined {
  return FORMS[country].find(([, pattern]) => pattern.test(text))?.[0];
}

/** The visible text of signature HTML, read in an inert document, blanks collapsed. */
export function signaturePlainText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const block of doc.body.querySelectorAll('br, p, div, tr, td, li')) block.append(doc.createTextNode(' '));
  return (doc.body.textContent ?? '').replace(/\s+/g, ' ').trim();
}

const item = (id: string, label: string, ok: boolean, required: boolean, hint?: string): LegalItem => ({
  id,
  label,
  state: ok ? 'ok' : 'missing',
  required,
  ...(hint && !ok ? { hint } : {}),
});

export function legalCheck(html: string, country: LegalCountry): LegalResult {
  const text = signaturePlainText(html);
  const form = legalForm(text, country);
  const items: LegalItem[] = [];
  if (country === 'CH') {
    items.push(item('form', markText('Vollständige Firma wie im Handelsregister (mit Rechtsform)'), form !== undefined, true, markText('Rechtsform nicht erkannt (z. B. AG, GmbH)')));
    items.push({ ...item('uid', markText('UID (CHE-…)'), /CHE[-\s]?\d{3}\.?\d{3}\.?\d{3}/.test(text), false), hint: markText('empfohlen, auf Rechnungen Pflicht') });
    return { country, ...(form ? { form } : {}), items };
  }
  items.push(item('form', markText('Firma mit Rechtsform'), form !== undefined, true, markText('Rechtsform nicht erkannt (z. B. GmbH)')));
  const seatOk = /(?<![\p{L}])Sitz(?![\p{L}])|Ort der Niederlassung|Hauptniederlassung/u.test(text);
  const postal = country === 'DE' ? /(?<!\d)\d{5}\s+\p{Lu}/u : /(?<!\d)\d{4}\s+\p{Lu}/u;
  if (seatOk) items.push(item('seat', markText('Sitz der Gesellschaft'), true, true));
  else if (postal.test(text)) {
    items.push({ id: 'seat', label: markText('Sitz der Gesellschaft'), state: 'check', required: true, hint: markText('nur eine Anschrift erkannt – besser ausdrücklich „Sitz: Ort“') });
  } else items.push(item('seat', markText('Sitz der Gesellschaft'), false, true));
  if (country === 'AT') {
    items.push(item('number', markText('Firmenbuchnummer (FN)'), /(?<![\p{L}])FN\s?\d{1,6}\s?[a-z](?![\p{L}])|Firmenbuchnummer\W*[^\s]*\d/iu.test(text), true));
    items.push(item('court', markText('Firmenbuchgericht'), /Firmenbuchgericht|Handelsgericht|Landesgericht/.test(text), true));
    items.push({ ...item('uid', markText('UID-Nummer (ATU…)'), /ATU\s?\d{8}/.test(text), false), hint: markText('empfohlen') });
    return { country, ...(form ? { form } : {}), items };
  }
  items.push(item('court', markText('Registergericht'), /Registergericht|Amtsgericht|(?<![\p{L}])AG\s+\p{Lu}/u.test(text), true));
  items.push(item('number', markText('Registernummer (z. B. HRB 12345)'), /(?<![\p{L}])(?:HRA|HRB|GnR|PR|VR)\s*[:.]?\s*\d+/u.test(text), true));
  if (form === undefined || form === 'GmbH' || form === 'UG (haftungsbeschränkt)' || form === 'GmbH & Co. KG') {
    items.push(item('managers', markText('Alle Geschäftsführer (Vor- und Nachname)'), /Geschäftsführ/.test(text), form !== undefined, form === undefined ? markText('Pflicht bei GmbH und UG') : undefined));
  }
  if (form === 'AG' || form === 'SE' || form === 'KGaA' || form === 'eG') {
    items.push(item('managers', markText('Alle Vorstandsmitglieder, Vorsitzender als solcher bezeichnet'), /Vorstand/.test(text), true));
    const board = /Aufsichtsrat/.test(text);
    items.push(item('board', markText('Vorsitzender des Aufsichtsrats'), board, form !== 'eG' || board));
  }
  if (form === 'GmbH & Co. KG') {
    items.push(item('partner', markText('Angaben zur Komplementär-GmbH (Firma, Sitz, Registergericht, Nummer, Geschäftsführer)'), /Komplementär|persönlich haftende/i.test(text), true));
  }
  return { country, ...(form ? { form } : {}), items };
}

/** How many required items are not ok (the badge "{n} fehlen"). */
export function missingRequired(result: LegalResult): number {
  return result.items.filter((entry) => entry.required && entry.state !== 'ok').length;
}

export interface LegalFields {
  company?: string;
  seat?: string;
  court?: string;
  number?: string;
  managers?: string;
  board?: string;
  partner?: string;
  taxId?: string;
  form?: string;
}

const value = (given: string | undefined, example: string) => (given && given.trim() !== '' ? escapeHtml(given.trim()) : `[${escapeHtml(example)}]`);
const has = (given: string | undefined) => given !== undefined && given.trim() !== '';

export function legalBlock(country: LegalCountry, fields: LegalFields): string {
  const lines: string[] = [];
  if (country === 'CH') {
    const parts = [value(fields.company, 'Firma')];
    if (has(fields.seat)) parts.push(escapeHtml(fields.seat!.trim()));
    if (has(fields.taxId)) parts.push('UID: ' + escapeHtml(fields.taxId!.trim()));
    lines.push(parts.join(' · '));
  } else if (country === 'AT') {
    lines.push(`${value(fields.company, 'Firma mit Rechtsform')} · Sitz: ${value(fields.seat, 'Ort')}`);
    lines.push(
      `Firmenbuchnummer: ${value(fields.number, 'FN 123456 a')} · Firmenbuchgericht: ${value(fields.court, 'Handelsgericht Wien')}` +
        (has(fields.taxId) ? ` · UID: ${escapeHtml(fields.taxId!.trim())}` : ''),
    );
    if (has(fields.managers)) lines.push('Geschäftsführung: ' + escapeHtml(fields.managers!.trim()));
  } else {
    const form = (fields.form && fields.form.trim()) || legalForm(fields.company ?? '', 'DE');
    lines.push(`${value(fields.company, 'Firma mit Rechtsform')} · Sitz: ${value(fields.seat, 'Ort')}`);
    lines.push(`Registergericht: ${value(fields.court, 'Amtsgericht Ort')} · ${value(fields.number, 'HRB 12345')}`);
    if (form !== 'OHG' && form !== 'KG' && form !== 'PartG') {
      const title = form === 'AG' || form === 'SE' || form === 'KGaA' || form === 'eG' ? 'Vorstand' : form === 'e. K.' ? 'Inhaber' : 'Geschäftsführer';
      lines.push(`${title}: ${value(fields.managers, 'Vorname Nachname')}`);
    }
    if (form === 'AG' || form === 'SE' || form === 'KGaA' || has(fields.board)) lines.push(`Vorsitzender des Aufsichtsrats: ${value(fields.board, 'Vorname Nachname')}`);
    if (form === 'GmbH & Co. KG') lines.push(`Persönlich haftende Gesellschafterin: ${value(fields.partner, 'Verwaltungs GmbH, Sitz, Registergericht, HRB, Geschäftsführer')}`);
    if (has(fields.taxId)) lines.push('USt-IdNr.: ' + escapeHtml(fields.taxId!.trim()));
  }
  return `<div style="font-size:11px;line-height:1.4;color:#666666">${lines.join('<br>')}</div>`;
}
