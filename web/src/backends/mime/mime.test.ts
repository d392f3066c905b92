// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildMimeMessage,
  decodeHtmlEntities,
  encodeHeaderWord,
  formatAddress,
  parseAddressList,
  runPool,
} from './mime.ts';

interface Node {
  headers: Map<string, string>;
  body: string;
  parts: Node[];
}

// An independent reader of what the builder wrote: headers, nested parts, bodies.
function parse(raw: string): Node {
  const split = raw.indexOf('\r\n\r\n');
  const head = split >= 0 ? raw.slice(0, split) : raw;
  const body = split >= 0 ? raw.slice(split + 4) : '';
  const headers = new Map<string, string>();
  for (const line of head.replace(/\r\n[ \t]+/g, ' ').split('\r\n')) {
    const colon = line.indexOf(':');
    if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  const type = headers.get('content-type') ?? '';
  const b = /boundary="([^"]+)"/.exec(type)?.[1];
  const parts: Node[] = [];
  if (b) {
    const end = body.indexOf('\r\n--' + b + '--');
    expect(end).toBeGreaterThan(0);
    for (const piece of body.slice(0, end).split('--' + b + '\r\n').slice(1)) parts.push(parse(piece.replace(/\r\n$/, '')));
  }
  return { headers, body, parts };
}

