// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatAddressList, parseAddressList } from './text.ts';

describe('recipient lists', () => {
  it.each([
    { name: 'Anna Beispiel', shown: 'Anna Beispiel <anna@x.de>' },
    { name: 'Müller, Anna', shown: '"Müller, Anna" <anna@x.de>' },
    { name: 'Team; Vertrieb', shown: '"Team; Vertrieb" <anna@x.de>' },
    { name: 'Anna "die Erste"', shown: '"Anna die Erste" <anna@x.de>' },
  ])('shows $name so that it reads back as one recipient', ({ name, shown }) => {
    const list = [{ name, address: 'anna@x.de' }, { name: '', address: 'bob@x.de' }];
    const text = formatAddressList(list);
    expect(text).toBe(`${shown}, bob@x.de`);
    expect(parseAddressList(text)).toEqual([{ name: name.replace(/"/g, ''), address: 'anna@x.de' }, { name: '', address: 'bob@x.de' }]);
  });
});
