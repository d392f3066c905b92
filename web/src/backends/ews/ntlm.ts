/**
 * NTLMv2 for the Exchange sign-in, written from the published protocol:
 * the NEGOTIATE message the client opens with, the reading of the server's
 * CHALLENGE and the AUTHENTICATE message with the NTLMv2 response. No
 * library in the page does NTLM, and its hashes (MD4, HMAC-MD5) are not in
 * Web Crypto (see digests.ts). The random source and the clock are
 * parameters so that the worked example of the protocol can be reproduced
 * byte for byte. Messages carry no version field and no integrity code;
 * the connection the handshake ran on stays signed in (the transport keeps
 * it per slot).
 */
import { base64ToBytes, bytesToBase64 } from '../../core/base64.ts';
import { concatBytes, hmacMd5, md4 } from './digests.ts';

export class NtlmError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NtlmError';
  }
}

export const NTLM_FLAGS = {
  UNICODE: 0x00000001,
  OEM: 0x00000002,
  REQUEST_TARGET: 0x00000004,
  NTLM: 0x00000200,
  ALWAYS_SIGN: 0x00008000,
  EXTENDED_SESSIONSECURITY: 0x00080000,
  NEGOTIATE_128: 0x20000000,
  NEGOTIATE_56: 0x80000000,
} as const;

/** The flag set of the NEGOTIATE message: the union of the flags above. */
export const NEGOTIATE_FLAGS = 0xa0088207;

/** The workstation name every AUTHENTICATE message carries. */
export const NTLM_WORKSTATION = 'QUORVEL';

const SIGNATURE = [0x4e, 0x54, 0x4c, 0x4d, 0x53, 0x53, 0x50, 0x00]; // "NTLMSSP\0"
const AV_EOL = 0;
const AV_NB_DOMAIN = 2;
const AV_TIMESTAMP = 7;
/** 1601-01-01 to 1970-01-01 in 100-ns ticks. */
const FILETIME_EPOCH = 116444736000000000n;

export interface NtlmChallenge {
  flags: number;
  serverChallenge: Uint8Array;
  targetInfo: Uint8Array;
  /** The server's time (8 bytes, little-endian file time) when the target info carries one. */
  timestamp?: Uint8Array;
  /** The NetBIOS domain name of the target info. */
  domain?: string;
}

export interface NtlmIdentity {
  user: string;
  domain: string;
  password: string;
  workstation: string;
}

/** Where the handshake takes its randomness and time from. */
export interface NtlmEnvironment {
  /** Fills the array with cryptographically random bytes; absent when the platform has none. */
  random?: (bytes: Uint8Array) => void;
  /** The current time as a Windows file time (100-ns ticks since 1601). */
  fileTime?: () => bigint;
}

function platformRandom(): ((bytes: Uint8Array) => void) | undefined {
  const source = globalThis.crypto;
  return typeof source?.getRandomValues === 'function' ? (bytes) => void source.getRandomValues(bytes) : undefined;
}

const defaultEnvironment = (): Required<Pick<NtlmEnvironment, 'fileTime'>> & NtlmEnvironment => ({
  random: platformRandom(),
  fileTime: () => BigInt(Date.now()) * 10000n + FILETIME_EPOCH,
});

function utf16le(text: string): Uint8Array {
  const out = new Uint8Array(text.length * 2);
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    out[i * 2] = code & 0xff;
    out[i * 2 + 1] = code >> 8;
  }
  return out;
}

function fromUtf16le(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i + 1 < bytes.length; i += 2) text += String.fromCharCode(bytes[i]! | (bytes[i + 1]! << 8));
  return text;
}

/** The 32-byte NEGOTIATE message: signature, type 1, flags and two empty fields pointing at its end. */
export function ntlmNegotiate(flags = NEGOTIATE_FLAGS): Uint8Array {
  const out = new Uint8Array(32);
  const view = new DataView(out.buffer);
  out.set(SIGNATURE);
  view.setUint32(8, 1, true);
  view.setUint32(12, flags >>> 0, true);
  view.setUint32(20, 32, true); // domain: length 0, offset 32
  view.setUint32(28, 32, true); // workstation: length 0, offset 32
  return out;
}

