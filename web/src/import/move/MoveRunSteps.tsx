/**
 * The mailbox move's later steps: the plan with its estimate, free space
 * and dry run ("Prüfen"), the start with the extras, the run with pause
 * and continue, the done step with the verification, the files and the
 * report, and the cut-over checklist. Each step reads the frame's kit; the
 * run itself is the program's controller, so these views only show it and
 * hand it the user's wishes.
 */
import { useState } from 'react';
import { readDeviceJson, writeDeviceJson } from '../../core/deviceJson.ts';
import { markText, t, withText } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import { openGuide } from '../../guide/guideEvent.ts';
import { updateOnboarding } from '../../guide/onboarding.ts';
import { isDesktop } from '../../shell/transport.ts';
import { createTransferJob, planTransferFolders, resetTransferJob, TEXT_NOT_CHOSEN, type TransferFolder, type TransferJob } from '../transfer/plan.ts';
import { runTransfer } from '../transfer/run.ts';
import { clearEuMove, readMoveTarget, type EuMoveRecord } from './controller.ts';
import type { MoveKit } from './wizardKit.ts';
import { runMoveExtras } from './extras.ts';
import { extrasSource, extrasTarget, euMoveController, moveSource, moveTransferTarget, sourceLabel } from './moveServices.ts';
import { checklistProvider, cutoverChecklist, dryRunSummary, estimateMove, estimateText, moveReport, REPORT_FILE, sizeText, spaceCheck } from './movePlan.ts';

export const TEXT_START_NEEDS_TARGET = markText('Bitte zuerst das neue Postfach verbinden (Schritt „Ziel“).');
const CUTOVER_KEY = 'qvl-device.eu-move-cutover';
const ROLE_LABELS: Record<string, string> = {
  inbox: markText('Posteingang'), sent: markText('Gesendet'), drafts: markText('Entwürfe'), trash: markText('Papierkorb'), junk: markText('Spam'), archive: markText('Archiv'),
};

const unfinished = (job: TransferJob | undefined) => !!job && !job.dryRun && job.phase !== 'done';
const pathText = (path: readonly string[]) => path.join(' › ');

function targetText(folder: TransferFolder): string {
  if (folder.status === 'skipped') return t(folder.skipReason ?? '');
  const role = folder.targetRole && ROLE_LABELS[folder.targetRole];
  return role ? t(role) : pathText(folder.targetPath);
}

