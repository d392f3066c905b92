import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { refreshPolicy } from '../core/companyPolicy.ts';
import { aiSearchPrompt, aiSearchQuery, parseAiSearch } from './aiSearch.ts';
import { setAiBaseUrl, setAiModel, setAiProvider, setAiReadyFlag } from './providers.ts';
import { ruleSearchParse, searchQueryText } from './searchRules.ts';
import { startFakeAi, type FakeAi } from './testing/fakeAi.ts';

// Thursday, 12 March 2026, in local time.
const NOW = new Date(2026, 2, 12, 10, 0);
const FOLDERS = ['Posteingang', 'Urlaub', 'Rechnungen'];

describe('the search rules', () => {
  it.each([
    ['Rechnungen von Meier letzte Woche', 'von:meier zeitraum:letzte-woche rechnung', true],
    ['Verträge von Herrn Müller seit Mai', 'von:müller nach:2025-05-01 vertrag', true],
    ['Angebote im März 2025', 'nach:2025-03-01 vor:2025-04-01 angebot', true],
    ['Dezember', 'nach:2025-12-01 vor:2026-01-01', true],
    ['zeig mir ungelesene Mails im Posteingang', 'in:posteingang ist:ungelesen', true],
    ['Bilder im Ordner Urlaub', 'in:urlaub hat:anhang datei:jpg', true],
    ['Excel-Tabelle an Frau Klein', 'an:klein hat:anhang datei:xlsx', true],
    ['excel datei vom Steuerberater', 'von:steuerberater hat:anhang datei:xlsx', true],
    ['Bestellungen der letzten 3 Tagen', 'nach:2026-03-09 bestellung', true],
    ['Protokolle letztes Jahr', 'nach:2025-01-01 vor:2026-01-01 protokoll', true],
    ['Mails vor dem 1.3.2024', 'vor:2024-03-01', true],
    ['Belege bis gestern', 'vor:2026-03-12 beleg', true],
    ['Termine 3.4.2026', 'nach:2026-04-03 vor:2026-04-04 termin', true],
    ['Quittungen gestern', 'zeitraum:gestern quittung', true],
    ['betreff Angebot markiert', 'betreff:angebot ist:gekennzeichnet', true],
    // A date outside 1990 to next year is dropped, the word stays.
    ['Belege seit 1.1.1985', 'beleg', false],
    ['Belege seit 1.1.2031', 'beleg', false],
    // Four content words and no filter: the model is needed.
    ['Besprechung Budget Projekt Nordsee', 'besprechung budget projekt nordsee', false],
    // Too many free words even with a filter.
    ['Besprechung Budget Projekt von Anna', 'von:anna besprechung budget projekt', false],
    ['Veranstaltungen Mitteilungen', 'veranstaltung mitteilung', false],
  ])('%s → %s', (question, query, complete) => {
    const parsed = ruleSearchParse(question, FOLDERS, NOW);
    expect(parsed.query).toBe(query);
    expect(parsed.complete).toBe(complete);
  });

  it('leaves the datei: token out without the attachment index, keeps the attachment filter', () => {
    const { filters } = ruleSearchParse('excel von anna', FOLDERS, NOW);
    expect(searchQueryText(filters, { fileFilter: false })).toBe('von:anna hat:anhang');
    expect(searchQueryText(filters)).toBe('von:anna hat:anhang datei:xlsx');
  });

  it('quotes values with blanks and keeps the limits', () => {
    expect(searchQueryText({ from: ['anna berg'], to: [], subject: [], words: ['neue ware'], folder: 'alte post' })).toBe('von:"anna berg" in:"alte post" "neue ware"');
    const many = ruleSearchParse('von a1 von b2 von c3 von d4', [], NOW);
    expect(many.filters.from).toEqual(['a1', 'b2', 'c3']);
  });
});

