import { beforeEach, describe, expect, it } from 'vitest';
import { IMPORTANCE_KEY, isVipSender, setSenderImportance } from './senderImportance.ts';

describe('isVipSender', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['marked through the star, asked in another case and with blanks', () => setSenderImportance('Chefin@Firma.de', true), ' CHEFIN@firma.de ', true],
    ['stored by hand in mixed case', () => localStorage.setItem(IMPORTANCE_KEY, '{"vip":["Chefin@Firma.de"]}'), 'chefin@firma.de', true],
    ['muted, not important', () => setSenderImportance('chefin@firma.de', false), 'chefin@firma.de', false],
    ['malformed list', () => localStorage.setItem(IMPORTANCE_KEY, '{"vip":"chefin@firma.de"'), 'chefin@firma.de', false],
    ['no sender', () => setSenderImportance('chefin@firma.de', true), '', false],
  ])('%s', (_name, arrange, address, expected) => {
    arrange();
    expect(isVipSender(address)).toBe(expected);
  });

  it('follows a change of the stored list', () => {
    setSenderImportance('chefin@firma.de', true);
    expect(isVipSender('chefin@firma.de')).toBe(true);
    setSenderImportance('chefin@firma.de', null);
    expect(isVipSender('chefin@firma.de')).toBe(false);
  });
});
