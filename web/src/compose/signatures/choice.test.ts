import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CompanySignature } from '../../core/companyPolicy.ts';
import { sanitizeComposedHtml } from '../mailHtml.ts';
import { chooseSignatureId, cleanDraftHtml, entriesOf, replaceSignatureBlock, signatureHtmlFor, signatureIdInHtml, valuesFor } from './choice.ts';
import type { SignatureLibrary } from './library.ts';
import {
  forgetSignatureCache,
  LEGACY_KEY,
  LIBRARY_KEY,
  loadDirectoryProfile,
  loadSignatureLibrary,
  PROFILE_KEY,
  refreshDirectoryProfile,
  saveSignatureLibrary,
  setDirectoryTokenSource,
} from './store.ts';
import { buildSignatureVcard, foldLine, signatureVcardFor, vcardFileName } from './vcard.ts';

const lib: SignatureLibrary = {
  v: 1,
  signatures: [
    { id: 'lang', name: 'Lang', html: '<p>Lang</p>' },
    { id: 'kurz', name: 'Kurz', html: '<p>Kurz</p>' },
  ],
  defaults: {
    '*': { new: 'lang', reply: 'kurz' },
    'anna@x.de': { new: 'kurz', reply: 'weg' },
    'bea@x.de': { reply: null },
    'carl@x.de': { new: 'firma-antwort' },
  },
};
const company: CompanySignature = { html: '<p>Firma</p>', name: 'Nordwind' };
const withReply: CompanySignature = { ...company, replyHtml: '<p>Firma kurz</p>' };
const empty: SignatureLibrary = { v: 1, signatures: [], defaults: {} };

describe('the signature for a mail', () => {
  it.each<[string, SignatureLibrary, CompanySignature | undefined, string, 'new' | 'reply', string | undefined]>([
    ['enforced company, reply html, reply', lib, { ...withReply, enforced: true }, 'anna@x.de', 'reply', 'firma-antwort'],
    ['enforced company, reply html, new', lib, { ...withReply, enforced: true }, 'anna@x.de', 'new', 'firma'],
    ['enforced company without reply html', lib, { ...company, enforced: true }, 'anna@x.de', 'reply', 'firma'],
    ['the address key before "*"', lib, undefined, 'ANNA@x.de', 'new', 'kurz'],
    ['a reply default to a deleted signature counts as absent', lib, undefined, 'anna@x.de', 'reply', 'kurz'],
    ['"*" for other addresses', lib, undefined, 'dora@x.de', 'new', 'lang'],
    ['"*" reply', lib, undefined, 'dora@x.de', 'reply', 'kurz'],
    ['null means no signature', lib, undefined, 'bea@x.de', 'reply', undefined],
    ['no reply value on any level: the new value decides', { ...lib, defaults: { '*': { new: 'lang' } } }, undefined, 'x@x.de', 'reply', 'lang'],
    ['firma-antwort is valid only with a company reply html', lib, company, 'carl@x.de', 'new', 'lang'],
    ['firma-antwort with a reply html', lib, withReply, 'carl@x.de', 'new', 'firma-antwort'],
    ['nothing set: the company signature', { ...lib, defaults: {} }, withReply, 'x@x.de', 'reply', 'firma-antwort'],
    ['nothing set, no company: the first signature', { ...lib, defaults: {} }, undefined, 'x@x.de', 'new', 'lang'],
    ['an empty library', empty, undefined, 'x@x.de', 'new', undefined],
  ])('%s', (_name, library, companySignature, address, kind, expected) => {
    expect(chooseSignatureId(library, companySignature, address, kind)).toBe(expected);
  });

  it('lists the locked company entries first and only them when enforced', () => {
    expect(entriesOf(lib, withReply).map((e) => [e.id, e.name, e.locked ?? false])).toEqual([
      ['firma', 'Nordwind', true],
      ['firma-antwort', 'Nordwind – Firmensignatur (Antwort)', true],
      ['lang', 'Lang', false],
      ['kurz', 'Kurz', false],
    ]);
    expect(entriesOf(lib, { html: 'x', enforced: true }).map((e) => [e.id, e.name])).toEqual([['firma', 'Firmensignatur']]);
  });

  it('fills from the sender address first, then my details, the directory and the sender name', () => {
    expect(valuesFor('me@x.de', 'Absender', { email: 'alt@x.de', firstName: ' ' }, { firstName: 'Dir', office: 'B 2' })).toEqual({
      email: 'me@x.de', firstName: 'Dir', office: 'B 2', displayName: 'Absender',
    });
    expect(valuesFor('me@x.de', '', { firstName: 'Anna', lastName: 'Berg' }, {}).displayName).toBe('Anna Berg');
  });
});

