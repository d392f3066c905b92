/**
 * The Today tile „Ihr Nutzen diese Woche“: the week's most telling counts,
 * collapsible for the week and hideable with an undo. It shows only from
 * the third event of the week, so an empty week stays quiet.
 */
import { t } from '../../core/i18n.ts';
import {
  localDay, openValueReport, setValueCardCollapsed, setValueCardHidden, useValueCounters, valueCardMinEvents, valuePeriod, valueSummary, valueTotals,
  VALUE_COUNTERS, weekStart, type ValueSummaryRow,
} from '../../core/valueCounters.ts';
import { Tile } from '../../today/Tile.tsx';
import { valueRangeText } from './valueReport.ts';

const groupOf = (row: ValueSummaryRow) => VALUE_COUNTERS.find((k) => k.kind === row.kind)!.group;
const line = (row: ValueSummaryRow) => `${row.n} ${t(VALUE_COUNTERS.find((k) => k.kind === row.kind)!.label)}`;

/** Time kinds by high estimate (2 beside other kinds, else 3), then the others by count (1 beside time kinds, else 3); 3 at most. */
function weekRows(rows: readonly ValueSummaryRow[]): ValueSummaryRow[] {
  const time = rows.filter((row) => groupOf(row) === 'time').sort((a, b) => b.high - a.high);
  const other = rows.filter((row) => groupOf(row) !== 'time').sort((a, b) => b.n - a.n);
  return [...time.slice(0, other.length > 0 ? 2 : 3), ...other.slice(0, time.length > 0 ? 1 : 3)].slice(0, 3);
}

export function ValueWeekCard({ onNotice }: { onNotice(text: string, undo?: () => void): void }) {
  const record = useValueCounters();
  const today = localDay();
  const [from, to] = valuePeriod('week', today);
  const summary = valueSummary(valueTotals(record, from, to), record.custom);
  if (record.off || record.cardHidden || summary.events < valueCardMinEvents) return null;
  const monday = weekStart(today);
  const collapsed = record.cardCollapsed === monday;
  const rows = weekRows(summary.rows);
  const time = valueRangeText(summary.low, summary.high);
  const hide = () => {
    setValueCardHidden(true);
    onNotice(t('Ausgeblendet – wieder einschalten unter Profil › Ihr Nutzen.'), () => setValueCardHidden(false));
  };
  return (
    <Tile title={t('Ihr Nutzen diese Woche')} slot={12} onHead={openValueReport} className="value-week">
      {collapsed ? (
        <p>{time ? t('Geschätzt {time} gespart', { time }) : rows[0] ? line(rows[0]) : ''}</p>
      ) : (
        <ul className="today-list">
          {rows.map((row) => (
            <li key={row.kind}>{line(row)}</li>
          ))}
        </ul>
      )}
      <p className="value-week-actions">
        <button type="button" className="link-button" onClick={() => setValueCardCollapsed(collapsed ? undefined : monday)}>
          {collapsed ? t('Aufklappen') : t('Für diese Woche einklappen')}
        </button>{' '}
        <button type="button" className="link-button" onClick={hide}>
          {t('Wochenübersicht ausblenden')}
        </button>
      </p>
      <p className="today-muted">
        {t('Nur auf diesem Gerät gezählt.')}{' '}
        <button type="button" className="link-button" onClick={openValueReport}>
          {t('Wie berechnet?')}
        </button>
      </p>
    </Tile>
  );
}