export function CheckStep({ kit }: { kit: MoveKit }) {
  const { choices, plan, quota, dryRun } = kit;
  const canPlan = choices.mails && !kit.busy;
  const estimate = plan ? estimateMove(plan, isDesktop() ? 'desktop' : 'web') : null;
  const space = estimate && quota ? spaceCheck(quota, estimate.bytes) : null;
  const startDisabled = kit.busy || !kit.target || kit.running || (space !== null && !space.fits) || (choices.mails && !plan);

  const makePlan = () =>
    kit.run(t('Ordner werden gelesen …'), async () => {
      const folders = await moveSource(kit.services).listFolders();
      kit.setPlan(planTransferFolders(folders, { includeTrash: choices.trash, includeJunk: choices.junk }));
      kit.setDryRun(null);
    });

  const probe = () =>
    kit.run(t('Probelauf: es wird nur gezählt …'), async () => {
      const target = readMoveTarget();
      if (!target || !plan) throw withText(new Error(TEXT_START_NEEDS_TARGET), TEXT_START_NEEDS_TARGET);
      const source = moveSource(kit.services);
      const job = createTransferJob({ id: crypto.randomUUID(), sourceLabel: sourceLabel(kit.services), targetLabel: target.imap.email, dryRun: true, folders: plan });
      const final = await runTransfer(job, source, moveTransferTarget(target), { onUpdate: (j) => kit.setDryRun(j) });
      kit.setDryRun(final);
    });

  const start = () =>
    kit.run(t('Umzug startet …'), async (progress) => {
      const target = readMoveTarget();
      if (!target) throw withText(new Error(TEXT_START_NEEDS_TARGET), TEXT_START_NEEDS_TARGET);
      const source = moveSource(kit.services);
      const folders = choices.mails && plan
        ? plan
        : planTransferFolders(await source.listFolders()).map((f) => ({ ...f, status: 'skipped' as const, skipReason: TEXT_NOT_CHOSEN }));
      const address = target.imap.email || target.imap.user;
      let record: EuMoveRecord = {
        id: 'current', providerId: target.providerId, targetAddress: address, extras: [], keywords: choices.keywords, userPaused: false,
        job: createTransferJob({ id: crypto.randomUUID(), sourceLabel: sourceLabel(kit.services), targetLabel: address, folders }),
      };
      await euMoveController.set(record);
      kit.goTo('run');
      const extras = await runMoveExtras(extrasSource(kit.services), extrasTarget(target), choices, folders, kit.files, (text, vars) => progress(t(text, vars)));
      record = { ...record, extras };
      await euMoveController.set(record);
      updateOnboarding({ euMoved: true });
      const final = await euMoveController.start(kit.services, record);
      if (final.phase === 'done') kit.goTo('done');
    });

  const shown = dryRun ?? (plan ? { folders: plan } : null);
  return (
    <>
      {!choices.mails && <p>{t('Es werden keine Mails übertragen.')}</p>}
      {choices.mails && !plan && <button type="button" disabled={!canPlan} onClick={() => void makePlan()}>{t('Ordner lesen und planen')}</button>}
      {estimate && (
        <p>
          {t('{n} Mails, {size} – Dauer: {time}.', { n: estimate.messages, size: (estimate.approximate ? '≈ ' : '') + sizeText(estimate.bytes), time: estimateText(estimate) })}
        </p>
      )}
      {space && <p className={space.fits ? undefined : 'import-error'}>{space.text}</p>}
      {shown && (
        <table className="eu-move-folders">
          <thead>
            <tr><th>{t('Ordner')}</th><th>{t('Ziel')}</th><th>{t('Mails')}</th>{dryRun && <th>{t('neu')}</th>}</tr>
          </thead>
          <tbody>
            {shown.folders.map((f) => (
              <tr key={f.sourceId}>
                <td>{pathText(f.sourcePath)}</td><td>{targetText(f)}</td><td>{f.total ?? ''}</td>{dryRun && <td>{f.status === 'skipped' ? '' : f.copied}</td>}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {dryRun?.phase === 'done' && <p role="status">{dryRunSummary(dryRun)}</p>}
      <div className="settings-row">
        {plan && <button type="button" disabled={kit.busy || !kit.target} onClick={() => void probe()}>{t('Probelauf (nur zählen)')}</button>}
        <button type="button" className="primary" disabled={startDisabled} onClick={() => void start()}>{t('Umzug starten')}</button>
      </div>
    </>
  );
}

function progressShare(job: TransferJob): number {
  const live = job.folders.filter((f) => f.status !== 'skipped');
  const handled = (f: TransferFolder) => f.copied + f.duplicates + f.skipped + f.failed;
  const total = live.reduce((n, f) => n + Math.max(f.total ?? 0, handled(f)), 0);
  if (total === 0) return live.every((f) => f.status === 'done' || f.status === 'error') ? 1 : 0;
  return live.reduce((n, f) => n + handled(f), 0) / total;
}

function statusLine(job: TransferJob, userPaused: boolean): string {
  if (job.phase === 'waiting') return job.note ?? '';
  if (job.phase === 'paused' || userPaused) return t('Angehalten – „Fortsetzen“ macht genau dort weiter.');
  if (job.phase === 'done') return t('Fertig.');
  if (job.phase === 'failed') return t('Abgebrochen') + (job.note ? ': ' + t(job.note) : '');
  const live = job.folders.filter((f) => f.status !== 'skipped');
  const done = live.reduce((n, f) => n + f.copied + f.duplicates + f.skipped + f.failed, 0);
  const total = live.reduce((n, f) => n + Math.max(f.total ?? 0, f.copied + f.duplicates + f.skipped + f.failed), 0);
  const copied = live.reduce((n, f) => n + f.copied, 0);
  return t('{done} von {total} Mails bearbeitet ({copied} kopiert).', { done, total, copied });
}

const SIGN: Record<string, string> = { done: '✓', error: '✗', running: '…' };

export function RunStep({ kit }: { kit: MoveKit }) {
  const record = kit.record;
  if (!record) return <p>{t('Noch kein Umzug begonnen.')}</p>;
  const job = record.job;
  const goOn = () =>
    kit.run(t('Umzug wird fortgesetzt …'), async () => {
      const final = await euMoveController.start(kit.services, record);
      if (final.phase === 'done') kit.goTo('done');
    });
  return (
    <>
      <progress max={1} value={progressShare(job)} aria-label={t('Fortschritt')} />
      <p role="status" className="eu-move-status">{statusLine(job, record.userPaused && !kit.running)}</p>
      <ul>
        {job.folders.filter((f) => f.status !== 'skipped').map((f) => (
          <li key={f.sourceId}>{SIGN[f.status] ?? ''} {pathText(f.sourcePath)}: {f.copied + f.duplicates} / {f.total ?? '?'}</li>
        ))}
      </ul>
      <div className="settings-row">
        {kit.running && <button type="button" onClick={() => euMoveController.pause()}>{t('Anhalten')}</button>}
        {!kit.running && unfinished(job) && <button type="button" className="primary" disabled={kit.busy} onClick={() => void goOn()}>{t('Fortsetzen')}</button>}
        {job.phase === 'done' && <button type="button" className="primary" onClick={() => kit.goTo('done')}>{t('Zum Abschluss')}</button>}
      </div>
      <p className="import-hint">{t('Der Umzug läuft, solange Quorvel.app geöffnet ist, und geht nach einem Neustart von selbst weiter.')}</p>
    </>
  );
}

const bytesOf = (text: string) => new TextEncoder().encode(text);

export function DoneStep({ kit }: { kit: MoveKit }) {
  const record = kit.record;
  if (!record) return <p>{t('Noch kein Umzug begonnen.')}</p>;
  const job = record.job;
  const live = job.folders.filter((f) => f.status !== 'skipped');
  const sum = (key: 'copied' | 'duplicates' | 'skipped' | 'failed') => live.reduce((n, f) => n + f[key], 0);
  const incomplete = live.filter((f) => f.verified !== undefined && f.verified < (f.withMessageId ?? 0)).length;
  const failing = live.filter((f) => f.failed > 0).length;
  const gaps = Math.max(incomplete, failing);
  const again = () =>
    kit.run(t('Nur neue Mails werden übertragen …'), async () => {
      const next: EuMoveRecord = { ...record, job: { ...resetTransferJob(job, false), id: crypto.randomUUID() } };
      await euMoveController.set(next);
      await euMoveController.start(kit.services, next);
    });
  const report = () => saveFile(REPORT_FILE, 'text/plain; charset=utf-8', bytesOf(moveReport(job, job.sourceLabel, record.targetAddress)));
  return (
    <>
      <p role="status" className="eu-move-summary">
        {t('Kopiert: {n}', { n: sum('copied') })} · {t('schon vorhanden: {n}', { n: sum('duplicates') })} · {t('übersprungen/Fehler: {n}', { n: sum('skipped') + sum('failed') })}
      </p>
      <p>
        {gaps > 0
          ? t('Gegenprobe: In {n} Ordnern fehlt etwas – „Noch einmal“ versucht es erneut, Einzelheiten unten.', { n: gaps })
          : t('Gegenprobe bestanden: Alle Mails mit Message-ID der Quelle liegen im neuen Postfach.')}
      </p>
      <ul>
        {live.map((f) => (
          <li key={f.sourceId}>
            {pathText(f.sourcePath)}: {t('{copied} kopiert, {dup} vorhanden', { copied: f.copied, dup: f.duplicates })}
            {f.verified !== undefined && <> · {f.verified} / {f.withMessageId ?? 0}</>}
            {f.errors.length > 0 && (
              <details><summary>{t('{n} Hinweise', { n: f.errors.length })}</summary>
                <ul>{f.errors.slice(0, 10).map((e, i) => <li key={i}>{e.reason}</li>)}</ul>
              </details>
            )}
          </li>
        ))}
      </ul>
      {record.extras.length > 0 && (
        <ul aria-label={t('Weitere Daten')}>
          {record.extras.map((extra, i) => (
            <li key={i} className={extra.ok ? undefined : 'import-error'}>
              {extra.ok ? '✓ ' : '✗ '}{extra.text}
              {extra.file && (
                <button type="button" onClick={() => void saveFile(extra.file!.name, extra.file!.type, bytesOf(extra.file!.content))}>
                  {t('{name} speichern', { name: extra.file.name })}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="settings-row">
        <button type="button" onClick={() => void report()}>{t('Bericht speichern')}</button>
        <button type="button" disabled={kit.busy || kit.running} onClick={() => void again()}>{t('Noch einmal (nur Neues)')}</button>
        <button type="button" className="primary" onClick={() => kit.goTo('cutover')}>{t('Weiter: Umstellen')}</button>
      </div>
    </>
  );
}

const cleanTicks = (raw: unknown): Record<string, boolean> =>
  raw && typeof raw === 'object' && !Array.isArray(raw)
    ? Object.fromEntries(Object.entries(raw as Record<string, unknown>).filter(([, v]) => typeof v === 'boolean')) as Record<string, boolean>
    : {};

export function CutoverStep({ kit, address }: { kit: MoveKit; address: string }) {
  const [days, setDays] = useState(30);
  const [ticks, setTicks] = useState(() => readDeviceJson(CUTOVER_KEY, cleanTicks));
  const stored = readMoveTarget();
  const provider = checklistProvider(kit.record?.providerId ?? stored?.providerId, kit.providerId, kit.services.account.kind === 'mock' || !!stored?.demo);
  const oldDomain = kit.services.account.address.split('@')[1] ?? '';
  const newDomain = address.split('@')[1] ?? '';
  const items = cutoverChecklist(provider, oldDomain, days);
  const tick = (id: string, on: boolean) => setTicks(writeDeviceJson(CUTOVER_KEY, { ...ticks, [id]: on }));
  const finish = () =>
    kit.run(t('Wird abgeschlossen …'), async () => {
      await clearEuMove();
      kit.forgetTarget();
      await euMoveController.set(undefined);
      kit.onClose();
    });
  return (
    <>
      <div className="settings-row">
        <label htmlFor="eu-move-keep">{t('Altes Postfach behalten')}</label>
        <select id="eu-move-keep" value={days} onChange={(e) => setDays(Number(e.target.value))}>
          {[14, 30, 60, 90].map((d) => <option key={d} value={d}>{t('{n} Tage', { n: d })}</option>)}
        </select>
      </div>
      {provider.ownDomain && newDomain !== '' && newDomain !== oldDomain && (
        <p className="import-hint">{t('Die neue Adresse hat eine andere Domain als die bisherige – dann gibt es nichts umzustellen; eine Weiterleitung im alten Postfach genügt für die Übergangszeit.')}</p>
      )}
      <ul className="eu-move-checklist">
        {items.map((item) => (
          <li key={item.id}>
            <label className="import-item">
              <input type="checkbox" checked={ticks[item.id] === true} onChange={(e) => tick(item.id, e.target.checked)} /> {item.text}
            </label>
          </li>
        ))}
      </ul>
      <div className="settings-row">
        <button type="button" onClick={() => openGuide({ kind: 'addAccount' })}>{t('Neues Konto in Quorvel.app hinzufügen')}</button>
        <button type="button" disabled={kit.busy || kit.running} onClick={() => void finish()}>{t('Umzug abschließen und Zugangsdaten löschen')}</button>
      </div>
    </>
  );
}
