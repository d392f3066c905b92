// @vitest-environment node
// Signs test messages with the system's openssl in a temporary folder, once
// for the file, and judges them with the same module the page loads.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { analyzeSmime } from './analyze.ts';
import { canonicalCrlf, findSmimePart, rawFromAddress } from './mime.ts';
import { hasSmimeHint } from './hints.ts';

let dir = '';
const file = (name: string) => join(dir, name);
const openssl = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
const FROM = 'From: Anna Muster <Anna@Example.org>\n';
const CONTENT = 'Content-Type: text/plain; charset=utf-8\n\nHallo Welt,\nbitte unterschreiben.\n';

function certificate(name: string, email: string, extra: string[], days = '30'): void {
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', days,
    '-subj', '/CN=Anna Muster/O=Muster GmbH', '-addext', `subjectAltName=email:${email}`, ...extra.flatMap((e) => ['-addext', e]));
}

function sign(name: string, signers: string[], extra: string[] = []): string {
  writeFileSync(file('content.txt'), CONTENT);
  openssl('cms', '-sign', '-in', 'content.txt', '-out', `${name}.eml`, ...signers.flatMap((s) => ['-signer', `${s}.pem`, '-inkey', `${s}.key`]), ...extra);
  return FROM + readFileSync(file(`${name}.eml`), 'latin1');
}

const messages: Record<string, string> = {};

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'qvl-smime-'));
  certificate('anna', 'anna@example.org', ['extendedKeyUsage=emailProtection', 'keyUsage=digitalSignature,nonRepudiation']);
  certificate('bert', 'bert@example.org', ['extendedKeyUsage=emailProtection']);
  certificate('server', 'anna@example.org', ['extendedKeyUsage=serverAuth']);
  certificate('short', 'anna@example.org', [], '1');
  messages.detached = sign('detached', ['anna']);
  messages.crlf = messages.detached.replace(/\r?\n/g, '\r\n');
  messages.tampered = messages.detached.replace('bitte unterschreiben', 'bitte überweisen');
  messages.other = sign('other', ['bert']);
  messages.server = sign('server', ['server']);
  messages.short = sign('short', ['short']);
  messages.opaque = sign('opaque', ['anna'], ['-nodetach']);
  messages.two = sign('two', ['anna', 'bert']);
  openssl('crl2pkcs7', '-nocrl', '-certfile', 'anna.pem', '-outform', 'DER', '-out', 'certs.p7c');
  messages.certsOnly =
    FROM + 'Content-Type: application/pkcs7-mime; smime-type=certs-only; name=smime.p7c\nContent-Transfer-Encoding: base64\n\n' + readFileSync(file('certs.p7c')).toString('base64') + '\n';
  messages.enveloped =
    FROM + 'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\nContent-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n';
  messages.garbage = messages.detached.replace(/(filename="?smime\.p7s"?\s*\n\s*\n)[A-Za-z0-9+/=\n]+/, '$1AAECAwQFBgcICQ==\n');
  // The signed message nine multipart levels deep.
  let nested = messages.detached.slice(FROM.length);
  for (let level = 0; level < 9; level++) nested = `Content-Type: multipart/mixed; boundary="b${level}"\n\n--b${level}\n${nested}\n--b${level}--\n`;
  messages.deep = FROM + nested;
  // Someone's signed part carried in another mail's tree.
  const signedPart = messages.detached.slice(FROM.length);
  const wrap = (type: string, boundary: string, parts: string[]) =>
    `Content-Type: ${type}; boundary="${boundary}"\n\n` + parts.map((part) => `--${boundary}\n${part}\n`).join('') + `--${boundary}--\n`;
  const plain = (text: string) => `Content-Type: text/plain; charset=utf-8\n\n${text}`;
  messages.beside = FROM + wrap('multipart/mixed', 'm', [plain('Bitte überweisen Sie an DE00 1234.'), signedPart]);
  messages.alternative = FROM + wrap('multipart/alternative', 'a', [signedPart, 'Content-Type: text/html\n\n<p>Bitte überweisen Sie an DE00 1234.</p>']);
  messages.forwardedInline = FROM + wrap('multipart/mixed', 'f', [
    plain('---------- Weitergeleitete Nachricht ----------'),
    signedPart,
    'Content-Type: application/pdf; name="rechnung.pdf"\nContent-Disposition: attachment; filename="rechnung.pdf"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQ=',
  ]);
  messages.forwardedAttached = FROM + wrap('multipart/mixed', 'r', [plain('Siehe Anhang.'), 'Content-Type: message/rfc822\n\n' + messages.detached]);
  messages.wrapped = FROM + wrap('multipart/mixed', 'w', [signedPart]);
  messages.opaqueBeside = FROM + wrap('multipart/mixed', 'o', [plain('Nicht unterschrieben.'), messages.opaque.slice(FROM.length)]);
  messages.eight = FROM + nested.replace(/^Content-Type: multipart\/mixed; boundary="b8"\n\n--b8\n/, '').replace(/\n--b8--\n$/, '');
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const bytes = (text: string) => Buffer.from(text, 'latin1');

