// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FolderRole, MailFolder } from './types.ts';
import {
  buildFolderTree,
  favouriteFolders,
  folderCountLabel,
  folderDisplayName,
  folderNameProblem,
  folderPathLabel,
} from './folderTree.ts';
import { rowOffsets, scrollIntoView, visibleWindow } from '../mail/virtualWindow.ts';

function folder(id: string, role: FolderRole = 'other', extra: Partial<MailFolder> = {}): MailFolder {
  return { id, accountId: 'a', remoteId: id, name: id, role, unreadCount: 0, totalCount: 0, ...extra };
}

const shape = (rows: ReturnType<typeof buildFolderTree>) => rows.map((r) => '  '.repeat(r.depth) + r.folder.id + (r.hasChildren ? '+' : ''));

describe('folder tree', () => {
  it('orders siblings by role then name and nests children depth first', () => {
    const folders = [
      folder('Trash', 'trash'),
      folder('zeta'),
      folder('Ablage'),
      folder('Kunden', 'other', { parentId: 'Ablage' }),
      folder('anfragen', 'other', { parentId: 'Ablage' }),
      folder('Sent', 'sent'),
      folder('INBOX', 'inbox'),
      folder('Drafts', 'drafts'),
    ];
    expect(shape(buildFolderTree(folders, new Set(), 'de'))).toEqual([
      'INBOX', 'Drafts', 'Sent', 'Trash', 'Ablage+', '  anfragen', '  Kunden', 'zeta',
    ]);
    // A collapsed folder keeps its caret but hides its children.
    expect(shape(buildFolderTree(folders, new Set(['Ablage']), 'de'))).toEqual(['INBOX', 'Drafts', 'Sent', 'Trash', 'Ablage+', 'zeta']);
  });

  it.each<[string, MailFolder[], string[]]>([
    ['an unknown parent puts the folder on top', [folder('x', 'other', { parentId: 'missing' })], ['x']],
    ['a folder that is its own parent is a root', [folder('x', 'other', { parentId: 'x' })], ['x']],
    [
      'a cycle of parents does not loop and lists each folder once',
      [folder('a', 'other', { parentId: 'c' }), folder('b', 'other', { parentId: 'a' }), folder('c', 'other', { parentId: 'b' })],
      ['a+', '  b+', '    c'],
    ],
  ])('%s', (_name, folders, expected) => {
    expect(shape(buildFolderTree(folders, new Set(), 'de'))).toEqual(expected);
  });

  it('labels paths, German standard names, counts and refused names', () => {
    const folders = [folder('INBOX', 'inbox', { unreadCount: 3 }), folder('Projekte', 'other', { parentId: 'INBOX' }), folder('2024', 'other', { parentId: 'Projekte' })];
    expect(folderPathLabel(folders[2]!, folders)).toBe('Posteingang › Projekte › 2024');
    expect([folder('Sent', 'sent'), folder('Deleted Items', 'trash'), folder('Spam', 'junk'), folder('Kundenarchiv', 'archive')].map(folderDisplayName)).toEqual([
      'Gesendete Elemente', 'Gelöschte Elemente', 'Junk-E-Mail', 'Kundenarchiv',
    ]);
    expect([
      folderCountLabel(folders[0]!),
      folderCountLabel(folder('d', 'drafts', { totalCount: 2, unreadCount: 1 })),
      folderCountLabel(folder('j', 'junk')),
    ]).toEqual(['3', '[2]', '']);
    expect(folderNameProblem('Kunden/Alt')).toBe('Der Ordnername darf keinen Schrägstrich enthalten.');
    expect(folderNameProblem('Kunden Alt')).toBeUndefined();
  });

  it("favourites: the first account's standard folders, then added ones without duplicates or standard roles", () => {
    const folders = [
      folder('T', 'trash'),
      folder('I', 'inbox'),
      folder('S', 'sent'),
      folder('X', 'other'),
      folder('Y', 'other'),
      folder('I2', 'inbox', { accountId: 'b' }),
    ];
    expect(favouriteFolders(folders, 'a', ['Y', 'I2', 'X', 'Y', 'gone']).map((f) => f.id)).toEqual(['I', 'S', 'T', 'Y', 'X']);
  });
});

describe('virtual window', () => {
  // 100,000 rows of 72 px with a 28 px heading every 1000 rows.
  const heights = Array.from({ length: 100_000 }, (_, i) => (i % 1000 === 0 ? 28 : 72));
  const offsets = rowOffsets(heights);

  it('renders only the rows near the viewport, anywhere in a long list', () => {
    for (const scrollTop of [0, 3_000_000, offsets[offsets.length - 1]! - 800]) {
      const { start, end } = visibleWindow(offsets, scrollTop, 800, 600);
      expect(end - start).toBeLessThan(40);
      expect(offsets[start]!).toBeLessThanOrEqual(Math.max(0, scrollTop - 600));
      expect(offsets[end]!).toBeGreaterThanOrEqual(Math.min(offsets[100_000]!, scrollTop + 800 + 600));
    }
    expect(visibleWindow(rowOffsets([]), 0, 800)).toEqual({ start: 0, end: 0 });
  });

  it('scrolls a row into view at the nearest edge, or not at all', () => {
    const small = rowOffsets([50, 50, 50, 50, 50]);
    expect([scrollIntoView(small, 0, 60, 100), scrollIntoView(small, 4, 0, 100), scrollIntoView(small, 1, 0, 100)]).toEqual([0, 150, undefined]);
  });
});
