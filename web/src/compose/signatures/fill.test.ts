import { describe, expect, it } from 'vitest';
import { renderSignature } from './choice.ts';
import { emailSafeSignature, fillSignature, placeholderField, type SignatureValues } from './fill.ts';

const WRAP = /^<table role="presentation"[^>]*><tr><td style="[^"]*">([\s\S]*)<\/td><\/tr><\/table>$/;

/** The filled HTML inside the presentation table. */
function inner(html: string, values: SignatureValues): string {
  const out = fillSignature(html, values);
  const match = WRAP.exec(out);
  if (!match) throw new Error('not wrapped: ' + out);
  return match[1]!;
}

const phone = { phone: '030 123' };

describe('fillSignature', () => {
  it.each<[string, string, SignatureValues, string]>([
    ['an empty mobile leaves only the phone part', 'Tel. {Telefon} | Mobil {Mobil}', phone, 'Tel. 030 123'],
    ['an empty phone takes the separator after it', 'Tel.: {Telefon} | Mobil: {Mobil}', { mobile: '0171' }, 'Mobil: 0171'],
    ['empty details in a row take one separator each', '{Name} · {Position} · {Firma} | {Ort}', { displayName: 'Anna', city: 'Köln' }, 'Anna | Köln'],
    ['an unknown name stays as written', 'Fax {Fax} · {Telefon}', phone, 'Fax {Fax} · 030 123'],
    ['aliases and double braces', '{Strasse}, {Handy}, {{ Vorname }}, {E-Mail}', { street: 'Weg 1', mobile: '0171', firstName: 'Anna', email: 'a@x.de' }, 'Weg 1, 0171, Anna, a@x.de'],
    ['ß, case and punctuation in names', '{STRASSE} {straße} {Business.Phones[0]}', { street: 'W', phone: '1' }, 'W W 1'],
    ['text values are escaped', '{Vorname}', { firstName: '<b>"Anna" & Co</b>' }, '&lt;b&gt;&quot;Anna&quot; &amp; Co&lt;/b&gt;'],
    [
      'an empty link with its label and its line goes',
      'Name<br>Tel.: <a href="tel:{Telefon}">{Telefon}</a><br>Mobil: <a href="tel:{Mobil}">{Mobil}</a>',
      phone,
      'Name<br>Tel.: <a href="tel:030123">030 123</a>',
    ],
    ['a first line that empties takes its label and the br after it', '<b>Fax:</b> {Mobil}<br>Hallo', {}, 'Hallo'],
    ['a last line that empties keeps its tags and takes the br before it', 'Hallo<br><span>Mobil: {Mobil}</span>', {}, 'Hallo<span></span>'],
    ['a label in its own bold tag goes with it', 'Tel. {Telefon} · <b>Fax:</b> {Mobil}', phone, 'Tel. 030 123'],
    ['a block with nothing else left is removed', '<div>{Name}</div><div><p><b>Position:</b> {Position}</p></div>', { displayName: 'Anna' }, '<div>Anna</div>'],
    ['a link with visible text stays', 'Web: <a href="https://x.de">Seite {Website}</a>', {}, 'Web: <a href="https://x.de">Seite </a>'],
  ])('%s', (_name, html, values, expected) => {
    expect(inner(html, values)).toBe(expected);
  });

  it.each<[string, string, SignatureValues, string]>([
    ['tel: keeps digits and "+"', '<a href="tel:{Telefon}">x</a>', { phone: 'tel:+49 (0) 30-123' }, '<a href="tel:+49030123">x</a>'],
    ['attribute values are escaped', '<a title="{Firma}">x</a>', { company: 'A"B<c>&' }, '<a title="A&quot;B&lt;c&gt;&amp;">x</a>'],
    ['a website without scheme gets https', '<a href="{Website}">x</a>', { website: 'firma.example' }, '<a href="https://firma.example">x</a>'],
    ['a website of another scheme is no target', '<a href=\'{Web}\'>x</a>', { website: 'javascript:alert(1)' }, "<a href=''>x</a>"],
    ['http stays', '<a href="{Website}">x</a>', { website: 'http://a.example/?q=1&r=2' }, '<a href="http://a.example/?q=1&amp;r=2">x</a>'],
  ])('inside tags: %s', (_name, html, values, expected) => {
    expect(inner(html, values)).toBe(expected);
  });

  it('writes the e-mail-safe form: dark grey for pure black, sized pictures, a table only when missing', () => {
    expect(emailSafeSignature('   ')).toBe('');
    const out = fillSignature('<span style="color: #000">a</span><span style="color:black">b</span><span style="color:#0000ff">c</span><img src="cid:x">', {});
    expect(out).toContain('<span style="color: #333333">a</span><span style="color:#333333">b</span><span style="color:#0000ff">c</span>');
    expect(out).toContain('<img style="border:0;max-width:100%;height:auto" src="cid:x">');
    const table = '<table><tr><td><img style="width:10px" src="cid:y"></td></tr></table>';
    expect(fillSignature(table, {})).toBe(table);
  });

  it('knows the aliases and nothing else', () => {
    expect(['Vorname', 'givenName', 'Familienname', 'Büro', 'buero', 'officeLocation', 'homepage', 'E-Mail-Adresse', 'Postleitzahl'].map(placeholderField)).toEqual([
      'firstName', 'firstName', 'lastName', 'office', 'office', 'office', 'website', 'email', 'postalCode',
    ]);
    expect(placeholderField('Fax')).toBeUndefined();
  });

  /** The links of rendered HTML as [text, href or null, other attribute names]. */
  function links(html: string): [string, string | null, string[]][] {
    const box = document.createElement('div');
    box.innerHTML = html;
    return [...box.querySelectorAll('a')].map((a) => [
      a.textContent ?? '',
      a.getAttribute('href'),
      a.getAttributeNames().filter((name) => name !== 'href' && name !== 'style'),
    ]);
  }

  it.each<[string, string, SignatureValues, [string, string | null, string[]][]]>([
    ['a website placeholder keeps its link', '<a href="{Website}" style="color:#06c">{Website}</a>', { website: 'firma.example' }, [['firma.example', 'https://firma.example', []]]],
    ['an unquoted website placeholder too', '<a href={Web}>{Web}</a>', { website: 'https://firma.example/a b' }, [['https://firma.example/a b', 'https://firma.example/a b', []]]],
    ['a phone link keeps digits and "+"', '<a href="tel:{Telefon}">{Telefon}</a>', { phone: '+49 (30) 123-4' }, [['+49 (30) 123-4', 'tel:+49301234', []]]],
    ['a website of another scheme loses the target, not the text', '<a href="{Website}">{Website}</a>', { website: 'javascript:alert(1)' }, [['javascript:alert(1)', null, []]]],
    ['a data address is no website', '<a href="{Website}">x</a>', { website: 'data:text/html,<script>alert(1)</script>' }, [['x', null, []]]],
    ['a value in an unquoted attribute stays in it', '<a href="https://x.example" title={Firma}>x</a>', { company: 'A onmouseover=alert(1) href=javascript:alert(2)' }, [['x', 'https://x.example', ['title']]]],
    ['a value in single quotes stays in them', "<a href='https://x.example' title='{Firma}'>x</a>", { company: "A' onclick='alert(1)" }, [['x', 'https://x.example', ['title']]]],
    ['a value where an attribute name stands adds none', '<a href="https://x.example" {Firma}>x</a>', { company: 'onclick=alert(1)' }, [['x', 'https://x.example', []]]],
  ])('rendered: %s', (_name, html, values, expected) => {
    expect(links(renderSignature(html, values))).toEqual(expected);
  });

  it('renders values as text, never as markup, in text and in attributes', () => {
    const out = renderSignature('<p title="{Name}">{Name} · {Firma}</p>', { displayName: '<img src=x onerror=alert(1)>', company: '"><b>fett</b>' });
    const box = document.createElement('div');
    box.innerHTML = out;
    expect(box.querySelectorAll('img, b')).toHaveLength(0);
    expect(box.querySelector('p')!.getAttribute('title')).toBe('<img src=x onerror=alert(1)>');
    expect(box.textContent).toContain('<img src=x onerror=alert(1)> · "><b>fett</b>');
  });

  it('never lets a value open a script target once the signature is rendered', () => {
    const out = renderSignature('<a href="{Firma}">{Firma}</a> <img src="{Website}" alt="{Name}">', {
      company: 'javascript:alert(1)',
      website: 'https://evil.example/x.png" onerror="alert(1)',
      displayName: '"><script>alert(1)</script>',
    });
    expect(out).not.toMatch(/href="javascript|onerror=|<script/i);
    expect(out).toContain('javascript:alert(1)</a>');
  });
});
