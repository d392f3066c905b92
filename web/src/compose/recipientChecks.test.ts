// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { editDistance, recipientChecks, type RecipientCheckInput } from './recipientChecks.ts';

const base: RecipientCheckInput = {
  to: [],
  cc: [],
  bcc: [],
  own: ['ich@firma.de', 'privat@gmail.com'],
  known: ['anna@kunde-mueller.de', 'bob@partner.com'],
  hasAttachments: false,
};
const externals = (n: number, domain = 'extern.org') => Array.from({ length: n }, (_, i) => `p${i}@${domain}`);

describe('recipient checks', () => {
  it.each<[string, Partial<RecipientCheckInput>, unknown[]]>([
    ['typo in a known domain names the known address with the same local part', { to: ['anna@kunde-muller.de'] }, [{ kind: 'lookalike', address: 'anna@kunde-muller.de', similar: 'anna@kunde-mueller.de' }]],
    ['other local part names the known domain', { cc: ['eva@kunde-muler.de'] }, [{ kind: 'lookalike', address: 'eva@kunde-muler.de', similar: 'kunde-mueller.de' }]],
    ['same name with another ending', { bcc: ['bob@partner.de'] }, [{ kind: 'lookalike', address: 'bob@partner.de', similar: 'bob@partner.com' }]],
    ['typo in the own domain', { to: ['chef@flrma.de'] }, [{ kind: 'lookalike', address: 'chef@flrma.de', similar: 'firma.de' }]],
    ['a known domain itself is no lookalike', { to: ['neu@partner.com'] }, []],
    ['a free-mail domain is never a lookalike', { to: ['x@gmx.de'] }, []],
    ['a known address is never questioned', { known: [...base.known, 'zoe@kunde-muler.de'], to: ['zoe@kunde-muler.de'] }, []],
    ['short domains are not compared by distance', { to: ['a@ab.de'], known: ['b@ac.de'] }, []],
    ['the own free-mail domain makes no own domain', { to: ['freund@gmail.com'], hasAttachments: true }, [{ kind: 'external-attachment', count: 1 }]],
    ['colleagues are not external', { to: ['kollege@firma.de'], hasAttachments: true }, []],
    ['ten external in To and Cc are an open list', { to: externals(6), cc: externals(10).slice(6) }, [{ kind: 'open-list', count: 10 }]],
    ['nine are not', { to: externals(9) }, []],
    ['Bcc never counts for the open list', { to: externals(9), bcc: ['extra@extern.org'] }, []],
    ['the same address twice counts once', { to: [...externals(9), 'P0@extern.org'] }, []],
  ])('%s', (_, input, warnings) => {
    expect(recipientChecks({ ...base, ...input }).warnings).toEqual(warnings);
  });

  it('lists the distinct external addresses of all fields in lower case', () => {
    expect(recipientChecks({ ...base, to: ['Bob@Partner.com', 'ich@firma.de'], bcc: ['bob@partner.com', 'x@y.org'] }).external).toEqual([
      'bob@partner.com',
      'x@y.org',
    ]);
  });

  it('measures the edit distance', () => {
    expect([editDistance('kitten', 'sitting'), editDistance('firma.de', 'firma.de'), editDistance('abc', 'abcdef', 2)]).toEqual([3, 0, 3]);
  });
});
