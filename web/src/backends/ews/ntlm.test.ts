// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../../core/base64.ts';
import { hmacMd5, md4, md5 } from './digests.ts';
import {
  authSchemes,
  NtlmError,
  ntlmAuthenticate,
  ntlmNegotiate,
  parseNtlmChallenge,
  splitNtlmUser,
  type NtlmChallenge,
} from './ntlm.ts';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
const unhex = (text: string) => new Uint8Array((text.replace(/\s+/g, '').match(/../g) ?? []).map((pair) => parseInt(pair, 16)));
const ascii = (text: string) => new TextEncoder().encode(text);
const utf16 = (text: string) => new Uint8Array([...text].flatMap((c) => [c.charCodeAt(0), 0]));

describe('digests', () => {
  const eighty = '1234567890'.repeat(8);
  it.each([
    ['', '31d6cfe0d16ae931b73c59d7e0c089c0', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['a', 'bde52cb31de33e46245e05fbdbd6fb24', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', 'a448017aaf21d8525fc10ae87aa6729d', '900150983cd24fb0d6963f7d28e17f72'],
    ['message digest', 'd9130a8164549fe818874806e1c7014b', 'f96b697d7cb7938d525a2f31aaf161d0'],
    [eighty, 'e33b4ddc9c38f2199c3e7b164fcc0536', '57edf4a22be3c955ac49da2e2107b67a'],
  ])('MD4 and MD5 of %j', (text, md4Hex, md5Hex) => {
    expect(hex(md4(ascii(text)))).toBe(md4Hex);
    expect(hex(md5(ascii(text)))).toBe(md5Hex);
  });

  it.each([
    [new Uint8Array(16).fill(0x0b), ascii('Hi There'), '9294727a3638bb1c13f48ef8158bfc9d'],
    [ascii('Jefe'), ascii('what do ya want for nothing?'), '750c783e6ab0b503eaa86e310a5db738'],
    [new Uint8Array(16).fill(0xaa), new Uint8Array(50).fill(0xdd), '56be34521d144c88dbb8c733f0e8b3f6'],
  ])('HMAC-MD5 case %#', (key, data, expected) => {
    expect(hex(hmacMd5(key, data))).toBe(expected);
  });
});

// The published NTLMv2 worked example: user "User", domain "Domain", password
// "Password", server challenge 0123456789abcdef, client challenge aa…aa, time 0.
const EXAMPLE_TARGET_INFO = unhex('02000c0044006f006d00610069006e00' + '01000c005300650072007600650072000000' + '0000');
const example: NtlmChallenge = {
  flags: 0xe28a8233,
  serverChallenge: unhex('0123456789abcdef'),
  targetInfo: EXAMPLE_TARGET_INFO,
};
const exampleEnv = { random: (bytes: Uint8Array) => void bytes.fill(0xaa), fileTime: () => 0n };

function field(message: Uint8Array, offset: number): Uint8Array {
  const view = new DataView(message.buffer);
  const length = view.getUint16(offset, true);
  return message.subarray(view.getUint32(offset + 4, true), view.getUint32(offset + 4, true) + length);
}

function challengeHeader(flags: number, targetInfo: Uint8Array, scheme = 'NTLM'): string {
  const bytes = new Uint8Array(48 + targetInfo.length);
  const view = new DataView(bytes.buffer);
  bytes.set(ascii('NTLMSSP\0'));
  view.setUint32(8, 2, true);
  view.setUint32(20, flags, true);
  bytes.set(unhex('0123456789abcdef'), 24);
  view.setUint16(40, targetInfo.length, true);
  view.setUint16(42, targetInfo.length, true);
  view.setUint32(44, 48, true);
  bytes.set(targetInfo, 48);
  return `Negotiate, ${scheme} ${bytesToBase64(bytes)}`;
}

describe('NTLM messages', () => {
  it('NEGOTIATE is the 32-byte message with flags a0088207 and empty fields at offset 32', () => {
    expect(hex(ntlmNegotiate())).toBe('4e544c4d53535000' + '01000000' + '078208a0' + '0000000020000000' + '0000000020000000');
  });

  it('reproduces the NTLMv2 responses of the worked example', () => {
    const message = ntlmAuthenticate(example, { user: 'User', domain: 'Domain', password: 'Password', workstation: 'COMPUTER' }, exampleEnv);
    const nt = field(message, 20);
    expect(hex(nt.subarray(0, 16))).toBe('68cd0ab851e51c96aabc927bebef6a1c');
    expect(hex(nt.subarray(16))).toBe(
      '0101000000000000' + '0000000000000000' + 'aaaaaaaaaaaaaaaa' + '00000000' + hex(EXAMPLE_TARGET_INFO) + '00000000',
    );
    expect(hex(field(message, 12))).toBe('86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa');
    expect(field(message, 28)).toEqual(utf16('Domain'));
    expect(field(message, 36)).toEqual(utf16('User'));
    expect(field(message, 44)).toEqual(utf16('COMPUTER'));
    const view = new DataView(message.buffer);
    expect(hex(message.subarray(0, 12))).toBe('4e544c4d5353500003000000');
    // Payload follows the 64-byte header in the order domain, user, workstation, LM, NT.
    expect([28, 36, 44, 12, 20].map((at) => view.getUint32(at + 4, true))).toEqual([64, 76, 84, 100, 124]);
    expect(view.getUint16(52, true)).toBe(0);
    expect(view.getUint32(56, true)).toBe(message.length);
    expect(view.getUint32(60, true)).toBe(((0xe28a8233 & 0xa0088207) | 1) >>> 0);
  });

  it('a challenge with a timestamp: its time in the blob and an all-zero LM response', () => {
    const stamp = unhex('0011223344556677');
    const info = new Uint8Array([...unhex('07000800'), ...stamp, ...unhex('02000400') , ...utf16('AB'), 0, 0, 0, 0]);
    const challenge = parseNtlmChallenge(challengeHeader(0xe2898215, info))!;
    expect(challenge.domain).toBe('AB');
    expect(challenge.timestamp).toEqual(stamp);
    const message = ntlmAuthenticate(challenge, { user: 'u', domain: 'AB', password: 'p', workstation: 'quorvel' }, exampleEnv);
    expect(field(message, 12)).toEqual(new Uint8Array(24));
    expect(hex(field(message, 20).subarray(24, 32))).toBe('0011223344556677');
    expect(field(message, 44)).toEqual(utf16('QUORVEL'));
  });

  it.each([
    ['garbage token', 'NTLM ' + bytesToBase64(ascii('x'.repeat(40))), 'Keine NTLM-Nachricht'],
    ['short token', 'NTLM ' + bytesToBase64(ascii('NTLMSSP\0')), 'Keine NTLM-Nachricht'],
    ['type 1 instead of 2', 'NTLM ' + bytesToBase64(ntlmNegotiate()), 'Keine NTLM-Challenge'],
  ])('refuses a %s', (_name, header, text) => {
    expect(() => parseNtlmChallenge(header)).toThrow(new NtlmError(text));
  });

  it('finds no challenge without an NTLM token, and refuses a challenge without UNICODE', () => {
    expect(parseNtlmChallenge('Negotiate, NTLM')).toBeNull();
    expect(parseNtlmChallenge(undefined)).toBeNull();
    const oem = parseNtlmChallenge(challengeHeader(0x00000202, new Uint8Array(0)))!;
    expect(() => ntlmAuthenticate(oem, { user: 'u', domain: '', password: 'p', workstation: 'W' }, exampleEnv)).toThrow(
      'Server verlangt veraltetes NTLM ohne Unicode',
    );
    expect(() =>
      ntlmAuthenticate(example, { user: 'u', domain: '', password: 'p', workstation: 'W' }, { random: undefined }),
    ).toThrow('Kein Zufallsgenerator verfügbar');
  });

  it('ignores target info that lies outside the message', () => {
    const header = challengeHeader(0x00000201, new Uint8Array(0));
    const bytes = Uint8Array.from(atob(header.split(' ').pop()!), (c) => c.charCodeAt(0));
    new DataView(bytes.buffer).setUint16(40, 200, true);
    const challenge = parseNtlmChallenge('NTLM ' + bytesToBase64(bytes))!;
    expect(challenge.targetInfo.length).toBe(0);
  });
});

describe('user names and schemes', () => {
  it.each([
    ['FIRMA\\anna', 'DOM', { domain: 'FIRMA', user: 'anna' }],
    ['  anna@firma.de ', 'DOM', { domain: '', user: 'anna@firma.de' }],
    ['anna', 'DOM', { domain: 'DOM', user: 'anna' }],
    ['\\anna', '', { domain: '', user: '\\anna' }],
  ])('splitNtlmUser(%j)', (user, fallback, expected) => {
    expect(splitNtlmUser(user, fallback)).toEqual(expected);
  });

  it.each([
    ['NTLM', ['ntlm']],
    ['Negotiate, NTLM', ['negotiate', 'ntlm']],
    ['Basic realm="Firma, Büro"', ['basic']],
    ['NTLM TlRMTVNTUAACAAAA, Basic realm="x"', ['ntlm', 'basic']],
    ['', []],
  ])('authSchemes(%j)', (header, expected) => {
    expect([...authSchemes(header)]).toEqual(expected);
  });
});
