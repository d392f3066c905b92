import { describe, expect, it } from 'vitest';
import {
  addSignature,
  duplicateSignature,
  mergeSignatureLibraries,
  moveSignature,
  parseSignatureLibrary,
  readSignatureLibrary,
  removeSignature,
  setSignatureDefault,
  updateSignature,
  type SignatureLibrary,
} from './library.ts';
import { migrateLegacySignatures } from './store.ts';

const sig = (id: string, name = id, html = `<p>${id}</p>`) => ({ id, name, html });

function library(partial: Partial<SignatureLibrary> = {}): SignatureLibrary {
  return { v: 1, signatures: [], defaults: {}, ...partial };
}

describe('reading a stored library', () => {
  it('skips bad, repeated and reserved ids and over-long html, and stops at 100 entries', () => {
    const many = Array.from({ length: 120 }, (_, i) => sig('n' + i));
    const read = readSignatureLibrary({
      v: 1,
      signatures: [
        sig('Gross'), sig('-start'), sig('a'.repeat(41)), sig('firma'), sig('firma-antwort'), sig('ok'), sig('ok', 'zweites ok'),
        { id: 'kein-html', name: 'x', html: 5 }, sig('lang', 'lang', 'x'.repeat(400_001)), { id: 'v', name: ' \u0007 Neu\t\tName ', html: '', vcard: 'ja' },
        ...many,
      ],
      defaults: { ' Anna@X.DE ': { new: 'ok', reply: null }, '': { new: 'ok' }, ['x'.repeat(321)]: { new: 'ok' }, '*': { new: 'Böse!', reply: 7 }, 'b@x.de': {} },
    });
    expect(read.signatures).toHaveLength(100);
    expect(read.signatures.slice(0, 3)).toEqual([sig('ok'), { id: 'v', name: 'Neu Name', html: '' }, sig('n0')]);
    expect(read.defaults).toEqual({ 'anna@x.de': { new: 'ok', reply: null } });
  });

  it.each(['{kaputt', '[]', 'null', '"text"', ''])('gives an empty library for %j', (text) => {
    expect(parseSignatureLibrary(text)).toEqual(library());
  });
});

describe('library edits', () => {
  const base = library({ signatures: [sig('a', 'Standard'), sig('b', 'Antwort')], defaults: { '*': { new: 'a', reply: 'b' }, 'x@y.de': { new: 'b' } } });

  it('makes names unique only when adding and duplicating', () => {
    const added = addSignature(base, 'standard', '<p>neu</p>');
    expect(added.id).toMatch(/^s[0-9a-z]{6}$/);
    expect(added.library.signatures.at(-1)!.name).toBe('standard (2)');
    const again = addSignature(added.library, 'Standard', '');
    expect(again.library.signatures.at(-1)!.name).toBe('Standard (3)');
    const copy = duplicateSignature(base, 'a', () => 'Antwort')!;
    expect(copy.library.signatures.map((s) => s.name)).toEqual(['Standard', 'Antwort (2)', 'Antwort']);
    expect(duplicateSignature(base, 'fehlt')).toBeUndefined();
    const renamed = updateSignature(base, 'b', { name: 'Standard', vcard: true });
    expect(renamed.signatures[1]).toEqual({ id: 'b', name: 'Standard', html: '<p>b</p>', vcard: true });
    expect(updateSignature(renamed, 'b', { vcard: false }).signatures[1]).toEqual({ id: 'b', name: 'Standard', html: '<p>b</p>' });
    expect(base.signatures[1]).toEqual(sig('b', 'Antwort'));
  });

  it('refuses a 101st signature', () => {
    const full = library({ signatures: Array.from({ length: 100 }, (_, i) => sig('n' + i)) });
    expect(() => addSignature(full, 'x', '')).toThrow();
  });

  it('removes the defaults of a removed signature, moves within the ends and sets defaults', () => {
    expect(removeSignature(base, 'b').defaults).toEqual({ '*': { new: 'a' } });
    expect(moveSignature(base, 'b', -1).signatures.map((s) => s.id)).toEqual(['b', 'a']);
    expect(moveSignature(base, 'b', 1).signatures.map((s) => s.id)).toEqual(['a', 'b']);
    const set = setSignatureDefault(base, 'X@Y.de', 'reply', null);
    expect(set.defaults['x@y.de']).toEqual({ new: 'b', reply: null });
    expect(setSignatureDefault(setSignatureDefault(set, 'x@y.de', 'reply', undefined), 'x@y.de', 'new', undefined).defaults['x@y.de']).toBeUndefined();
  });
});

