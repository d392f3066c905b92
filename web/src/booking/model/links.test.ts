// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { checkAnswer, checkAnswers } from './answers.ts';
import { guestIcs } from './guestIcs.ts';
import {
  bookingPathUrl,
  inviteFromText,
  manageLink,
  memberInviteLink,
  parseBookingPath,
  parseManage,
  parseMemberCode,
  paymentLinkFromTemplate,
  paypalMeLink,
  prefillFrom,
  preselect,
  safeRedirect,
  slugify,
  uniqueSlugs,
} from './links.ts';
import { randomId } from './records.ts';

const ID = 'abcdefghijklmnop';

describe('paths and slugs', () => {
  it.each([
    [`/buchen/${ID}/beratung/mit/kollegin`, { id: ID, type: 'beratung', person: 'kollegin' }],
    [`/buchen/${ID}/mit/kollegin/`, { id: ID, person: 'kollegin' }],
    [`/buchen/${ID}/mit`, { id: ID }],
    [`/buchen/${ID}/a/b/c`, { id: ID }],
    [`/buchen/${ID}/Beratung`, null],
    ['/buchen/short', null],
    ['/buchen/abcdefghijklmno', null],
  ])('%s', (path, expected) => {
    expect(parseBookingPath(path)).toEqual(expected);
  });

  it('slugs: umlauts, clashes and the reserved "mit"', () => {
    expect(slugify('Über uns – Beratung')).toBe('ueber-uns-beratung');
    expect([...uniqueSlugs([{ id: 'a', slug: 'Beratung' }, { id: 'b', slug: 'Beratung' }, { id: 'c', slug: 'mit' }, { id: '', slug: '' }]).values()]).toEqual([
      'beratung',
      'beratung-2',
      'mit-1',
      'termin',
    ]);
    expect(bookingPathUrl('https://web.quorvel.app/', ID, { type: 'beratung', person: 'anna' })).toBe(`https://web.quorvel.app/buchen/${ID}/beratung/mit/anna`);
  });

  it('preselects the type of a path, or the only type a person offers', () => {
    const types = [
      { id: 't1', slug: 'beratung', people: [{ id: 'me', slug: 'anna' }] },
      { id: 't2', slug: 'support', people: [{ id: 'p2', slug: 'bert' }] },
    ];
    expect(preselect(types, { id: ID, type: 'support', person: 'bert' })).toMatchObject({ type: types[1], personId: 'p2' });
    expect(preselect(types, { id: ID, person: 'anna' })).toMatchObject({ type: types[0], personId: 'me' });
    expect(preselect(types, { id: ID, type: 'fehlt' })).toEqual({ types });
  });
});

describe('links a guest or colleague gets', () => {
  const ref = '0123456789abcdef';
  const token = 'f'.repeat(32);

  it('manage links and member codes only in their exact form', () => {
    const link = manageLink(`https://web.quorvel.app/buchen/${ID}`, ref, token);
    expect(parseManage(new URL(link).search)).toEqual({ ref, token });
    for (const bad of ['?b=0123.abc', `?b=${ref}${token}`, `?b=${ref.toUpperCase()}.${token}`, '']) expect(parseManage(bad)).toBeNull();
    const code = `${ID}.anna-m.${'a'.repeat(48)}`;
    expect(parseMemberCode(code)).toEqual({ pageId: ID, personId: 'anna-m', memberKey: 'a'.repeat(48) });
    expect(parseMemberCode(`${ID}.anna.${'a'.repeat(20)}`)).toBeNull();
    expect(parseMemberCode(`abcdefghijklmno.anna.${'a'.repeat(48)}`)).toBeNull();
    const invite = memberInviteLink('https://web.quorvel.app', code);
    expect(inviteFromText(`  ${invite} `, 'https://web.quorvel.app')).toBe(code);
    expect(inviteFromText(' roher-code ', 'https://web.quorvel.app')).toBe('roher-code');
    expect(memberInviteLink('https://web.quorvel.app', '')).toBe('');
  });

  it.each([
    ['https://example.org/danke', 'https://example.org/danke'],
    ['  https://example.org/a?b=1  ', 'https://example.org/a?b=1'],
    ['http://example.org/', ''],
    ['javascript:alert(1)', ''],
    ['https://exa mple.org', ''],
    ['https://"x"', ''],
  ])('safeRedirect(%j)', (text, expected) => {
    expect(safeRedirect(text)).toBe(expected);
  });

  it('prefill reads the hash first, drops control characters and bad addresses', () => {
    expect(prefillFrom('?name=Query&email=q@example.org', '#name=Hash%01Name')).toEqual({ name: 'HashName', email: 'q@example.org' });
    expect(prefillFrom('?email=kaputt', '')).toEqual({ name: '', email: '' });
  });

  it('payment links', () => {
    expect(paypalMeLink('https://www.paypal.me/AnnaM/5', 13490)).toBe('https://paypal.me/AnnaM/134.90EUR');
    expect(paypalMeLink('anna m', 100)).toBe('');
    expect(paymentLinkFromTemplate('https://pay.example/{referenz}?amount={betrag}', 1234, 'ab cd')).toBe('https://pay.example/ab%20cd?amount=12.34');
    expect(paymentLinkFromTemplate('javascript:{betrag}', 1, 'x')).toBe('');
  });

  it('random ids use a-z0-9 only, equally (bytes from 252 on are drawn again)', () => {
    const fixed = (values: number[]) => (bytes: Uint8Array) => bytes.set(values.slice(0, bytes.length).concat(new Array(Math.max(0, bytes.length - values.length)).fill(0)));
    expect(randomId(3, fixed([252, 255, 35, 36, 71]))).toBe('9a9');
    expect(randomId(40)).toMatch(/^[a-z0-9]{40}$/);
  });
});

