import { describe, expect, it } from 'vitest';
import { autoLinkBeforeCaret, undoAutoLink } from './editorLinks.ts';
import { findLinks, guessLinkKind, linkTarget, singleLink, splitLinkTarget, type LinkKind } from './links.ts';
import { autoLinkHtml } from './mailHtml.ts';

describe('link dialog targets', () => {
  it.each<[LinkKind, string, string, object]>([
    ['mail', 'mailto:anna@beispiel.de?subject=alt', 'Termin am 3.', { target: 'mailto:anna@beispiel.de?subject=Termin%20am%203.' }],
    ['mail', 'anna@beispiel', '', { error: 'Das ist keine vollständige E-Mail-Adresse – z. B. {example}' }],
    ['mail', ' ', '', { error: 'Bitte eine E-Mail-Adresse eingeben.' }],
    ['mail', 'https://user@host.de', '', { error: 'Das ist keine vollständige E-Mail-Adresse – z. B. {example}' }],
    ['phone', 'tel:+49 (0)30 / 123-456', '', { target: 'tel:+4930123456' }],
    ['phone', '12', '', { error: 'Bitte nur Ziffern, Leerzeichen und „+“ – z. B. +49 30 1234567' }],
    ['phone', '', '', { error: 'Bitte eine Telefonnummer eingeben.' }],
    ['web', 'bücher.de/a b', '', { error: 'Das sieht nicht wie eine Webadresse aus – z. B. {example}' }],
    ['web', 'bücher.de/liste?x=1', '', { target: 'https://xn--bcher-kva.de/liste?x=1' }],
    ['web', 'intranet', '', { error: 'Das sieht nicht wie eine Webadresse aus – z. B. {example}' }],
    ['web', 'http://localhost:8080/x', '', { target: 'http://localhost:8080/x' }],
    ['web', 'anna@beispiel.de', '', { error: 'Das sieht nach einer E-Mail-Adresse aus – oben „E-Mail“ wählen.' }],
    ['web', 'tel:0301234', '', { target: 'tel:0301234' }],
    ['web', 'javascript:alert(1)', '', { error: 'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.' }],
    ['mail', 'data:text/html,x', '', { error: 'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.' }],
  ])('%s %s', (kind, input, subject, expected) => {
    expect(linkTarget(kind, input, subject)).toMatchObject(expected);
  });

  it('guesses the kind while typing and splits an existing target for the fields', () => {
    expect(['mailto:x', 'a@b.de', 'tel:1', '030 / 12-3', '12', 'www.x.de'].map(guessLinkKind)).toEqual(['mail', 'mail', 'phone', 'phone', 'web', 'web']);
    expect(splitLinkTarget('mailto:anna%40x.de?subject=Hallo%20Welt')).toEqual({ kind: 'mail', address: 'anna@x.de', subject: 'Hallo Welt' });
    expect(splitLinkTarget('tel:+4930123')).toEqual({ kind: 'phone', address: '+4930123', subject: '' });
  });
});

describe('links found in running text', () => {
  it.each([
    ['a bare domain with a known top level, without the full stop', 'Siehe beispiel.de.', [['beispiel.de', 'https://beispiel.de']]],
    ['an unknown top level is left alone', 'Datei bericht.pdf und name.xyzabc', []],
    ['a port and a path stay, the closing bracket without partner goes', '(dort: shop.example.com:8443/a?b=1)', [['shop.example.com:8443/a?b=1', 'https://shop.example.com:8443/a?b=1']]],
    ['a bracket with a partner stays', 'https://de.wiki.org/Bank_(Möbel)!', [['https://de.wiki.org/Bank_(Möbel)', 'https://de.wiki.org/Bank_(Möbel)']]],
    ['an e-mail address keeps its last character', 'an info@beispiel.de_', [['info@beispiel.de', 'mailto:info@beispiel.de']]],
    ['a phone number with country code', 'Ruf +49 (0)30 1234567 an', [['+49 (0)30 1234567', 'tel:+49301234567']]],
    ['a phone number that is too short', 'Nr +49 12 3', []],
    ['nothing inside a word or a path', 'x/www.a.de a:b.de user@host', []],
    ['a script target is never written', 'javascript:alert(1)', []],
  ])('%s', (_name, text, links) => {
    expect(findLinks(text).map((link) => [link.text, link.target])).toEqual(links);
  });

  it('skips bare phone numbers when asked to and recognises a single pasted link', () => {
    expect(autoLinkHtml('<p>+49 30 1234567 oder www.x.de</p>', false)).toBe('<p>+49 30 1234567 oder <a href="https://www.x.de">www.x.de</a></p>');
    expect(singleLink(' https://x.de/a ')?.target).toBe('https://x.de/a');
    expect([singleLink('x.de und y.de'), singleLink('x.de\ny.de')]).toEqual([undefined, undefined]);
  });
});

describe('linking while typing', () => {
  function typed(html: string, trigger: 'blank' | 'enter') {
    const area = document.createElement('div');
    area.innerHTML = html;
    document.body.append(area);
    const node = [...area.querySelectorAll('*'), area].flatMap((el) => [...el.childNodes]).find((n): n is Text => n instanceof Text && n.data.includes('|'))!;
    const offset = node.data.indexOf('|');
    node.data = node.data.replace('|', '');
    const auto = autoLinkBeforeCaret(node, offset, trigger);
    const out = area.innerHTML;
    area.remove();
    return { out, auto, area };
  }

  it.each<[string, 'blank' | 'enter', string]>([
    ['Siehe beispiel.de. |', 'blank', 'Siehe <a href="https://beispiel.de">beispiel.de</a>. '],
    ['Ruf +49 30 1234567 |', 'blank', 'Ruf +49 30 1234567 '],
    ['Ruf +49 30 1234567|', 'enter', 'Ruf <a href="tel:+49301234567">+49 30 1234567</a>'],
    ['Ruf +4930123456 |', 'blank', 'Ruf <a href="tel:+4930123456">+4930123456</a> '],
    ['x.de ist da |', 'blank', 'x.de ist da '],
    ['<blockquote type="cite">www.alt.de |</blockquote>', 'blank', '<blockquote type="cite">www.alt.de </blockquote>'],
    ['<div data-qvl-signature="s">www.firma.de |</div>', 'blank', '<div data-qvl-signature="s">www.firma.de </div>'],
    ['mail an a@b.de |', 'enter', 'mail an a@b.de '],
  ])('%s (%s)', (html, trigger, out) => {
    expect(typed(html, trigger).out).toBe(out);
  });

  it('takes the automatic link back and puts the caret after the blank', () => {
    const area = document.createElement('div');
    area.textContent = 'auf www.x.de weiter';
    document.body.append(area);
    const auto = autoLinkBeforeCaret(area.firstChild as Text, 'auf www.x.de '.length, 'blank')!;
    expect(area.innerHTML).toBe('auf <a href="https://www.x.de">www.x.de</a> weiter');
    expect(undoAutoLink(auto)).toBe(true);
    expect(area.innerHTML).toBe('auf www.x.de weiter');
    const range = document.getSelection()!.getRangeAt(0);
    expect([range.startContainer.textContent, range.startOffset]).toEqual([' weiter', 1]);
    area.remove();
  });
});
