import { describe, expect, it } from 'vitest';
import {
  cleanFolderName,
  createTransferJob,
  findRoleFolder,
  normalizeMessageId,
  planTransferFolders,
  resetTransferJob,
  resolveTargetFolder,
  targetSeparator,
  toImapKeywords,
  type SourceFolder,
  type TargetFolder,
} from './plan.ts';
import { MemoryTarget } from './testing/memory.ts';

const source: SourceFolder[] = [
  { id: 'p', path: ['Projekte'], role: 'other' },
  { id: 'pk', path: ['Projekte', 'Kunde A'], role: 'other', total: 4, sizeBytes: 900 },
  { id: 'trash', path: ['Papierkorb'], role: 'trash' },
  { id: 'trash-sub', path: ['Papierkorb', 'Alt'], role: 'other' },
  { id: 'sent', path: ['Gesendet'], role: 'sent' },
  { id: 'sent-sub', path: ['Gesendet', '2025'], role: 'other' },
  { id: 'inbox', path: ['Posteingang'], role: 'inbox' },
  { id: 'junk', path: ['Spam'], role: 'junk' },
  { id: 'drafts', path: ['Entwürfe'], role: 'drafts' },
  { id: 'ctl', path: ['A\u0007b/c\\d   e'], role: 'other' },
];

describe('planning the folders', () => {
  it('orders by role, maps sub-folders below special folders and skips with the first reason', () => {
    const plan = planTransferFolders(source);
    expect(plan.map((f) => f.sourceId)).toEqual(['inbox', 'sent', 'drafts', 'ctl', 'sent-sub', 'trash-sub', 'p', 'pk', 'junk', 'trash']);
    const by = Object.fromEntries(plan.map((f) => [f.sourceId, f]));
    expect(by.pk).toMatchObject({ targetPath: ['Projekte', 'Kunde A'], status: 'pending', total: 4, sizeBytes: 900, copied: 0 });
    expect(by.pk!.targetRole).toBeUndefined();
    expect(by['sent-sub']).toMatchObject({ targetRole: 'sent', targetPath: ['2025'] });
    expect(by.inbox).toMatchObject({ targetRole: 'inbox', targetPath: [] });
    expect(by.ctl!.targetPath).toEqual(['A b-c-d e']);
    expect(by.trash).toMatchObject({ status: 'skipped', skipReason: 'Papierkorb nicht gewählt' });
    expect(by['trash-sub']).toMatchObject({ status: 'skipped', skipReason: 'Papierkorb nicht gewählt' });
    expect(by.junk).toMatchObject({ status: 'skipped', skipReason: 'Junk/Spam nicht gewählt' });
    expect(by.drafts!.status).toBe('pending');
  });

  it.each([
    [{ only: ['inbox', 'trash'] }, { inbox: 'pending', trash: 'Papierkorb nicht gewählt', sent: 'Nicht ausgewählt' }],
    [{ includeTrash: true, includeJunk: true, includeDrafts: false }, { trash: 'pending', junk: 'pending', drafts: 'Entwürfe nicht gewählt' }],
  ])('options %j', (options, expected) => {
    const plan = planTransferFolders(source, options);
    for (const [id, want] of Object.entries(expected)) {
      const folder = plan.find((f) => f.sourceId === id)!;
      expect(folder.skipReason ?? folder.status).toBe(want);
    }
  });

  it('a job starts planned; a reset keeps skips and the ids of copies without Message-ID', () => {
    const job = createTransferJob({ id: 'j', sourceLabel: 'A', targetLabel: 'B', folders: planTransferFolders(source), now: Date.UTC(2026, 11, 1) });
    expect(job).toMatchObject({ version: 1, phase: 'planned', dryRun: false, createdAt: '2026-12-01T00:00:00.000Z', updatedAt: '2026-12-01T00:00:00.000Z' });
    const done = {
      ...job,
      phase: 'done' as const,
      note: 'x',
      startedAt: 'a',
      finishedAt: 'b',
      folders: job.folders.map((f) => ({ ...f, status: f.status === 'skipped' ? f.status : ('error' as const), copied: 3, failed: 1, errors: [{ id: '1', reason: 'r' }], cursor: 'c', pageDone: 2, verified: 1, withMessageId: 1, copiedWithoutId: ['x'] })),
    };
    const reset = resetTransferJob(done, true);
    expect(reset).toMatchObject({ phase: 'planned', dryRun: true });
    expect(reset).not.toHaveProperty('note');
    expect(reset).not.toHaveProperty('startedAt');
    const inbox = reset.folders.find((f) => f.sourceId === 'inbox')!;
    expect(inbox).toMatchObject({ status: 'pending', copied: 0, failed: 0, errors: [], copiedWithoutId: ['x'] });
    for (const key of ['cursor', 'pageDone', 'verified', 'withMessageId']) expect(inbox).not.toHaveProperty(key);
    expect(reset.folders.find((f) => f.sourceId === 'trash')!.status).toBe('skipped');
  });
});

