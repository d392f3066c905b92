// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { contrastRatio, parseColour, readableColour } from './frameFit.ts';

describe('colours of the dark-scheme fix', () => {
  it.each([
    ['#444', [68, 68, 68, 1]],
    ['#1a2B3c', [26, 43, 60, 1]],
    ['rgb(10, 20, 30)', [10, 20, 30, 1]],
    ['rgba(10, 20, 30, 0.5)', [10, 20, 30, 0.5]],
    ['rgb(10 20 30 / 50%)', [10, 20, 30, 0.5]],
    ['rgba(0, 0, 0, 0)', null],
    ['rgba(0, 0, 0, 0.05)', null],
    ['transparent', null],
    ['red', null],
  ])('reads %s', (text, expected) => {
    expect(parseColour(text)).toEqual(expected);
  });

  const dark = parseColour('#16181d')!;
  const white = parseColour('#ffffff')!;
  it.each([
    ['dark grey on the dark page', '#444444', dark],
    ['a dark brand blue on the dark page', '#003366', dark],
    ['light grey on a white table cell', '#dddddd', white],
    ['black on black', '#000000', parseColour('#000000')!],
  ])('moves %s to 4.5:1', (_name, text, background) => {
    const fixed = readableColour(parseColour(text)!, background);
    expect(contrastRatio(fixed, background)).toBeGreaterThanOrEqual(4.5);
  });

  it('keeps a colour that reads already, and the hue of one it lightens', () => {
    const light = parseColour('#e8eaed')!;
    expect(readableColour(light, dark)).toBe(light);
    const [r, g, b] = readableColour(parseColour('#003366')!, dark);
    expect(b).toBeGreaterThan(r);
    expect(b).toBeGreaterThan(g);
  });
});
