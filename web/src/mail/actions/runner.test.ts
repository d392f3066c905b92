// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bulkReport, dropPlan, multiReport, nextSelection, runEach } from './runner.ts';

const rows = [
  { id: 'a', ids: ['a'] },
  { id: 'b3', ids: ['b3', 'b2', 'b1'] },
  { id: 'c', ids: ['c'] },
];

describe('nextSelection', () => {
  it.each([
    ['below takes the next row', 'a', 'below', 'b3'],
    ['a conversation member finds its row', 'b1', 'below', 'c'],
    ['below on the last row takes the row above', 'c', 'below', 'b3'],
    ['above takes the row before', 'c', 'above', 'b3'],
    ['above on the first row takes the next', 'a', 'above', 'b3'],
    ['list closes the reader', 'a', 'list', undefined],
    ['an unknown selection clears', 'x', 'below', undefined],
  ] as const)('%s', (_name, selected, afterMove, expected) => {
    expect(nextSelection(rows, selected, afterMove)).toBe(expected);
  });
  it('the only row leaves nothing to select', () => {
    expect(nextSelection([{ id: 'a', ids: ['a'] }], 'a', 'below')).toBeUndefined();
  });
});

describe('running one operation on several messages', () => {
  const undone: string[] = [];
  const handle = (name: string) => ({ undo: async () => void undone.push(name) });

  it('stops at the first error, reports how far it got and undoes that in reverse order', async () => {
    undone.length = 0;
    const seen: string[] = [];
    const result = await runEach(['m1', 'm2', 'm3', 'm4'], async (m) => {
      seen.push(m);
      if (m === 'm3') throw new Error('Verbindung getrennt');
      return handle(m);
    });
    expect(seen).toEqual(['m1', 'm2', 'm3']);
    const report = multiReport('Archiviert', result);
    expect(report.text).toBe('Archiviert: 2 von 4 – dann Fehler: Verbindung getrennt');
    expect(report.tone).toBe('error');
    await report.undo!();
    expect(undone).toEqual(['m2', 'm1']);
  });

  it.each([
    ['all done', [true, true], 'Gelöscht: 2', 'Gelöscht: 2', true],
    ['nothing possible', [false, false], 'Gelöscht ist für diesen Ordner nicht möglich', 'Gelöscht: 2', false],
    ['partly possible: the bulk bar counts every checked mail', [true, false, true], 'Gelöscht: 2', 'Gelöscht: 3', true],
  ])('%s', async (_name, possible, multiText, bulkText, undoable) => {
    const result = await runEach(possible, async (ok) => (ok ? handle('x') : undefined));
    expect(multiReport('Gelöscht', result).text).toBe(multiText);
    const bulk = bulkReport('Gelöscht', result, true);
    expect(bulk.text).toBe(bulkText);
    expect(bulk.undo !== undefined).toBe(undoable);
  });

  it('a bulk action whose engine call throws stops and reports like a multi action', async () => {
    const calls: number[] = [];
    const result = await runEach([1, 2, 3], async (n) => {
      calls.push(n);
      if (n === 2) throw new Error('kaputt');
      return handle(String(n));
    });
    expect(calls).toEqual([1, 2]);
    expect(bulkReport('Archiviert', result, true).text).toBe('Archiviert: 1 von 3 – dann Fehler: kaputt');
  });
});

describe('dropPlan', () => {
  it('moves only the target account’s mails not already there', () => {
    const mails = [
      { id: '1', folderId: 'a:inbox', accountId: 'a' },
      { id: '2', folderId: 'a:work', accountId: 'a' },
      { id: '3', folderId: 'b:inbox', accountId: 'b' },
    ];
    expect(dropPlan(mails, { id: 'a:work', accountId: 'a' })).toEqual({ moving: [mails[0]], otherAccount: true });
    expect(dropPlan(mails.slice(0, 2), { id: 'a:work', accountId: 'a' }).otherAccount).toBe(false);
  });
});
