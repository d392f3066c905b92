/**
 * Standard base64 (with "=" padding) for bytes, the one encoder the store,
 * the back-ends and the views share. The bytes go to String.fromCharCode in
 * chunks, because engines limit the number of call arguments. One tolerant
 * decoder (either alphabet, padding and white space optional) serves the
 * attachments and the Exchange sign-in; other decoders stay with their
 * callers: they differ in how much they tolerate, and each caller's
 * tolerance is deliberate.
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

/**
 * Decodes base64 in the standard or the URL-safe alphabet, with or without
 * padding, with line breaks and other white space. Text that is still not
 * base64 fails with the platform decoder's error.
 */
export function base64ToBytes(text: string): Uint8Array {
  let clean = text.replace(/-/g, '+').replace(/_/g, '/').replace(/\s+/g, '');
  while (clean.length % 4 !== 0) clean += '=';
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
