// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { decodeCharset, decodeHeaderWords, headerParameter, MAX_PART_DEPTH, parseAddressHeader, parseEml } from './eml.ts';
import { isMbox, MboxSplitter, splitMbox } from './mbox.ts';
import { parseMailto } from './mailto.ts';
import { matchReceipts, parseReceiptSubject } from './receipts.ts';

const crlf = (lines: string[]) => lines.join('\r\n');

describe('header decoding', () => {
  it.each([
    ['adjacent Q-words join without the blank, "_" is a blank', '=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus?= =?UTF-8?Q?_K=C3=B6ln?=', 'Grüße aus Köln'],
    ['B-word with a language suffix', '=?iso-8859-1*de?B?SGFsbG8g5A==?=', 'Hallo ä'],
    ['raw UTF-8 bytes', 'Gr\xc3\xbc\xc3\x9fe', 'Grüße'],
    ['unknown charset falls back to UTF-8', '=?x-unknown?Q?a=C3=A4?=', 'aä'],
    ['plain text around words keeps its blanks', 'Re: =?utf-8?Q?=C3=A4?= und mehr', 'Re: ä und mehr'],
  ])('%s', (_, input, expected) => {
    expect(decodeHeaderWords(input)).toBe(expected);
  });

  it.each([
    ['two RFC 2231 pieces, the first encoded', 'attachment; filename*0*=utf-8\'\'Gr%C3%BC%C3%9Fe; filename*1=".pdf"', 'Grüße.pdf'],
    ['pieces out of order', 'attachment; filename*1="b.txt"; filename*0="a"', 'ab.txt'],
    ['extended form with charset', "attachment; filename*=iso-8859-1'de'%E4rger.txt", 'ärger.txt'],
    ['broken percent escape keeps the raw value', "attachment; filename*=utf-8''100%zz.txt", '100%zz.txt'],
    ['plain quoted with an encoded word', 'attachment; filename="=?utf-8?Q?=C3=A4.txt?="', 'ä.txt'],
  ])('%s', (_, header, expected) => {
    expect(headerParameter(header, 'filename')).toBe(expected);
  });

  it('reads address lists with quoted commas, bare addresses and mailto prefixes', () => {
    expect(parseAddressHeader('"Müller, Anna" <anna@firma.example>, bob@b.example, kein Name, <mailto:c@c.example>')).toEqual([
      { name: 'Müller, Anna', address: 'anna@firma.example' },
      { name: 'bob@b.example', address: 'bob@b.example' },
      { name: 'c@c.example', address: 'c@c.example' },
    ]);
  });

  it('decodes charsets by label, unknown as UTF-8, broken UTF-8 as Latin-1', () => {
    expect(decodeCharset(Uint8Array.from([0xe4]), ' "Latin1" ')).toBe('ä');
    expect(decodeCharset(Uint8Array.from([0xc3, 0xa4]), 'no-such')).toBe('ä');
    expect(decodeCharset(Uint8Array.from([0xe4]), 'no-such')).toBe('ä');
  });
});

