// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError } from '../core/errors.ts';
import {
  addTeamNoteTo,
  mergeTeamNotes,
  normalizeTeamNoteText,
  readTeamNotes,
  removeTeamNoteFrom,
  serializeTeamNotes,
  TeamNoteError,
  type TeamNote,
  type TeamNotesRead,
} from './teamNotes.ts';
import { testMailbox } from './testing/index.ts';

const ME = { name: 'Anna Berg', addresses: ['anna@firma.de'] };

function note(id: string, minute: number, author = { name: 'Anna Berg', address: 'anna@firma.de' }, text = 'Notiz ' + id): TeamNote {
  return { id, text, at: new Date(Date.UTC(2026, 0, 1, 9, minute)).toISOString(), author };
}

function codeOf(run: () => unknown): string | undefined {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(TeamNoteError);
    expect((error as Error).name).toBe('TeamNoteError');
    return (error as TeamNoteError).code;
  }
  return undefined;
}

describe('team note limits', () => {
  const thirty = Array.from({ length: 30 }, (_, i) => note('n' + i, i));
  it.each([
    ['2001 characters', () => normalizeTeamNoteText('x'.repeat(2001)), 'tooLong'],
    ['2000 characters after trimming line ends', () => normalizeTeamNoteText('x'.repeat(2000) + '  \r\n\t'), undefined],
    ['blank lines only', () => normalizeTeamNoteText(' \n\r\n\t\n '), 'empty'],
    ['the 31st note', () => addTeamNoteTo(thirty, note('neu', 59)), 'tooMany'],
    ['more than 15,000 characters stored', () => addTeamNoteTo([note('a', 1, undefined, 'y'.repeat(1990)), ...Array.from({ length: 7 }, (_, i) => note('b' + i, 2 + i, undefined, 'z'.repeat(1990)))], note('neu', 30, undefined, 'q'.repeat(1000))), 'full'],
    ['removing a colleague’s note', () => removeTeamNoteFrom([note('x', 1, { name: 'Ben', address: 'ben@firma.de' })], 'x', ME), 'notOwn'],
  ])('%s', (_label, run, code) => {
    expect(codeOf(run)).toBe(code);
  });

  it('carries the German text with its limit', () => {
    expect(new TeamNoteError('tooLong').message).toBe('Die Notiz ist zu lang (höchstens 2000 Zeichen).');
  });

  it('normalises line breaks and blanks', () => {
    expect(normalizeTeamNoteText('  a  \r\nb\rc\n\n\n\nd\t ')).toBe('a\nb\nc\n\nd');
  });

  it.each([
    ['by address, in another case', { name: '', address: ' ANNA@firma.de ' }, true],
    ['by name without address', { name: ' anna berg ', address: '' }, true],
    ['same name, other address', { name: 'Anna Berg', address: 'anna@privat.de' }, false],
  ])('removes an own note %s', (_label, author, own) => {
    const notes = [note('x', 1, author)];
    if (own) expect(removeTeamNoteFrom(notes, 'x', ME)).toEqual([]);
    else expect(codeOf(() => removeTeamNoteFrom(notes, 'x', ME))).toBe('notOwn');
  });

  it('removing a note that is already gone succeeds unchanged', () => {
    expect(removeTeamNoteFrom([note('a', 1)], 'weg', ME)).toEqual([note('a', 1)]);
  });
});

describe('readTeamNotes', () => {
  it.each([
    [undefined, 'empty', 0],
    ['', 'empty', 0],
    ['{kein json', 'unreadable', 0],
    ['42', 'unreadable', 0],
    ['{"v":1}', 'unreadable', 0],
    ['{"v":2,"notes":[{"id":"a","text":"t","at":"2026-01-01T09:00:00Z"}]}', 'newer', 1],
    ['[{"id":"a","text":"t","at":"2026-01-01T09:00:00Z"}]', 'ok', 1],
  ])('%s reads as %s', (text, status, count) => {
    const read = readTeamNotes(text);
    expect(read.status).toBe(status);
    expect(read.notes).toHaveLength(count);
  });

  it('keeps other members and unreadable entries through a rewrite, first of each id wins, sorted', () => {
    const stored = JSON.stringify({
      v: 1,
      colour: 'blau',
      notes: [
        { id: 'b', text: 'zwei', at: '2026-01-01T10:00:00Z', author: { name: 7 } },
        { id: 'ohne-zeit', text: 'kein at' },
        { id: 'a', text: 'eins', at: '2026-01-01T09:00:00Z', mood: 'gut' },
        { id: 'b', text: 'doppelt', at: '2026-01-01T08:00:00Z' },
      ],
    });
    const read = readTeamNotes(stored);
    expect(read.notes.map((n) => [n.id, n.text, n.author.name])).toEqual([
      ['a', 'eins', ''],
      ['b', 'zwei', ''],
    ]);
    const again = JSON.parse(serializeTeamNotes(addTeamNoteTo(read.notes, note('c', 0), read), read));
    expect(again.colour).toBe('blau');
    expect(again.v).toBe(1);
    expect(again.notes.map((n: { id: string }) => n.id)).toEqual(['a', 'c', 'b', 'ohne-zeit']);
    expect(again.notes[0].mood).toBe('gut');
  });

  it('merge restores what a concurrent writer dropped but not what was removed', () => {
    const merged = mergeTeamNotes([note('a', 1)], [note('b', 2), note('c', 3)], new Set(['c']));
    expect(merged.map((n) => n.id)).toEqual(['a', 'b']);
  });
});