describe('mergeSignatureLibraries', () => {
  const base = library({ signatures: [sig('a'), sig('b')], defaults: { '*': { new: 'a' }, 'x@y.de': { reply: 'b' } } });

  it('takes the other side whole when one side is unchanged', () => {
    const changed = updateSignature(base, 'a', { name: 'neu' });
    expect(mergeSignatureLibraries(base, base, changed)).toEqual(changed);
    expect(mergeSignatureLibraries(base, changed, base)).toEqual(changed);
  });

  it('drops a signature mine deleted although theirs edited it, with every default pointing to it', () => {
    const mine = removeSignature(base, 'a');
    const theirs = setSignatureDefault(updateSignature(base, 'a', { html: '<p>anders</p>' }), 'z@y.de', 'new', 'a');
    const merged = mergeSignatureLibraries(base, mine, theirs);
    expect(merged.signatures.map((s) => s.id)).toEqual(['b']);
    expect(merged.defaults).toEqual({ 'x@y.de': { reply: 'b' } });
  });

  it("keeps mine's edits and order, takes theirs' edits of untouched signatures and appends theirs' new ones", () => {
    const mine = setSignatureDefault(moveSignature(updateSignature(base, 'b', { name: 'Mein B' }), 'b', -1), '*', 'new', 'b');
    let theirs = updateSignature(base, 'a', { html: '<p>A2</p>' });
    theirs = { ...theirs, signatures: [...theirs.signatures, sig('c')], defaults: { ...theirs.defaults, 'x@y.de': { reply: 'c' } } };
    const merged = mergeSignatureLibraries(base, mine, theirs);
    expect(merged.signatures).toEqual([sig('b', 'Mein B'), sig('a', 'a', '<p>A2</p>'), sig('c')]);
    expect(merged.defaults).toEqual({ '*': { new: 'b' }, 'x@y.de': { reply: 'c' } });
  });
});

describe('migration of the old signature map', () => {
  it('turns the global signature and the per-address keys into signatures and defaults', () => {
    const migrated = migrateLegacySignatures(
      {
        'b@x.de': '<p>B</p>',
        'a@x.de': '<p>Global</p>',
        'c@x.de': '<p>B</p>',
        'a@x.de#antwort': '__keine__',
        'b@x.de#antwort': '<p>kurz</p>',
        'd@x.de': '  ',
      },
      '<p>Global</p>',
    );
    const names = Object.fromEntries(migrated.signatures.map((s) => [s.id, s.name]));
    const byHtml = (html: string) => migrated.signatures.find((s) => s.html === html)!.id;
    expect(migrated.signatures.map((s) => s.name)).toEqual(['Standard', 'Standard (b@x.de)', 'Antwort']);
    expect(migrated.defaults).toEqual({
      '*': { new: byHtml('<p>Global</p>') },
      'a@x.de': { new: byHtml('<p>Global</p>'), reply: null },
      'b@x.de': { new: byHtml('<p>B</p>'), reply: byHtml('<p>kurz</p>') },
      'c@x.de': { new: byHtml('<p>B</p>') },
    });
    expect(names[byHtml('<p>B</p>')]).toBe('Standard (b@x.de)');
  });

  it('names the only signature "Standard" without a global one, and several by address', () => {
    expect(migrateLegacySignatures({ 'a@x.de': '<p>A</p>' }, '').signatures.map((s) => s.name)).toEqual(['Standard']);
    expect(migrateLegacySignatures({ 'a@x.de': '<p>A</p>', 'b@x.de': '<p>B</p>', 'a@x.de#antwort': '<p>R1</p>', 'b@x.de#antwort': '<p>R2</p>' }, '').signatures.map((s) => s.name)).toEqual([
      'Standard (a@x.de)', 'Standard (b@x.de)', 'Antwort (a@x.de)', 'Antwort (b@x.de)',
    ]);
  });
});
