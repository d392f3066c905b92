import { beforeEach, describe, expect, it } from 'vitest';
import { remoteAddress } from './remoteAddress.ts';
import { findTrackingPixels } from './tracking.ts';
import { decodeCssEscapes, sanitizeMailCss } from './mailCss.ts';
import {
  classifyMailLayout,
  clearRenderCacheForTests,
  mailScheme,
  normalizeContentId,
  renderMailHtml,
  renderPrintableHtml,
  toggledSchemeChoice,
} from './renderMail.ts';

const ORIGIN = 'quorvel://app';

function body(html: string): HTMLElement {
  return new DOMParser().parseFromString(html, 'text/html').body;
}

function render(content: string, showImages = false, inline?: Map<string, string>) {
  const result = renderMailHtml(content, { showImages, origin: ORIGIN, ...(inline ? { inline } : {}) });
  return { ...result, body: body(result.html), head: new DOMParser().parseFromString(result.html, 'text/html').head };
}

beforeEach(() => clearRenderCacheForTests());

describe('hostile bodies', () => {
  it.each([
    ['script', '<p>a</p><script>parent.pwned=1</script>', 'script'],
    ['event handler', '<img src="data:image/png;base64,AA==" onerror="parent.pwned=1"><b onclick="x()">b</b>', '[onerror], [onclick]'],
    ['javascript: link', '<a href="javascript:parent.pwned=1">x</a>', '[href^="javascript" i]'],
    ['data: link', '<a href="data:text/html,<script>1</script>">x</a>', '[href^="data" i]'],
    ['form and fields', '<form action="http://probe/"><input name="a"><button>go</button><textarea></textarea><select></select></form>', 'form, input, button, textarea, select'],
    ['meta refresh', '<meta http-equiv="refresh" content="0;url=http://probe/">', 'meta'],
    ['base and link', '<base href="http://probe/"><link rel="stylesheet" href="http://probe/a.css">', 'base, link'],
    ['frames and objects', '<iframe src="http://probe/"></iframe><object data="http://probe/"></object><embed src="http://probe/">', 'iframe, object, embed'],
    ['svg script', '<svg><script>parent.pwned=1</script><a href="javascript:1"><text>x</text></a></svg>', 'script, [href^="javascript" i]'],
  ])('%s is removed', (_, html, selector) => {
    const { body: out } = render(html);
    expect(out.querySelectorAll(selector)).toHaveLength(0);
  });

  it('blocks remote images, srcset and CSS references and counts them', () => {
    const { body: out, blocked } = render(
      '<style>.a{background:url("http://probe/s.png")}</style>' +
        '<img src="http://probe/i.png" srcset="http://probe/2x.png 2x" alt="Logo" width="200">' +
        '<picture><source srcset="https://probe/p.webp"><img src="data:image/gif;base64,R0lGOD=="></picture>' +
        '<div style="background-image:url(//probe/d.png)">x</div>' +
        '<table background="http://probe/t.png"><tr><td>y</td></tr></table>' +
        '<span style="background:url(data:image/png;base64,AA==)">z</span>',
    );
    const html = out.outerHTML;
    expect(html).not.toMatch(/\s(?:src|srcset|background)="(?:https?:)?\/\/probe/);
    expect(html).not.toMatch(/url\(["']?(?:https?:)?\/\//);
    expect(html).toContain('url(data:image/png;base64,AA==)');
    const img = out.querySelector('img[alt="Logo"]')!;
    expect(img.getAttribute('data-blocked-src')).toBe('https://probe/i.png');
    expect(img.getAttribute('data-blocked-srcset')).toBe('http://probe/2x.png 2x');
    expect(out.querySelector('table')!.getAttribute('data-blocked-background')).toBe('https://probe/t.png');
    // img + picture source + style element + style attribute + table background
    expect(blocked).toBe(5);
    const chip = img.nextElementSibling!;
    expect(chip.className).toBe('qvl-img');
    expect(chip.textContent).toBe('🖼 Logo');
    expect(chip.getAttribute('style')).toBe('width:200px');
    expect(chip.getAttribute('title')).toBe('Externe Bilder wurden zum Schutz Ihrer Privatsphäre blockiert.');
  });

  it('leaves remote images untouched once images are allowed, but still drops trackers', () => {
    const { body: out, blocked } = render(
      '<img src="http://probe/i.png" alt="Logo"><img src="https://mailtrack.io/trace/1" width="1" height="1">',
      true,
    );
    expect(blocked).toBe(0);
    expect([...out.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual(['http://probe/i.png']);
    expect(out.querySelector('.qvl-img')).toBeNull();
  });

  it('drops a known tracker pixel without chip or count, and the own open pixel', () => {
    const { body: out, blocked } = render(
      '<p>Hi</p><img src="https://sendgrid.net/wf/open?u=1" width="1" height="1">' +
        '<img src="https://gw.example/v1/px?i=0123456789abcdef01234567" width="1" height="1" alt="">',
    );
    expect(blocked).toBe(0);
    expect(out.querySelectorAll('img, .qvl-img')).toHaveLength(0);
  });

  it('puts the frame policy first in the head', () => {
    const blockedHead = render('<p>x</p>').head;
    const first = blockedHead.firstElementChild!;
    expect(first.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(first.getAttribute('content')).toBe(
      "default-src 'none'; style-src 'unsafe-inline'; img-src data: blob: quorvel://app; font-src data: quorvel://app; " +
        "media-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'",
    );
    expect(blockedHead.querySelector('base')!.getAttribute('target')).toBe('_blank');
    const shown = render('<p>x</p>', true).head.firstElementChild!.getAttribute('content')!;
    expect(shown).toContain('img-src data: blob: https: http: quorvel://app;');
  });
});

describe('remote addresses in every spelling and place', () => {
  // [form, address, its https form when remote]
  const forms: [string, string, string | null][] = [
    ['protocol-relative', '//probe.example/x.png', 'https://probe.example/x.png'],
    ['https', 'https://probe.example/x.png', 'https://probe.example/x.png'],
    ['http', 'http://probe.example/x.png', 'https://probe.example/x.png'],
    ['upper-case scheme', 'HTTP://Probe.Example/x.png', 'https://probe.example/x.png'],
    ['scheme without slashes', 'https:probe.example/x.png', 'https://probe.example/x.png'],
    ['backslashes', '\\\\probe.example/x.png', 'https://probe.example/x.png'],
    ['a tab inside', '/\t/probe.example/x.png', 'https://probe.example/x.png'],
    ['relative', 'bilder/x.png', null],
    ['root-relative', '/bilder/x.png', null],
    ['data:', 'data:image/png;base64,AA==', null],
  ];
  // [place, body with the address, its syntax]
  type Syntax = 'url' | 'srcset' | 'css';
  const places: [string, (address: string) => string, Syntax][] = [
    ['img src', (a) => `<img src="${a}" alt="Bild" width="50" height="50">`, 'url'],
    ['img srcset', (a) => `<img src="data:image/gif;base64,R0lGOD==" srcset="${a} 2x" alt="Bild">`, 'srcset'],
    ['picture source', (a) => `<picture><source srcset="${a}"><img src="data:image/gif;base64,R0lGOD==" alt="Bild"></picture>`, 'srcset'],
    ['video poster', (a) => `<video poster="${a}" width="300"></video>`, 'url'],
    ['table background', (a) => `<table background="${a}"><tr><td>x</td></tr></table>`, 'url'],
    ['style attribute', (a) => `<div style="background-image:url('${a}')">x</div>`, 'css'],
    ['style element', (a) => `<style>.a{background:url(${a})}</style><p class="a">x</p>`, 'css'],
  ];
  // Spellings that mean something else in a syntax, in the browser as here:
  // CSS escapes drop a backslash, srcset ends an address at white space.
  const means = (syntax: Syntax, address: string) =>
    !(syntax === 'css' && address.includes('\\')) && !(syntax === 'srcset' && /\s/.test(address));
  const live = (html: string) =>
    /\s(?:src|srcset|poster|background)="[^"]*probe\.example/i.test(html) || /url\([^)]*probe\.example/i.test(html);

  it.each(forms)('%s resolves to its https form', (_, address, https) => {
    expect(remoteAddress(address)).toBe(https);
  });

  const cases = forms.flatMap(([form, address, https]) =>
    places
      .filter(([, , syntax]) => means(syntax, address))
      .map(([place, make]) => [`${form} in ${place}`, make(address), https !== null] as const),
  );
  it.each(cases)('%s: blocked and counted until images are allowed', (_, html, remote) => {
    const blocked = render(html);
    expect(live(blocked.body.outerHTML)).toBe(false);
    expect(blocked.blocked).toBe(remote ? 1 : 0);
    if (!remote) return;
    const shown = render(html, true);
    expect(shown.blocked).toBe(0);
    expect(live(shown.body.outerHTML)).toBe(true);
  });

  it.each(forms)('a 1 × 1 pixel written %s is a tracker exactly when remote, also with images allowed', (_, address, https) => {
    const pixels = [`<img src="${address}" width="1" height="1">`];
    if (means('srcset', address)) pixels.push(`<img srcset="${address} 1x" width="1" height="1">`);
    for (const html of pixels) {
      const hits = findTrackingPixels(html);
      expect(hits.map((hit) => hit.provider)).toEqual(https ? ['probe.example'] : []);
      if (https) expect(render(html, true).body.querySelector('img')).toBeNull();
    }
  });

  it('removes every media address, whatever its form, since the frame never plays media', () => {
    for (const [, address] of forms) {
      const html = `<video src="${address}"><source src="${address}"><track src="${address}"></video><audio src="${address}"></audio>`;
      for (const showImages of [false, true]) {
        const out = render(html, showImages).body;
        expect(out.querySelectorAll('[src]')).toHaveLength(0);
        expect(out.querySelectorAll('video, audio, source, track')).toHaveLength(4);
      }
    }
  });
});

describe('CSS', () => {
  it.each([
    ['a hex escape spelling j before avascript:', 'a{background:\\6a avascript:alert(1)}', 'a{background:blocked:alert(1)}'],
    ['expression()', 'width:expression(alert(1))', 'width:blocked(alert(1))'],
    ['@import', '@import url(http://probe/x.css); p{color:red}', ' p{color:red}'],
    ['bindings and behaviours', 'p{-moz-binding:url(x.xml#a);behavior:url(x.htc);color:red}', 'p{color:red}'],
    ['fixed overlays', 'div{position: fixed;top:0}', 'div{position:static;top:0}'],
    ['comments markers', '<!-- p{color:red} -->', ' p{color:red} '],
    ['a remote url', 'p{background:url("https://probe/x.png")}', 'p{background:none}'],
    ['an escaped remote url', 'p{background:u\\72l(http://probe/x.png)}', 'p{background:none}'],
    ['a font face', '@font-face{font-family:x;src:url(https://probe/f.woff)} p{}', ' p{}'],
  ])('%s', (_, css, expected) => {
    expect(sanitizeMailCss(css, false)).toBe(expected);
  });

  it('keeps remote references and font faces when remote content is allowed', () => {
    const css = '@font-face{font-family:x;src:url(https://cdn.example/f.woff)} p{background:url(//cdn.example/a.png)}';
    expect(sanitizeMailCss(css, true)).toBe(css);
  });

  it('decodes escapes out of range to nothing', () => {
    expect(decodeCssEscapes('a\\0 b\\110000c\\"d')).toBe('abc"d');
  });
});

describe('images', () => {
  it.each([
    ['a 1 × 1 image', '<img src="cid:a" width="1" height="1">', null],
    ['a small image without text', '<img src="cid:a" width="20" height="20">', null],
    ['an unresolved cid image', '<img src="cid:nothere">', '🖼 Bild'],
    ['an unresolved cid image with alt', '<img src="cid:nothere" alt="Plan">', '🖼 Plan'],
    ['an image without address', '<img alt="Leer">', '🖼 Leer'],
  ])('%s', (_, html, label) => {
    const out = render(html).body;
    expect(out.querySelector('.qvl-img')?.textContent ?? null).toBe(label);
    expect(out.querySelector('img[src^="cid:"]')).toBeNull();
  });

  it('resolves inline images by their normalised content id', () => {
    const inline = new Map([[normalizeContentId('<Logo%40Firma>'), 'blob:quorvel://app/1']]);
    const out = render('<img src="cid:logo@firma"><td background="cid:LOGO@firma">x</td>', false, inline).body;
    expect(out.querySelector('img')!.getAttribute('src')).toBe('blob:quorvel://app/1');
    expect(out.querySelector('.qvl-img')).toBeNull();
  });
});

describe('layout and scheme', () => {
  it.each([
    ['plain text paragraphs', '<p>Hallo</p><p>Gruß</p>', 'simple'],
    ['two coloured blocks', '<td bgcolor="#003366">a</td><div style="background-color:#ffcc00">b</div>', 'designed'],
    ['white backgrounds only', '<td bgcolor="#ffffff">a</td><div style="background:white">b</div>', 'simple'],
    ['three images', '<img><img><img>', 'designed'],
    ['a wide table with one colour', '<table width="600"><tr><td style="background:#123">x</td></tr></table>', 'designed'],
    ['a wide table alone', '<div style="max-width:600px">x</div>', 'simple'],
  ])('%s', (_, html, layout) => {
    expect(classifyMailLayout(html)).toBe(layout);
  });

  it('chooses the scheme from theme, layout and the sender choice', () => {
    expect(mailScheme(false, 'simple', 'dark')).toBe('light');
    expect(mailScheme(true, 'simple', null)).toBe('dark');
    expect(mailScheme(true, 'simple', 'original')).toBe('light');
    expect(mailScheme(true, 'designed', null)).toBe('light');
    expect(mailScheme(true, 'designed', 'dark')).toBe('invert');
    expect(toggledSchemeChoice('light', 'simple')).toBeNull();
    expect(toggledSchemeChoice('dark', 'simple')).toBe('original');
    expect(toggledSchemeChoice('light', 'designed')).toBe('dark');
  });
});

describe('printable documents', () => {
  it('drops mail styles but keeps the policy and image blocking', () => {
    const doc = new DOMParser().parseFromString(
      renderPrintableHtml('<style>p{color:red}</style><p>x</p><img src="https://probe/a.png" alt="A">', false, undefined, ''),
      'text/html',
    );
    expect(doc.head.firstElementChild!.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(doc.body.querySelector('style')).toBeNull();
    expect(doc.body.querySelector('img')!.hasAttribute('src')).toBe(false);
  });
});

describe('quote folding in the frame', () => {
  const reply =
    '<p>Passt, danke!</p><div class="moz-cite-prefix">Am 1.12.2026 schrieb Anna:</div>' +
    '<blockquote type="cite">Von: Bob<br>Gesendet: Montag<br>Hallo, anbei das Angebot wie besprochen.</blockquote>';

  it('folds a sanitised reply with the count label, remembers open, and leaves it alone without fold', () => {
    const closed = renderMailHtml(reply, { showImages: false, origin: '', fold: { open: false, forward: false } });
    expect(closed.folded).toBe(true);
    expect(closed.html).toContain('<details class="qvl-quote"><summary><span class="qvl-quote-show">⋯ Vorherigen Verlauf anzeigen (2 Mails)</span>');
    expect(closed.html).toContain('details.qvl-quote{margin-top:12px}');
    const open = renderMailHtml(reply, { showImages: false, origin: '', fold: { open: true, forward: false } });
    expect(open.html).toContain('<details class="qvl-quote" open="">');
    expect(renderMailHtml(reply, { showImages: false, origin: '' }).folded).toBe(false);
  });
});
