// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { appendDictated, dictationLocale } from './appendDictated.ts';

describe('appendDictated', () => {
  it.each([
    ['de-DE', '', 'hallo komma wie geht es fragezeichen', 'Hallo, wie geht es?'],
    ['de-DE', '', 'gut punkt neuer absatz danke ausrufezeichen', 'Gut.\n\nDanke!'],
    ['de-DE', 'Das ist so', 'und so komma punkt', ' und so.'],
    ['de-DE', 'Erledigt. ', 'termin  doppelpunkt morgen', 'Termin: morgen'],
    ['de-DE', 'Zeile eins', 'neue zeile zwei', '\nZwei'],
    ['de-DE', 'Preis', 'punkt 5 euro', '. 5 euro'],
    ['de-DE', 'Text', 'komma', ','],
    ['de-DE', '', '   ', ''],
    ['de-DE', 'Hallo', 'Punkterechnung', ' Punkterechnung'],
    ['en-GB', '', 'hello comma how are you question mark', 'Hello, how are you?'],
    ['en-US', 'Done', 'exclamation point new line next full stop', '!\nNext.'],
    ['en-US', '', 'note colon buy milk semicolon eggs period', 'Note: buy milk; eggs.'],
    ['fr-FR', '', "bonjour virgule ça va point d'interrogation", 'Bonjour, ça va?'],
    ['fr-FR', '', 'oui point-virgule non point à la ligne fin', 'Oui; non.\nFin'],
    ['es-ES', '', 'hola coma punto', 'Hola coma punto'],
  ])('%s: %j + %j', (locale, before, spoken, expected) => {
    expect(appendDictated(before, spoken, locale)).toBe(expected);
  });

  it.each([
    ['de-DE-u-hc-h23', 'de-DE'],
    ['', 'de-DE'],
    ['fr-CH', 'fr-CH'],
  ])('locale %j is %j', (locale, expected) => {
    expect(dictationLocale(locale)).toBe(expected);
  });
});
