// @vitest-environment node
// The hand-written certificate is read back by OpenSSL, so it runs under Node.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { certificateSerial, createPushCertificate, pushCertId } from './certificate.ts';

describe('push certificate', () => {
  it('is a self-signed X.509 v3 certificate OpenSSL accepts, valid from a day back to five years ahead', async () => {
    const now = new Date(Date.UTC(2026, 11, 16, 9, 30, 5));
    const cert = await createPushCertificate(now);
    const dir = mkdtempSync(join(tmpdir(), 'push-cert-'));
    try {
      const der = join(dir, 'cert.der');
      writeFileSync(der, Buffer.from(cert.certificate, 'base64'));
      const out = execFileSync('openssl', ['x509', '-inform', 'DER', '-in', der, '-noout', '-subject', '-issuer', '-dates', '-serial', '-text'], { encoding: 'utf8' });
      expect(out).toMatch(/subject=CN ?= ?Quorvel\.app Push/);
      expect(out).toMatch(/issuer=CN ?= ?Quorvel\.app Push/);
      expect(out).toContain('notBefore=Dec 15 09:30:05 2026 GMT');
      expect(out).toMatch(/notAfter=Dec 1[56] \d\d:\d\d:\d\d 2031 GMT/);
      expect(out).toContain('Version: 3 (0x2)');
      expect(out).toContain('sha256WithRSAEncryption');
      expect(out).toContain('Public-Key: (2048 bit)');
      expect(out).toContain('Exponent: 65537');
      const serial = /serial=([0-9A-F]+)/.exec(out)![1]!;
      expect(serial).toHaveLength(32);
      expect(parseInt(serial[0]!, 16) & 0x8).toBe(0);
      expect(parseInt(serial.at(-1)!, 16) & 1).toBe(1);
      const pem = join(dir, 'cert.pem');
      execFileSync('openssl', ['x509', '-inform', 'DER', '-in', der, '-out', pem]);
      // The signature over the body checks out with the certificate's own key.
      const verify = execFileSync('openssl', ['verify', '-check_ss_sig', '-partial_chain', '-CAfile', pem, pem], { encoding: 'utf8' });
      expect(verify.trim()).toBe(`${pem}: OK`);
      const key = join(dir, 'key.der');
      writeFileSync(key, Buffer.from(cert.key, 'base64'));
      const keyText = execFileSync('openssl', ['pkey', '-inform', 'DER', '-in', key, '-noout', '-text'], { encoding: 'utf8' });
      expect(keyText).toContain('Private-Key: (2048 bit');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 30_000);

  it.each([
    [new Uint8Array(16).fill(0xff), 'ff'],
    [new Uint8Array(16).fill(0x00), '00'],
  ])('keeps a serial positive, minimal and odd', (random) => {
    const serial = certificateSerial(random);
    expect(serial[0]! & 0x80).toBe(0);
    expect(serial[0]! & 0x01).toBe(1);
    expect(serial[15]! & 0x01).toBe(1);
  });

  it('names the certificate by date and six random bytes', () => {
    expect(pushCertId(new Date(Date.UTC(2026, 0, 2, 23)), new Uint8Array([0, 1, 0xab, 0xcd, 0xef, 0x10]))).toBe('qvl-2026-01-02-0001abcdef10');
  });
});
