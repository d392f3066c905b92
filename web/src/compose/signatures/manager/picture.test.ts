import { describe, expect, it } from 'vitest';
import { pictureAlt, signaturePicture } from './picture.ts';

const png = (bytes: number, name = 'logo.png', type = 'image/png') => new File([new Uint8Array(bytes)], name, { type });

describe('signaturePicture', () => {
  it.each([
    ['a small PNG', png(10), undefined],
    ['a picture over 100000 bytes', png(150_000), 'Das Bild ist mit 146 KB recht groß – jede Mail wird dadurch schwerer.'],
  ])('%s is embedded as data', async (_label, file, note) => {
    const picture = await signaturePicture(file);
    expect(picture.html).toMatch(/^<img src="data:image\/png;base64,[A-Za-z0-9+/=]+"( width="\d+" height="\d+")? alt="logo">$/);
    expect(picture.note).toBe(note);
  });

  it.each([
    ['an SVG', png(10, 'x.svg', 'image/svg+xml')],
    ['an HTML file named like a picture', png(10, 'x.png', 'text/html')],
  ])('refuses %s', async (_label, file) => {
    await expect(signaturePicture(file)).rejects.toThrow('Bild konnte nicht gelesen werden.');
  });

  it.each([
    ['Firmen-Logo.final.png', 'Firmen-Logo.final'],
    ['"><script>.png', 'script'],
    ['a&b<c>.webp', 'abc'],
  ])('alt text of %s', (name, alt) => {
    expect(pictureAlt(name)).toBe(alt);
  });
});
