import { beforeEach, describe, expect, it } from 'vitest';
import {
  finalSaveOf,
  LOCAL_DRAFT_KEY,
  newOwnerId,
  readLocalDraft,
  registerFinalSave,
  removeLocalDraftOf,
  writeLocalDraft,
  type LocalDraft,
} from './localDraft.ts';

const copy = (over: Partial<LocalDraft> = {}): LocalDraft => ({
  to: '',
  cc: '',
  bcc: '',
  subject: '',
  body: '',
  bodyHtml: '',
  savedAt: '2026-12-16T08:00:00.000Z',
  owner: 'aaaaaaaaaaaaaaaa',
  ...over,
});

describe('the crash copy', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { name: 'a To', record: copy({ to: 'anna@beispiel.de' }), kept: true },
    { name: 'a subject', record: copy({ subject: 'Angebot' }), kept: true },
    { name: 'a text', record: copy({ body: 'Hallo', bodyHtml: '<div>Hallo</div>' }), kept: true },
    { name: 'only a server draft', record: copy({ accountId: 'a1', draftId: 'd1' }), kept: true },
    { name: 'blanks only', record: copy({ body: ' \n ', subject: '  ' }), kept: false },
  ])('is kept with $name: $kept', ({ record, kept }) => {
    localStorage.setItem(LOCAL_DRAFT_KEY, 'alt');
    writeLocalDraft(record);
    expect(localStorage.getItem(LOCAL_DRAFT_KEY) !== null).toBe(kept);
    if (kept) expect(readLocalDraft()).toEqual(record);
  });

  it.each(['{kaputt', '[]', 'null', '"text"'])('reads %s as no copy', (raw) => {
    localStorage.setItem(LOCAL_DRAFT_KEY, raw);
    expect(readLocalDraft()).toBeUndefined();
  });

  it('is removed only by the dialog that wrote it or the one that restored it', () => {
    writeLocalDraft(copy({ to: 'anna@beispiel.de', owner: 'a' }));
    removeLocalDraftOf(['b']);
    expect(readLocalDraft()).toBeDefined();
    removeLocalDraftOf(['b', 'a']);
    expect(readLocalDraft()).toBeUndefined();
  });
});

describe('owners and final saves', () => {
  it('gives 16 lower-case hex characters', () => {
    expect(newOwnerId()).toMatch(/^[0-9a-f]{16}$/);
  });

  it('keeps the newest 20 outcomes; an unknown owner answers nothing at once', async () => {
    for (let i = 0; i < 21; i++) registerFinalSave(`o${i}`, Promise.resolve({ accountId: 'a', id: `d${i}` }));
    expect(await finalSaveOf('o0')).toBeUndefined();
    expect(await finalSaveOf('o1')).toEqual({ accountId: 'a', id: 'd1' });
    expect(await finalSaveOf('o20')).toEqual({ accountId: 'a', id: 'd20' });
    registerFinalSave('failing', Promise.reject(new Error('weg')));
    expect(await finalSaveOf('failing')).toBeUndefined();
  });
});
