import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Services } from '../../services/contracts.ts';
import { useDropHandOff } from './handOff.ts';

const KEY = 'tarvik-mail.maildrops';
const store = (drops: unknown[]) => localStorage.setItem(KEY, JSON.stringify(drops));
const names = (drops: readonly { name: string }[]) => drops.map((drop) => drop.name);

afterEach(() => localStorage.clear());

describe('the drops the reader offers', () => {
  it('come once their code is there, DATEV drops as DATEV targets too, and follow changes here and in other windows', async () => {
    store([
      { name: 'Buchhaltung', address: 'belege@firma.example' },
      { name: 'DATEV Eingang', address: 'in@uploadmail.datev.de', datev: 'in' },
    ]);
    const { result } = renderHook(() => useDropHandOff({} as Services, () => undefined, true));
    await waitFor(() => expect(names(result.current.dropHandOff.mailDrops)).toEqual(['Buchhaltung', 'DATEV Eingang']));
    expect(names(result.current.datev.targets)).toEqual(['DATEV Eingang']);

    const { saveMailDrops } = await import('../model/mailDrops.ts');
    act(() => saveMailDrops([{ id: 'a', name: 'Archiv', address: 'archiv@firma.example', autoBcc: false }]));
    expect(names(result.current.dropHandOff.mailDrops)).toEqual(['Archiv']);
    expect(result.current.datev.targets).toEqual([]);

    store([{ name: 'Steuer', address: 'steuer@kanzlei.example' }]);
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: KEY })));
    expect(names(result.current.dropHandOff.mailDrops)).toEqual(['Steuer']);
  });
});
