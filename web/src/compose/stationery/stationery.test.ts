import { describe, expect, it } from 'vitest';
import { finalizeMailHtml } from '../mailHtml.ts';
import { readStationery, stationeryCss, stationeryFor, stationeryLabel, writeStationery } from './stationery.ts';

describe('reading stationery', () => {
  it.each([
    ['a full style', '{"font":"georgia","size":12,"color":"#1F3864"}', { font: 'georgia', size: 12, color: '#1f3864' }],
    ['a numeric text size', '{"size":"14"}', { size: 14 }],
    ['an object', { font: 'arial', size: 13 }, { font: 'arial' }],
    ['an unknown font', '{"font":"comic"}', {}],
    ['a size outside the list', '{"size":13}', {}],
    ['a colour with CSS after it', '{"color":"red;background:url(x)"}', {}],
    ['a named colour', '{"color":"red"}', {}],
    ['blank text', '  ', {}],
    ['broken JSON', '{font', {}],
    ['an array', '[1]', {}],
  ])('%s', (_label, value, expected) => {
    expect(readStationery(value)).toEqual(expected);
  });

  it('writes an empty text for no fields and drops what it cannot read', () => {
    expect(writeStationery({})).toBe('');
    expect(writeStationery({ color: 'red;x:y' })).toBe('');
    expect(writeStationery({ font: 'verdana', size: 10 })).toBe('{"font":"verdana","size":10}');
  });

  it.each([
    ['reply uses the new-mail style when empty', { new: '{"size":12}', reply: '' }, 'reply', { size: 12 }],
    ['"{}" means no style for replies', { new: '{"size":12}', reply: '{}' }, 'reply', {}],
    ['its own reply style', { new: '{"size":12}', reply: '{"size":16}' }, 'reply', { size: 16 }],
    ['new mails', { new: '{"size":12}', reply: '{"size":16}' }, 'new', { size: 12 }],
  ] as const)('stationeryFor: %s', (_label, prefs, kind, expected) => {
    expect(stationeryFor(kind, prefs)).toEqual(expected);
  });

  it('CSS and label', () => {
    const style = { font: 'georgia', size: 12, color: '#1f3864' };
    expect(stationeryCss(style)).toBe("font-family:Georgia, 'Times New Roman', Times, serif;font-size:12pt;color:#1f3864");
    expect(stationeryLabel(style)).toBe('Georgia · 12 pt · Dunkelblau');
    expect(stationeryLabel({ color: '#123456' })).toBe('#123456');
    expect(stationeryCss({})).toBe('');
  });

  it('the sent HTML wraps only the own text before signature and quote', () => {
    const html = '<div>Hallo</div><div data-qvl-signature="s1">-- <br>Anna</div><div data-qvl-quote="reply">alt</div>';
    const out = finalizeMailHtml(html, stationeryCss({ font: 'georgia', size: 12 }));
    const doc = new DOMParser().parseFromString(out, 'text/html');
    const wrap = doc.body.querySelector('div[style]')!;
    expect(wrap.getAttribute('style')).toMatch(/font-family:\s*Georgia.*font-size:\s*12pt/);
    expect(wrap.textContent).toBe('Hallo');
    expect(doc.body.textContent).toContain('alt');
  });
});
