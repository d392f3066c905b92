// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Snippet } from '../../store/types.ts';
import { fillPlaceholders, normalizeShortcut, rankSnippets, unfilledPlaceholders } from './placeholders.ts';

const now = new Date(2026, 11, 16, 9, 0);

describe('snippet placeholders', () => {
  it.each([
    { name: 'first and last name', recipient: { name: 'Anna Maria Beispiel', address: 'anna@x.de' }, out: 'Anna|Beispiel|Anna Beispiel' },
    { name: 'last name, comma, first name', recipient: { name: 'Müller, Anna', address: 'a.mueller@x.de' }, out: 'Anna|Müller|Anna Müller' },
    { name: 'a single word', recipient: { name: '"Anna"', address: 'anna@x.de' }, out: 'Anna|{nachname}|Anna' },
    { name: 'a name equal to the address', recipient: { name: 'Anna@X.de', address: 'anna@x.de' }, out: '{vorname}|{nachname}|{name}' },
    { name: 'no name', recipient: { name: '', address: 'anna@x.de' }, out: '{vorname}|{nachname}|{name}' },
  ])('splits $name', ({ recipient, out }) => {
    expect(fillPlaceholders('{vorname}|{nachname}|{name}', { recipient, now })).toBe(out);
  });

  it('takes the CRM contact before the recipient, any letter case, and leaves what has no value', () => {
    const text = 'Hallo {Vorname} von {FIRMA}, an {email} am {datum}. {meinname} {firma}';
    const filled = fillPlaceholders(text, {
      recipient: { name: 'Bea', address: 'b@x.de' },
      contactName: 'Carla Kunde',
      company: ' Kunde GmbH ',
      myName: 'Ich',
      locale: 'de-DE',
      now,
    });
    expect(filled).toBe('Hallo Carla von Kunde GmbH, an b@x.de am 16. Dezember 2026. Ich Kunde GmbH');
    expect(fillPlaceholders('{firma}', { now })).toBe('{firma}');
  });

  it('lists placeholders left over once, in lower case', () => {
    expect(unfilledPlaceholders('Hallo {Vorname}, {vorname} bei {Firma} – {unbekannt}')).toEqual(['{vorname}', '{firma}']);
    expect(unfilledPlaceholders('Alles ausgefüllt')).toEqual([]);
  });
});

describe('snippet shortcuts', () => {
  it.each([
    [';Danke Dir', 'danke-dir'],
    ['  ;;Termin  morgen ', 'termin-morgen'],
    ['danke', 'danke'],
  ])('normalises %j to %j', (raw, out) => {
    expect(normalizeShortcut(raw)).toBe(out);
  });

  it('ranks the exact shortcut first, then shortcuts starting with the query, then names containing it', () => {
    const s = (id: string, name: string, shortcut: string): Snippet => ({ id, name, shortcut, body: 'x' });
    const list = [s('1', 'Zum Schluss danke', 'schluss'), s('2', 'Danke lang', 'dankeschoen'), s('3', 'Danke', 'danke'), s('4', 'Termin', 'termin')];
    expect(rankSnippets(list, ' Danke ').map((x) => x.id)).toEqual(['3', '2', '1']);
  });
});
