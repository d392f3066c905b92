/**
 * The move-over wizard: ten steps from choosing the previous program to the
 * summary, in a wide dialog. The frame owns the log (every change with its
 * undo), the busy text, the last message and the step list; the data steps'
 * bodies live in StepViews.tsx and only hand `run` an action. Nothing in
 * the previous program is changed. "Fertig" records the onboarding step
 * and offers a reload when a kept change needs one.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { updateOnboarding } from '../../guide/onboarding.ts';
import type { Services } from '../../services/contracts.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Modal } from '../../ui/Modal.tsx';
import { AccountImport } from '../wizard/AccountImport.tsx';
import type { CalendarPreview } from './actions.ts';
import { MIGRATION_PROGRAMS, MIGRATION_STEPS, OPTIONAL_STEPS, migrationStep, stepHint, type MigrationProgramId, type MigrationStepId } from './model.ts';
import {
  ArchivesStep, CalendarStep, CategoriesStep, ContactsStep, RulesStep, SettingsStep, SignaturesStep, type StepAnswer, type StepKit,
} from './StepViews.tsx';
import '../wizard/accountImport.css';
import './migration.css';

export interface MigrationWizardProps {
  services: Services;
  addresses: readonly string[];
  initialStep?: string;
  initialFiles?: File[];
  onClose: () => void;
  onOpenSetting: (id: string) => void;
}

interface LogEntry { id: number; step: MigrationStepId; text: string; undo?: () => Promise<void>; undone?: boolean }

const stepLabel = (id: MigrationStepId) => t(MIGRATION_STEPS.find((s) => s.id === id)!.label);

export function MigrationWizard(props: MigrationWizardProps) {
  const { services, addresses, onClose, onOpenSetting } = props;
  const [step, setStep] = useState<MigrationStepId>(() => migrationStep(props.initialStep) ?? 'source');
  const [program, setProgram] = useState<MigrationProgramId>('microsoft');
  const [log, setLog] = useState<LogEntry[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [message, setMessage] = useState<{ step: MigrationStepId; text: string; error?: boolean } | null>(null);
  const [preview, setPreview] = useState<CalendarPreview | null>(null);
  const [reload, setReload] = useState(false);
  const nextId = useRef(1);
  const body = useRef<HTMLDivElement>(null);
  const stepRef = useRef(step);
  stepRef.current = step;
  // The files handed over on opening belong to the initial step, and only once.
  const initialFiles = useRef<File[] | null>(
    props.initialFiles?.length && ['contacts', 'calendar', 'archives'].includes(migrationStep(props.initialStep) ?? '') ? props.initialFiles : null,
  );

  const index = MIGRATION_STEPS.findIndex((s) => s.id === step);
  const goTo = (id: MigrationStepId) => {
    if (id === step) return;
    setStep(id);
    setMessage(null);
  };
  useEffect(() => {
    if (body.current) body.current.scrollTop = 0;
  }, [step]);

  const record = (at: MigrationStepId, text: string, undo?: () => Promise<void>) => {
    const entry: LogEntry = { id: nextId.current++, step: at, text, ...(undo ? { undo } : {}) };
    setLog((old) => [...old, entry]);
  };

  const run: StepKit['run'] = async (busyText, action) => {
    const at = stepRef.current;
    setMessage(null);
    setBusy(busyText);
    try {
      const answer: StepAnswer | null = await action(setBusy);
      if (answer) {
        if (answer.log !== false) record(at, answer.text, answer.undo);
        setMessage({ step: at, text: answer.text });
      }
    } catch (error) {
      setMessage({ step: at, text: errorMessage(error), error: true });
    } finally {
      setBusy(null);
    }
  };

  const undo = async (entry: LogEntry) => {
    if (!entry.undo || entry.undone || busy !== null) return;
    const at = stepRef.current;
    setBusy(t('Wird rückgängig gemacht …'));
    try {
      await entry.undo();
      setLog((old) => old.map((e) => (e.id === entry.id ? { ...e, undone: true } : e)));
      setMessage({ step: at, text: t('Rückgängig gemacht: {what}', { what: entry.text }) });
    } catch (error) {
      setMessage({ step: at, text: errorMessage(error), error: true });
    } finally {
      setBusy(null);
    }
  };

  const kit: StepKit = {
    services, addresses, program, busy: busy !== null, run,
    needsReload: reload, markReload: () => setReload(true),
    takeInitialFiles: () => {
      const files = initialFiles.current;
      initialFiles.current = null;
      return files;
    },
  };

  const finish = async () => {
    updateOnboarding({ moved: true });
    if (reload && log.some((e) => !e.undone)) {
      const yes = await ask({
        title: t('Neu laden?'),
        message: t('Einige Änderungen wirken erst nach dem Neuladen. Jetzt neu laden?'),
        confirmLabel: t('Jetzt neu laden'),
        cancelLabel: t('Später'),
      });
      if (yes) {
        window.location.reload();
        return;
      }
    }
    onClose();
  };

  const logged = (id: MigrationStepId) => log.filter((e) => e.step === id && !e.undone);
  const lastUndo = [...logged(step)].reverse().find((e) => e.undo);
  const forward = OPTIONAL_STEPS.has(step) && logged(step).length === 0 ? t('Überspringen') : t('Weiter');

  return (
    <Modal title={t('Umzug vom Microsoft-Mailprogramm oder anderen Programmen')} onClose={onClose} wide className="migration-wizard">
      <div className="migration-frame">
        <nav aria-label={t('Schritte')}>
          <ol className="migration-steps">
            {MIGRATION_STEPS.map((s, i) => (
              <li key={s.id} className={i < index ? 'migration-past' : undefined}>
                <button type="button" aria-current={s.id === step ? 'step' : undefined} onClick={() => goTo(s.id)} disabled={busy !== null}>
                  <span className="migration-number">{logged(s.id).length > 0 ? '✓' : i + 1}</span> {t(s.label)}
                </button>
              </li>
            ))}
          </ol>
        </nav>
        <div className="migration-body" ref={body}>
          <p className="import-hint">{t('Schritt {i} von {n}', { i: index + 1, n: MIGRATION_STEPS.length })}</p>
          <h3>{stepLabel(step)}</h3>
          {stepHint(program, step) && <p className="import-hint">{t(stepHint(program, step)!)}</p>}
          <StepBody step={step} kit={kit} program={program} setProgram={setProgram} log={log} undo={undo}
            preview={preview} setPreview={setPreview} onOpenSetting={onOpenSetting} record={record} />
          {busy !== null && <p role="status">{busy}</p>}
          {busy === null && message && message.step === step && (
            <p className={message.error ? 'import-error' : undefined} role={message.error ? 'alert' : 'status'}>{message.text}</p>
          )}
          {step !== 'done' && lastUndo && (
            <button type="button" disabled={busy !== null} onClick={() => void undo(lastUndo)}>
              {t('Rückgängig: {what}', { what: lastUndo.text })}
            </button>
          )}
        </div>
      </div>
      <div className="modal-actions">
        <button type="button" disabled={index === 0 || busy !== null} onClick={() => goTo(MIGRATION_STEPS[index - 1]!.id)}>{t('Zurück')}</button>
        {step === 'done' ? (
          <button type="button" className="primary" disabled={busy !== null} onClick={() => void finish()}>{t('Fertig')}</button>
        ) : (
          <button type="button" className="primary" disabled={busy !== null} onClick={() => goTo(MIGRATION_STEPS[index + 1]!.id)}>{forward}</button>
        )}
      </div>
    </Modal>
  );
}

interface StepBodyProps {
  step: MigrationStepId;
  kit: StepKit;
  program: MigrationProgramId;
  setProgram(id: MigrationProgramId): void;
  log: readonly LogEntry[];
  undo(entry: LogEntry): Promise<void>;
  preview: CalendarPreview | null;
  setPreview(p: CalendarPreview | null): void;
  onOpenSetting(id: string): void;
  record(step: MigrationStepId, text: string, undo?: () => Promise<void>): void;
}

function StepBody(props: StepBodyProps) {
  const { step, kit, program } = props;
  switch (step) {
    case 'source':
      return (
        <fieldset className="import-sources">
          <legend>{t('Aus welchem Programm kommen Sie?')}</legend>
          {MIGRATION_PROGRAMS.map((p) => (
            <label key={p.id} className="import-item">
              <input type="radio" name="migration-program" checked={program === p.id} onChange={() => props.setProgram(p.id)} /> {t(p.label)}
            </label>
          ))}
          <p className="import-hint">{t('Im bisherigen Programm wird nichts verändert – es wird nur gelesen, was Sie auswählen.')}</p>
        </fieldset>
      );
    case 'accounts':
      return <AccountsStep {...props} />;
    case 'signatures': return <SignaturesStep kit={kit} />;
    case 'rules': return <RulesStep kit={kit} />;
    case 'contacts': return <ContactsStep kit={kit} />;
    case 'calendar': return <CalendarStep kit={kit} preview={props.preview} setPreview={props.setPreview} />;
    case 'categories': return <CategoriesStep services={kit.services} />;
    case 'archives': return <ArchivesStep kit={kit} />;
    case 'settings': return <SettingsStep kit={kit} />;
    case 'done':
      return <DoneStep log={props.log} undo={props.undo} busy={kit.busy} />;
  }
}

function AccountsStep({ kit, program, onOpenSetting, record }: StepBodyProps) {
  if (program === 'thunderbird' || program === 'emclient') {
    return (
      <>
        <p>
          {program === 'thunderbird'
            ? t('Thunderbird-Profil lesen: alle Konten auf einmal übernehmen – je Konto nur das Passwort bzw. die Anmeldung. Signaturen, Adressbücher, Kalender, Filter und lokale Ordner gleich mit.')
            : t('Exportdateien von eM Client lesen: alle Konten auf einmal übernehmen – je Konto nur das Passwort bzw. die Anmeldung. Signaturen, Kontakte, Kalender und exportierte Mails gleich mit.')}
        </p>
        <AccountImport services={kit.services} addresses={kit.addresses} initialSource={program}
          onRecord={(text, undo) => record('accounts', text, undo)} onNeedsReload={kit.markReload} onOpenSetting={onOpenSetting} />
      </>
    );
  }
  const { account, sharedAccounts } = kit.services;
  const text = account.kind === 'graph'
    ? t('Mails, Ordner, Kalender, Kontakte, Serverregeln und Kategorien liegen bei Microsoft 365 und sind schon da – dafür ist kein Import nötig.')
    : account.kind === 'gmail'
      ? t('Mails und Labels liegen bei Google und sind schon da. Kontakte und Kalender aus anderen Programmen übernehmen Sie in den nächsten Schritten.')
      : t('Mails und Ordner liegen auf dem Server Ihres Anbieters und sind schon da. Kontakte, Kalender und lokale Archive folgen in den nächsten Schritten.');
  return (
    <>
      <ul className="migration-mailboxes">
        {[account, ...sharedAccounts].map((a) => <li key={a.id}>✓ {a.displayName ? `${a.displayName} <${a.address}>` : a.address}</li>)}
      </ul>
      <p>{text}</p>
      <button type="button" onClick={() => onOpenSetting('geteilte-postfaecher')}>{t('Geteiltes Postfach hinzufügen …')}</button>
      <p className="import-hint">{t('Ein weiteres eigenes Konto eines anderen Anbieters? Melden Sie es nach dem Umzug über das Profilmenü › „Weiteres Konto“ an.')}</p>
    </>
  );
}

function DoneStep({ log, undo, busy }: { log: readonly LogEntry[]; undo(entry: LogEntry): Promise<void>; busy: boolean }) {
  if (log.length === 0) {
    return <p>{t('Diesmal wurde nichts übernommen. Den Assistenten finden Sie jederzeit über Strg+K › „Umzug“ oder in der Hilfe.')}</p>;
  }
  return (
    <>
      <p>{t('Das wurde übernommen:')}</p>
      <ul className="import-log migration-log">
        {log.map((entry) => (
          <li key={entry.id}>
            <strong>{stepLabel(entry.step)}:</strong> {entry.text}
            {entry.undone ? (
              <span className="import-hint"> {t('rückgängig gemacht')}</span>
            ) : entry.undo ? (
              <button type="button" disabled={busy} onClick={() => void undo(entry)}>{t('Rückgängig')}</button>
            ) : null}
          </li>
        ))}
      </ul>
    </>
  );
}