function shape(node: Node): string {
  const type = (node.headers.get('content-type') ?? '').split(';')[0]!.replace(/^(multipart|text|image|application)\//, '');
  return node.parts.length > 0 ? type + '(' + node.parts.map(shape).join(', ') + ')' : type;
}

function decodeRaw(raw: string): string {
  const binary = atob(raw.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

function decodeBody(node: Node): string {
  const binary = atob(node.body.replace(/\s+/g, ''));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

const from = { name: 'Jana Kühn', address: 'jana@example.de' };
const pdf = btoa('%PDF-1.4 '.repeat(40));

describe('buildMimeMessage', () => {
  it('nests an HTML body, an inline image and a PDF as mixed(related(alternative), pdf)', () => {
    const raw = buildMimeMessage(
      {
        to: [{ name: 'Bob', address: 'bob@example.org' }],
        cc: [],
        subject: 'Grüße',
        body: 'Hallo\nWelt',
        bodyHtml: '<p>Hallo <img src="cid:logo@x"></p>',
        attachments: [
          { name: 'logo.png', contentType: 'image/png', contentBase64: btoa('PNG'), contentId: ' <logo@x> ' },
          { name: 'Angebot (März).pdf', contentType: 'application/pdf', contentBase64: pdf },
        ],
      },
      from,
      new Map([['In-Reply-To', '<a@b>']]),
    );
    expect(raw).toMatch(/^[A-Za-z0-9_-]+$/);
    const text = decodeRaw(raw);
    const top = parse(text);
    expect(shape(top)).toBe('mixed(related(alternative(plain, html), png), pdf)');
    expect(text.split('\r\n').slice(0, 4)).toEqual([
      'From: =?UTF-8?B?SmFuYSBLw7xobg==?= <jana@example.de>',
      'To: "Bob" <bob@example.org>',
      'Subject: =?UTF-8?B?R3LDvMOfZQ==?=',
      'In-Reply-To: <a@b>',
    ]);
    const [related, file] = top.parts;
    const [alternative, image] = related!.parts;
    expect(decodeBody(alternative!.parts[0]!)).toBe('Hallo\r\nWelt');
    expect(image!.headers.get('content-id')).toBe('<logo@x>');
    expect(image!.headers.get('content-disposition')).toBe('inline');
    expect(file!.headers.get('content-disposition')).toBe(
      'attachment; filename="Angebot (M_rz).pdf"; filename*=UTF-8\'\'Angebot%20%28M%C3%A4rz%29.pdf',
    );
    expect(file!.body.split('\r\n').every((line) => line.length <= 76)).toBe(true);
    expect(file!.body.replace(/\r\n/g, '')).toBe(pdf);
  });

  it('writes a plain mail without containers and keeps inline images as attachments without HTML', () => {
    const plain = parse(decodeRaw(buildMimeMessage({ to: [], cc: [], subject: 'Hi', body: 'x' }, { name: '', address: 'a@b.de' })));
    expect(shape(plain)).toBe('plain');
    expect(plain.headers.get('from')).toBe('a@b.de');
    expect(plain.headers.has('to')).toBe(false);
    expect(plain.headers.get('subject')).toBe('Hi');
    const noHtml = parse(
      decodeRaw(
        buildMimeMessage(
          { to: [], cc: [], subject: 'x', body: 'x', attachments: [{ name: 'a.png', contentType: 'image/png', contentBase64: 'AA==', contentId: 'c' }] },
          from,
        ),
      ),
    );
    expect(shape(noHtml)).toBe('mixed(plain, png)');
  });

  it('refuses addresses with control characters and replaces a content type that holds them', () => {
    for (const address of ['bob@example.org\r\nBcc: eve@evil', 'a\u0000@b.de', 'x@y.de\u0085']) {
      expect(() => buildMimeMessage({ to: [{ name: 'Bob', address }], cc: [], subject: 's', body: 'b' }, from)).toThrow(
        /^Ungültige Adresse: /,
      );
      expect(() => formatAddress({ name: '', address })).toThrow(/Ungültige Adresse/);
    }
    const text = decodeRaw(
      buildMimeMessage(
        { to: [], cc: [], subject: 's', body: 'b', attachments: [{ name: 'a', contentType: 'text/plain\r\nX-Evil: 1', contentBase64: 'AA==' }] },
        from,
      ),
    );
    expect(text).not.toContain('X-Evil');
    expect(parse(text).parts[1]!.headers.get('content-type')).toBe('application/octet-stream; name="a"');
  });
});

describe('header helpers', () => {
  it.each([
    ['Grüße', '=?UTF-8?B?R3LDvMOfZQ==?='],
    ['Plain ASCII subject', 'Plain ASCII subject'],
    ['', ''],
    ['tab\there', '=?UTF-8?B?dGFiCWhlcmU=?='],
  ])('encodeHeaderWord(%j)', (input, expected) => {
    expect(encodeHeaderWord(input)).toBe(expected);
  });

  it.each([
    [{ name: '', address: 'a@b.de' }, 'a@b.de'],
    [{ name: 'a@b.de', address: 'a@b.de' }, 'a@b.de'],
    [{ name: 'Max "M" \\ Muster', address: 'm@b.de' }, '"Max \\"M\\" \\\\ Muster" <m@b.de>'],
    [{ name: 'Jürgen', address: 'j@b.de' }, '=?UTF-8?B?SsO8cmdlbg==?= <j@b.de>'],
  ])('formatAddress(%j)', (input, expected) => {
    expect(formatAddress(input)).toBe(expected);
  });

  it('parseAddressList splits at commas outside quotes and brackets', () => {
    expect(parseAddressList('"Muster, Max" <max@b.de>, bob@c.de, <x,y@d.de>, "Q \\"Z\\"" <q@e.de>, , Ann <>')).toEqual([
      { name: 'Muster, Max', address: 'max@b.de' },
      { name: 'bob@c.de', address: 'bob@c.de' },
      { name: 'x,y@d.de', address: 'x,y@d.de' },
      { name: 'Q "Z"', address: 'q@e.de' },
      { name: 'Ann', address: '' },
    ]);
  });

  it('decodeHtmlEntities decodes references and "&amp;" last', () => {
    expect(decodeHtmlEntities('a&#39;b &#x263A; &quot;x&quot; &lt;y&gt;&nbsp;z &amp;lt; &#0;')).toBe('a\'b ☺ "x" <y> z &lt; &#0;');
  });

  it('runPool keeps item order and never runs more than n at once', async () => {
    let running = 0;
    let peak = 0;
    const gates: (() => void)[] = [];
    const done = runPool([1, 2, 3, 4, 5], 2, async (item) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise<void>((resolve) => gates.push(resolve));
      running--;
      return item * 10;
    });
    while (gates.length > 0 || running > 0) {
      await Promise.resolve();
      gates.pop()?.();
    }
    expect(await done).toEqual([10, 20, 30, 40, 50]);
    expect(peak).toBe(2);
    expect(await runPool([], 8, async () => 1)).toEqual([]);
  });
});
