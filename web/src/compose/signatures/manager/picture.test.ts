import { describe, expect, it } from 'vitest';
import { imageFromFile, pictureAlt, signaturePicture, type PictureDecoder } from './picture.ts';

const png = (bytes: number, name = 'logo.png', type = 'image/png') => new File([new Uint8Array(bytes)], name, { type });

/** A decoder for a picture of that size whose drawings record their size and type and hold `bytes` bytes. */
function decoderOf(width: number, height: number, bytes = 30, drawn: string[] = []): PictureDecoder {
  return async () => ({
    width,
    height,
    close: () => undefined,
    encode: async (w, h, type, quality) => {
      drawn.push(`${w}x${h} ${type}${quality === undefined ? '' : ' ' + quality}`);
      return `data:${type};base64,` + btoa('x'.repeat(bytes));
    },
  });
}

const unreadable: PictureDecoder = async () => {
  throw new DOMException('The source image could not be decoded.', 'InvalidStateError');
};

describe('signaturePicture', () => {
  it.each([
    ['a small PNG', 30, undefined],
    ['a picture over 100000 bytes once drawn', 150_000, 'Das Bild ist mit 146 KB recht groß – jede Mail wird dadurch schwerer.'],
  ])('%s is embedded as data at its shown size', async (_label, bytes, note) => {
    const picture = await signaturePicture(png(10), decoderOf(1200, 800, bytes));
    expect(picture.html).toMatch(/^<img src="data:image\/png;base64,[A-Za-z0-9+/=]+" width="300" height="200" alt="logo">$/);
    expect(picture.note).toBe(note);
  });

  // The first two would decode: their type alone refuses them.
  it.each([
    ['an SVG', png(10, 'x.svg', 'image/svg+xml'), decoderOf(10, 10)],
    ['an HTML file named like a picture', png(10, 'x.png', 'text/html'), decoderOf(10, 10)],
    ['a file the web view cannot decode', png(10), unreadable],
  ])('refuses %s', async (_label, file, decode) => {
    await expect(signaturePicture(file, decode)).rejects.toThrow('Bild konnte nicht gelesen werden.');
  });

  it.each([
    ['Firmen-Logo.final.png', 'Firmen-Logo.final'],
    ['"><script>.png', 'script'],
    ['a&b<c>.webp', 'abc'],
  ])('alt text of %s', (name, alt) => {
    expect(pictureAlt(name)).toBe(alt);
  });
});

describe('imageFromFile', () => {
  it.each([
    ['a wide PNG: shown at 300, stored at 600', 'image/png', 1200, 800, { width: 300, height: 200 }, '600x400 image/png'],
    ['a PNG of 500: half its width, stored at its own', 'image/png', 500, 250, { width: 250, height: 125 }, '500x250 image/png'],
    ['a small GIF: as it is, as PNG', 'image/gif', 120, 40, { width: 120, height: 40 }, '120x40 image/png'],
    ['an SVG: as PNG', 'image/svg+xml', 200, 100, { width: 200, height: 100 }, '200x100 image/png'],
    ['a large photo: JPEG at 0.88, at most 600', 'image/jpeg', 4000, 3000, { width: 300, height: 225 }, '600x450 image/jpeg 0.88'],
    ['a WebP: JPEG', 'image/webp', 640, 480, { width: 300, height: 225 }, '600x450 image/jpeg 0.88'],
  ])('%s', async (_label, type, width, height, shown, stored) => {
    const drawn: string[] = [];
    const image = await imageFromFile(new File([new Uint8Array(4)], 'bild', { type }), decoderOf(width, height, 30, drawn));
    expect(image).toMatchObject({ ...shown, bytes: 30 });
    expect(drawn).toEqual([stored]);
  });

  it.each([
    ['an undecodable file', unreadable],
    ['a picture without size', decoderOf(0, 0)],
    ['a canvas that gives no data', async () => ({ width: 10, height: 10, close: () => undefined, encode: async () => 'data:,' })],
  ] as [string, PictureDecoder][])('fails for %s with the German error', async (_label, decode) => {
    await expect(imageFromFile(png(4), decode)).rejects.toThrow('Bild konnte nicht gelesen werden');
  });
});
