import { describe, expect, it } from 'vitest';
import { sanitizeSignatureHtml } from './signatureHtml.ts';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('sanitizeSignatureHtml', () => {
  it.each([
    ['<p>Grüße<script>alert(1)</script></p>', '<p>Grüße</p>'],
    ['<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['<a href="https://firma.example" onclick="x()" class="c" id="i" data-x="1">x</a>', '<a href="https://firma.example">x</a>'],
    ['<a href="/relativ">x</a><a href="tel:+4930">t</a>', '<a>x</a><a href="tel:+4930">t</a>'],
    [`<img src="${PNG}" alt="Logo">`, `<img src="${PNG}" alt="Logo">`],
    ['<img src="data:image/svg+xml;base64,PHN2Zz4=">', ''],
    ['<img alt="ohne Quelle"><img src="cid:logo@firma">', '<img src="cid:logo@firma">'],
    ['<span style="color: red; background: url(https://t.example/p.gif); position: fixed">x</span>', '<span style="color: red">x</span>'],
    ['<span style="position:absolute">x</span>', '<span>x</span>'],
    ['<iframe src="https://x.example"></iframe><form><input></form><b>ok</b>', '<b>ok</b>'],
    ['<html><head><title>T</title><style>p{}</style></head><body>  <p>Body</p> </body></html>', '<p>Body</p>'],
    ['<font face="Arial" color="#333" size="2">x</font>', '<font face="Arial" color="#333" size="2">x</font>'],
    ['<svg><a href="https://x.example">s</a></svg>', ''],
  ])('%s becomes %s', (input, output) => {
    expect(sanitizeSignatureHtml(input)).toBe(output);
  });
});