describe('the signature block in the editor', () => {
  const block = '<div data-qvl-signature="neu">-- <br>Neu</div>';
  const quote = '<p><br></p><div data-qvl-quote="reply">Zitat</div>';

  it.each<[string, string, string | undefined, string]>([
    ['replaces every block, the new one at the first', '<div>Text</div><div data-qvl-signature="a">-- <br><div>A</div></div><div data-qvl-signature="b">B</div>', block, '<div>Text</div>' + block],
    ['removes the blocks without a new one', '<div>Text</div><div data-qvl-signature="a">A</div>', undefined, '<div>Text</div>'],
    ['leaves HTML without a block alone when nothing comes', '<div>Text</div>', undefined, '<div>Text</div>'],
    ['puts the block before the quote', '<div>Text</div>' + quote, block, '<div>Text</div><p><br></p>' + block + '<div data-qvl-quote="reply">Zitat</div>'],
    ['appends after the text past its empty lines', '<div>Text</div><div><br></div><p>&nbsp;</p><br> ', block, '<div>Text</div><div><br></div>' + block],
    ['two empty lines when nothing remains', '<p><br></p>', block, '<div><br></div><div><br></div>' + block],
  ])('%s', (_name, html, next, expected) => {
    expect(replaceSignatureBlock(html, next)).toBe(expected);
  });

  it('keeps the block of a reopened draft with its marker and its signature styles', () => {
    const draft = '<div onclick="x()">Text</div><div data-qvl-signature="lang">-- <br><table role="presentation"><tr><td style="padding:2px 0 2px 12px;border-left:3px solid #0b6e69">A<script>x()</script></td></tr></table></div>';
    expect(cleanDraftHtml(draft, (html) => sanitizeComposedHtml(html, true))).toBe(
      '<div>Text</div><div data-qvl-signature="lang">-- <br><table role="presentation"><tbody><tr><td style="padding:2px 0 2px 12px; border-left:3px solid #0b6e69">A</td></tr></tbody></table></div>',
    );
    expect(cleanDraftHtml('<p>ohne</p>', (html) => html.toUpperCase())).toBe('<P>OHNE</P>');
  });

  it('reads the id of the first block', () => {
    expect(signatureIdInHtml('<div data-qvl-signature="a&amp;b">x</div><div data-qvl-signature="c"></div>')).toBe('a&b');
    expect(signatureIdInHtml('<div data-qvl-signature>x</div>')).toBe('');
    expect(signatureIdInHtml('<div>x</div>')).toBeUndefined();
  });
});

describe('stored signatures', () => {
  beforeEach(() => {
    localStorage.clear();
    forgetSignatureCache();
  });
  afterEach(() => localStorage.clear());

  it('migrates the old map once and rewrites it for the senders on save', () => {
    localStorage.setItem(LEGACY_KEY, JSON.stringify({ 'a@x.de': '<p>A</p>', 'a@x.de#antwort': '__keine__', 'old@x.de': '<p>O</p>' }));
    const migrated = loadSignatureLibrary();
    expect(JSON.parse(localStorage.getItem(LIBRARY_KEY)!)).toEqual(migrated);
    const a = migrated.defaults['a@x.de']!.new!;
    const next: SignatureLibrary = {
      ...migrated,
      signatures: [...migrated.signatures, { id: 'r', name: 'R', html: '<p>R</p>' }],
      defaults: { ...migrated.defaults, 'a@x.de': { new: a, reply: 'r' }, 'b@x.de': { reply: null } },
    };
    let events = 0;
    const count = () => events++;
    window.addEventListener('quorvel:signatures', count);
    saveSignatureLibrary(next, ['A@x.de', 'b@x.de', 'c@x.de']);
    window.removeEventListener('quorvel:signatures', count);
    expect(events).toBe(1);
    expect(JSON.parse(localStorage.getItem(LEGACY_KEY)!)).toEqual({
      'a@x.de': '<p>A</p>', 'a@x.de#antwort': '<p>R</p>', 'old@x.de': '<p>O</p>', 'b@x.de#antwort': '__keine__',
    });
    forgetSignatureCache();
    expect(loadSignatureLibrary()).toEqual(next);
  });

  it('renders the block filled from my details, escaped and cleaned', () => {
    localStorage.setItem(LIBRARY_KEY, JSON.stringify({
      v: 1,
      signatures: [{ id: 's1', name: 'S', html: '<p onclick="x()">{Name} | {Position}<br>Tel. {Telefon}<script>alert(1)</script></p>' }],
      defaults: {},
    }));
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ jobTitle: 'Chefin <b>', phone: '' }));
    const html = signatureHtmlFor('s1', 'anna@x.de', 'Anna')!;
    expect(html).toMatch(/^<div data-qvl-signature="s1">-- <br><table role="presentation"/);
    expect(html).toContain('<p>Anna | Chefin &lt;b&gt;</p>');
    expect(html).not.toMatch(/onclick|script|Tel\.|\{/);
    expect(signatureHtmlFor('fehlt', 'anna@x.de', 'Anna')).toBeUndefined();
    expect(signatureHtmlFor('firma', 'anna@x.de', 'Anna')).toBeUndefined();
  });

  it('reads the directory details once a day, and a failed answer changes nothing', async () => {
    const answers: Response[] = [
      new Response('{}', { status: 500 }),
      Response.json({ givenName: ' Anna ', surname: 'Berg', businessPhones: ['+49 30 1', '+49 30 2'], officeLocation: 'B 2', jobTitle: 'x'.repeat(250) }),
    ];
    const asked: string[] = [];
    const fetcher = async (url: string | URL | Request, init?: RequestInit) => {
      asked.push(String(url) + ' ' + new Headers(init?.headers).get('authorization'));
      return answers.shift()!;
    };
    await refreshDirectoryProfile(false, fetcher as typeof fetch);
    expect(asked).toEqual([]);
    setDirectoryTokenSource(async () => 'tok');
    try {
      await refreshDirectoryProfile(false, fetcher as typeof fetch);
      expect(loadDirectoryProfile()).toBeNull();
      await refreshDirectoryProfile(false, fetcher as typeof fetch);
      expect(loadDirectoryProfile()?.profile).toEqual({ firstName: 'Anna', lastName: 'Berg', phone: '+49 30 1', office: 'B 2', jobTitle: 'x'.repeat(200) });
      await refreshDirectoryProfile(false, fetcher as typeof fetch);
      expect(asked).toHaveLength(2);
      expect(asked[0]).toMatch(/^https:\/\/graph\.microsoft\.com\/v1\.0\/me\?\$select=givenName,.*officeLocation Bearer tok$/);
    } finally {
      setDirectoryTokenSource(null);
    }
  });

  it('attaches the vCard only for a signature that asks for it', () => {
    localStorage.setItem(LIBRARY_KEY, JSON.stringify({ v: 1, signatures: [{ id: 'v', name: 'V', html: 'x', vcard: true }, { id: 'w', name: 'W', html: 'x' }], defaults: {} }));
    localStorage.setItem(PROFILE_KEY, JSON.stringify({ firstName: 'Anna', lastName: 'Berg' }));
    const card = signatureVcardFor('v', 'anna@x.de', '')!;
    expect(card).toMatchObject({ name: 'Anna Berg.vcf', contentType: 'text/vcard; charset=utf-8' });
    expect(atob(card.contentBase64)).toContain('EMAIL;TYPE=work:anna@x.de\r\n');
    expect(signatureVcardFor('w', 'anna@x.de', '')).toBeUndefined();
  });
});

