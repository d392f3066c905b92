import { describe, expect, it } from 'vitest';
import { rankPeople } from './peopleSuggestions.ts';

const lena = { name: 'Lena Hartmann', address: 'l.hartmann@kranich-logistik.de', score: 0 };
const jonas = { name: 'Jonas Berger', address: 'jonas.berger@nordwind-demo.de', score: 0 };
const juerg = { name: 'Jürgen Öhler', address: 'j.oehler@firma.de', score: 5, source: 'Kontakte' };
const helena = { name: 'Marie-Helena Sand', address: 'sand@firma.de', score: 0 };

describe('rankPeople', () => {
  it.each([
    ['lena', [lena, jonas, helena], ['l.hartmann@kranich-logistik.de', 'sand@firma.de']],
    ['kranich', [lena, jonas], ['l.hartmann@kranich-logistik.de']],
    ['juer', [juerg, jonas], ['j.oehler@firma.de']],
    ['oehl', [juerg], ['j.oehler@firma.de']],
    ['ber', [jonas], ['jonas.berger@nordwind-demo.de']],
    ['  ', [lena], []],
    ['xyz', [lena, jonas], []],
  ])('%j finds %#', (query, candidates, addresses) => {
    expect(rankPeople(candidates, query).map((hit) => hit.address)).toEqual(addresses);
  });

  it('ranks contacts first, offers an address once and at most eight', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ name: `Anna ${i}`, address: `anna${i}@x.de`, score: 0 }));
    const contact = { name: 'Anna Kontakt', address: 'ANNA0@x.de', score: 5, source: 'Kontakte' };
    const hits = rankPeople([contact, ...many], 'anna');
    expect(hits).toHaveLength(8);
    expect(hits[0]).toEqual({ name: 'Anna Kontakt', address: 'ANNA0@x.de', source: 'Kontakte' });
    expect(hits.filter((hit) => hit.address.toLowerCase() === 'anna0@x.de')).toHaveLength(1);
  });
});
