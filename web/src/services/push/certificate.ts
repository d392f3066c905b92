/**
 * The key pair and self-signed certificate that rich mail notifications
 * are encrypted to: Microsoft encrypts each notification's sender and
 * subject with the certificate's public key, and only this mailbox's
 * devices hold the private key.
 *
 * Web Crypto makes keys but no certificates, so the X.509 structure is
 * written here in DER by hand: a handful of fixed fields (version 3, one
 * common name, the validity, the exported public key, no extensions) and a
 * signature over them with the same key re-imported for RSASSA-PKCS1-v1_5.
 */
import { bytesToBase64 } from '../../core/base64.ts';

export const PUSH_CERT_NAME = 'Quorvel.app Push';

function length(n: number): number[] {
  if (n < 0x80) return [n];
  const out: number[] = [];
  for (let v = n; v > 0; v = Math.floor(v / 256)) out.unshift(v & 0xff);
  return [0x80 | out.length, ...out];
}

function tlv(tag: number, body: ArrayLike<number>): Uint8Array<ArrayBuffer> {
  const head = [tag, ...length(body.length)];
  const out = new Uint8Array(head.length + body.length);
  out.set(head, 0);
  out.set(Array.from(body), head.length);
  return out;
}

function concat(...parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const sequence = (...parts: Uint8Array[]) => tlv(0x30, concat(...parts));
const set = (...parts: Uint8Array[]) => tlv(0x31, concat(...parts));

function oid(text: string): Uint8Array {
  const [a, b, ...rest] = text.split('.').map(Number) as [number, number, ...number[]];
  const body = [a * 40 + b];
  for (const value of rest) {
    const chunk: number[] = [];
    let v = value;
    do {
      chunk.unshift(v & 0x7f);
      v = Math.floor(v / 128);
    } while (v > 0);
    for (let i = 0; i < chunk.length - 1; i++) chunk[i]! |= 0x80;
    body.push(...chunk);
  }
  return tlv(0x06, body);
}

const NULL = new Uint8Array([0x05, 0x00]);
const SHA256_WITH_RSA = sequence(oid('1.2.840.113549.1.1.11'), NULL);

function utf8String(text: string): Uint8Array {
  return tlv(0x0c, new TextEncoder().encode(text));
}

function commonName(text: string): Uint8Array {
  return sequence(set(sequence(oid('2.5.4.3'), utf8String(text))));
}

/** UTCTime "YYMMDDhhmmssZ" (valid for the years 1950 to 2049). */
export function utcTime(date: Date): Uint8Array {
  const pad = (n: number) => String(n).padStart(2, '0');
  const text =
    pad(date.getUTCFullYear() % 100) +
    pad(date.getUTCMonth() + 1) +
    pad(date.getUTCDate()) +
    pad(date.getUTCHours()) +
    pad(date.getUTCMinutes()) +
    pad(date.getUTCSeconds()) +
    'Z';
  return tlv(0x17, new TextEncoder().encode(text));
}

/**
 * Sixteen random bytes as a positive serial: the first byte's top bit is
 * cleared (no sign bit, so no padding byte) and its lowest bit set (so it
 * is never a redundant leading zero); the last byte's lowest bit is set as
 * well, which keeps the number odd.
 */
export function certificateSerial(random: Uint8Array = crypto.getRandomValues(new Uint8Array(16))): Uint8Array {
  const serial = Uint8Array.from(random.subarray(0, 16));
  serial[0] = (serial[0]! & 0x7f) | 0x01;
  serial[15]! |= 0x01;
  return serial;
}

export interface PushCertificate {
  certId: string;
  /** The certificate in DER, Base64. */
  certificate: string;
  /** The private key in PKCS#8, Base64. */
  key: string;
  keyPair: CryptoKeyPair;
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function pushCertId(now: Date, random: Uint8Array = crypto.getRandomValues(new Uint8Array(6))): string {
  return `qvl-${now.toISOString().slice(0, 10)}-${hex(random.subarray(0, 6))}`;
}

const FIVE_YEARS_MS = 5 * 365.25 * 86_400_000;

/** A fresh RSA-OAEP (SHA-1) key pair of 2,048 bits and its self-signed certificate. */
export async function createPushCertificate(now: Date = new Date()): Promise<PushCertificate> {
  const keyPair = (await crypto.subtle.generateKey(
    { name: 'RSA-OAEP', modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-1' },
    true,
    ['encrypt', 'decrypt'],
  )) as CryptoKeyPair;
  const spki = new Uint8Array(await crypto.subtle.exportKey('spki', keyPair.publicKey));
  const pkcs8 = new Uint8Array(await crypto.subtle.exportKey('pkcs8', keyPair.privateKey));
  const signer = await crypto.subtle.importKey('pkcs8', pkcs8, { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' }, false, ['sign']);
  const from = new Date(now.getTime() - 86_400_000);
  const until = new Date(from.getTime() + 86_400_000 + FIVE_YEARS_MS);
  const name = commonName(PUSH_CERT_NAME);
  const tbs = sequence(
    tlv(0xa0, tlv(0x02, [0x02])),
    tlv(0x02, certificateSerial()),
    SHA256_WITH_RSA,
    name,
    sequence(utcTime(from), utcTime(until)),
    name,
    spki,
  );
  const signature = new Uint8Array(await crypto.subtle.sign('RSASSA-PKCS1-v1_5', signer, tbs));
  const der = sequence(tbs, SHA256_WITH_RSA, tlv(0x03, concat(new Uint8Array([0]), signature)));
  return { certId: pushCertId(now), certificate: bytesToBase64(der), key: bytesToBase64(pkcs8), keyPair };
}