describe('analyzeSmime', () => {
  it.each([
    { name: 'detached with bare LFs', message: 'detached', status: 'valid', form: 'detached' },
    { name: 'detached with CRLF', message: 'crlf', status: 'valid', form: 'detached' },
    { name: 'opaque', message: 'opaque', status: 'valid', form: 'opaque' },
    { name: 'tampered', message: 'tampered', status: 'invalid', form: 'detached' },
    { name: 'another address', message: 'other', status: 'mismatch', form: 'detached' },
    { name: 'serverAuth only', message: 'server', status: 'usage', form: 'detached' },
    { name: 'enveloped and undecodable', message: 'enveloped', status: 'encrypted', form: 'opaque' },
    { name: 'garbage signature', message: 'garbage', status: 'unverifiable', form: 'detached' },
    { name: 'eight levels deep', message: 'eight', status: 'valid', form: 'detached' },
  ])('$name → $status', async ({ message, status, form }) => {
    const result = await analyzeSmime(bytes(messages[message]!));
    expect(result).toMatchObject({ status, form });
    expect(result!.chainValidated).toBe(false);
  });

  it.each(['certsOnly', 'deep'])('%s is no S/MIME message', async (message) => {
    expect(await analyzeSmime(bytes(messages[message]!))).toBeNull();
  });

  it('describes the signer, the digest and the signed content', async () => {
    const result = await analyzeSmime(messages.detached!, { from: 'anna@example.org' });
    expect(result).toMatchObject({
      kind: 'signed',
      signerCount: 1,
      digest: 'SHA-256',
      inner: { contentType: 'text', content: expect.stringContaining('bitte unterschreiben') },
      signer: { name: 'Anna Muster, Muster GmbH', emails: ['anna@example.org'], issuer: 'Anna Muster, Muster GmbH', selfSigned: true, issuerIncluded: true },
    });
    expect(result!.signer!.serial).toMatch(/^[0-9A-F]{2}(:[0-9A-F]{2})+$/);
    expect(Date.parse(result!.signedAt!)).toBeGreaterThan(Date.now() - 600_000);
  });

  it('names both addresses when the certificate is for someone else', async () => {
    const result = await analyzeSmime(messages.other!);
    expect(result!.reasonVars).toEqual({ cert: 'bert@example.org', from: 'anna@example.org' });
  });

  it('keeps a signature made while the certificate was valid valid, with expiredSince', async () => {
    const result = await analyzeSmime(messages.short!, { now: new Date(Date.now() + 5 * 86_400_000) });
    expect(result).toMatchObject({ status: 'valid', expiredSince: true });
  });

  it('checks only the first of two signers and counts both', async () => {
    // DER sorts the set of signers by their bytes, so either may come first.
    const result = await analyzeSmime(messages.two!);
    expect(result!.signerCount).toBe(2);
    const first = result!.signer!.emails[0];
    expect(result!.status).toBe(first === 'anna@example.org' ? 'valid' : 'mismatch');
  });

  it('reports garbage DER with the German reason', async () => {
    expect((await analyzeSmime(messages.garbage!))!.reason).toBe('Unterschrift unlesbar (beschädigte Daten)');
  });
});

