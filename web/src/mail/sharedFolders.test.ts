import { describe, expect, it } from 'vitest';
import type { MailFolder } from '../store/types.ts';
import { folderTooltip, sharedGroups } from './sharedFolders.ts';

const folder = (id: string, shared?: MailFolder['shared']): MailFolder => ({
  id: 'k:' + id,
  accountId: 'k',
  remoteId: id,
  name: id,
  role: 'other',
  unreadCount: 0,
  totalCount: 0,
  ...(shared ? { shared } : {}),
});

describe('shared folders in the pane', () => {
  it('groups by kind and owner, ordered by that key, and leaves own folders out', () => {
    const groups = sharedGroups([
      folder('Projekte'),
      folder('shared/carl/Team', { kind: 'other', owner: 'carl', rights: 'lrswi' }),
      folder('shared/bob/Akten', { kind: 'other', owner: 'bob', rights: 'lrs' }),
      folder('public/Vertrieb', { kind: 'public', owner: 'Vertrieb' }),
      folder('shared/bob/Alt', { kind: 'other', owner: 'bob' }),
    ]);
    expect(groups.map((g) => [g.head, g.folders.map((f) => f.name)])).toEqual([
      ['Freigegeben von bob', ['shared/bob/Akten', 'shared/bob/Alt']],
      ['Freigegeben von carl', ['shared/carl/Team']],
      ['Öffentliche Ordner (Vertrieb)', ['public/Vertrieb']],
    ]);
  });

  it.each([
    { rights: 'lrs', text: 'Akten – Freigegeben von bob · Ihre Rechte: nur lesen' },
    { rights: 'lrswipte', text: 'Akten – Freigegeben von bob · Ihre Rechte: lesen und schreiben' },
    { rights: 'lrswiptea', text: 'Akten – Freigegeben von bob · Ihre Rechte: verwalten' },
    { rights: undefined, text: 'Akten – Freigegeben von bob' },
  ])('tooltip with rights $rights', ({ rights, text }) => {
    expect(folderTooltip(folder('Akten', { kind: 'other', owner: 'bob', ...(rights ? { rights } : {}) }), 'Akten')).toBe(text);
  });

  it('an own folder shows its path alone', () => {
    expect(folderTooltip(folder('Projekte'), 'Posteingang › Projekte')).toBe('Posteingang › Projekte');
  });
});
