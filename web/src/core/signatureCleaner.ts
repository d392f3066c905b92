/**
 * Where the signature cleaner announces itself. The cleaner
 * (core/signatureHtml.ts) carries the HTML sanitizer, a large library the
 * first screen does not need, so the company policy loads it on demand; this
 * small slot lets the policy ask without waiting whether anything (the
 * composer, say) has loaded it already.
 */
export type SignatureCleaner = (html: string) => string;

let cleaner: SignatureCleaner | null = null;

/** Called once by the cleaner's own module when it is evaluated. */
export function provideSignatureCleaner(clean: SignatureCleaner): void {
  cleaner = clean;
}

/** The cleaner when its module is there; null before. */
export function signatureCleaner(): SignatureCleaner | null {
  return cleaner;
}
