// @vitest-environment node
// The tolerant XML reader: entities, the constructs it skips, its helpers,
// and damaged settings files that still give what they hold.
import { describe, expect, it } from 'vitest';
import { decodeEntities, parseXmlLoose, xmlChild, xmlChildText, xmlSettings, type XmlElement } from './xml.ts';

const names = (e: XmlElement): string[] => e.children.flatMap((c) => [c.name, ...names(c)]);

describe('decodeEntities', () => {
  it.each([
    ['&amp;&LT;&Gt;&quot;&APOS;', '&<>"\''],
    ['&#228;&#xE4;&#XE4;', 'äää'],
    ['&#x10FFFF;|&#x110000;|&#99999999999;', '\u{10ffff}|\ufffd|\ufffd'],
    ['&#xD800;&#0;', '\ufffd\ufffd'],
    ['a&nbsp;b &copy;', 'ab '],
    ['&amp &;', '&amp &;'],
  ])('%s', (text, want) => {
    expect(decodeEntities(text)).toBe(want);
  });
});

describe('parseXmlLoose', () => {
  const SETTINGS = `<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE accounts [<!ENTITY x "<fake>">]>
<!-- <ignored/> -->
<accounts>
  <account id='1' name="A &amp; B">
    <name> Anna </name>
    <note><![CDATA[<b>&amp;</b>]]></note>
    <settings><value key="server">imap.example.org</value><value key="port">993</value><other key="x">y</other></settings>
  </account>
  <account id="2"/>
</accounts>`;

  it('reads elements, attributes, text and CDATA, and skips declarations and comments', () => {
    const root = parseXmlLoose(SETTINGS);
    expect(root.name).toBe('#root');
    const accounts = xmlChild(root, 'accounts')!;
    expect(accounts.children.map((a) => a.attrs)).toEqual([{ id: '1', name: 'A & B' }, { id: '2' }]);
    const first = accounts.children[0]!;
    expect(xmlChildText(first, 'name')).toBe('Anna');
    expect(xmlChildText(first, 'fehlt')).toBe('');
    expect(xmlChild(first, 'note')!.text).toBe('<b>&amp;</b>');
    expect([...xmlSettings(first)]).toEqual([
      ['server', 'imap.example.org'],
      ['port', '993'],
    ]);
    expect(names(root)).toEqual(['accounts', 'account', 'name', 'note', 'settings', 'value', 'value', 'other', 'account']);
  });

  it('keeps the elements before and after an unclosed element and a stray end tag', () => {
    const root = parseXmlLoose('<a><open>eins<b>zwei</b></a></stray></x><c>drei &lt; 4 < 5</c><d/>');
    expect(names(root)).toEqual(['a', 'open', 'b', 'c', 'd']);
    expect(xmlChildText(root, 'c')).toBe('drei < 4 < 5');
  });

  it('never fails on a cut file', () => {
    for (let cut = 0; cut < SETTINGS.length; cut++) expect(() => parseXmlLoose(SETTINGS.slice(0, cut))).not.toThrow();
    expect(names(parseXmlLoose('<a b="1" c=\'2\' <d>'))).toEqual(['d']);
  });
});
