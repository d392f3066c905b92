/**
 * The texts of the value report: a range of saved seconds in words and the
 * printable one-page report. Both are pure, so the escaping of everything
 * inserted into the printed document is tested directly.
 */
import { markText, t, uiLocale } from '../../core/i18n.ts';
import { VALUE_COUNTERS, valueDisplayRange, type ValueGroup, type ValueSummary } from '../../core/valueCounters.ts';

const number = (n: number) => n.toLocaleString(uiLocale, { maximumFractionDigits: 1 });

/** "etwa 3–7 Minuten", "bis zu 5 Minuten", "unter 1 Minute", "etwa 1,5–3,5 Stunden", or empty. */
export function valueRangeText(low: number, high: number): string {
  const range = valueDisplayRange(low, high);
  if (range.unit === 'none') return '';
  if (range.unit === 'lt1') return t('unter 1 Minute');
  const vars = { low: number(range.low), high: number(range.high) };
  if (range.unit === 'min') {
    if (range.low === range.high) return t('etwa {high} Minuten', vars);
    if (range.low === 0) return t('bis zu {high} Minuten', vars);
    return t('etwa {low}–{high} Minuten', vars);
  }
  if (range.low === range.high) return t('etwa {high} Stunden', vars);
  if (range.low === 0) return t('bis zu {high} Stunden', vars);
  return t('etwa {low}–{high} Stunden', vars);
}

export const VALUE_PERIOD_NAMES = {
  week: markText('Diese Woche'),
  month: markText('Dieser Monat'),
  lastMonth: markText('Letzter Monat'),
} as const;

export const VALUE_GROUP_NAMES: Record<ValueGroup, string> = {
  time: markText('Zeit gespart (Schätzung)'),
  calm: markText('Mehr Ruhe'),
  privacy: markText('Mehr Privatsphäre'),
};

const escape = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export const longDate = (day: string) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!, 12).toLocaleDateString(uiLocale, { day: 'numeric', month: 'long', year: 'numeric' });
};

/** The report as a complete HTML document; every inserted text is escaped. */
export function valueReportHtml(period: keyof typeof VALUE_PERIOD_NAMES, summary: ValueSummary, from: string, to: string): string {
  const title = t('Nutzen-Bericht Quorvel.app');
  const total = valueRangeText(summary.low, summary.high);
  const parts: string[] = [
    `<h1>${escape(title)}</h1>`,
    `<p class="sub">${escape(t(VALUE_PERIOD_NAMES[period]))} · ${escape(t('{from} bis {to}', { from: longDate(from), to: longDate(to) }))}</p>`,
  ];
  if (total) parts.push(`<p class="total">${escape(t('Geschätzt gespart: {time} (Schätzung)', { time: total }))}</p>`);
  for (const group of ['time', 'calm', 'privacy'] as const) {
    const rows = summary.rows.filter((row) => VALUE_COUNTERS.find((k) => k.kind === row.kind)?.group === group);
    if (rows.length === 0) continue;
    const lines = rows.map((row) => {
      const kind = VALUE_COUNTERS.find((k) => k.kind === row.kind)!;
      const time = group === 'time' ? `<td>${escape(valueRangeText(row.low, row.high) || t('keine Zeit angesetzt'))}</td>` : '';
      return `<tr><td class="n">${escape(number(row.n))}</td><td>${escape(t(kind.label))}</td>${time}</tr>`;
    });
    parts.push(`<h2>${escape(t(VALUE_GROUP_NAMES[group]))}</h2><table>${lines.join('')}</table>`);
  }
  const timeRows = summary.rows.filter((row) => VALUE_COUNTERS.find((k) => k.kind === row.kind)?.group === 'time');
  if (timeRows.length > 0) {
    const items = timeRows.map((row) => {
      const kind = VALUE_COUNTERS.find((k) => k.kind === row.kind)!;
      const assumption = row.custom ? t('eigene Annahme: {n} Sekunden je Vorgang', { n: row.n > 0 ? row.low / row.n : 0 }) : t(kind.assumption);
      return `<li><strong>${escape(t(kind.label))}</strong>: ${escape(assumption)} <em>${escape(t(kind.source))}</em></li>`;
    });
    parts.push(`<h2>${escape(t('Annahmen'))}</h2><ul>${items.join('')}</ul>`);
  }
  parts.push(
    `<p class="note">${escape(t('Gezählt auf dem Gerät der Person, die diesen Bericht erstellt hat – freiwillig geteilt. Enthält keine Namen, Adressen oder Inhalte. Zeiten sind grobe Schätzungen (Spanne), keine Messung der Arbeitsleistung.'))}</p>`,
  );
  const style =
    '@page{margin:18mm}body{font:13px system-ui,sans-serif;color:#222}h1{font-size:20px;margin:0 0 4px}h2{font-size:15px;margin:16px 0 6px}' +
    '.sub{color:#555;margin:0 0 12px}.total{font-weight:600}table{border-collapse:collapse}td{padding:2px 10px 2px 0}td.n{text-align:right}.note{margin-top:20px;color:#666;font-size:11px}';
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>${escape(title)}</title><style>${style}</style></head><body>${parts.join('')}</body></html>`;
}
