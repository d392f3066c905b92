import { describe, expect, it } from 'vitest';
import { bookingStyleVars, cleanColor, contrast, resolvedThemeColors, themeWarnings } from './bookingStyle.ts';
import { readPublicPage } from './pageData.ts';

describe('booking page look', () => {
  it.each([
    ['#ABC', '#aabbcc'],
    ['  #E67E00 ', '#e67e00'],
    ['#12345', ''],
    ['red', ''],
    [undefined, ''],
  ])('colour %s -> %s', (input, expected) => {
    expect(cleanColor(input)).toBe(expected);
  });

  it.each([
    // accent, text chosen on it
    ['#e67e00', '#111111'],
    ['#1a237e', '#ffffff'],
    ['#ffeb3b', '#111111'],
    ['#000', '#ffffff'],
    ['nonsense', '#111111'], // the default accent
  ])('text on the accent %s is %s', (accent, onAccent) => {
    expect(resolvedThemeColors(accent, {}, 'light').onAccent).toBe(onAccent);
  });

  it('own colours keep muted text and accent text readable on the panel', () => {
    for (const [theme, mode] of [
      [{ text: '#444444', card: '#fafafa' }, 'light'],
      [{ text: '#cccccc', card: '#202020' }, 'dark'],
    ] as const) {
      const colors = resolvedThemeColors('#ffcc00', theme, mode);
      expect(colors.muted).not.toBe(colors.text);
      expect(contrast(colors.muted, colors.panel)).toBeGreaterThanOrEqual(4.5);
      expect(contrast(colors.accentText, colors.panel)).toBeGreaterThanOrEqual(4.5);
    }
  });

  it('embed options override accent, background and mode; corners are clamped', () => {
    const { vars, scheme } = bookingStyleVars('#e67e00', { mode: 'light', radius: 40 }, { accent: '#1a237e', background: 'transparent', mode: 'dark' });
    expect(scheme).toBe('dark');
    expect(vars['--qb-dark-accent']).toBe('#1a237e');
    expect(vars['--qb-dark-background']).toBe('transparent');
    expect(vars['--qb-light-accent']).toBeUndefined();
    expect([vars['--qb-radius'], vars['--qb-radius-m'], vars['--qb-radius-s']]).toEqual(['24px', '18px', '15px']);
    const auto = bookingStyleVars('#e67e00', {});
    expect(auto.scheme).toBe('light dark');
    expect([auto.vars['--qb-light-panel'], auto.vars['--qb-dark-panel'], auto.vars['--qb-radius-s']]).toEqual(['#ffffff', '#1f2229', '10px']);
  });

  it('warns per shown mode with ratios rounded to one decimal', () => {
    // #777 on white is 4.48:1, just short of 4.5: warned, and shown as 4.5.
    expect(themeWarnings('#e67e00', { mode: 'light', text: '#777777' })).toEqual([{ mode: 'light', kind: 'text', ratio: 4.5 }]);
    expect(themeWarnings('#ffff00', { mode: 'light' })).toEqual([{ mode: 'light', kind: 'accent', ratio: 1.1 }]);
    // Both modes shown: a dark accent fades only on the dark panel.
    expect(themeWarnings('#1a237e', { mode: 'auto' })).toEqual([{ mode: 'dark', kind: 'accent', ratio: 1.2 }]);
    expect(themeWarnings('#e67e00', {})).toEqual([]);
  });
});

describe('the logo the page shows', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  it.each([
    ['an uploaded PNG before the address', { logoData: png, logo: 'https://praxis.example/logo.png' }, png],
    ['the secure address without an upload', { logoData: '', logo: 'https://praxis.example/logo.png' }, 'https://praxis.example/logo.png'],
    ['no picture that can carry script', { logoData: 'data:image/svg+xml;base64,PHN2Zy8+', logo: '' }, ''],
    ['no plain-text address', { logoData: '', logo: 'http://praxis.example/logo.png' }, ''],
    ['no data address with more than the picture', { logoData: `${png}"><script>`, logo: '' }, ''],
  ])('%s', (_name, raw, want) => {
    expect(readPublicPage(raw).logo).toBe(want);
  });
});
