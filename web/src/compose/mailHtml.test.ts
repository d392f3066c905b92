import { describe, expect, it } from 'vitest';
import { autoLinkHtml, finalizeMailHtml, inlineDataImages, plainTextOf, sanitizeComposedHtml } from './mailHtml.ts';
import { linkTargetFor } from './links.ts';
import { htmlToText, parseAddressList } from './text.ts';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const WEBP = 'data:image/webp;base64,UklGRg==';

describe('sanitizeComposedHtml', () => {
  it.each([
    ['an https picture disappears', '<p>a<img src="https://x.de/p.png">b</p>', '<p>ab</p>'],
    ['an embedded WebP picture stays', `<img src="${WEBP}" alt="x">`, `<img src="${WEBP}" alt="x">`],
    ['a script link loses its target', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['mail and phone targets stay', '<a href="mailto:a@b.de">m</a><a href="tel:+4930">t</a>', '<a href="mailto:a@b.de">m</a><a href="tel:+4930">t</a>'],
    ['classes, ids, data attributes and styles go', '<div class="c" id="i" data-qvl-quote="reply" style="color:red">x</div>', '<div>x</div>'],
    ['unknown elements keep their text', '<font face="Arial">x</font><script>bad()</script>', 'x'],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeComposedHtml(input)).toBe(expected);
  });

  it('keeps only formatting styles that survive in other programs with keepFormat', () => {
    const out = sanitizeComposedHtml(
      '<span style="color: #b3261e; font-size: 12pt; background: url(x); position: fixed; font-family: &quot;Arial&quot;, sans-serif">x</span><span style="width:10px">y</span>',
      true,
    );
    expect(out).toBe(`<span style="color: #b3261e; font-size: 12pt; font-family: 'Arial', sans-serif">x</span><span>y</span>`);
  });
});

