// @vitest-environment node
// The Mork reader on an address book written after the format's public
// description: dictionaries, rows in a table and in a group, replaced and
// continued rows, atoms defined too late, escapes; and every cut of it.
import { describe, expect, it } from 'vitest';
import { readMork } from './mork.ts';

const BOOK = [
  '// <!-- <mdb:mork:z v="1.4"/> -->',
  '< <(a=c)> // (f=iso-8859-1)',
  '  (B8=Custom3)(BA=Notes)(80=ns:addrbk:db:row:scope:card:all)',
  '  (81=FirstName)(82=LastName)(83=PrimaryEmail)>',
  '',
  '<(90=Anna)(91=Berg)(92=anna@example.org)(93=M$C3$BCller)(94=Gr$FC$DFe)',
  '  (95=a\\)b)(96=lang\\',
  'er Wert)>',
  '{1:^80 {(k^BF:c)(s=9)}',
  '  [1(^81^90)(^82^91)(^83^92)]',
  '  [2(^81=Bert)(^82^93)(^BA=Zeile 1$0AZeile 2)(^B8^94)]',
  '  [3:^80(^81^95)(^82^96)]',
  '}',
  '[-1(^81=Anna2)]',
  '[2(^82=Neu)(^99=x)]',
  '@$${2{@',
  '[4(^81^97)(^83=c@example.org)]',
  '[5]',
  '@$$}2}@',
  '<(97=spät)>',
].join('\n');

describe('readMork', () => {
  it('reads rows through the column and atom tables, in order of first appearance', () => {
    expect(readMork(new TextEncoder().encode(BOOK))).toEqual([
      // written again with "-": only the second version counts
      { id: '1', cells: { FirstName: 'Anna2' } },
      // continued: earlier cells stay, a repeated column is overwritten, an unknown column id is its own name
      { id: '2', cells: { FirstName: 'Bert', LastName: 'Neu', Notes: 'Zeile 1\nZeile 2', Custom3: 'Grüße', '99': 'x' } },
      { id: '3', cells: { FirstName: 'a)b', LastName: 'langer Wert' } },
      // an atom defined only after the row is empty; the row without cells is left out
      { id: '4', cells: { FirstName: '', PrimaryEmail: 'c@example.org' } },
    ]);
  });

  it('reads text as well as bytes', () => {
    expect(readMork('<(90=Zoë)>[a(Name^90)]')).toEqual([{ id: 'A', cells: { Name: 'Zoë' } }]);
  });

  it('never fails on a damaged file and gives at most the rows of the whole one', () => {
    const bytes = new TextEncoder().encode(BOOK);
    for (let cut = 0; cut < bytes.length; cut++) {
      const rows = readMork(bytes.subarray(0, cut));
      expect(rows.length).toBeLessThanOrEqual(4);
    }
    expect(readMork('[[[[(((((<<<<{{{{@$$')).toEqual([]);
  });
});
