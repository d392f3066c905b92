// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { addToList, bookEntries, matchEntries } from './entries.ts';

const contacts = [
  { name: 'Zoë Müller', company: 'Bäckerei Süß', emails: ['zoe@baeckerei.de', 'Zoe.Privat@example.org'] },
  { name: 'Anton Berg', emails: ['anton@berg.de'] },
];

describe('address book entries', () => {
  it('lists contact addresses by name, then known addresses not among them', () => {
    const entries = bookEntries(contacts, ['ANTON@berg.de', 'carl@kunde.de', 'bea@kunde.de']);
    expect(entries.map((e) => [e.name, e.address, e.source ?? ''])).toEqual([
      ['Anton Berg', 'anton@berg.de', ''],
      ['Zoë Müller', 'zoe@baeckerei.de', ''],
      ['Zoë Müller', 'Zoe.Privat@example.org', ''],
      ['bea@kunde.de', 'bea@kunde.de', 'Bekannt'],
      ['carl@kunde.de', 'carl@kunde.de', 'Bekannt'],
    ]);
  });

  it.each([
    ['zoe', 2],
    ['MULLER', 2],
    ['backerei', 2],
    ['berg.de', 1],
    ['niemand', 0],
    ['', 3],
  ])('search %j finds %i', (query, count) => {
    expect(matchEntries(bookEntries(contacts, []), query)).toHaveLength(count);
  });

  it('adding skips addresses already in the list, ignoring case', () => {
    const list = [{ name: 'A', address: 'a@x.de' }];
    expect(addToList(list, [{ name: 'A2', address: 'A@X.de' }, { name: 'B', address: 'b@x.de' }]).map((e) => e.address)).toEqual(['a@x.de', 'b@x.de']);
  });
});
