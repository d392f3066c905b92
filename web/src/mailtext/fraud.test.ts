// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { linkTextMismatch } from '../core/linkCleaning.ts';
import { baseDomain, boundedEditDistance, FREEMAIL_DOMAINS, fraudHints, type FraudInput } from './fraud.ts';

const known = [{ name: 'Anna Müller', address: 'anna.mueller@musterbau.de' }];
const base: FraudInput = { from: { name: 'Bob', address: 'bob@partner.example' }, known, own: ['ich@meinefirma.de'] };

describe('fraudHints', () => {
  it.each<[string, Partial<FraudInput>, unknown[]]>([
    ['DMARC pass with SPF fail and DKIM pass: nothing', { auth: { dmarc: 'pass', spf: 'fail', dkim: 'pass' } }, []],
    ['SPF fail with DKIM none', { auth: { spf: 'fail', dkim: 'none' } }, [{ kind: 'auth-failed', detail: 'spf' }]],
    ['SPF permerror without DKIM', { auth: { spf: 'permerror' } }, [{ kind: 'auth-failed', detail: 'spf' }]],
    ['DMARC fail wins', { auth: { dmarc: 'fail', spf: 'fail' } }, [{ kind: 'auth-failed', detail: 'dmarc' }]],
    ['Reply-To in the same organisation under a subdomain', { replyTo: ['support@mail.partner.example'] }, []],
    ['Reply-To elsewhere, once', { replyTo: ['', 'x@evil.example', 'y@evil2.example'] }, [{ kind: 'reply-to-other', replyTo: 'x@evil.example' }]],
    [
      'known two-word name from a free-mail address',
      { from: { name: 'ANNA MÜLLER', address: 'anna.m1234@gmail.com' } },
      [{ kind: 'name-impersonation', knownAddress: 'anna.mueller@musterbau.de' }],
    ],
    ['a one-word name never impersonates', { from: { name: 'Anna', address: 'anna@gmail.com' }, known: [{ name: 'Anna', address: 'a@musterbau.de' }] }, []],
    ['"rn" written for "m"', { from: { name: 'X', address: 'info@rnusterbau.de' } }, [{ kind: 'lookalike-domain', similarTo: 'musterbau.de' }]],
    ['one letter off', { from: { name: 'X', address: 'info@musterbau.com' } }, [{ kind: 'lookalike-domain', similarTo: 'musterbau.de' }]],
    ['the own domain imitated with "1" for "i"', { from: { name: 'X', address: 'chef@meinef1rma.de' } }, [{ kind: 'lookalike-domain', similarTo: 'meinefirma.de' }]],
    ['a short known name part never matches', { from: { name: 'X', address: 'a@abd.de' }, known: [{ name: 'Y', address: 'y@abc.de' }] }, []],
    ['trailing dot on the sender domain', { from: { name: 'X', address: 'a@musterbau.de.' } }, []],
    ['a known address gives nothing', { from: { name: 'Anna Müller', address: 'Anna.Mueller@musterbau.de' } }, []],
  ])('%s', (_, change, expected) => {
    expect(fraudHints({ ...base, ...change })).toEqual(expected);
  });

  it('has the service lists of the expected size and measures bounded distances', () => {
    expect(new Set(FREEMAIL_DOMAINS).size).toBe(30);
    expect([boundedEditDistance('kitten', 'sitting'), boundedEditDistance('a', 'abcdef'), boundedEditDistance('abcdef', 'uvwxyz', 2)]).toEqual([3, 4, 3]);
    expect([baseDomain('Mail.Example.CO.UK.'), baseDomain('a.b.example.de')]).toEqual(['example.co.uk', 'example.de']);
  });
});

describe('linkTextMismatch', () => {
  it.each([
    ['a file name ending in .pdf', 'rechnung.pdf', 'https://x.example/r.pdf', null],
    ['a bank domain opening another organisation', 'www.sparkasse.de', 'https://login.evil.example/', { shown: 'sparkasse.de', target: 'login.evil.example' }],
    ['zero-width characters in the text', 'www.spar\u200Bkasse.de', 'https://evil.example/', { shown: 'sparkasse.de', target: 'evil.example' }],
    ['a tracker in between', 'www.sparkasse.de', 'https://click.list-manage.com/x', null],
  ])('%s', (_, shown, target, expected) => {
    expect(linkTextMismatch(shown, target)).toEqual(expected);
  });
});
