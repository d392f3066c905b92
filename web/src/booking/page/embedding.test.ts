import { describe, expect, it } from 'vitest';
import { embedScriptUrl, embedSnippet, readEmbedOptions } from './embedding.ts';

describe('embed options in the page address', () => {
  it.each([
    ['', { embedded: false, dialog: false }],
    // Colours and mode count only when embedded.
    ['?akzent=%23ff0000&darstellung=dunkel', { embedded: false, dialog: false }],
    ['?einbettung=1', { embedded: true, dialog: false }],
    ['?einbettung=1&fenster=1&akzent=%23F00&text=%23123456&hintergrund=durchsichtig&darstellung=dunkel', { embedded: true, dialog: true, accent: '#ff0000', text: '#123456', background: 'transparent', mode: 'dark' }],
    ['einbettung=1&hintergrund=%23abcdef&darstellung=light', { embedded: true, dialog: false, background: '#abcdef', mode: 'light' }],
    ['?einbettung=1&darstellung=automatisch&hintergrund=transparent', { embedded: true, dialog: false, background: 'transparent', mode: 'auto' }],
    // Anything else is dropped, not passed on into the styles.
    ['?einbettung=1&fenster=ja&akzent=red&text=%231234567&hintergrund=url(x)&darstellung=grell', { embedded: true, dialog: false }],
    ['?einbettung=true', { embedded: false, dialog: false }],
  ])('%s', (query, expected) => {
    expect(readEmbedOptions(query)).toEqual(expected);
  });
});

describe('embed snippets', () => {
  const ORIGIN = 'https://web.quorvel.app/';
  const ID = 'abcdefghijklmnop1234';

  it('the script address is under the booking path of the origin', () => {
    expect(embedScriptUrl(ORIGIN)).toBe('https://web.quorvel.app/buchen/einbetten.js');
  });

  it('inline, button and link carry id, type and accent; the label is escaped', () => {
    const snippet = embedSnippet(ORIGIN, ID, { type: 'beratung', accent: '#2a7ab0', transparent: true, label: 'Jetzt "buchen" & <los>' });
    const script = '<script src="https://web.quorvel.app/buchen/einbetten.js" async></script>';
    const href = `https://web.quorvel.app/buchen/${ID}/beratung`;
    const attrs = `data-terminart="beratung" data-akzent="#2a7ab0"`;
    const label = 'Jetzt &quot;buchen&quot; &amp; &lt;los>';
    expect(snippet.inline).toBe(`<div data-qvl-buchung="${ID}" ${attrs} data-hintergrund="transparent"><a href="${href}">${label}</a></div>\n${script}`);
    expect(snippet.button).toBe(`<a href="${href}" data-qvl-buchung-fenster="${ID}" ${attrs} data-stil="knopf">${label}</a>\n${script}`);
    expect(snippet.link).toBe(`<a href="${href}" data-qvl-buchung-fenster="${ID}" ${attrs}>${label}</a>\n${script}`);
    expect(embedSnippet(ORIGIN, ID, { floating: true }).button).toContain('>Termin buchen</a>');
    expect(embedSnippet(ORIGIN, ID, { floating: true }).button).toContain('data-stil="schwebend"');
  });
});
