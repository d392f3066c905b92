/**
 * The settings dialog's copy of the signature library and the user's own
 * details. Like every other edit of the dialog it is kept until "OK"; then
 * the library is merged with what another window stored meanwhile (base:
 * the library when the dialog opened, mine: the edited one, theirs: the one
 * stored now), so closing the settings never throws away a signature added
 * elsewhere. Nothing is written when nothing was edited.
 */
import { mergeSignatureLibraries, type SignatureLibrary, type SignatureProfile } from '../compose/signatures/library.ts';
import { forgetSignatureCache, loadSignatureLibrary, loadSignatureProfile, saveSignatureLibrary, saveSignatureProfile } from '../compose/signatures/store.ts';

export interface SignatureDraft {
  library: SignatureLibrary;
  profile: SignatureProfile;
}

export function readSignatureDraft(): SignatureDraft {
  return { library: loadSignatureLibrary(), profile: loadSignatureProfile() };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Saves the edited details, then the merged library for these sender addresses. */
export function saveSignatureDraft(initial: SignatureDraft, draft: SignatureDraft, addresses: readonly string[]): void {
  if (!same(initial.profile, draft.profile)) saveSignatureProfile(draft.profile);
  if (same(initial.library, draft.library)) return;
  // What another window stored since: read it fresh, not from this window's cache.
  forgetSignatureCache();
  const theirs = loadSignatureLibrary();
  saveSignatureLibrary(mergeSignatureLibraries(initial.library, draft.library, theirs), addresses);
}
