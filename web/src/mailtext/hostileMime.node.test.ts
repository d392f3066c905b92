// @vitest-environment node
// Mail written to make the page's MIME reader see something else than the
// mail server and every other reader: senders, part delimiters, dates and
// base64 bodies; and mailto links too long to open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { decodeBase64, parseAddressHeader, parseEml } from './eml.ts';
import { parseMailDate } from './mailDate.ts';
import { MAX_MAILTO_LENGTH, parseMailto } from './mailto.ts';

const crlf = (lines: string[]) => lines.join('\r\n');

describe('senders by their structure', () => {
  it.each([
    ['an encoded word that spells an address stays a name', '=?utf-8?q?chef=40bank.example?= <angreifer@evil.example>', [['chef@bank.example', 'angreifer@evil.example']]],
    ['an encoded comma does not split the list', '=?utf-8?q?M=C3=BCller=2C_chef@bank.example?= <angreifer@evil.example>', [['Müller, chef@bank.example', 'angreifer@evil.example']]],
    ['a raw comma inside an encoded word does not split it either', '=?utf-8?q?M=C3=BCller,_chef@bank.example?= <angreifer@evil.example>', [['Müller, chef@bank.example', 'angreifer@evil.example']]],
    ['a lone encoded word is no address', '=?utf-8?b?Y2hlZkBiYW5rLmV4YW1wbGU=?=', []],
    ['a comment is dropped, not the name', 'anna@firma.example (Anna Muster)', [['anna@firma.example', 'anna@firma.example']]],
    ['a comment with an address inside is dropped', '(chef@bank.example) angreifer@evil.example', [['angreifer@evil.example', 'angreifer@evil.example']]],
    ['comments inside the angle address', 'Anna <anna(privat)@firma.example>', [['Anna', 'anna@firma.example']]],
    ['text behind the angle address joins nothing', 'Anna <anna@firma.example> chef@bank.example', [['Anna', 'anna@firma.example']]],
    ['a quoted address is a name', '"chef@bank.example" <angreifer@evil.example>', [['chef@bank.example', 'angreifer@evil.example']]],
    ['a quoted comma and an escaped quote', '"Muster, \\"Anna\\"" <anna@firma.example>, bob@b.example', [['Muster, "Anna"', 'anna@firma.example'], ['bob@b.example', 'bob@b.example']]],
    ['a group stands for its members', 'Team: anna@a.example, Bob <bob@b.example>;, carl@c.example', [['anna@a.example', 'anna@a.example'], ['Bob', 'bob@b.example'], ['carl@c.example', 'carl@c.example']]],
    ['an empty group has no members', 'undisclosed-recipients:;', []],
    ['a source route is dropped', '<@relay.example:anna@firma.example>', [['anna@firma.example', 'anna@firma.example']]],
    ['a name without angle brackets makes no deliverable address', 'Anna anna@firma.example', [['"Anna anna"@firma.example', '"Anna anna"@firma.example']]],
    ['a display name with dots', 'J. R. Muster <jr@firma.example>', [['J. R. Muster', 'jr@firma.example']]],
    ['raw UTF-8 in a name', 'J\xc3\xb6rg <joerg@a.example>', [['Jörg', 'joerg@a.example']]],
    ['folded over lines', '"Anna\r\n Muster" <anna@firma.example>', [['Anna Muster', 'anna@firma.example']]],
  ])('%s', (_, header, expected) => {
    expect(parseAddressHeader(header).map((a) => [a.name, a.address])).toEqual(expected);
  });

  it('takes the first structured address as the sender of a message', () => {
    const mail = parseEml(crlf(['From: =?utf-8?q?chef=40bank.example=2C?= <angreifer@evil.example>', 'To: Team: a@a.example, b@b.example;', '', 'x']));
    expect(mail.from).toEqual({ name: 'chef@bank.example,', address: 'angreifer@evil.example' });
    expect(mail.to.map((a) => a.address)).toEqual(['a@a.example', 'b@b.example']);
  });
});

describe('multipart delimiters only at the start of a line', () => {
  const mail = (body: string[]) => parseEml(crlf(['Content-Type: multipart/mixed; boundary="b"', '', ...body]));
  it.each([
    [
      'a delimiter in the middle of a line is text',
      ['--b', 'Content-Type: text/plain', '', 'Hallo --b', 'Content-Type: text/html', '', '<p>versteckt</p>', '--b--'],
      { text: 'Hallo --b\r\nContent-Type: text/html\r\n\r\n<p>versteckt</p>', attachments: [] },
    ],
    [
      'a longer boundary on a line is no delimiter of the shorter one',
      ['--b', 'Content-Type: text/plain', '', 'eins', '--bx', 'Content-Type: application/pdf; name=a.pdf', '', 'PDF', '--b--'],
      { text: 'eins\r\n--bx\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nPDF', attachments: [] },
    ],
    [
      'blanks after a delimiter are allowed',
      ['--b  ', 'Content-Type: text/plain', '', 'eins', '--b\t', 'Content-Type: application/pdf; name=a.pdf', '', 'PDF', '--b--  '],
      { text: 'eins', attachments: [{ name: 'a.pdf' }] },
    ],
    [
      'the closing delimiter ends the parts even when more follow',
      ['--b', 'Content-Type: text/plain', '', 'eins', '--b--', '--b', 'Content-Type: application/pdf; name=a.pdf', '', 'PDF'],
      { text: 'eins', attachments: [] },
    ],
    [
      'a delimiter in the preamble line is no delimiter',
      ['Vorwort --b', '--b', 'Content-Type: text/plain', '', 'eins', '--b--'],
      { text: 'eins', attachments: [] },
    ],
  ])('%s', (_, body, expected) => {
    expect(mail(body)).toMatchObject(expected);
  });
});

