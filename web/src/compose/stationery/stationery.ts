/**
 * Personal stationery: the user's font, size and colour for their own text,
 * one style for new mails and one for replies (an empty reply preference
 * means "as new mails", the text "{}" means "none for replies"). Stored
 * values are read strictly: only known fonts, listed sizes and "#rrggbb"
 * colours survive, so nothing else can reach the style attribute of a mail.
 */
import { t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import { COLOURS, FONTS, SIZES_PT } from '../editorFormat.ts';

export interface Stationery {
  font?: string;
  size?: number;
  color?: string;
}

/** A style from a JSON text or object; anything unknown or invalid is dropped. */
export function readStationery(value: unknown): Stationery {
  let raw: unknown = value;
  if (typeof value === 'string') {
    if (value.trim() === '') return {};
    try {
      raw = JSON.parse(value);
    } catch {
      return {};
    }
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return {};
  const row = raw as Record<string, unknown>;
  const style: Stationery = {};
  if (typeof row.font === 'string' && FONTS.some((font) => font.id === row.font)) style.font = row.font;
  const size = typeof row.size === 'number' ? row.size : typeof row.size === 'string' && row.size.trim() !== '' ? Number(row.size) : NaN;
  if ((SIZES_PT as readonly number[]).includes(size)) style.size = size;
  if (typeof row.color === 'string' && /^#[0-9a-f]{6}$/i.test(row.color)) style.color = row.color.toLowerCase();
  return style;
}

/** The stored text of a style: empty for a style without fields. */
export function writeStationery(style: Stationery): string {
  const clean = readStationery(style);
  return Object.keys(clean).length === 0 ? '' : JSON.stringify(clean);
}

export function stationeryFor(kind: 'new' | 'reply', prefs: { new: string; reply: string } = { new: getPref('stationeryNew'), reply: getPref('stationeryReply') }): Stationery {
  return readStationery(kind === 'reply' && prefs.reply !== '' ? prefs.reply : prefs.new);
}

export function stationeryCss(style: Stationery): string {
  const parts: string[] = [];
  const font = FONTS.find((f) => f.id === style.font);
  if (font) parts.push('font-family:' + font.stack);
  if (style.size) parts.push(`font-size:${style.size}pt`);
  if (style.color) parts.push('color:' + style.color);
  return parts.join(';');
}

export function stationeryLabel(style: Stationery): string {
  const parts: string[] = [];
  const font = FONTS.find((f) => f.id === style.font);
  if (font) parts.push(font.label);
  if (style.size) parts.push(`${style.size} pt`);
  if (style.color) {
    const named = COLOURS.find((c) => c.value === style.color);
    parts.push(named ? t(named.label) : style.color);
  }
  return parts.join(' · ');
}

/** The editor's content style of a stationery (font family, size, colour). */
export function stationeryStyle(style: Stationery): { fontFamily?: string; fontSize?: string; color?: string } {
  const out: { fontFamily?: string; fontSize?: string; color?: string } = {};
  const font = FONTS.find((f) => f.id === style.font);
  if (font) out.fontFamily = font.stack;
  if (style.size) out.fontSize = `${style.size}pt`;
  if (style.color) out.color = style.color;
  return out;
}
