/**
 * Standard base64 (with "=" padding) for bytes, the one encoder the store,
 * the back-ends and the views share. The bytes go to String.fromCharCode in
 * chunks, because engines limit the number of call arguments. Decoders stay
 * with their callers: they differ in how much they tolerate (white space,
 * the URL-safe alphabet), and each caller's tolerance is deliberate.
 */

/** Bytes handed to String.fromCharCode at once. */
const CHUNK = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]);
  }
  return btoa(text);
}
