import { describe, expect, it } from 'vitest';
import { SIGNATURE_DESIGNS, signatureDesignHtml } from './designs.ts';
import { fillSignature } from './fill.ts';
import { listInstalledSignatures, signatureHints, signatureText, type SignatureHint } from './hints.ts';

const big = 'data:image/png;base64,' + 'A'.repeat(133_336);

describe('signature hints', () => {
  it.each<[string, SignatureHint[]]>([
    ['<p>Anna</p>', []],
    ['<table width="640"><tr><td>x</td></tr></table>', ['tooWide']],
    ['<div style="max-width:600px;width: 1200px">x</div>', ['tooWide']],
    ['<div style="width:600px">x</div><span style="color:#000">y</span>', ['pureBlack']],
    ['<span style="color:#0000ff">x</span><span style="color:black-ish">y</span>', []],
    ['<img src="https://x.example/logo.png" width="10" height="10"> Anna', ['externalImage']],
    ['<img src="cid:x" width="10"> Anna', ['imageNoSize']],
    [`<img src="${big}" width="10" height="10"> - `, ['largeImage', 'noText']],
  ])('%s', (html, hints) => {
    expect(signatureHints(html)).toEqual(hints);
  });

  it('gives the plain-text form with alt texts and blanks between cells', () => {
    expect(signatureText('<table><tr><td>Anna</td><td><img alt="Logo &amp; Co" src="cid:x"></td></tr></table><p>Tel.</p>')).toBe('-- \nAnna Logo & Co\n\nTel.');
    expect(signatureText('<img src="cid:x">')).toBe('');
  });

  it('has no installed signatures in the web build', async () => {
    await expect(listInstalledSignatures()).resolves.toEqual([]);
  });
});

describe('signature designs', () => {
  it.each(SIGNATURE_DESIGNS.map((design) => design.id))('%s fills to a table without empty labels', (id) => {
    const html = signatureDesignHtml(id, '#0b6e69');
    expect(html).toMatch(/^<table role="presentation" cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse;max-width:600px">/);
    expect(html).toContain('#0b6e69');
    const filled = fillSignature(html, { displayName: 'Anna Berg', email: 'a@x.de', phone: '030 1' });
    expect(filled).toContain('Anna Berg');
    expect(filled).not.toMatch(/\{|Mobil:|Web:|·\s*<(\/|div|br)/);
  });

  it('falls back to the first design and the first accent', () => {
    expect(signatureDesignHtml('gibt-es-nicht', 'red')).toBe(signatureDesignHtml('klassisch', '#2e5fa3'));
  });
});
