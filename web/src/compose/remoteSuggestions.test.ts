// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { remoteSearch, remoteSources } from './remoteSuggestions.ts';

const consent = Object.assign(new Error('Freigabe nötig'), { name: 'ConsentRequiredError' });

describe('remote recipient search', () => {
  it('offers no search where the account has no source, and the sources in their order where it has', async () => {
    const calendar = { kind: 'local' } as never;
    expect(remoteSearch(remoteSources({ calendar }))).toBeUndefined();
    const search = remoteSearch(
      remoteSources({
        directory: async () => [
          { name: 'Bea', address: 'Bea@Firma.de', source: 'Verzeichnis' },
          { name: 'Ohne Adresse', address: 'bea', source: 'Verzeichnis' },
        ],
        calendar: { kind: 'x', searchDirectory: async () => [{ name: 'Bea B.', address: 'bea@firma.de' }, { name: 'Raum 1', address: 'raum1@firma.de' }] } as never,
      }),
    )!;
    expect(await search('be')).toEqual([
      { name: 'Bea', address: 'Bea@Firma.de', source: 'Verzeichnis' },
      { name: 'Raum 1', address: 'raum1@firma.de', source: 'Firma' },
    ]);
  });

  it.each([
    { name: 'a failing source counts as empty', sources: [async () => Promise.reject(new Error('weg')), async () => [{ name: 'A', address: 'a@x.de' }]], out: ['a@x.de'] },
    { name: 'a consent wish is passed on when nothing was found', sources: [async () => Promise.reject(consent), async () => []], out: consent },
    { name: 'a consent wish stays quiet when another source found people', sources: [async () => Promise.reject(consent), async () => [{ name: 'A', address: 'a@x.de' }]], out: ['a@x.de'] },
  ])('$name', async ({ sources, out }) => {
    const search = remoteSearch(sources)!;
    if (out instanceof Error) await expect(search('ab')).rejects.toBe(out);
    else expect((await search('ab')).map((hit) => hit.address)).toEqual(out);
  });
});
