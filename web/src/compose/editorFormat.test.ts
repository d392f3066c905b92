import { describe, expect, it } from 'vitest';
import { applyImageSize, clampImageSize, currentFormat, fontFromFamily, normalizeFormatting, removeFormat } from './editorFormat.ts';

function box(html: string): HTMLDivElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

describe('formatting written for other mail programs', () => {
  it.each<[string, string, number | undefined, string]>([
    ['a known face gets its stack', '<font face="Calibri">a</font>', undefined, `<span style="font-family: Calibri, Carlito, 'Segoe UI', Arial, sans-serif">a</span>`],
    ['an unknown face keeps its name with single quotes', '<font face="&quot;Open Sans&quot;">a</font>', undefined, `<span style="font-family: 'Open Sans'">a</span>`],
    ['sizes 1..7 map to points', '<font size="1">a</font><font size="5">b</font><font size="7">c</font>', undefined, '<span style="font-size: 8pt">a</span><span style="font-size: 18pt">b</span><span style="font-size: 36pt">c</span>'],
    ['size 7 is the remembered point size', '<font size="7">a</font>', 11, '<span style="font-size: 11pt">a</span>'],
    ['colour and own style, in that order', '<font color="#b3261e" style="text-align: center">a</font>', undefined, '<span style="color: #b3261e; text-align: center">a</span>'],
    ['a font element with nothing kept is unwrapped', '<font style="position: fixed">a</font>', undefined, 'a'],
    ['xxx-large gets the remembered size', '<span style="font-size: xxx-large">a</span>', 14, '<span style="font-size: 14pt;">a</span>'],
    ['align becomes text-align', '<div align="center">a</div><p align="middle">b</p>', undefined, '<div style="text-align: center;">a</div><p>b</p>'],
    ['an existing text-align wins', '<div align="right" style="text-align: left">a</div>', undefined, '<div style="text-align: left">a</div>'],
  ])('%s', (_name, html, remembered, out) => {
    const root = box(html);
    normalizeFormatting(root, remembered);
    expect(root.innerHTML).toBe(out);
    root.remove();
  });

  it.each<[string, 'font-family' | 'font-size' | 'color', string]>([
    ['font-family', 'font-family', '<span style="font-size: 12pt; color: rgb(179, 38, 30);">x</span>'],
    ['color', 'color', '<span style="font-family: Arial; font-size: 12pt;">x</span>'],
  ])('removes %s from the selection and unwraps empty spans', (_name, property, out) => {
    const root = box('<span style="font-family: Arial; font-size: 12pt; color: #b3261e">x</span><span style="color: red">y</span>');
    const range = document.createRange();
    range.selectNodeContents(root.firstChild!);
    removeFormat(root, range, property);
    expect(root.firstElementChild!.outerHTML).toBe(out);
    root.remove();
  });

  it('recognises fonts and reads the colour and alignment at the caret', () => {
    expect([fontFromFamily('"Times New Roman", serif')?.id, fontFromFamily('georgia')?.id, fontFromFamily('Comic Sans')]).toEqual(['times', 'georgia', undefined]);
    const root = box('<div style="text-align: end"><span style="color: rgb(179, 38, 30)"><b>x</b></span></div>');
    expect(currentFormat(root.querySelector('b')!.firstChild, root)).toMatchObject({ colour: '#b3261e', align: 'right' });
    root.remove();
  });
});

describe('picture sizes', () => {
  const natural = { width: 800, height: 400 };
  it.each<[string, number, number, number | undefined, [number, number]]>([
    ['half the width keeps the ratio', 400, 600, undefined, [400, 200]],
    ['never wider than the maximum', 900, 600, undefined, [600, 300]],
    ['never narrower than 16', 4, 600, undefined, [32, 16]],
    ['free height without kept ratio', 300, 600, 50, [300, 50]],
  ])('%s', (_name, width, max, height, expected) => {
    const size = clampImageSize(width, natural, max, height);
    expect([size.width, size.height]).toEqual(expected);
  });

  it.each([
    ['the ratio kept', 400, 200, 'border: 1px solid; width: 400px; height: auto; max-width: 100%'],
    ['within 2 % counts as kept', 400, 203, 'border: 1px solid; width: 400px; height: auto; max-width: 100%'],
    ['a changed ratio', 400, 300, 'border: 1px solid; width: 400px; height: 300px'],
  ])('writes width, height and style with %s', (_name, width, height, style) => {
    const img = document.createElement('img');
    img.setAttribute('style', 'width: 10px; border: 1px solid; max-height: 5px; min-width: 2px');
    applyImageSize(img, width, height, natural);
    expect([img.getAttribute('width'), img.getAttribute('height'), img.getAttribute('style')]).toEqual([String(width), String(height), style]);
  });
});
