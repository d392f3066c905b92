/**
 * The sealed box: credentials (or a whole settings bundle) encrypted with a
 * key derived from the user's passphrase, so they may leave the device.
 * PBKDF2-SHA256 turns the NFC-normalised passphrase into 32 key bytes;
 * AES-GCM-256 with a fresh 12-byte nonce seals the plaintext. Two forms
 * share the record and differ only in the additional data, so a secrets box
 * never opens as a bundle box or the other way round. Every failure to open
 * is one `PassphraseError`: a wrong key, altered data and bad Base64 look
 * alike to the user.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText, withText } from '../../core/errors.ts';

export const SEALED_ALG = 'PBKDF2-SHA256/AES-GCM-256';
export const DEFAULT_ITER = 600_000;
export const MIN_ITER = 100_000;
export const MAX_ITER = 10_000_000;
const AD_SECRETS = 'quorvel-sealed-v1';
const AD_BUNDLE = 'quorvel-sealed-bundle-v1';

export const TEXT_WRONG_PASSPHRASE = markText('Die Passphrase stimmt nicht.');

export interface SealedBox {
  alg: string;
  iter: number;
  salt: string;
  iv: string;
  data: string;
}

export interface SealKey {
  salt: string;
  iter: number;
  key: string;
}

export interface SealedContent {
  secrets: Record<string, string>;
  local: Record<string, string>;
}

export class PassphraseError extends Error {
  constructor() {
    super(TEXT_WRONG_PASSPHRASE);
    this.name = 'PassphraseError';
    withText(this, TEXT_WRONG_PASSPHRASE);
  }
}

export function isSealedBox(value: unknown): value is SealedBox {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const box = value as Record<string, unknown>;
  return (
    box.alg === SEALED_ALG &&
    typeof box.salt === 'string' &&
    typeof box.iv === 'string' &&
    typeof box.data === 'string' &&
    typeof box.iter === 'number' &&
    Number.isInteger(box.iter) &&
    box.iter >= MIN_ITER &&
    box.iter <= MAX_ITER
  );
}

/** A key fits a box when salt and iteration count agree; the key bytes cannot be checked without opening. */
export function keyFits(key: SealKey | null | undefined, box: SealedBox | null | undefined): boolean {
  return !!key && !!box && key.salt === box.salt && key.iter === box.iter;
}

export function parseSealKey(text: string): SealKey | null {
  try {
    const value = JSON.parse(text) as Partial<SealKey>;
    if (typeof value.salt === 'string' && typeof value.key === 'string' && typeof value.iter === 'number') {
      return { salt: value.salt, iter: value.iter, key: value.key };
    }
  } catch {
    // no key
  }
  return null;
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const encoder = new TextEncoder();

function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  return crypto.getRandomValues(new Uint8Array(n));
}

export async function deriveSealKey(passphrase: string, salt?: string, iter: number = DEFAULT_ITER): Promise<SealKey> {
  const saltBytes = salt === undefined ? randomBytes(16) : fromBase64(salt);
  const material = await crypto.subtle.importKey('raw', encoder.encode(passphrase.normalize('NFC')), 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: saltBytes, iterations: iter }, material, 256);
  return { salt: bytesToBase64(saltBytes), iter, key: bytesToBase64(new Uint8Array(bits)) };
}

async function aesKey(key: SealKey, use: 'encrypt' | 'decrypt'): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', fromBase64(key.key), 'AES-GCM', false, [use]);
}

async function seal(plain: string, key: SealKey, ad: string): Promise<SealedBox> {
  const iv = randomBytes(12);
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: encoder.encode(ad) }, await aesKey(key, 'encrypt'), encoder.encode(plain));
  return { alg: SEALED_ALG, iter: key.iter, salt: key.salt, iv: bytesToBase64(iv), data: bytesToBase64(new Uint8Array(data)) };
}

async function open(box: SealedBox, key: SealKey, ad: string): Promise<string> {
  try {
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: fromBase64(box.iv), additionalData: encoder.encode(ad) },
      await aesKey(key, 'decrypt'),
      fromBase64(box.data),
    );
    return new TextDecoder('utf-8', { fatal: true }).decode(plain);
  } catch {
    throw new PassphraseError();
  }
}

function textEntries(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
  for (const [name, entry] of Object.entries(value)) if (typeof entry === 'string') out[name] = entry;
  return out;
}

export function sealContent(content: SealedContent, key: SealKey): Promise<SealedBox> {
  return seal(JSON.stringify({ secrets: content.secrets, local: content.local }), key, AD_SECRETS);
}

export async function sealWithPassphrase(content: SealedContent, passphrase: string, iter: number = DEFAULT_ITER): Promise<SealedBox> {
  return sealContent(content, await deriveSealKey(passphrase, undefined, iter));
}

export async function openSealed(box: SealedBox, key: SealKey): Promise<SealedContent> {
  const text = await open(box, key, AD_SECRETS);
  let value: Record<string, unknown>;
  try {
    value = JSON.parse(text) as Record<string, unknown>;
  } catch {
    throw new PassphraseError();
  }
  return { secrets: textEntries(value?.secrets), local: textEntries(value?.local) };
}

export async function openSealedWithPassphrase(box: SealedBox, passphrase: string): Promise<{ content: SealedContent; key: SealKey }> {
  let key: SealKey;
  try {
    key = await deriveSealKey(passphrase, box.salt, box.iter);
  } catch {
    throw new PassphraseError();
  }
  return { content: await openSealed(box, key), key };
}

export function sealBundleText(text: string, key: SealKey): Promise<SealedBox> {
  return seal(text, key, AD_BUNDLE);
}

export function openBundleText(box: SealedBox, key: SealKey): Promise<string> {
  return open(box, key, AD_BUNDLE);
}