describe('names and keys', () => {
  it.each([
    ['Rechnungen/2024', '/', 'Rechnungen-2024'],
    ['Rechnungen/2024', '.', 'Rechnungen-2024'],
    ['Version 1.2', '.', 'Version 1-2'],
    ['Zeile\r\nzwei\u0000', '/', 'Zeile zwei'],
    ['  \t ', '/', '(ohne Namen)'],
  ])('cleans %j for separator %j', (name, separator, expected) => {
    expect(cleanFolderName(name, separator)).toBe(expected);
  });

  it.each([
    [' <ABC@Example.org> ', '<abc@example.org>'],
    ['abc@example.org', '<abc@example.org>'],
    ['< x@y >', '<x@y>'],
    ['<>', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('Message-ID %j has the key %j', (text, key) => {
    expect(normalizeMessageId(text)).toBe(key);
  });

  it('turns categories into keywords', () => {
    expect(toImapKeywords(['Bücher & Co.', '$Label1', '\\Seen', ' $x', 'Café', 'Straße', 'a  (b)', '...', 'Bücher & Co.', 'x'.repeat(70)])).toEqual([
      'Buecher_&_Co',
      'Cafe',
      'Strasse',
      'a_b',
      'x'.repeat(64),
    ]);
  });
});

describe('target folders', () => {
  const dovecot: TargetFolder[] = [
    { path: 'INBOX', name: 'INBOX', role: 'inbox' },
    { path: 'INBOX.Gesendet', name: 'Gesendet', role: 'other', parentPath: 'INBOX' },
    { path: 'Papierkorb', name: 'Papierkorb', role: 'other' },
    { path: 'Projekte', name: 'Projekte', role: 'other' },
  ];

  it('finds role folders by role, by INBOX and by their usual names at the top', () => {
    expect(targetSeparator(dovecot)).toBe('.');
    expect(targetSeparator([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }])).toBe('/');
    expect(findRoleFolder(dovecot, 'sent')?.path).toBe('INBOX.Gesendet');
    expect(findRoleFolder(dovecot, 'trash')?.path).toBe('Papierkorb');
    expect(findRoleFolder([{ path: 'inbox', name: 'inbox', role: 'other' }], 'inbox')?.path).toBe('inbox');
    expect(findRoleFolder(dovecot, 'junk')).toBeUndefined();
    expect(findRoleFolder(dovecot, 'other')).toBeUndefined();
    expect(findRoleFolder([{ path: 'A/Sent', name: 'Sent', role: 'other', parentPath: 'A' }], 'sent')).toBeUndefined();
  });

  it('creates what is missing, reuses what is there, and answers the missing count without creating', async () => {
    const target = new MemoryTarget(dovecot.map((f) => ({ ...f })));
    const folders = [...target.folders];
    expect(await resolveTargetFolder({ targetRole: 'junk', targetPath: ['Alt'] }, folders, target, false)).toEqual({ created: 0, missing: 2 });
    expect(await resolveTargetFolder({ targetRole: 'inbox', targetPath: [] }, [], target, true)).toEqual({ created: 0, missing: 1 });
    expect(await resolveTargetFolder({ targetPath: ['projekte', 'Kunde A'] }, folders, target, false)).toEqual({ created: 0, missing: 1 });
    expect(target.log).toEqual([]);

    const made = await resolveTargetFolder({ targetPath: ['projekte', 'Kunde A'] }, folders, target, true);
    expect(made).toMatchObject({ created: 1, missing: 0, folder: { path: 'Projekte/Kunde A' } });
    const junk = await resolveTargetFolder({ targetRole: 'junk', targetPath: ['a/b'] }, folders, target, true);
    expect(junk).toMatchObject({ created: 2, folder: { name: 'a-b', parentPath: 'Junk' } });
    expect(folders.find((f) => f.path === 'Junk')?.role).toBe('junk');
    expect(target.log).toEqual(['create Kunde A in Projekte', 'create Junk', 'create a-b in Junk']);
    // A second time everything is found.
    expect(await resolveTargetFolder({ targetRole: 'junk', targetPath: ['a/b'] }, folders, target, true)).toMatchObject({ created: 0 });
  });

  it('a name with "/" on a "." target becomes one folder with "-"', async () => {
    const target = new MemoryTarget(dovecot.map((f) => ({ ...f })));
    const folders = [...target.folders];
    const plan = planTransferFolders([{ id: 'x', path: ['Kunden/Nord.Süd'], role: 'other' }]);
    const made = await resolveTargetFolder(plan[0]!, folders, target, true);
    expect(made.folder?.name).toBe('Kunden-Nord-Süd');
    expect(target.log).toEqual(['create Kunden-Nord-Süd']);
  });
});