describe('answers', () => {
  const q = (kind: string, required = false, options: string[] = []) => ({ id: kind, kind: kind as 'text', required, options });
  it.each([
    [q('phone'), '12 34', { value: '12 34', error: 'format' }],
    [q('phone'), '+49 (30) 123-45', { value: '+49 (30) 123-45' }],
    [q('checkbox'), true, { value: 'ja' }],
    [q('checkbox'), 'nein', { value: '' }],
    [q('text', true), '   ', { value: '', error: 'required' }],
    [q('text'), 'a\u0007  b ', { value: 'a b' }],
    [q('textarea'), ' a\n\n b ', { value: 'a\n\n b' }],
    [q('email'), 'anna@example', { value: 'anna@example', error: 'format' }],
    [q('number'), '12,5', { value: '12,5' }],
    [q('number'), '1e5', { value: '1e5', error: 'format' }],
    [q('select', false, ['A', 'B']), 'C', { value: 'C', error: 'option' }],
    [q('text'), '😀'.repeat(201), { value: '😀'.repeat(201), error: 'length' }],
    [q('text'), 42, { value: '42' }],
  ])('%o with %j', (question, raw, expected) => {
    expect(checkAnswer(question, raw)).toEqual(expected);
  });

  it('collects values and errors by question', () => {
    expect(checkAnswers([q('text', true), q('phone')], { text: 'x', phone: '1' })).toEqual({ values: { text: 'x' }, errors: { phone: 'format' } });
  });
});

describe('the guest calendar file', () => {
  it('folds a multi-byte summary within 75/74 bytes, CRLF throughout, escaped values', () => {
    const text = guestIcs({
      ref: '0123456789abcdef',
      start: '2025-03-30T07:00:00Z',
      minutes: 45,
      title: 'Beratung für Jürgen Größe; Ärger, Übel ' + 'ä'.repeat(60),
      location: 'Raum 1, 2. OG',
      manageUrl: `https://web.quorvel.app/buchen/${ID}?b=x`,
      now: Date.UTC(2025, 2, 1),
    });
    expect(text.endsWith('\r\n')).toBe(true);
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const lines = text.slice(0, -2).split('\r\n');
    const encoder = new TextEncoder();
    for (const line of lines) expect(encoder.encode(line).length).toBeLessThanOrEqual(75);
    for (const line of lines.filter((l) => l.startsWith(' '))) expect(encoder.encode(line.slice(1)).length).toBeLessThanOrEqual(74);
    expect(lines.filter((l) => l.startsWith(' ')).length).toBeGreaterThan(0);
    const unfolded = text.replace(/\r\n /g, '');
    expect(unfolded).toContain('SUMMARY:Beratung für Jürgen Größe\\; Ärger\\, Übel ');
    expect(unfolded).toContain('DTSTART:20250330T070000Z\r\nDTEND:20250330T074500Z');
    expect(unfolded).toContain('LOCATION:Raum 1\\, 2. OG');
    expect(unfolded).toContain('UID:0123456789abcdef@quorvel.app');
    expect(unfolded).toContain(`DESCRIPTION:https://web.quorvel.app/buchen/${ID}?b=x`);
  });
});
