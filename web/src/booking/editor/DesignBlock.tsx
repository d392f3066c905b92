/**
 * The design block of the booking settings ("Gestaltung"): accent colour,
 * light or dark look, font, corners and the owner's own background, card
 * and text colours, the logo (an address or an upload scaled down on this
 * device), the contrast warnings and the live preview. Every change is
 * saved at once; the page takes it over with the next publish. A radius of
 * 16 px is the page's default and is not stored.
 */
import { useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { Block, Note, SelectRow } from '../../ui/controls.tsx';
import type { BookingTheme } from '../model/records.ts';
import { cleanColor, resolvedThemeColors, themeWarnings, type ThemeWarning } from '../page/bookingStyle.ts';
import { prepareBookingLogo } from '../documents.ts';
import { loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';
import { secureUrl } from './typeChecks.ts';
import { ThemePreview } from './ThemePreview.tsx';

const MODES: [NonNullable<BookingTheme['mode']>, string][] = [
  ['auto', 'Automatisch (wie das Gerät des Gastes)'],
  ['light', 'Immer hell'],
  ['dark', 'Immer dunkel'],
];

const FONTS: [NonNullable<BookingTheme['font']>, string][] = [
  ['system', 'Systemschrift'],
  ['humanist', 'Humanistisch'],
  ['geometric', 'Geometrisch'],
  ['rounded', 'Abgerundet'],
  ['serif', 'Mit Serifen'],
];

const OWN_COLORS: [keyof Pick<BookingTheme, 'background' | 'card' | 'text'>, string][] = [
  ['background', 'Eigener Hintergrund'],
  ['card', 'Eigene Kartenfarbe'],
  ['text', 'Eigene Textfarbe'],
];

const DEFAULT_RADIUS = 16;
const MIN_TEXT = 4.5;
const MIN_ACCENT = 2.5;

const number = (value: number) => value.toLocaleString(uiLocale, { maximumFractionDigits: 1 });

/**
 * The warning's text as the owner reads it; in the automatic look it names the look it concerns.
 * @internal test seam
 */
export function warningText(warning: ThemeWarning, automatic: boolean): string {
  const text =
    warning.kind === 'text'
      ? t('Text auf der Karte ist schwer lesbar (Kontrast {ratio} : 1, nötig sind mindestens {min} : 1). Bitte Text oder Karte heller bzw. dunkler wählen.', {
          ratio: number(warning.ratio),
          min: number(MIN_TEXT),
        })
      : t('Die Akzentfarbe hebt sich kaum von der Karte ab (Kontrast {ratio} : 1, empfohlen mindestens {min} : 1) – freie Tage und Rahmen sind dann schwer zu erkennen.', {
          ratio: number(warning.ratio),
          min: number(MIN_ACCENT),
        });
  if (!automatic) return text;
  return `${text} ${warning.mode === 'dark' ? t('Betrifft die dunkle Darstellung.') : t('Betrifft die helle Darstellung.')}`;
}

/** The theme with the fields laid over; empty values and the default radius leave it. */
function withTheme(theme: BookingTheme, fields: Partial<BookingTheme>): BookingTheme {
  const next: Record<string, unknown> = { ...theme, ...fields };
  for (const [key, value] of Object.entries(next)) if (value === undefined || value === '' || (key === 'radius' && value === DEFAULT_RADIUS)) delete next[key];
  return next as BookingTheme;
}

export function DesignBlock() {
  const { settings } = useBookingState();
  const [logoError, setLogoError] = useState('');
  const theme = settings.theme;
  const mode = theme.mode ?? 'auto';
  const edit = (fields: Partial<ReturnType<typeof loadBookingSettings>>) => saveBookingSettings({ ...loadBookingSettings(), ...fields });
  const editTheme = (fields: Partial<BookingTheme>) => {
    const current = loadBookingSettings();
    saveBookingSettings({ ...current, theme: withTheme(current.theme, fields) });
  };
  // What a colour field shows while the owner keeps the default: the colour the page draws.
  const drawn = resolvedThemeColors(settings.color, theme, mode === 'dark' ? 'dark' : 'light');
  const shownColor = { background: drawn.background, card: drawn.panel, text: drawn.text };
  const warnings = themeWarnings(settings.color, theme);

  const upload = async (file: File | undefined) => {
    if (!file) return;
    setLogoError('');
    try {
      edit({ logoData: await prepareBookingLogo(file) });
    } catch (err) {
      setLogoError(errorMessage(err));
    }
  };

  return (
    <Block title={t('Gestaltung')}>
      <label className="settings-row">
        <span>{t('Akzentfarbe')}</span>
        <input type="color" value={cleanColor(settings.color) || drawn.accent} onChange={(e) => edit({ color: e.target.value })} />
      </label>
      <SelectRow label={t('Darstellung')} value={mode} options={MODES.map(([key, label]) => [key, t(label)] as const)} onChange={(value) => editTheme({ mode: value === 'auto' ? undefined : (value as BookingTheme['mode']) })} />
      <SelectRow label={t('Schrift')} value={theme.font ?? 'system'} options={FONTS.map(([key, label]) => [key, t(label)] as const)} onChange={(value) => editTheme({ font: value === 'system' ? undefined : (value as BookingTheme['font']) })} />
      <label className="settings-row">
        <span>{t('Ecken')}</span>
        <input type="range" min={0} max={24} step={2} value={theme.radius ?? DEFAULT_RADIUS} onChange={(e) => editTheme({ radius: Number(e.target.value) })} />
        <span>{t('{n} px', { n: theme.radius ?? DEFAULT_RADIUS })}</span>
      </label>
      {OWN_COLORS.map(([key, label]) => (
        <div key={key} className="settings-row">
          <label>
            <span>{t(label)}</span> <input type="color" value={cleanColor(theme[key]) || shownColor[key]} onChange={(e) => editTheme({ [key]: e.target.value })} />
          </label>
          {cleanColor(theme[key]) && (
            <button type="button" onClick={() => editTheme({ [key]: undefined })}>
              {t('Standard')}
            </button>
          )}
        </div>
      ))}
      <label className="settings-row">
        <span>{t('Logo (Adresse)')}</span>
        <input type="url" value={settings.logo} placeholder="https://" onChange={(e) => edit({ logo: e.target.value.trim() })} />
      </label>
      {settings.logo !== '' && !secureUrl(settings.logo) && <Note>{t('Bitte eine sichere Adresse (https://…) eintragen.')}</Note>}
      <div className="settings-row">
        <label>
          <span>{t('Logo hochladen')}</span>{' '}
          <input type="file" accept="image/png,image/jpeg,image/webp" onChange={(e) => void upload(e.target.files?.[0]).finally(() => (e.target.value = ''))} />
        </label>
        {(settings.logo || settings.logoData) && (
          <button type="button" onClick={() => edit({ logo: '', logoData: '' })}>
            {t('Logo entfernen')}
          </button>
        )}
      </div>
      {logoError && (
        <p className="settings-hint" role="alert">
          {logoError}
        </p>
      )}
      {warnings.length > 0 && (
        <ul className="settings-hint booking-warnings" aria-label={t('Hinweise zur Lesbarkeit')}>
          {warnings.map((warning) => (
            <li key={warning.mode + warning.kind}>{warningText(warning, mode === 'auto')}</li>
          ))}
        </ul>
      )}
      <ThemePreview settings={settings} />
    </Block>
  );
}
