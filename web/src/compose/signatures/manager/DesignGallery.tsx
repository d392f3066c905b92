/**
 * "Vorlage wählen …": the ready-made designs with an accent colour and a
 * light preview filled with the user's values (filled and cleaned again,
 * like every preview). Taking a design adds it with its placeholders left
 * unfilled, so later changes to "Meine Angaben" still show.
 */
import { useState } from 'react';
import { t } from '../../../core/i18n.ts';
import { SIGNATURE_ACCENTS, SIGNATURE_DESIGNS, signatureDesignHtml } from '../designs.ts';
import type { SignatureValues } from '../fill.ts';
import type { SignatureProfile } from '../library.ts';
import { previewSignature } from './preview.ts';

export interface DesignGalleryProps {
  values: SignatureValues;
  profile: SignatureProfile;
  onTake: (name: string, html: string) => void;
  onClose: () => void;
}

export function DesignGallery({ values, profile, onTake, onClose }: DesignGalleryProps) {
  const [design, setDesign] = useState(SIGNATURE_DESIGNS[0]!.id);
  const [accent, setAccent] = useState(SIGNATURE_ACCENTS[0]!.value);
  const html = signatureDesignHtml(design, accent);
  const named = Boolean(profile.displayName?.trim() || profile.firstName?.trim() || profile.lastName?.trim());
  return (
    <div className="signature-gallery" role="group" aria-label={t('Vorlage wählen …')}>
      <fieldset>
        <legend>{t('Vorlage')}</legend>
        {SIGNATURE_DESIGNS.map((d) => (
          <label key={d.id} className="settings-check">
            <input type="radio" name="signature-design" value={d.id} checked={design === d.id} onChange={() => setDesign(d.id)} />
            <span>
              {t(d.name)} <span className="settings-note">{t(d.hint)}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>{t('Akzentfarbe')}</legend>
        {SIGNATURE_ACCENTS.map((a) => (
          <button
            key={a.value}
            type="button"
            className="signature-swatch"
            aria-label={t(a.label)}
            aria-pressed={accent === a.value}
            style={{ background: a.value }}
            onClick={() => setAccent(a.value)}
          />
        ))}
      </fieldset>
      <div className="signature-preview signature-preview-light" data-testid="design-preview" dangerouslySetInnerHTML={{ __html: previewSignature(html, values) }} />
      {!named && <p className="settings-note">{t('Tipp: Tragen Sie unten unter „Meine Angaben“ Name, Position und Telefon ein – dann sehen Sie hier Ihre eigene Signatur.')}</p>}
      <button type="button" onClick={onClose}>
        {t('Abbrechen')}
      </button>
      <button type="button" onClick={() => onTake(t(SIGNATURE_DESIGNS.find((d) => d.id === design)!.name), html)}>
        {t('Vorlage übernehmen')}
      </button>
    </div>
  );
}
