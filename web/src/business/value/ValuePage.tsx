/**
 * „Ihr Nutzen“: the dialog over the value counters of this device, with the
 * periods, the estimate and its assumptions, the user's own assumptions,
 * printing and switching counting off. The main screen opens it on the
 * window event that the top bar's entry and the Today tile fire.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import {
  setValueCardHidden, setValueCustom, setValueOff, useValueCounters, valuePeriod, valueSummary, valueTotals, VALUE_COUNTERS, type ValueKind,
} from '../../core/valueCounters.ts';
import { printInHiddenFrame } from '../../files/print.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Modal } from '../../ui/Modal.tsx';
import { longDate, valueRangeText, valueReportHtml, VALUE_GROUP_NAMES, VALUE_PERIOD_NAMES } from './valueReport.ts';

type Period = keyof typeof VALUE_PERIOD_NAMES;

function OwnAssumption({ kind, low, high, value }: { kind: ValueKind; low: number; high: number; value: number | undefined }) {
  const [text, setText] = useState(value === undefined ? '' : String(value));
  const store = () => setValueCustom(kind, text.trim() === '' ? null : Number(text));
  return (
    <label className="value-own">
      <span>{t('Eigene Annahme (Sekunden)')}</span>
      <input type="number" min={0} max={3600} value={text} placeholder={`${low}–${high}`} onChange={(event) => setText(event.target.value)} onBlur={store} />
    </label>
  );
}

export function ValuePage({ onClose }: { onClose(): void }) {
  const record = useValueCounters();
  const [period, setPeriod] = useState<Period>('week');
  const [from, to] = valuePeriod(period);
  const summary = valueSummary(valueTotals(record, from, to), record.custom);
  const total = valueRangeText(summary.low, summary.high);
  const stop = async () => {
    if (await ask({ message: t('Nicht mehr zählen und alles Gezählte löschen?'), confirmLabel: t('Zählen beenden'), danger: true })) setValueOff(true);
  };
  return (
    <Modal title={t('Ihr Nutzen')} onClose={onClose} wide className="value-page">
      <p>{t('Was Quorvel.app für Sie erledigt hat. Gezählt nur auf diesem Gerät – nichts wird hochgeladen, niemand sonst sieht es.')}</p>
      {record.off ? (
        <p>
          {t('Das Zählen ist ausgeschaltet. Es wurde alles gelöscht.')}{' '}
          <button type="button" onClick={() => setValueOff(false)}>{t('Wieder zählen')}</button>
        </p>
      ) : (
        <>
          <div className="value-periods" role="tablist">
            {(Object.keys(VALUE_PERIOD_NAMES) as Period[]).map((id) => (
              <button key={id} type="button" role="tab" aria-selected={period === id} onClick={() => setPeriod(id)}>
                {t(VALUE_PERIOD_NAMES[id])}
              </button>
            ))}
          </div>
          <p className="value-range">{t('{from} bis {to}', { from: longDate(from), to: longDate(to) })}</p>
          {summary.events === 0 ? (
            <p>{t('In diesem Zeitraum wurde noch nichts gezählt. Die Übersicht füllt sich, sobald die App für Sie aufräumt, schützt oder schreibt.')}</p>
          ) : (
            <>
              {total && (
                <p className="value-total">
                  {t('Geschätzt gespart: {time}', { time: total })} <span className="chip">{t('Schätzung')}</span>
                </p>
              )}
              {(['time', 'calm', 'privacy'] as const).map((group) => {
                const rows = summary.rows.filter((row) => VALUE_COUNTERS.find((k) => k.kind === row.kind)?.group === group);
                if (rows.length === 0) return null;
                return (
                  <section key={group} className="value-group">
                    <h3>{t(VALUE_GROUP_NAMES[group])}</h3>
                    <ul>
                      {rows.map((row) => (
                        <li key={row.kind}>
                          <strong>{row.n}</strong> {t(VALUE_COUNTERS.find((k) => k.kind === row.kind)!.label)}
                          {group === 'time' && <span className="value-time"> – {valueRangeText(row.low, row.high) || t('keine Zeit angesetzt')}</span>}
                        </li>
                      ))}
                    </ul>
                  </section>
                );
              })}
            </>
          )}
          <details className="value-method">
            <summary>{t('Wie berechnet?')}</summary>
            <p>{t('Jede Zeile zählt, wie oft eine Funktion Ihnen einen Handgriff abgenommen hat, mal einer Spanne, wie lange dieser Handgriff von Hand dauert. Eigene Annahmen ersetzen die Spanne.')}</p>
            <ul>
              {VALUE_COUNTERS.map((kind) => (
                <li key={kind.kind}>
                  <strong>{t(kind.label)}</strong>: {t(kind.assumption)} <em>{t('Beleg: {source}', { source: t(kind.source) })}</em>
                  {kind.group === 'time' && <OwnAssumption kind={kind.kind} low={kind.low} high={kind.high} value={record.custom?.[kind.kind]} />}
                </li>
              ))}
            </ul>
          </details>
          <label className="value-card-toggle">
            <input type="checkbox" checked={!record.cardHidden} onChange={(event) => setValueCardHidden(!event.target.checked)} />
            {t('Wochenübersicht in „Heute“ zeigen')}
          </label>
        </>
      )}
      <div className="dialog-buttons">
        {!record.off && <button type="button" onClick={() => void stop()}>{t('Nicht mehr zählen')}</button>}
        {!record.off && summary.events > 0 && (
          <button type="button" onClick={() => void printInHiddenFrame({ html: valueReportHtml(period, summary, from, to) })}>
            {t('Als Bericht drucken oder als PDF sichern')}
          </button>
        )}
        <button type="button" className="primary" onClick={onClose}>{t('Schließen')}</button>
      </div>
    </Modal>
  );
}
