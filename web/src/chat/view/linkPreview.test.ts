import { afterEach, describe, expect, it, vi } from 'vitest';
import * as gateway from '../../core/gateway.ts';
import { cleanPreview, LINK_PREVIEWS_KEY, linkPreview, previewSite, showable } from './linkPreview.ts';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('link previews', () => {
  it('asks for nothing without a gateway for the feature', async () => {
    const fetched = vi.spyOn(globalThis, 'fetch');
    vi.spyOn(gateway, 'serverFeatureAllowed').mockReturnValue(false);
    expect(await linkPreview('https://x.example/a')).toBeNull();
    expect(fetched).not.toHaveBeenCalled();
  });

  it('uses a cached entry younger than 7 days and asks again for an older one', async () => {
    const now = Date.UTC(2026, 0, 10);
    localStorage.setItem(LINK_PREVIEWS_KEY, JSON.stringify({
      'https://neu.example/': { url: 'https://neu.example/', title: 'Neu', at: now - 6 * 86_400_000 },
      'https://alt.example/': { url: 'https://alt.example/', title: 'Alt', at: now - 8 * 86_400_000 },
    }));
    vi.spyOn(gateway, 'serverFeatureAllowed').mockReturnValue(false);
    expect((await linkPreview('https://neu.example/', now))?.title).toBe('Neu');
    expect(await linkPreview('https://alt.example/', now)).toBeNull();
  });

  it.each([
    [{ title: 'T', image: 'http://x.example/i.png' }, { title: 'T' }],
    [{ title: 'T', image: 'https://x.example/i.png', site: 'X' }, { title: 'T', image: 'https://x.example/i.png', site: 'X' }],
    [{ description: 'd'.repeat(400), title: 7 }, { description: 'd'.repeat(300) }],
    [{ image: 'javascript:alert(1)' }, {}],
  ])('an answer %j is kept as %j', (answer, kept) => expect(cleanPreview('https://x.example/', answer, 1)).toEqual({ url: 'https://x.example/', at: 1, ...kept }));

  it('shows only with a title or description, named by the site or the host without "www."', () => {
    expect(showable({ url: 'https://x.example/', at: 1 })).toBe(false);
    expect(previewSite({ url: 'https://www.x.example/a', at: 1, title: 'T' })).toBe('x.example');
  });
});