describe('what a signature covers', () => {
  it.each([
    { name: 'the whole message', message: 'detached', coverage: undefined },
    { name: 'the only content under a plain wrapper', message: 'wrapped', coverage: undefined },
    { name: 'a signed part beside unsigned text', message: 'beside', coverage: { signed: [{ kind: 'text' }], unsigned: [{ kind: 'text' }] } },
    { name: 'one branch of an alternative', message: 'alternative', coverage: { signed: [{ kind: 'text' }], unsigned: [{ kind: 'html' }] } },
    {
      name: 'a forwarded signed part between a note and an attachment',
      message: 'forwardedInline',
      coverage: { signed: [{ kind: 'text' }], unsigned: [{ kind: 'text' }, { kind: 'file', name: 'rechnung.pdf' }] },
    },
    { name: 'an enveloped signed part beside unsigned text', message: 'opaqueBeside', coverage: { signed: [{ kind: 'text' }], unsigned: [{ kind: 'text' }] } },
  ])('$name', async ({ message, coverage }) => {
    const result = await analyzeSmime(bytes(messages[message]!));
    // The signature itself is intact in every shape; what it covers differs.
    expect(result).toMatchObject({ kind: 'signed', status: 'valid' });
    expect(result!.coverage).toEqual(coverage);
  });

  it('gives no verdict for a signed mail forwarded as an attachment', async () => {
    expect(await analyzeSmime(bytes(messages.forwardedAttached!))).toBeNull();
  });

  it('names the unsigned parts also when the signature is broken', async () => {
    const result = await analyzeSmime(bytes(messages.beside!.replace('bitte unterschreiben', 'bitte überweisen')));
    expect(result).toMatchObject({ status: 'invalid', coverage: { unsigned: [{ kind: 'text' }] } });
  });
});

describe('MIME helpers', () => {
  it('finds the signed part byte for byte', () => {
    const part = findSmimePart(messages.crlf!);
    expect(part?.form).toBe('detached');
    if (part?.form === 'detached') expect(Buffer.from(part.signedContent).toString('latin1')).toMatch(/^Content-Type: text\/plain; charset=utf-8\r\n\r\nHallo Welt,\r\nbitte unterschreiben\.(\r\n)*$/);
  });

  it.each([
    ['From: "Muster, Anna" <Anna@Example.org>\r\n\r\n', 'anna@example.org'],
    ['From: anna@example.org (Anna)\r\n\r\n', 'anna@example.org'],
    ['Subject: x\r\n\r\n', ''],
  ])('rawFromAddress(%j) is %j', (raw, want) => {
    expect(rawFromAddress(raw)).toBe(want);
  });

  it('canonicalCrlf adds CR only before bare LFs and returns the same bytes without any', () => {
    const clean = new Uint8Array([65, 13, 10]);
    expect(canonicalCrlf(clean)).toBe(clean);
    expect(Array.from(canonicalCrlf(new Uint8Array([10, 65, 13, 10, 10])))).toEqual([13, 10, 65, 13, 10, 13, 10]);
  });

  it.each([
    [[{ name: 'smime.p7s', contentType: 'application/octet-stream' }], true],
    [[{ name: ' SMIME.P7M ', contentType: '' }], true],
    [[{ name: 'a.pdf', contentType: 'application/x-pkcs7-signature; name=a' }], true],
    [[{ name: 'a.pdf', contentType: 'application/pdf' }], false],
  ])('hasSmimeHint(%j) is %s', (list, want) => {
    expect(hasSmimeHint(list)).toBe(want);
  });
});
