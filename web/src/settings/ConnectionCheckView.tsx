/**
 * The settings section "Verbindungen prüfen": every check of
 * `buildConnectionChecks` as a row, "Alle prüfen" working the queue off with
 * at most three checks at once, "Erneut" per row, and the redacted report
 * for the clipboard (or, where the browser refuses, in a text field to copy
 * by hand). Each row counts its runs, so an answer of an older run never
 * overwrites a newer one, and nothing is written after the view has closed.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import { platform } from '../core/gateway.ts';
import type { Services } from '../services/contracts.ts';
import { appVersion } from '../version.ts';
import {
  STATUS_LABEL,
  STATUS_SYMBOL,
  buildConnectionChecks,
  checkSummary,
  connectionReport,
  runCheck,
  type CheckResult,
  type ConnectionCheck,
  type RowState,
} from './connectionCheck.ts';
import { Block, Note } from '../ui/controls.tsx';

interface Row {
  state: RowState;
  result?: CheckResult;
}

export const CHECK_WORKERS = 3;

export function ConnectionCheckView({ services, checks: given }: { services: Services; checks?: ConnectionCheck[] }) {
  const checks = useMemo(() => given ?? buildConnectionChecks(services), [given, services]);
  const [rows, setRows] = useState<Record<string, Row>>({});
  const [runningAll, setRunningAll] = useState(false);
  const [finishedAt, setFinishedAt] = useState<Date | null>(null);
  const [copied, setCopied] = useState<'' | 'done' | 'refused'>('');
  const [report, setReport] = useState('');
  const runs = useRef(new Map<string, number>());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const show = (id: string, run: number, row: Row) => {
    if (!alive.current || runs.current.get(id) !== run) return;
    setRows((now) => ({ ...now, [id]: row }));
  };

  const runOne = async (check: ConnectionCheck) => {
    const run = (runs.current.get(check.id) ?? 0) + 1;
    runs.current.set(check.id, run);
    show(check.id, run, { state: 'running' });
    const result = await runCheck(check, { onLate: (late) => show(check.id, run, { state: late.status, result: late }) });
    show(check.id, run, { state: result.status, result });
  };

  const runAll = async () => {
    setRunningAll(true);
    setCopied('');
    const queue = [...checks];
    const worker = async () => {
      for (let next = queue.shift(); next; next = queue.shift()) await runOne(next);
    };
    await Promise.all(Array.from({ length: Math.min(CHECK_WORKERS, queue.length) }, worker));
    if (!alive.current) return;
    setRunningAll(false);
    setFinishedAt(new Date());
  };

  const reportRows = checks.map((check) => ({ group: check.group, name: check.name, ...(rows[check.id] ?? { state: 'idle' as const }) }));
  const anyResult = reportRows.some((row) => row.result);
  const anyRunning = runningAll || reportRows.some((row) => row.state === 'running');

  const copy = async () => {
    const text = connectionReport(reportRows, { version: appVersion, desktop: platform() === 'desktop', now: new Date() });
    try {
      await navigator.clipboard.writeText(text);
      setCopied('done');
      setReport('');
    } catch {
      setCopied('refused');
      setReport(text);
    }
  };

  const groups = [...new Set(checks.map((check) => check.group))];
  return (
    <div className="connection-check">
      <div className="settings-row">
        <button type="button" onClick={() => void runAll()} disabled={anyRunning}>
          {runningAll ? t('Wird geprüft …') : t('Alle prüfen')}
        </button>{' '}
        <button type="button" onClick={() => void copy()} disabled={!anyResult || anyRunning}>
          {t('Ergebnis kopieren')}
        </button>
      </div>
      <p className="settings-hint" role="status">
        {anyResult
          ? checkSummary(reportRows) + (finishedAt ? ' · ' + finishedAt.toLocaleTimeString() : '')
          : t('Jeder Dienst wird nur gelesen – es wird nichts geändert.')}
      </p>
      {copied === 'done' && <p role="status">{t('Ergebnis kopiert')}</p>}
      {copied === 'refused' && (
        <>
          <Note>{t('Kopieren wurde vom Browser nicht erlaubt – bitte den Text unten markieren und kopieren.')}</Note>
          <textarea className="connection-report" readOnly value={report} rows={10} onFocus={(event) => event.currentTarget.select()} />
        </>
      )}
      {groups.map((group) => (
        <Block key={group} title={group}>
          {checks
            .filter((check) => check.group === group)
            .map((check) => {
              const row = rows[check.id] ?? { state: 'idle' as const };
              return (
                <div key={check.id} className="settings-row connection-row" data-check={check.id} data-state={row.state}>
                  <span role="img" aria-label={t(STATUS_LABEL[row.state])}>
                    {STATUS_SYMBOL[row.state]}
                  </span>{' '}
                  <strong>{check.name}</strong> <span className="connection-detail">{row.result?.detail || t(STATUS_LABEL[row.state])}</span>
                  {row.result && <span className="connection-ms"> {t('{ms} ms', { ms: row.result.ms })}</span>}{' '}
                  <button type="button" onClick={() => void runOne(check)} disabled={row.state === 'running'}>
                    {t('Erneut')}
                  </button>
                </div>
              );
            })}
        </Block>
      ))}
    </div>
  );
}
