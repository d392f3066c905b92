/**
 * The look of a booking page from the owner's accent and theme: CSS
 * variables for the light and the dark panel, each with text colours that
 * keep a readable contrast (WCAG relative luminance) however the owner
 * chose, and the contrast warnings the editor shows. Pure, so the page and
 * the editor's preview agree on every colour.
 */
import type { BookingTheme } from '../model/records.ts';

export type ThemeMode = 'light' | 'dark';

const DEFAULT_ACCENT = '#e67e00';
const DEFAULTS: Record<ThemeMode, { background: string; panel: string; text: string }> = {
  light: { background: '#f4f5f7', panel: '#ffffff', text: '#1d2129' },
  dark: { background: '#15171c', panel: '#1f2229', text: '#eef0f3' },
};
const FONTS: Record<string, string> = {
  system: "system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif",
  humanist: "Seravek, 'Gill Sans Nova', Ubuntu, Calibri, 'DejaVu Sans', source-sans-pro, sans-serif",
  geometric: "Avenir, Montserrat, Corbel, 'URW Gothic', source-sans-pro, sans-serif",
  rounded: "ui-rounded, 'Hiragino Maru Gothic ProN', Quicksand, Comfortaa, Manjari, 'Arial Rounded MT', Calibri, source-sans-pro, sans-serif",
  serif: "Charter, 'Bitstream Charter', 'Sitka Text', Cambria, 'DejaVu Serif', serif",
};

/** "#rrggbb" in lower case; "#rgb" expanded; anything else "". */
export function cleanColor(value: unknown): string {
  if (typeof value !== 'string') return '';
  const text = value.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(text)) return text;
  if (/^#[0-9a-f]{3}$/.test(text)) return '#' + [...text.slice(1)].map((c) => c + c).join('');
  return '';
}

const rgb = (color: string) => [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));

function luminance(color: string): number {
  const [r, g, b] = rgb(color).map((v) => {
    const c = v! / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

export function contrast(a: string, b: string): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high! + 0.05) / (low! + 0.05);
}

/** `from` moved `share` (0..1) of the way towards `to`. */
function mix(from: string, to: string, share: number): string {
  const a = rgb(from);
  const b = rgb(to);
  return '#' + a.map((v, i) => Math.round(v + (b[i]! - v) * share).toString(16).padStart(2, '0')).join('');
}

/** The first mix in 5 % steps from `start` that reaches the contrast against `against` (or the last step). */
function stepUntil(from: string, to: string, against: string, start: number, step: number, wanted: number): string {
  let share = start;
  let color = mix(from, to, share);
  while (contrast(color, against) < wanted && share + step >= 0 && share + step <= 1) {
    share = Math.round((share + step) * 100) / 100;
    color = mix(from, to, share);
  }
  return color;
}

export interface ThemeColors {
  accent: string;
  onAccent: string;
  accentText: string;
  background: string;
  panel: string;
  text: string;
  muted: string;
  border: string;
}

export interface EmbedLook {
  accent?: string;
  background?: string | 'transparent';
  text?: string;
  mode?: 'light' | 'dark' | 'auto';
}

export function resolvedThemeColors(color: string, theme: BookingTheme, mode: ThemeMode): ThemeColors {
  const accent = cleanColor(color) || DEFAULT_ACCENT;
  const base = DEFAULTS[mode];
  const ownText = cleanColor(theme.text);
  const ownPanel = cleanColor(theme.card);
  const panel = ownPanel || base.panel;
  const text = ownText || base.text;
  const own = ownText !== '' || ownPanel !== '';
  return {
    accent,
    onAccent: contrast('#111111', accent) >= contrast('#ffffff', accent) ? '#111111' : '#ffffff',
    accentText: stepUntil(accent, mode === 'light' ? '#000000' : '#ffffff', panel, 0, 0.05, 4.5),
    background: cleanColor(theme.background) || base.background,
    panel,
    text,
    muted: own ? stepUntil(text, panel, panel, 0.35, -0.05, 4.5) : mix(text, panel, 0.35),
    border: mix(panel, text, 0.2),
  };
}

function shownModes(mode: string | undefined): ThemeMode[] {
  return mode === 'light' ? ['light'] : mode === 'dark' ? ['dark'] : ['light', 'dark'];
}

/** CSS variables of the page for its colours, corners and font; embed options override the owner's look. */
export function bookingStyleVars(color: string, theme: BookingTheme, embed: EmbedLook = {}): { vars: Record<string, string>; scheme: 'light' | 'dark' | 'light dark' } {
  const mode = embed.mode ?? theme.mode ?? 'auto';
  const look: BookingTheme = { ...theme, ...(embed.text ? { text: embed.text } : {}), ...(embed.background && embed.background !== 'transparent' ? { background: embed.background } : {}) };
  const vars: Record<string, string> = {};
  for (const shown of shownModes(mode)) {
    const colors = resolvedThemeColors(embed.accent || color, look, shown);
    for (const [name, value] of Object.entries(colors)) vars[`--qb-${shown}-${name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())}`] = value;
    if (embed.background === 'transparent') vars[`--qb-${shown}-background`] = 'transparent';
  }
  const radius = Math.min(24, Math.max(0, Number.isFinite(theme.radius) ? Number(theme.radius) : 16));
  vars['--qb-radius'] = `${radius}px`;
  vars['--qb-radius-m'] = `${radius * 0.75}px`;
  vars['--qb-radius-s'] = `${radius * 0.625}px`;
  vars['--qb-font'] = FONTS[theme.font ?? 'system'] ?? FONTS.system!;
  return { vars, scheme: mode === 'light' ? 'light' : mode === 'dark' ? 'dark' : 'light dark' };
}

export interface ThemeWarning {
  mode: ThemeMode;
  kind: 'text' | 'accent';
  ratio: number;
}

/** Too little contrast per shown mode: text on the panel below 4.5, the accent on the panel below 2.5. */
export function themeWarnings(color: string, theme: BookingTheme): ThemeWarning[] {
  const out: ThemeWarning[] = [];
  for (const mode of shownModes(theme.mode)) {
    const colors = resolvedThemeColors(color, theme, mode);
    const text = contrast(colors.text, colors.panel);
    const accent = contrast(colors.accent, colors.panel);
    if (text < 4.5) out.push({ mode, kind: 'text', ratio: Math.round(text * 10) / 10 });
    if (accent < 2.5) out.push({ mode, kind: 'accent', ratio: Math.round(accent * 10) / 10 });
  }
  return out;
}
