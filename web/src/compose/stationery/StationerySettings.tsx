/**
 * "Persönliches Briefpapier": the default font, size and colour of the
 * user's own text for new mails and, unless they follow new mails, for
 * replies and forwards. It edits the two preference texts that the
 * settings dialog stores on "OK".
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { COLOURS, CUSTOM_COLOUR_START, FONTS, SIZES_PT } from '../editorFormat.ts';
import { readStationery, stationeryLabel, stationeryStyle, writeStationery, type Stationery } from './stationery.ts';

export interface StationeryValue {
  new: string;
  reply: string;
}

function StyleRow({ title, value, onChange }: { title: string; value: Stationery; onChange: (style: Stationery) => void }) {
  const [custom, setCustom] = useState(value.color && !COLOURS.some((c) => c.value === value.color) ? value.color : CUSTOM_COLOUR_START);
  const set = (field: keyof Stationery, next: string | number | undefined) => {
    const style: Stationery = { ...value };
    if (next === undefined || next === '') delete style[field];
    else (style as Record<string, unknown>)[field] = next;
    onChange(readStationery(style));
  };
  const label = stationeryLabel(value);
  return (
    <div className="stationery-row" role="group" aria-label={title}>
      <strong>{title}</strong>
      <label>
        {t('Schriftart')}{' '}
        <select value={value.font ?? ''} onChange={(event) => set('font', event.target.value)}>
          <option value="">{t('Keine Vorgabe')}</option>
          {FONTS.map((font) => (
            <option key={font.id} value={font.id} title={font.hint ? t(font.hint) : undefined}>
              {font.label}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('Schriftgröße')}{' '}
        <select value={value.size ?? ''} onChange={(event) => set('size', event.target.value === '' ? undefined : Number(event.target.value))}>
          <option value="">{t('Keine Vorgabe')}</option>
          {SIZES_PT.map((size) => (
            <option key={size} value={size}>
              {size} pt
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('Textfarbe')}{' '}
        <select value={value.color && COLOURS.some((c) => c.value === value.color) ? value.color : value.color ? 'custom' : ''} onChange={(event) => set('color', event.target.value === 'custom' ? custom : event.target.value)}>
          <option value="">{t('Automatisch')}</option>
          {COLOURS.map((colour) => (
            <option key={colour.value} value={colour.value}>
              {t(colour.label)}
            </option>
          ))}
          <option value="custom">{t('Eigene Farbe')}</option>
        </select>
      </label>
      <label>
        {t('Eigene Farbe')}{' '}
        <input
          type="color"
          value={custom}
          onChange={(event) => {
            if (!/^#[0-9a-f]{6}$/i.test(event.target.value)) return;
            setCustom(event.target.value.toLowerCase());
            set('color', event.target.value.toLowerCase());
          }}
        />
      </label>
      <p className="stationery-sample" style={stationeryStyle(value)}>
        {t('Guten Tag, so sieht Ihr Text beim Empfänger aus.')}
      </p>
      <p className="settings-note">{label || t('Keine Vorgabe – Schrift des Mailprogramms')}</p>
    </div>
  );
}

export function StationerySettings({ value, onChange }: { value: StationeryValue; onChange: (value: StationeryValue) => void }) {
  const newStyle = readStationery(value.new);
  const sameForReplies = value.reply === '';
  return (
    <fieldset className="settings-block stationery">
      <legend>{t('Persönliches Briefpapier')}</legend>
      <p className="settings-note">{t('Standardschrift für Ihren eigenen Text – so erscheint er beim Empfänger. Signatur und zitierte Mails bleiben, wie sie sind.')}</p>
      <StyleRow title={t('Neue Mails')} value={newStyle} onChange={(style) => onChange({ ...value, new: writeStationery(style) })} />
      <label className="settings-check">
        <input
          type="checkbox"
          checked={sameForReplies}
          onChange={(event) => onChange({ ...value, reply: event.target.checked ? '' : writeStationery(newStyle) || '{}' })}
        />
        <span>{t('Antworten und Weiterleitungen wie neue Mails')}</span>
      </label>
      {!sameForReplies && (
        <StyleRow
          title={t('Antworten & Weiterleitungen')}
          value={readStationery(value.reply)}
          onChange={(style) => onChange({ ...value, reply: writeStationery(style) || '{}' })}
        />
      )}
    </fieldset>
  );
}
