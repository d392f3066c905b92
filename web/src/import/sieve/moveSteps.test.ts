import { describe, expect, it } from 'vitest';
import { SieveSyntaxError } from '../../backends/imap/sieve.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { planTransferFolders } from '../transfer/plan.ts';
import { MemoryTarget } from '../transfer/testing/memory.ts';
import { moveRulesStep, moveVacationStep, type SieveTarget } from './moveSteps.ts';
import { ACCOUNT, rule } from './testing/ruleCases.ts';

const planned = planTransferFolders([
  { id: 'INBOX', path: ['INBOX'], role: 'inbox' },
  { id: 'Rechnungen', path: ['Rechnungen'], role: 'other' },
  { id: 'Trash', path: ['Trash'], role: 'trash' },
]);

function sieve(script: string, extensions = ['fileinto', 'imap4flags']): SieveTarget & { script: string } {
  const target = {
    script,
    sieveExtensions: async () => extensions,
    editSieveScript: async (edit: (script: string, extensions: string[]) => string) => {
      target.script = edit(target.script, extensions);
    },
  };
  return target;
}

const rules = [
  rule({ name: 'Rechnungen', fromContains: ['rechnung@'], moveToFolderId: ACCOUNT + ':Rechnungen' }),
  rule({ name: 'Weg', fromContains: ['spam@'], delete: true }),
  rule({ name: 'Aus', fromContains: ['x'], markRead: true, enabled: false }),
];

describe('the rules step of a move', () => {
  it('creates the rule folders, writes the block into the server script and lists what was taken', async () => {
    const target = new MemoryTarget([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }, { path: 'Trash', name: 'Trash', role: 'trash' }]);
    const server = sieve('require "vacation";\n');
    const result = await moveRulesStep({ sourceKind: 'imap', accountId: ACCOUNT, rules, plannedFolders: planned, target, sieve: server });
    expect(result).toMatchObject({ kind: 'rules', ok: true, text: '2 Regeln als Server-Filter (Sieve) übernommen – sie wirken auch, wenn kein Programm läuft.' });
    expect(result.file).toEqual({
      name: 'regeln.txt',
      type: 'text/plain',
      content: '✓ Rechnungen\n✓ Weg – „Löschen“ legt in den Papierkorb (nicht endgültig).\n– Aus: ausgeschaltet',
    });
    expect(target.log).toContain('create Rechnungen');
    expect(server.script).toContain('require "vacation";\n# quorvel:rules-require begin\nrequire ["fileinto"];\n');
    expect(server.script).toContain('fileinto "Rechnungen";');
    expect(server.script).toContain('fileinto "Trash";');
  });

  it('without Sieve on the target: a file with the list and the script', async () => {
    const target = new MemoryTarget([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }]);
    const result = await moveRulesStep({ sourceKind: 'graph', accountId: ACCOUNT, rules, plannedFolders: planned, target, sieve: sieve('', []) });
    expect(result.ok).toBe(false);
    expect(result.text).toContain('Der neue Anbieter nimmt keine Filter von außen an');
    expect(result.file?.content).toMatch(/^✓ Rechnungen\n– Weg: keine übertragbare Aktion\n– Aus: ausgeschaltet\n\n# Sieve\n# quorvel:rules-require begin\r\n/);
  });

  it.each([
    ['gmail', rules, false, 'Gmail-Filter kann Quorvel.app nicht lesen'],
    ['imap', [], true, 'Keine Regeln vorhanden.'],
  ] as const)('%s source with %j rules', async (kind, list, ok, text) => {
    const result = await moveRulesStep({ sourceKind: kind, accountId: ACCOUNT, rules: list, plannedFolders: planned, target: new MemoryTarget([]) });
    expect(result.ok).toBe(ok);
    expect(result.text).toContain(text);
    expect(result.file).toBeUndefined();
  });

  it('a damaged server block fails the step and leaves the script', async () => {
    const damaged = '# quorvel:rules begin\nif true { stop; }\n';
    const server = sieve(damaged);
    const target = new MemoryTarget([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }]);
    await expect(moveRulesStep({ sourceKind: 'imap', accountId: ACCOUNT, rules, plannedFolders: planned, target, sieve: server })).rejects.toThrow(SieveSyntaxError);
    expect(server.script).toBe(damaged);
  });
});

describe('the out-of-office step of a move', () => {
  const on: AutomaticRepliesSettings = { status: 'alwaysEnabled', message: 'Bin im Urlaub.' };
  it.each([
    ['unreadable source', {}, false, 'Die Abwesenheitsnotiz lässt sich bei diesem Konto nicht lesen', undefined],
    ['switched off', { get: { status: 'disabled', message: '' } }, true, 'Keine Abwesenheitsnotiz eingeschaltet', undefined],
    ['demo target', { get: on, demo: true }, true, 'Demo: Die Abwesenheitsnotiz würde', undefined],
    ['written', { get: on }, true, 'Abwesenheitsnotiz beim neuen Anbieter eingerichtet (Sieve).', undefined],
    ['refused', { get: on, fail: new Error('Ihr Mail-Server bietet keine Abwesenheitsnotiz über Sieve an') }, false, 'Bitte im Webmail einrichten: Ihr Mail-Server bietet keine', 'Bin im Urlaub.'],
  ] as const)('%s', async (_name, setup, ok, text, file) => {
    const written: AutomaticRepliesSettings[] = [];
    const s = setup as { get?: AutomaticRepliesSettings; demo?: boolean; fail?: Error };
    const result = await moveVacationStep({
      ...(s.get ? { getAutomaticReplies: async () => s.get! } : {}),
      demoTarget: s.demo === true,
      setAutomaticReplies: async (settings) => {
        if (s.fail) throw s.fail;
        written.push(settings);
      },
    });
    expect(result.ok).toBe(ok);
    expect(result.text).toContain(text);
    expect(result.file?.content).toBe(file);
    expect(result.file?.name).toBe(file === undefined ? undefined : 'abwesenheit.txt');
    expect(written).toEqual(_name === 'written' ? [on] : []);
  });
});