describe('the vCard of a signature', () => {
  const at = new Date(Date.UTC(2026, 11, 16, 8, 5, 9));

  it('writes the lines in order, escaped, with CR LF, and splits a display name into N', () => {
    const card = buildSignatureVcard(
      { displayName: 'Anna Maria Berg', company: 'Nord; Süd', department: 'Vertrieb', phone: '+49 30 1', street: 'Weg 1', city: 'Köln', website: 'nord.example', email: 'a@x.de', jobTitle: 'A,B\\C\nD' },
      at,
    )!;
    expect(card.split('\r\n')).toEqual([
      'BEGIN:VCARD', 'VERSION:4.0', 'KIND:individual', 'FN:Anna Maria Berg', 'N:Berg;Anna Maria;;;', 'ORG:Nord\\; Süd;Vertrieb',
      'TITLE:A\\,B\\\\C\\nD', 'TEL;TYPE=work,voice:+49 30 1', 'EMAIL;TYPE=work:a@x.de', 'ADR;TYPE=work:;;Weg 1;Köln;;;', 'URL:https://nord.example',
      'PRODID:-//Quorvel.app//Signatur//DE', 'REV:20261216T080509Z', 'END:VCARD', '',
    ]);
    expect(buildSignatureVcard({}, at)).toBeUndefined();
  });

  it('folds a long line within 75 octets, continuations after a blank, never inside a character', () => {
    const line = 'EMAIL;TYPE=work:' + 'ä'.repeat(20) + 'x'.repeat(70) + '@example.org';
    const folded = foldLine(line).split('\r\n');
    expect(folded.length).toBeGreaterThan(1);
    const bytes = folded.map((piece) => new TextEncoder().encode(piece).length);
    expect(bytes[0]).toBeLessThanOrEqual(75);
    for (const [index, piece] of folded.entries()) if (index > 0) expect(piece.startsWith(' ')).toBe(true);
    expect(bytes.every((n) => n <= 75)).toBe(true);
    expect(folded.map((piece, index) => (index > 0 ? piece.slice(1) : piece)).join('')).toBe(line);
    expect(foldLine('FN:kurz')).toBe('FN:kurz');
  });

  it.each([
    ['Anna "A" <Berg>: a/b', 'Anna A Berg a b.vcf'],
    ['  ', 'Visitenkarte.vcf'],
    ['x'.repeat(70), 'x'.repeat(60) + '.vcf'],
  ])('names the file for %j', (name, expected) => {
    expect(vcardFileName(name)).toBe(expected);
  });
});
