import { afterEach, describe, expect, it } from 'vitest';
import { addSignature, emptyLibrary, updateSignature } from '../compose/signatures/library.ts';
import { forgetSignatureCache, LIBRARY_KEY, loadSignatureLibrary, PROFILE_KEY, saveSignatureLibrary } from '../compose/signatures/store.ts';
import { readSignatureDraft, saveSignatureDraft } from './signatureDraft.ts';

afterEach(() => {
  localStorage.clear();
  forgetSignatureCache();
});

function stored() {
  forgetSignatureCache();
  return loadSignatureLibrary();
}

describe('saveSignatureDraft', () => {
  it('keeps a signature another window added while the settings were open', () => {
    saveSignatureLibrary(addSignature(emptyLibrary(), 'Alt', '<p>Alt</p>').library);
    const initial = readSignatureDraft();
    const edited = { ...initial, library: updateSignature(initial.library, initial.library.signatures[0]!.id, { name: 'Neu benannt' }) };
    // another window stores a further signature meanwhile
    localStorage.setItem(LIBRARY_KEY, JSON.stringify(addSignature(initial.library, 'Von drüben', '<p>X</p>').library));
    saveSignatureDraft(initial, edited, ['anna@firma.de']);
    expect(stored().signatures.map((s) => s.name)).toEqual(['Neu benannt', 'Von drüben']);
  });

  it('writes nothing when nothing was edited, so a change made elsewhere stays', () => {
    saveSignatureLibrary(addSignature(emptyLibrary(), 'Alt', '<p>Alt</p>').library);
    const initial = readSignatureDraft();
    const elsewhere = JSON.stringify(emptyLibrary());
    localStorage.setItem(LIBRARY_KEY, elsewhere);
    saveSignatureDraft(initial, { ...initial }, ['anna@firma.de']);
    expect(localStorage.getItem(LIBRARY_KEY)).toBe(elsewhere);
    expect(localStorage.getItem(PROFILE_KEY)).toBeNull();
  });

  it('saves edited own details', () => {
    const initial = readSignatureDraft();
    saveSignatureDraft(initial, { ...initial, profile: { phone: '+49 30 1234' } }, []);
    expect(JSON.parse(localStorage.getItem(PROFILE_KEY)!)).toEqual({ phone: '+49 30 1234' });
  });
});
