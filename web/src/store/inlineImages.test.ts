// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { InlineImage } from './connector.ts';
import {
  cidReferences,
  imageContentType,
  loadInlineImages,
  matchCidAttachments,
  MAX_INLINE_IMAGE_BYTES,
  normalizeContentId,
} from './inlineImages.ts';
import { testMailbox } from './testing/index.ts';
import type { AttachmentInfo, MailMessage } from './types.ts';

function part(name: string, extra: Partial<AttachmentInfo> = {}): AttachmentInfo {
  return { id: name, name, contentType: 'image/png', size: 100, isInline: true, ...extra };
}

describe('content ids', () => {
  it.each([
    [' CID:<Logo%40Firma> ', 'logo@firma'],
    ['<bild1', 'bild1'],
    ['bad%zzescape>', 'bad%zzescape'],
    ['cid:', ''],
  ])('%s normalises to %s', (raw, id) => {
    expect(normalizeContentId(raw)).toBe(id);
  });

  it('finds src and background references in every quoting, once each, in order', () => {
    const html =
      '<img src="  cid:B@x"><td background=cid:a&amp;b><img src=\'cid:b@x\'><img src="https://x/y.png">' +
      '<p>cid:text</p><img data-src="cid:nein">';
    expect(cidReferences(html)).toEqual(['b@x', 'a&b']);
  });
});

describe('matchCidAttachments', () => {
  it('matches by content id, then by file name before the "@"', () => {
    const logo = part('Logo.png');
    const byId = part('foto.jpg', { contentId: '<Foto@01D9>' });
    const found = matchCidAttachments([byId, logo], ['cid:logo.png@01D9', 'foto@01d9']);
    expect(found.get('logo.png@01d9')).toBe(logo);
    expect(found.get('foto@01d9')).toBe(byId);
  });

  it.each([
    ['too large', part('a.png', { size: MAX_INLINE_IMAGE_BYTES + 1, contentId: 'a' }), false],
    ['a document', part('a.pdf', { contentType: 'application/pdf', contentId: 'a' }), false],
    ['an image by name only', part('a.svg', { contentType: 'application/x-unknown', contentId: 'a' }), true],
    ['octet-stream', part('a', { contentType: 'application/octet-stream', contentId: 'a' }), true],
  ])('a part that is %s serves: %s', (_label, attachment, serves) => {
    expect(matchCidAttachments([attachment], ['a', 'b']).size).toBe(serves ? 1 : 0);
  });

  it('a single unmatched reference takes the only inline image without content id', () => {
    const only = part('scan.png');
    expect(matchCidAttachments([only, part('x.pdf', { contentType: 'application/pdf', isInline: false })], ['image001@x']).get('image001@x')).toBe(only);
    expect(matchCidAttachments([only, part('b.png')], ['image001@x']).size).toBe(0);
  });
});

describe('imageContentType', () => {
  it.each([
    ['IMAGE/GIF; name=x', 'a.png', 'image/gif'],
    ['application/octet-stream', 'Bild.SVG', 'image/svg+xml'],
    ['', 'foto.jpg', 'image/jpeg'],
    ['', 'x.webp', 'image/webp'],
    [undefined, 'ohne', 'image/png'],
  ])('%s / %s -> %s', (type, name, expected) => {
    expect(imageContentType(type, name)).toBe(expected);
  });
});

describe('loading inline images', () => {
  const message = { id: 'k:1', accountId: 'konto1', remoteId: '1' } as MailMessage;
  const refs = Array.from({ length: 25 }, (_, i) => `cid:img${i}@x`);

  it('25 references fetch only the first 20 attachments, a failing one is left out', async () => {
    const fetched: string[] = [];
    const attachments = refs.map((_, i) => part(`f${i}.png`, { contentId: `img${i}@x` }));
    const images = await loadInlineImages(
      {
        listAttachments: async () => attachments,
        getAttachment: async (_m, a) => {
          fetched.push(a.name);
          if (a.name === 'f3.png') throw new Error('kaputt');
          return new Uint8Array([1]);
        },
      },
      message,
      [...refs, 'cid:img0@x'],
    );
    expect(fetched).toHaveLength(20);
    expect(images.map((i) => i.contentId)).toEqual(refs.slice(0, 20).filter((_, i) => i !== 3).map(normalizeContentId));
    expect(images[0]!.contentType).toBe('image/png');
  });

  it('keeps only the asked, small answers of a back-end with its own lookup', async () => {
    let asked: string[] = [];
    const answer = (contentId: string, size = 1): InlineImage => ({ contentId, contentType: 'image/png', bytes: new Uint8Array(size) });
    const images = await loadInlineImages(
      {
        getInlineImages: async (_m, ids) => {
          asked = ids;
          return [answer('<IMG0@x>'), answer('fremd'), answer('img1@x', MAX_INLINE_IMAGE_BYTES + 1)];
        },
        listAttachments: async () => [],
        getAttachment: async () => new Uint8Array(),
      },
      message,
      refs,
    );
    expect(asked).toHaveLength(20);
    expect(images.map((i) => i.contentId)).toEqual(['img0@x']);
  });

  it('the engine asks nothing offline unless the mailbox lives on this device', async () => {
    const { engine, fake, online } = testMailbox();
    const row = fake.addMessage('INBOX', { remoteId: '7' });
    const calls: string[][] = [];
    Object.assign(fake, {
      getInlineImages: async (_m: unknown, ids: string[]) => {
        calls.push(ids);
        return ids.map((contentId) => ({ contentId, contentType: 'image/png', bytes: new Uint8Array(1) }));
      },
    });
    const stored = { ...row, id: fake.messageId('7'), accountId: fake.account.id };
    online.value = false;
    expect(await engine.getInlineImages(stored, ['a'])).toEqual([]);
    Object.assign(fake, { localOnly: true });
    expect(await engine.getInlineImages(stored, ['a'])).toHaveLength(1);
    expect(await engine.getInlineImages(stored, [])).toEqual([]);
    expect(calls).toEqual([['a']]);
  });
});
