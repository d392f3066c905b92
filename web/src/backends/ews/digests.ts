/**
 * MD4 (RFC 1320), MD5 (RFC 1321) and HMAC-MD5 (RFC 2104) over bytes, for
 * the NTLM sign-in. Web Crypto offers none of the three and NTLMv2 cannot do
 * without them, so they are written out here; they serve nothing but NTLM
 * and are never used to protect stored data. Both digests share one padding
 * and block loop and differ only in their round functions.
 */

function rotl(x: number, n: number): number {
  return (x << n) | (x >>> (32 - n));
}

/** The message padded to whole 64-byte blocks, its bit length in the last 8 bytes (little-endian). */
function padded(message: Uint8Array): Uint32Array {
  const blocks = Math.ceil((message.length + 9) / 64);
  const bytes = new Uint8Array(blocks * 64);
  bytes.set(message);
  bytes[message.length] = 0x80;
  const view = new DataView(bytes.buffer);
  const bits = message.length * 8;
  view.setUint32(bytes.length - 8, bits >>> 0, true);
  view.setUint32(bytes.length - 4, Math.floor(bits / 0x100000000), true);
  const words = new Uint32Array(bytes.length / 4);
  for (let i = 0; i < words.length; i++) words[i] = view.getUint32(i * 4, true);
  return words;
}

type Compress = (state: number[], x: Uint32Array, offset: number) => void;

function digest(message: Uint8Array, compress: Compress): Uint8Array {
  const state = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476];
  const words = padded(message);
  for (let offset = 0; offset < words.length; offset += 16) compress(state, words, offset);
  const out = new Uint8Array(16);
  const view = new DataView(out.buffer);
  state.forEach((word, i) => view.setUint32(i * 4, word >>> 0, true));
  return out;
}

const MD4_R2 = [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15];
const MD4_R3 = [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15];
const MD4_S = [
  [3, 7, 11, 19],
  [3, 5, 9, 13],
  [3, 9, 11, 15],
];

function md4Block(state: number[], x: Uint32Array, offset: number): void {
  let [a, b, c, d] = state as [number, number, number, number];
  const rounds: [(b: number, c: number, d: number) => number, number, (i: number) => number][] = [
    [(b, c, d) => (b & c) | (~b & d), 0, (i) => i],
    [(b, c, d) => (b & c) | (b & d) | (c & d), 0x5a827999, (i) => MD4_R2[i]!],
    [(b, c, d) => b ^ c ^ d, 0x6ed9eba1, (i) => MD4_R3[i]!],
  ];
  rounds.forEach(([f, k, index], round) => {
    const shifts = MD4_S[round]!;
    for (let i = 0; i < 16; i++) {
      const t = rotl((a + f(b, c, d) + x[offset + index(i)]! + k) | 0, shifts[i % 4]!);
      a = d;
      d = c;
      c = b;
      b = t;
    }
  });
  state[0] = (state[0]! + a) | 0;
  state[1] = (state[1]! + b) | 0;
  state[2] = (state[2]! + c) | 0;
  state[3] = (state[3]! + d) | 0;
}

const MD5_S = [
  [7, 12, 17, 22],
  [5, 9, 14, 20],
  [4, 11, 16, 23],
  [6, 10, 15, 21],
];
const MD5_K = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 0x100000000) | 0);

function md5Block(state: number[], x: Uint32Array, offset: number): void {
  let [a, b, c, d] = state as [number, number, number, number];
  for (let i = 0; i < 64; i++) {
    const round = i >> 4;
    let f: number;
    let g: number;
    if (round === 0) (f = (b & c) | (~b & d)), (g = i);
    else if (round === 1) (f = (d & b) | (~d & c)), (g = (5 * i + 1) % 16);
    else if (round === 2) (f = b ^ c ^ d), (g = (3 * i + 5) % 16);
    else (f = c ^ (b | ~d)), (g = (7 * i) % 16);
    const t = d;
    d = c;
    c = b;
    b = (b + rotl((a + f + MD5_K[i]! + x[offset + g]!) | 0, MD5_S[round]![i % 4]!)) | 0;
    a = t;
  }
  state[0] = (state[0]! + a) | 0;
  state[1] = (state[1]! + b) | 0;
  state[2] = (state[2]! + c) | 0;
  state[3] = (state[3]! + d) | 0;
}

export function md4(message: Uint8Array): Uint8Array {
  return digest(message, md4Block);
}

export function md5(message: Uint8Array): Uint8Array {
  return digest(message, md5Block);
}

export function concatBytes(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export function hmacMd5(key: Uint8Array, message: Uint8Array): Uint8Array {
  const block = new Uint8Array(64);
  block.set(key.length > 64 ? md5(key) : key);
  const inner = block.map((byte) => byte ^ 0x36);
  const outer = block.map((byte) => byte ^ 0x5c);
  return md5(concatBytes(outer, md5(concatBytes(inner, message))));
}