describe('parseEml', () => {
  const alternative = crlf([
    'From: =?utf-8?Q?J=C3=B6rg?= <joerg@a.example>',
    'To: anna@b.example',
    'Subject: Test',
    'Date: Tue, 1 Dec 2026 10:00:00 +0100',
    'Message-ID:  <m1@a.example> ',
    'Content-Type: multipart/mixed; boundary="outer"',
    '',
    'preamble',
    '--outer',
    'Content-Type: multipart/alternative; boundary=inner',
    '',
    '--inner',
    'Content-Type: text/plain; charset=iso-8859-1',
    'Content-Transfer-Encoding: quoted-printable',
    '',
    'Gr=FC=DFe =',
    'und mehr',
    '--inner',
    'Content-Type: text/html; charset=utf-8',
    'Content-Transfer-Encoding: base64',
    '',
    btoa(String.fromCharCode(...new TextEncoder().encode('<p>Grüße</p>'))),
    '--inner--',
    '--outer',
    'Content-Type: text/plain',
    '',
    'zweiter Text',
    '--outer',
    'Content-Type: message/rfc822',
    '',
    'Subject: innen',
    '',
    'x',
    '--outer',
    'Content-Type: image/png',
    'Content-ID: <logo@a.example>',
    'Content-Disposition: inline',
    'Content-Transfer-Encoding: base64',
    '',
    'iVBO!!Rw0K',
    '--outer--',
    'epilogue',
  ]);

  it('walks alternative, a second text part, an embedded message and an inline image', () => {
    const mail = parseEml(alternative);
    expect(mail).toMatchObject({
      subject: 'Test',
      from: { name: 'Jörg', address: 'joerg@a.example' },
      to: [{ address: 'anna@b.example' }],
      date: '2026-12-01T09:00:00.000Z',
      messageId: '<m1@a.example>',
      text: 'Grüße und mehr',
      html: '<p>Grüße</p>',
    });
    expect(mail.attachments.map((a) => [a.name, a.contentType, a.contentId, a.inline])).toEqual([
      ['Anhang', 'text/plain', undefined, undefined],
      ['Nachricht.eml', 'message/rfc822', undefined, undefined],
      ['logo', 'image/png', 'logo@a.example', true],
    ]);
    expect(new TextDecoder().decode(mail.attachments[1]!.bytes)).toContain('Subject: innen');
    expect(Array.from(mail.attachments[2]!.bytes.slice(0, 4))).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it.each([
    ['no boundary: the multipart is ignored', 'Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\nhi', { attachments: [] }],
    ['unterminated multipart keeps its parts', 'Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nhallo', { text: 'hallo' }],
    ['invalid base64 remainder gives no bytes', 'Content-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nQ', { attachments: [] }],
    ['no Date, no From', 'Subject: x\r\n\r\nbody', { date: '1970-01-01T00:00:00.000Z', from: { name: '', address: '' }, text: 'body' }],
    ['text that is no mail', 'just some words', { subject: '', text: '' }],
  ])('%s', (_, raw, expected) => {
    expect(parseEml(raw)).toMatchObject(expected);
  });

  it('stops walking deeply nested parts and keeps the rest as one attachment', () => {
    let raw = 'text inside';
    for (let i = 0; i < 5000; i++) raw = `Content-Type: multipart/mixed; boundary=b${i}\r\n\r\n--b${i}\r\n${raw}\r\n--b${i}--`;
    const mail = parseEml(raw);
    expect(mail.text).toBeUndefined();
    expect(mail.attachments).toHaveLength(1);
    expect(mail.attachments[0]!.bytes.length).toBeGreaterThan(1000);
    expect(MAX_PART_DEPTH).toBe(32);
  });

  it('reads bytes as Latin-1 characters', () => {
    const bytes = new TextEncoder().encode('Subject: =?utf-8?Q?=C3=A4?=\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nä');
    expect(parseEml(bytes)).toMatchObject({ subject: 'ä', text: 'ä' });
  });
});

describe('mbox', () => {
  const mbox = 'From a@b Tue\nSubject: eins\n\n>From here\n>>From deeper\nFrom b@c Wed\nSubject: zwei\n\nx\nFrom c@d Thu\n\nno headers here\n';

  it('splits at From lines, unescapes once and drops pieces without headers', () => {
    expect(isMbox(mbox)).toBe(true);
    expect(isMbox('From  x')).toBe(false);
    expect(splitMbox(mbox)).toEqual(['Subject: eins\n\nFrom here\n>From deeper', 'Subject: zwei\n\nx']);
  });

  it('gives the same messages when fed in slices that cut separator lines', () => {
    for (const size of [1, 3, 7, 13]) {
      const splitter = new MboxSplitter();
      const out: string[] = [];
      for (let i = 0; i < mbox.length; i += size) out.push(...splitter.push(mbox.slice(i, i + size)));
      out.push(...splitter.end());
      expect(out).toEqual(splitMbox(mbox));
    }
  });
});

describe('parseMailto', () => {
  it('reads To, Cc, Bcc, subject and a body with an encoded CR LF; "+" stays', () => {
    expect(
      parseMailto(' MAILTO:anna+news@firma.example?cc=bob@b.example&BCC=geheim@c.example&subject=Hallo%20Welt&body=Zeile%201%0D%0AZeile+2&x=y'),
    ).toEqual({
      to: [{ name: 'anna+news@firma.example', address: 'anna+news@firma.example' }],
      cc: [{ name: 'bob@b.example', address: 'bob@b.example' }],
      bcc: [{ name: 'geheim@c.example', address: 'geheim@c.example' }],
      subject: 'Hallo Welt',
      body: 'Zeile 1\nZeile+2',
    });
  });

  it.each([
    ['not a mailto link', 'https://a.example', null],
    ['broken escapes stay as written, bad addresses drop', 'mailto:a@b.example;kaputt;x y@z.example?subject=100%', { to: ['a@b.example'], subject: '100%' }],
    ['several in one list', 'mailto:a@b.example,%20c@d.example', { to: ['a@b.example', 'c@d.example'], subject: '' }],
  ])('%s', (_, url, expected) => {
    const draft = parseMailto(url);
    if (expected === null) expect(draft).toBeNull();
    else expect({ to: draft!.to.map((r) => r.address), subject: draft!.subject }).toEqual(expected);
  });
});

describe('receipts', () => {
  it.each([
    ['Gelesen: Angebot', { kind: 'read', original: 'Angebot' }],
    ['Nicht gelesen: Angebot', { kind: 'notRead', original: 'Angebot' }],
    ['Zugestellt: Angebot', { kind: 'delivered', original: 'Angebot' }],
    ['Return Receipt (displayed) - Angebot', { kind: 'read', original: 'Angebot' }],
    ['Прочитано: Angebot', { kind: 'read', original: 'Angebot' }],
    ['Re: Angebot', null],
  ])('%s', (subject, expected) => {
    expect(parseReceiptSubject(subject)).toEqual(expected);
  });

  it('counts receipts of recipients and of the mail system, ignores others', () => {
    const sent = [
      { id: 's1', subject: 'Angebot  2026', sentAt: '2026-12-01T10:00:00Z', to: [{ address: 'Anna@B.example' }] },
      { id: 's2', subject: 'angebot 2026', sentAt: '2026-12-02T10:00:00Z', to: [{ address: 'bob@c.example' }] },
    ];
    const status = matchReceipts(sent, [
      { subject: 'Gelesen: Angebot 2026', from: { address: 'mallory@x.example' }, receivedAt: '2026-12-03T00:00:00Z' },
      { subject: 'Gelesen: Angebot 2026', from: { name: 'Anna', address: 'anna@b.example' }, receivedAt: '2026-12-01T12:00:00Z' },
      { subject: 'Gelesen: Angebot 2026', from: { name: 'Anna', address: 'anna@b.example' }, receivedAt: '2026-12-01T11:00:00Z' },
      { subject: 'Gelesen: Angebot 2026', from: { address: 'postmaster@c.example' }, receivedAt: '2026-12-03T00:00:00Z' },
      { subject: 'Zugestellt: Angebot 2026', from: { address: 'x@y.example' }, receivedAt: '2026-12-02T11:00:00Z' },
    ]);
    expect(status.get('s1')).toEqual({ read: '2026-12-01T11:00:00Z', readBy: ['Anna'], notReadBy: [], delivered: '2026-12-01T12:00:00Z' });
    expect(status.get('s2')).toEqual({
      read: '2026-12-03T00:00:00Z',
      readBy: ['postmaster@c.example'],
      notReadBy: [],
      delivered: '2026-12-02T11:00:00Z',
    });
  });
});
