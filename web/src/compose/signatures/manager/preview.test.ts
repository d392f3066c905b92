import { describe, expect, it } from 'vitest';
import { previewSignature } from './preview.ts';

describe('previewSignature', () => {
  it.each([
    ['an https website', 'https://firma.de', 'https://firma.de'],
    ['a website without scheme', 'firma.de', 'firma.de'],
    ['a javascript website is left out', 'javascript:alert(1)', null],
    ['a data website is left out', 'data:text/html,x', null],
  ])('%s', (_label, website, expected) => {
    const html = previewSignature('<p><a href="{Website}">{Website}</a> {Name}</p>', { website, displayName: 'Anna' });
    if (expected) expect(html).toContain(expected);
    else expect(html).not.toMatch(/javascript|data:text/);
    expect(html).not.toMatch(/href="(?!https:)/);
    expect(html).toContain('Anna');
  });

  it('phone links keep only digits and plus', () => {
    const html = previewSignature('<a href="tel:{Telefon}">{Telefon}</a>', { phone: '+49 (30) 12"34<x>' });
    expect(html).toContain('href="tel:+49301234"');
    expect(html).not.toContain('<x>');
  });
});