/** A server that holds one stored text; `afterWrite` lets a colleague write in between. */
function teamBox(stored: string | undefined, afterWrite?: (text: string) => string) {
  const box = testMailbox();
  const message = box.fake.addMessage('INBOX', { remoteId: 'm1' });
  const server = { text: stored, writes: 0, reads: 0 };
  Object.assign(box.fake, {
    async getTeamNotes(): Promise<TeamNotesRead> {
      server.reads++;
      return readTeamNotes(server.text);
    },
    async setTeamNotes(_m: unknown, notes: TeamNote[], read: TeamNotesRead): Promise<void> {
      server.writes++;
      const text = serializeTeamNotes(notes, read);
      server.text = afterWrite ? afterWrite(text) : text;
    },
  });
  return { ...box, message: { ...message, id: box.fake.messageId('m1'), accountId: box.fake.account.id }, server };
}

const AUTHOR = { name: 'Anna Berg', address: 'anna@firma.de' };

describe('engine team notes', () => {
  it('adds a note, and reports support only with both methods', async () => {
    const { engine, message, server, fake } = teamBox(undefined);
    expect(engine.supportsTeamNotes(fake.account.id)).toBe(true);
    const notes = await engine.addTeamNote(message, '  Kunde angerufen  ', AUTHOR);
    expect(notes.map((n) => [n.text, n.author.address])).toEqual([['Kunde angerufen', 'anna@firma.de']]);
    expect(readTeamNotes(server.text).notes).toHaveLength(1);
    expect(testMailbox().engine.supportsTeamNotes('konto1')).toBe(false);
  });

  it('restores a seen note that a concurrent writer dropped', async () => {
    const seen = note('alt', 1, { name: 'Ben', address: 'ben@firma.de' });
    let dropped = false;
    const { engine, message, server } = teamBox(serializeTeamNotes([seen]), (text) => {
      if (dropped) return text;
      dropped = true;
      // The colleague's device wrote its own list at the same moment, without "alt".
      return serializeTeamNotes([note('fremd', 2, { name: 'Cem', address: 'cem@firma.de' })]);
    });
    const notes = await engine.addTeamNote(message, 'Meine Notiz', AUTHOR);
    expect(notes.map((n) => n.id).sort()).toEqual(['alt', 'fremd', 'id-1']);
    expect(server.writes).toBe(2);
  });

  it('gives up with "conflict" after three rounds', async () => {
    const { engine, message, server } = teamBox(undefined, () => serializeTeamNotes([]));
    await expect(engine.addTeamNote(message, 'x', AUTHOR)).rejects.toMatchObject({ code: 'conflict' });
    expect(server.writes).toBe(3);
  });

  it.each([
    ['{"v":2,"notes":[]}', 'newer'],
    ['nicht json', 'unreadable'],
  ])('never writes over %s', async (stored, code) => {
    const { engine, message, server } = teamBox(stored);
    await expect(engine.addTeamNote(message, 'x', AUTHOR)).rejects.toMatchObject({ code });
    expect(server.writes).toBe(0);
    expect(server.text).toBe(stored);
    expect(await engine.getTeamNotes(message)).toMatchObject({ problem: code, stale: false });
  });

  it('rewrites a bare list in the object form and removes an own note', async () => {
    const { engine, message, server } = teamBox(JSON.stringify([note('a', 1), note('b', 2, { name: 'Ben', address: '' })]));
    const notes = await engine.removeTeamNote(message, 'a', ME);
    expect(notes.map((n) => n.id)).toEqual(['b']);
    expect(JSON.parse(server.text!)).toMatchObject({ v: 1, notes: [{ id: 'b' }] });
    await expect(engine.removeTeamNote(message, 'b', ME)).rejects.toMatchObject({ code: 'notOwn' });
  });

  it('offline and on a passing failure shows the last notes read, marked stale; changes refuse', async () => {
    const { engine, message, online, fake } = teamBox(serializeTeamNotes([note('a', 1)]));
    expect(await engine.getTeamNotes(message)).toMatchObject({ stale: false, notes: [{ id: 'a' }] });
    online.value = false;
    expect(await engine.getTeamNotes(message)).toMatchObject({ stale: true, notes: [{ id: 'a' }] });
    await expect(engine.addTeamNote(message, 'x', AUTHOR)).rejects.toMatchObject({ code: 'offline' });
    online.value = true;
    (fake as unknown as { getTeamNotes: () => Promise<never> }).getTeamNotes = () => Promise.reject(new TransientError('weg'));
    expect(await engine.getTeamNotes(message)).toMatchObject({ stale: true, notes: [{ id: 'a' }] });
  });
});
