import { describe, expect, it } from 'vitest';
import { valueSummary } from '../../core/valueCounters.ts';
import { uiLocale } from '../../core/i18n.ts';
import { longDate, valueRangeText, valueReportHtml } from './valueReport.ts';

// Numbers and dates follow the interface's locale (German in the program).
const n = (x: number) => x.toLocaleString(uiLocale);

describe('valueRangeText', () => {
  it.each([
    [200, 400, 'etwa 3–7 Minuten'],
    [95 * 60, 190 * 60, `etwa ${n(1.5)}–${n(3.5)} Stunden`],
    [30, 30, 'unter 1 Minute'],
    [20, 300, 'bis zu 5 Minuten'],
    [300, 300, 'etwa 5 Minuten'],
    [0, 0, ''],
  ])('%i to %i seconds reads %j', (low, high, text) => {
    expect(valueRangeText(low, high)).toBe(text);
  });
});

describe('valueReportHtml', () => {
  it('writes a complete document with the groups, the assumptions and every inserted text escaped', () => {
    const summary = valueSummary({ adsCleaned: 40, snippets: 3, trackersBlocked: 7 }, { snippets: 30 });
    const html = valueReportHtml('lastMonth', summary, '2026-02-01', '2026-02-28');
    expect(html).toMatch(/^<!doctype html><html lang="de">/);
    expect(html).toContain('<title>Nutzen-Bericht Quorvel.app</title>');
    expect(html).toContain(`Letzter Monat · ${longDate('2026-02-01')} bis ${longDate('2026-02-28')}`);
    expect(html).toContain('Geschätzt gespart: etwa 3–6 Minuten (Schätzung)');
    expect(html).toContain('<h2>Zeit gespart (Schätzung)</h2>');
    expect(html).toContain('<h2>Mehr Privatsphäre</h2>');
    expect(html).not.toContain('<h2>Mehr Ruhe</h2>');
    expect(html).toContain('eigene Annahme: 30 Sekunden je Vorgang');
    // The sources name "Card, Moran & Newell": the ampersand is written as an entity.
    expect(html).toContain('Card, Moran &amp; Newell');
    expect(html).not.toMatch(/Moran & Newell/);
    expect(html).toContain('Enthält keine Namen, Adressen oder Inhalte.');
  });
});
