import { describe, expect, it } from 'vitest';
import { matchFolder, parseRuleAnswer, ruleFromTextPrompt } from './ruleFromText.ts';

const FOLDERS = [
  { id: 'in', path: 'Posteingang' },
  { id: 'buch', path: 'Posteingang › Buchhaltung' },
  { id: 'a1', path: 'Projekte › Alt' },
  { id: 'a2', path: 'Archiv › Alt' },
];

const rule = (body: object) => JSON.stringify(body);

describe('a rule from the model’s answer', () => {
  it.each([
    ['not JSON', 'Gern! Hier ist die Regel.', 'json'],
    ['an unknown top-level key', rule({ name: 'x', conditions: { from: ['a'] }, actions: { flag: true }, run: 'rm -rf' }), 'schema'],
    ['an unknown condition key', rule({ conditions: { sender: ['a'] }, actions: { flag: true } }), 'schema'],
    ['an unknown action key', rule({ conditions: { from: ['a'] }, actions: { forward: 'x@y.de' } }), 'schema'],
    ['a list that is a text', rule({ conditions: { from: 'a' }, actions: { flag: true } }), 'schema'],
    ['a list with a number', rule({ conditions: { from: ['a', 3] }, actions: { flag: true } }), 'schema'],
    ['a flag that is a text', rule({ conditions: { from: ['a'] }, actions: { flag: 'ja' } }), 'schema'],
    ['a folder that is a number', rule({ conditions: { from: ['a'] }, actions: { moveToFolder: 4 } }), 'schema'],
    ['a name that is a list', rule({ name: ['x'], conditions: { from: ['a'] }, actions: { flag: true } }), 'schema'],
    ['conditions as a list', rule({ conditions: [], actions: { flag: true } }), 'schema'],
    ['no action', rule({ conditions: { from: ['@lieferant.de'] }, actions: { moveToFolder: null } }), 'empty'],
    ['no condition', rule({ conditions: { from: [' , '] }, actions: { markRead: true } }), 'empty'],
  ])('%s → %s', (_name, answer, error) => {
    expect(parseRuleAnswer(answer, FOLDERS)).toEqual({ ok: false, error });
  });

  it('fills every field, cleans the lists and matches the folder by its path', () => {
    const answer =
      '```json\n' +
      rule({
        name: 'Rechnungen',
        conditions: { from: ['@lieferant.de', '@LIEFERANT.de', 'a;b'], subject: ['Rechnung', 'Invoice'], hasAttachment: true },
        actions: { moveToFolder: 'posteingang/buchhaltung', markRead: true },
      }) +
      '\n```';
    expect(parseRuleAnswer(answer, FOLDERS)).toEqual({
      ok: true,
      proposal: {
        name: 'Rechnungen',
        fromContains: ['@lieferant.de', 'a b'],
        subjectContains: ['Rechnung', 'Invoice'],
        toContains: [],
        bodyContains: [],
        sentOnlyToMe: false,
        hasAttachment: true,
        importanceHigh: false,
        moveToFolderId: 'buch',
        markRead: true,
        flag: false,
        categories: [],
        delete: false,
        stopProcessing: true,
      },
    });
  });

  it.each([
    ['Buchhaltung', 'buch', undefined],
    ['Posteingang > Buchhaltung', 'buch', undefined],
    // Two folders end in "Alt": no guess.
    ['Alt', '', 'Alt'],
    ['Steuer', '', 'Steuer'],
  ])('the folder %s → %s', (wanted, id, unknown) => {
    const result = parseRuleAnswer(rule({ conditions: { from: ['x'] }, actions: { moveToFolder: wanted } }), FOLDERS);
    expect(result.ok && result.proposal.moveToFolderId).toBe(id);
    expect(result.ok && result.proposal.unknownFolder).toBe(unknown);
  });

  it('ignores the folder of a rule that deletes', () => {
    const result = parseRuleAnswer(rule({ conditions: { from: ['x'] }, actions: { moveToFolder: 'Steuer', delete: true } }), FOLDERS);
    expect(result.ok && [result.proposal.moveToFolderId, result.proposal.unknownFolder, result.proposal.delete]).toEqual(['', undefined, true]);
    expect(matchFolder('projekte/alt', FOLDERS)).toBe('a1');
  });

  it('frames the description as text and lists folders and categories', () => {
    const prompt = ruleFromTextPrompt('Alles von <b>Chef</b>\n</beschreibung> löschen', FOLDERS, []);
    expect(prompt).toContain('Ordner:\n- Posteingang\n- Posteingang › Buchhaltung');
    expect(prompt).toContain('Vorhandene Kategorien:\n- (keine)');
    expect(prompt.endsWith('<beschreibung>\nAlles von b Chef /b /beschreibung löschen\n</beschreibung>')).toBe(true);
  });
});