describe('the model answer', () => {
  it.each([
    ['{"von":"Anna","woerter":["Projekt Budget"],"zeitraum":"woche"}', 'von:anna zeitraum:woche projekt budget'],
    ['Hier:\n```json\n{"dateityp":".PDF","ordner":"rechnungen"}\n```', 'in:rechnungen hat:anhang datei:pdf'],
    ['{"ordner":"Unbekannt","ungelesen":true,"zeitraum":"ewig","ab":"2025-01-01","vor":"2024-12-01"}', 'ist:ungelesen nach:2025-01-01'],
    ['{"ab":"1985-01-01","vor":"2030-01-01","gekennzeichnet":true}', 'ist:gekennzeichnet'],
    ['{"from":["a@b.de","a@b.de"],"an":"Chef <chef@x.de>","dateityp":"exe"}', 'von:a@b.de an:"chef chef@x.de"'],
  ])('%s → %s', (answer, query) => {
    const filters = parseAiSearch(answer, FOLDERS, NOW);
    expect(filters && searchQueryText(filters)).toBe(query);
  });

  it('gives nothing for an answer without an object', () => {
    expect(parseAiSearch('Das kann ich nicht.', FOLDERS, NOW)).toBeUndefined();
  });

  it('carries only the question and the folder names, the question kept as text', () => {
    const prompt = aiSearchPrompt('Was schrieb <Anna>\u0007 zum Budget?', ['Projekte', 'Projekte', 'Ablage "alt"'], NOW);
    expect(prompt).toContain('Heute ist Donnerstag, 2026-03-12.');
    expect(prompt).toContain('Vorhandene Ordner: "Projekte", "Ablage "alt""');
    expect(prompt.endsWith('<frage>\nWas schrieb Anna zum Budget?\n</frage>')).toBe(true);
    expect(aiSearchPrompt('x', [], NOW)).toContain('Vorhandene Ordner: (keine Angabe)');
  });
});

describe('aiSearchQuery against the fake provider', () => {
  let fake: FakeAi;
  beforeAll(async () => {
    fake = await startFakeAi();
    await refreshPolicy([]);
  });
  afterAll(() => fake.close());
  beforeEach(() => {
    localStorage.clear();
    setAiProvider('custom');
    setAiBaseUrl('custom', fake.url + '/v1');
    setAiModel('custom', 'fake-large');
    setAiReadyFlag('custom', true);
    fake.requests.length = 0;
  });
  const context = { folders: FOLDERS, fileIndex: true };

  it('answers a question the rules explain without asking the model', async () => {
    expect(await aiSearchQuery('Rechnungen von Meier letzte Woche', context, undefined, NOW)).toEqual({ query: 'von:meier zeitraum:letzte-woche rechnung', source: 'rules' });
    expect(fake.completions()).toEqual([]);
  });

  it('asks the model for a free question and writes its JSON as the query', async () => {
    fake.script = { pieces: ['{"woerter":["budget"],', '"von":["anna"]}'] };
    const result = await aiSearchQuery('Besprechung Budget Projekt Nordsee', context, undefined, NOW);
    expect(result).toEqual({ query: 'von:anna budget', source: 'ai', provider: 'Eigener Server (OpenAI-kompatibel)' });
    expect(fake.completions()).toHaveLength(1);
  });

  it.each([
    ['an unusable answer', { pieces: ['kein JSON'] }],
    ['a busy provider', { pieces: [], status: 429, retryAfter: '3' }],
  ])('falls back to the rules’ query on %s when it is usable', async (_name, script) => {
    fake.script = script;
    expect(await aiSearchQuery('Besprechung Budget Projekt von Anna', context, undefined, NOW)).toEqual({ query: 'von:anna besprechung budget projekt', source: 'rules' });
  });

  it('says so when neither the model nor the rules give a query', async () => {
    fake.script = { pieces: ['{"zeitraum":"nie"}'] };
    await expect(aiSearchQuery('was ist es', context, undefined, NOW)).rejects.toThrow('Die Frage ließ sich nicht in eine Suche übersetzen – bitte anders formulieren.');
  });

  it('rethrows an abort', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(aiSearchQuery('Besprechung Budget Projekt von Anna', context, controller.signal, NOW)).rejects.toThrow('abgebrochen');
  });
});
