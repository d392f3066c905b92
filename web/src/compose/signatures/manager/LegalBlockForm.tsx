/**
 * "Pflichtangaben-Block erstellen …": the fields of the legal-details block
 * for the chosen country, with sample values as placeholders. The block is
 * built by `legalBlock`, which escapes every value.
 */
import { useState } from 'react';
import { t } from '../../../core/i18n.ts';
import { legalBlock, legalForm, type LegalCountry, type LegalFields } from './legal.ts';

export interface LegalBlockFormProps {
  country: LegalCountry;
  company: string;
  onInsert: (blockHtml: string) => void;
  onClose: () => void;
}

type Field = keyof LegalFields;

/** Which fields the form asks for, with label and sample, for a country and the company's form. */
export function legalFormFields(country: LegalCountry, form: string | undefined): (readonly [Field, string, string])[] {
  const board = form === 'AG' || form === 'SE' || form === 'KGaA' || form === 'eG';
  const fields: (readonly [Field, string, string])[] = [
    ['company', 'Firma mit Rechtsform', country === 'CH' ? 'Muster AG' : country === 'AT' ? 'Muster GmbH' : 'Muster GmbH'],
    ['seat', 'Sitz', country === 'CH' ? 'Zürich' : country === 'AT' ? 'Wien' : 'Berlin'],
  ];
  if (country !== 'CH') {
    fields.push(
      country === 'AT' ? ['court', 'Firmenbuchgericht', 'Handelsgericht Wien'] : ['court', 'Registergericht', 'Amtsgericht Berlin-Charlottenburg'],
      country === 'AT' ? ['number', 'Firmenbuchnummer', 'FN 123456 a'] : ['number', 'Registernummer', 'HRB 12345'],
      board ? ['managers', 'Vorstand (alle Mitglieder)', 'Erika Muster, Max Muster'] : ['managers', 'Geschäftsführer (alle, Vor- und Nachname)', 'Erika Muster'],
    );
  }
  if (country === 'DE' && (form === 'AG' || form === 'SE' || form === 'KGaA')) fields.push(['board', 'Vorsitzender des Aufsichtsrats', 'Max Muster']);
  if (country === 'DE' && form === 'GmbH & Co. KG') {
    fields.push(['partner', 'Komplementär-GmbH (Firma, Sitz, Registergericht, Nummer, Geschäftsführer)', 'Muster Verwaltungs GmbH, Berlin, AG Berlin, HRB 54321, Erika Muster']);
  }
  fields.push(country === 'DE' ? ['taxId', 'USt-IdNr. (freiwillig)', 'DE123456789'] : ['taxId', 'UID', country === 'AT' ? 'ATU12345678' : 'CHE-123.456.789']);
  return fields;
}

export function LegalBlockForm({ country, company, onInsert, onClose }: LegalBlockFormProps) {
  const [fields, setFields] = useState<LegalFields>({ company });
  const form = legalForm(fields.company ?? '', country);
  return (
    <div className="signature-legal-form" role="group" aria-label={t('Pflichtangaben-Block erstellen …')}>
      {legalFormFields(country, form).map(([field, label, sample]) => (
        <label key={field}>
          {t(label)}{' '}
          <input value={fields[field] ?? ''} placeholder={sample} onChange={(event) => setFields({ ...fields, [field]: event.target.value })} />
        </label>
      ))}
      <button type="button" onClick={onClose}>
        {t('Abbrechen')}
      </button>
      <button type="button" onClick={() => onInsert(legalBlock(country, fields))}>
        {t('In die Signatur einfügen')}
      </button>
    </div>
  );
}