describe('finalizeMailHtml', () => {
  it('cleans text and signature by their own rules and removes the device markers', () => {
    const doc = finalizeMailHtml(
      '<table border="1"><tr><td>Text</td></tr></table>' +
        '<div data-qvl-signature="s1"><table cellpadding="4" border="0"><tr><td>Gruß</td></tr></table></div>' +
        '<div data-qvl-quote="reply"><blockquote type="cite">alt</blockquote></div>',
    );
    expect(doc.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="')).toBe(true);
    expect(doc).toContain('<table><tbody><tr><td>Text</td></tr></tbody></table>');
    expect(doc).toMatch(/<table cellpadding="4" border="0">/);
    expect(doc).not.toContain('data-qvl');
    expect(doc).toContain('<blockquote>alt</blockquote>');
  });

  it('links web and mail addresses in the text, not in quotes', () => {
    const out = autoLinkHtml('Siehe www.beispiel.de. Mail an info@beispiel.de<blockquote type="cite">www.alt.de</blockquote>');
    expect(out).toBe(
      'Siehe <a href="https://www.beispiel.de">www.beispiel.de</a>. Mail an <a href="mailto:info@beispiel.de">info@beispiel.de</a><blockquote type="cite">www.alt.de</blockquote>',
    );
  });
});

describe('inlineDataImages', () => {
  it('makes two equal embedded logos one inline part referenced twice', () => {
    const { html, images } = inlineDataImages(`<img src="${PNG}"><p>x</p><img alt="b" src='${PNG}'><img src="data:image/jpeg;base64,/9j/">`, 'tok');
    expect(images.map((i) => [i.name, i.contentType, i.contentId])).toEqual([
      ['bild-1.png', 'image/png', 'qvl-tok-1@inline.quorvel.app'],
      ['bild-2.jpg', 'image/jpeg', 'qvl-tok-2@inline.quorvel.app'],
    ]);
    expect(html).toBe(`<img src="cid:qvl-tok-1@inline.quorvel.app"><p>x</p><img alt="b" src='cid:qvl-tok-1@inline.quorvel.app'><img src="cid:qvl-tok-2@inline.quorvel.app">`);
    expect(images[0]!.contentBase64).toBe('iVBORw0KGgo=');
  });
});

describe('plain text', () => {
  it.each([
    ['a link whose text shows its target is written once', '<a href="https://www.beispiel.de/">beispiel.de</a>', 'beispiel.de'],
    ['other link texts get the target in angle brackets', '<a href="https://x.de/a">hier</a>', 'hier <https://x.de/a>'],
    ['a mail link shows the bare address', '<a href="mailto:a@b.de?subject=x">Anna</a>', 'Anna <a@b.de>'],
    ['a phone link whose text ends in its digits is written once', '<a href="tel:+49301234">030 1234</a>', '030 1234'],
    ['an unsafe link keeps its text only', '<a href="javascript:x">klick</a>', 'klick'],
    ['list items and blocks', '<ul><li>eins</li><li>zwei</li></ul><p>Ende</p>', '- eins\n- zwei\n\nEnde'],
    ['a line the editor opened with a div starts a line of its own', 'Anna Beispiel<div>Vertrieb Nord - Tel. 0421 555 77</div>', 'Anna Beispiel\nVertrieb Nord - Tel. 0421 555 77'],
    ['empty editor lines stay', '<div>Hallo</div><div><br></div><div>Gruß</div>', 'Hallo\n\nGruß'],
    [
      'a signature block keeps its separator and every line of its table',
      'Text<div data-qvl-signature="s1">-- <br><table><tr><td><b>Anna Beispiel</b><br>Vertrieb Nord<div>Tel. 0421 555 77</div></td></tr></table></div>',
      'Text\n-- \nAnna Beispiel\nVertrieb Nord\nTel. 0421 555 77',
    ],
    [
      'a quoted reply in the text form of a quote, one ">" more per level',
      '<p>Danke!</p><div data-qvl-quote="reply"><div>Am 1. März schrieb Bea:</div><blockquote type="cite"><p>Erste Zeile</p><p>Zweite</p><blockquote>alt</blockquote></blockquote></div>',
      'Danke!\n\nAm 1. März schrieb Bea:\n> Erste Zeile\n>\n> Zweite\n>\n>> alt',
    ],
    ['markup white space collapses, typed blanks stay', '<div>\n  zwei&nbsp;&nbsp;Blanks\n</div>', 'zwei  Blanks'],
  ])('%s', (_name, html, text) => {
    expect(plainTextOf(html)).toBe(text);
  });

  it('keeps at most one empty line and decodes entities', () => {
    expect(htmlToText('<p>a &amp; b</p><p></p><p>c&nbsp;</p>')).toBe('a & b\n\nc');
  });
});

describe('link targets typed by the user', () => {
  it.each([
    ['beispiel.de/seite', { target: 'https://beispiel.de/seite' }],
    ['anna@beispiel.de', { target: 'mailto:anna@beispiel.de' }],
    ['+49 (0)30 123456', { target: 'tel:+4930123456' }],
    ['javascript:alert(1)', { error: 'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.' }],
    ['mailto:anna', { error: 'Das ist keine vollständige E-Mail-Adresse – z. B. {example}' }],
    ['nur text', { error: 'Das sieht nicht wie eine Webadresse aus – z. B. {example}' }],
    ['https://user@host.de', { error: 'Das sieht nicht wie eine Webadresse aus – z. B. {example}' }],
  ])('%s', (input, expected) => {
    expect(linkTargetFor(input)).toMatchObject(expected);
  });
});

describe('recipient lists', () => {
  it('splits at commas and semicolons outside quotes and reads names', () => {
    expect(parseAddressList('"Beispiel, Anna" <anna@x.de>; bob@y.de,, <carl@z.de>')).toEqual([
      { name: 'Beispiel, Anna', address: 'anna@x.de' },
      { name: '', address: 'bob@y.de' },
      { name: 'carl@z.de', address: 'carl@z.de' },
    ]);
  });
});