/** Every scheme name at the start of the header or after a comma, in lower case. */
export function authSchemes(header: string | undefined): Set<string> {
  const found = new Set<string>();
  const pattern = /(?:^|,)\s*([A-Za-z0-9!#$%&'*+.^_`|~-]+)(?=\s|,|$)/g;
  for (const match of (header ?? '').matchAll(pattern)) found.add(match[1]!.toLowerCase());
  return found;
}

function readTargetInfo(info: Uint8Array): Pick<NtlmChallenge, 'timestamp' | 'domain'> {
  const result: Pick<NtlmChallenge, 'timestamp' | 'domain'> = {};
  const view = new DataView(info.buffer, info.byteOffset, info.byteLength);
  for (let at = 0; at + 4 <= info.length; ) {
    const id = view.getUint16(at, true);
    const length = view.getUint16(at + 2, true);
    if (id === AV_EOL || at + 4 + length > info.length) break;
    const value = info.subarray(at + 4, at + 4 + length);
    if (id === AV_TIMESTAMP && length === 8) result.timestamp = value.slice();
    if (id === AV_NB_DOMAIN) result.domain = fromUtf16le(value);
    at += 4 + length;
  }
  return result;
}

/** The server's CHALLENGE from a www-authenticate header; null when the header carries no NTLM token. */
export function parseNtlmChallenge(header: string | undefined): NtlmChallenge | null {
  const match = /(?:^|,)\s*NTLM\s+([A-Za-z0-9+/=]+)/i.exec(header ?? '');
  if (!match) return null;
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(match[1]!);
  } catch {
    throw new NtlmError('Keine NTLM-Nachricht');
  }
  if (bytes.length < 32 || SIGNATURE.some((byte, i) => bytes[i] !== byte)) throw new NtlmError('Keine NTLM-Nachricht');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(8, true) !== 2) throw new NtlmError('Keine NTLM-Challenge');
  const challenge: NtlmChallenge = {
    flags: view.getUint32(20, true),
    serverChallenge: bytes.slice(24, 32),
    targetInfo: new Uint8Array(0),
  };
  if (bytes.length >= 48) {
    const length = view.getUint16(40, true);
    const offset = view.getUint32(44, true);
    if (length > 0 && offset + length <= bytes.length) {
      challenge.targetInfo = bytes.slice(offset, offset + length);
      Object.assign(challenge, readTargetInfo(challenge.targetInfo));
    }
  }
  return challenge;
}

/** DOMAIN\user gives both parts; user@domain keeps the whole name with no domain; else the default domain. */
export function splitNtlmUser(user: string, defaultDomain = ''): { user: string; domain: string } {
  const name = user.trim();
  const slash = name.indexOf('\\');
  if (slash > 0) return { domain: name.slice(0, slash), user: name.slice(slash + 1) };
  return { user: name, domain: name.includes('@') ? '' : defaultDomain };
}

/** The AUTHENTICATE message answering `challenge` with an NTLMv2 response. */
export function ntlmAuthenticate(challenge: NtlmChallenge, identity: NtlmIdentity, env: NtlmEnvironment = {}): Uint8Array {
  if ((challenge.flags & NTLM_FLAGS.UNICODE) === 0) throw new NtlmError('Server verlangt veraltetes NTLM ohne Unicode');
  const defaults = defaultEnvironment();
  const random = 'random' in env ? env.random : defaults.random;
  const fileTime = env.fileTime ?? defaults.fileTime;

  const ntHash = md4(utf16le(identity.password));
  const key = hmacMd5(ntHash, utf16le(identity.user.toUpperCase() + identity.domain));
  if (!random) throw new NtlmError('Kein Zufallsgenerator verfügbar');
  const clientChallenge = new Uint8Array(8);
  random(clientChallenge);

  let time = challenge.timestamp;
  if (!time) {
    time = new Uint8Array(8);
    new DataView(time.buffer).setBigUint64(0, fileTime(), true);
  }
  const blob = concatBytes(
    new Uint8Array([1, 1, 0, 0, 0, 0, 0, 0]),
    time,
    clientChallenge,
    new Uint8Array(4),
    challenge.targetInfo,
    new Uint8Array(4),
  );
  const ntProof = hmacMd5(key, concatBytes(challenge.serverChallenge, blob));
  const ntResponse = concatBytes(ntProof, blob);
  const lmResponse = challenge.timestamp
    ? new Uint8Array(24)
    : concatBytes(hmacMd5(key, concatBytes(challenge.serverChallenge, clientChallenge)), clientChallenge);
  const flags = ((challenge.flags & NEGOTIATE_FLAGS) | NTLM_FLAGS.UNICODE) >>> 0;

  const fields = [
    utf16le(identity.domain),
    utf16le(identity.user),
    utf16le(identity.workstation.toUpperCase()),
    lmResponse,
    ntResponse,
  ] as const;
  const [domain, user, workstation, lm, nt] = fields;
  const total = 64 + fields.reduce((sum, field) => sum + field.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  out.set(SIGNATURE);
  view.setUint32(8, 3, true);
  let at = 64;
  const place = (fieldOffset: number, bytes: Uint8Array) => {
    view.setUint16(fieldOffset, bytes.length, true);
    view.setUint16(fieldOffset + 2, bytes.length, true);
    view.setUint32(fieldOffset + 4, at, true);
    out.set(bytes, at);
    at += bytes.length;
  };
  // Payload order: domain, user, workstation, LM response, NT response.
  place(28, domain);
  place(36, user);
  place(44, workstation);
  place(12, lm);
  place(20, nt);
  view.setUint32(56, total, true); // session key: length 0, offset = end of the payload
  view.setUint32(60, flags, true);
  return out;
}

/** "NTLM " + the message in standard base64, as the Authorization header takes it. */
export function ntlmHeader(message: Uint8Array): string {
  return 'NTLM ' + bytesToBase64(message);
}