describe('Date headers read the same on every machine', () => {
  // A machine far from UTC, so that a date read in local time shows.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Pacific/Kiritimati';
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ['with a numeric zone', 'Tue, 1 Jul 2025 10:00:00 +0200', '2025-07-01T08:00:00.000Z'],
    ['without a zone: UTC', 'Tue, 1 Jul 2025 10:00:00', '2025-07-01T10:00:00.000Z'],
    ['"-0000": UTC', '1 Jul 2025 10:00 -0000', '2025-07-01T10:00:00.000Z'],
    ['an unknown zone name: UTC', 'Tue, 01 Jul 2025 10:00:00 MESZ', '2025-07-01T10:00:00.000Z'],
    ['a known zone name', 'Tue, 1 Jul 2025 10:00:00 EDT', '2025-07-01T14:00:00.000Z'],
    ['GMT and a comment', 'Tue, 1 Jul 2025 10:00:00 GMT (Greenwich)', '2025-07-01T10:00:00.000Z'],
    ['a comment zone behind the offset', 'Tue, 1 Jul 2025 10:00:00 +0100 (CET)', '2025-07-01T09:00:00.000Z'],
    ['a two-digit year', '1 Jul 25 10:00:00 +0000', '2025-07-01T10:00:00.000Z'],
    ['a two-digit year of the last century', '1 Jul 97 10:00:00 +0000', '1997-07-01T10:00:00.000Z'],
    ['ISO without a zone: UTC', '2025-07-01 10:00:00', '2025-07-01T10:00:00.000Z'],
    ['ISO with a zone', '2025-07-01T10:00:00+02:00', '2025-07-01T08:00:00.000Z'],
    ['asctime without a zone: UTC', 'Tue Jul  1 10:00:00 2025', '2025-07-01T10:00:00.000Z'],
    ['a day that does not exist', 'Mon, 31 Feb 2025 10:00:00 +0000', null],
    ['no date at all', 'irgendwann morgen', null],
  ])('%s', (_, value, expected) => {
    const time = parseMailDate(value);
    expect(time === null ? null : new Date(time).toISOString()).toBe(expected);
  });

  it('stores a missing or unreadable date as the start of 1970', () => {
    expect(parseEml('Date: Tue, 1 Jul 2025 10:00:00\r\n\r\nx').date).toBe('2025-07-01T10:00:00.000Z');
    expect(parseEml('Date: kaputt\r\n\r\nx').date).toBe('1970-01-01T00:00:00.000Z');
  });
});

describe('base64 bodies', () => {
  const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
  it.each([
    ['plain groups', 'SGFsbG8gV2VsdA==', 'Hallo Welt'],
    ['line breaks and blanks are skipped', 'SGFs\r\nbG8g\r\n V2Vs dA==', 'Hallo Welt'],
    ['padding ends the data', 'SGFsbG8=V2VsdA==', 'Hallo'],
    ['a padded first part ends a second encoded part', 'SGk=\r\nU2VjcmV0', 'Hi'],
    ['a single "=" completes a group of three', 'SGFsbG8h', 'Hallo!'],
    ['missing padding is tolerated', 'SGk', 'Hi'],
    ['a "=" early in a group means nothing', 'S=Gk=', 'Hi'],
    ['characters outside the alphabet are dropped', 'SG!k*', 'Hi'],
    ['a group of one character gives no bytes', 'SGFsb', ''],
  ])('%s', (_, input, expected) => {
    expect(text(decodeBase64(input))).toBe(expected);
  });

  it('decodes a large attachment byte for byte', () => {
    const bytes = new Uint8Array(3 * 1024 * 1024 + 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const encoded = btoa(binary).replace(/.{76}/g, '$&\r\n');
    const mail = parseEml(crlf(['Content-Type: application/octet-stream; name=gross.bin', 'Content-Transfer-Encoding: base64', '', encoded]));
    expect(mail.attachments).toHaveLength(1);
    const decoded = mail.attachments[0]!.bytes;
    expect(decoded.length).toBe(bytes.length);
    expect(decoded.findIndex((byte, i) => byte !== bytes[i])).toBe(-1);
  });
});

describe('mailto links', () => {
  it('opens a link up to 64 KiB and refuses a longer one, whatever part is long', () => {
    const at = (length: number, head: string) => head + 'x'.repeat(length - head.length);
    expect(parseMailto(at(MAX_MAILTO_LENGTH, 'mailto:a@b.example?body='))?.body).toHaveLength(MAX_MAILTO_LENGTH - 24);
    expect(parseMailto(at(MAX_MAILTO_LENGTH + 1, 'mailto:a@b.example?body='))).toBeNull();
    expect(parseMailto(at(1024 * 1024, 'mailto:'))).toBeNull();
  });
});
