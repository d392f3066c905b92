/**
 * "Umzug zu einem EU-Anbieter": the seven steps from the old mailbox to the
 * cut-over checklist, in a wide dialog. The frame owns the step list, the
 * busy text and the step's last error, the target form and the choices;
 * the source, target and what steps are drawn here, the plan, run, done
 * and cut-over steps in MoveRunSteps.tsx. The move itself belongs to the
 * program's one controller, so closing the dialog never stops it, and
 * opening it again shows where it stands.
 */
import { useEffect, useState } from 'react';
import { errorMessage, markText, t } from '../../core/i18n.ts';
import { isDesktop } from '../../shell/transport.ts';
import type { Services } from '../../services/contracts.ts';
import { openGuide } from '../../guide/guideEvent.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { TransferFolder, TransferJob } from '../transfer/plan.ts';
import { serverFeatureAllowed } from '../../core/gateway.ts';
import { MOVE_STEPS, type MoveChoices, type MoveFiles, type MoveKit, type MoveStepId } from './wizardKit.ts';
import { checkLines, connectTarget, TEXT_PASSWORD_KEPT, type TargetForm } from './connectTarget.ts';
import { readMoveTarget, storeMoveTarget, type EuMoveRecord, type EuMoveTarget } from './controller.ts';
import { connectDeps, discoverServers, euMoveController, inspectTarget, movableKind, sourceLabel } from './moveServices.ts';
import { CheckStep, CutoverStep, DoneStep, RunStep } from './MoveRunSteps.tsx';
import { DEMO_PROVIDER_ID, EU_PROVIDERS, providerById, recognizeProvider, TEXT_DEMO_PROVIDER, type Offer } from './providers.ts';
import '../wizard/accountImport.css';
import '../migration/migration.css';

export interface EuMoveWizardProps {
  services: Services;
  initialStep?: string;
  onClose: () => void;
}

export const TEXT_NOT_MOVABLE = markText(
  'Dieses Konto liegt nicht bei Microsoft 365 oder Google. Der Umzug zu einem EU-Anbieter liest aus einem verbundenen Microsoft-365- oder Google-Konto – bitte dieses Konto in Quorvel.app anmelden.',
);

const emptyForm = (providerId: string): TargetForm => ({
  address: '', providerId, server: '', user: '', password: '', imapServer: '', smtpServer: '', davUrl: '', davUser: '', davPassword: '',
});

function defaultChoices(kind: string): MoveChoices {
  const gmail = kind === 'gmail';
  return { mails: true, trash: false, junk: false, keywords: !gmail, calendar: true, contacts: true, tasks: kind === 'graph', rules: !gmail, vacation: !gmail };
}

/** The step the wizard opens at: the run while a move is under way, the done step after a real one. */
function openingStep(initial: string | undefined, record: EuMoveRecord | undefined, running: boolean): MoveStepId {
  const asked = MOVE_STEPS.find((s) => s.id === initial)?.id;
  if (asked) return asked;
  const phase = record?.job.phase;
  if (running || phase === 'running' || phase === 'waiting' || phase === 'paused') return 'run';
  if (phase === 'done' && !record?.job.dryRun) return 'done';
  return 'source';
}

export function EuMoveWizard({ services, initialStep, onClose }: EuMoveWizardProps) {
  const demoAccount = services.account.kind === 'mock';
  const [target, setTarget] = useState<EuMoveTarget | undefined>(() => readMoveTarget());
  const [record, setRecord] = useState<EuMoveRecord | undefined>(undefined);
  const [running, setRunning] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [step, setStep] = useState<MoveStepId>('source');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<{ step: MoveStepId; text: string } | null>(null);
  const [form, setForm] = useState<TargetForm>(() => emptyForm(target?.providerId ?? (demoAccount ? DEMO_PROVIDER_ID : 'mailboxorg')));
  const [checked, setChecked] = useState<string[] | null>(null);
  const [quota, setQuota] = useState<{ used: number; limit: number } | undefined>(undefined);
  const [choices, setChoices] = useState<MoveChoices>(() => defaultChoices(services.account.kind));
  const [files, setFiles] = useState<MoveFiles>({ ics: [], vcf: [] });
  const [plan, setPlan] = useState<TransferFolder[] | null>(null);
  const [dryRun, setDryRun] = useState<TransferJob | null>(null);

  useEffect(() => {
    let first = true;
    const stop = euMoveController.subscribe((r, on) => {
      setRecord(r);
      setRunning(on);
      if (!first) return;
      first = false;
      void euMoveController.load().then((stored) => {
        setStep(openingStep(initialStep, stored, euMoveController.isRunning));
        setLoaded(true);
      });
    });
    return stop;
  }, [initialStep]);

  const goTo = (id: MoveStepId) => {
    setStep(id);
    setError(null);
  };

  const run: MoveKit['run'] = async (busyText, action) => {
    const at = step;
    setError(null);
    setBusy(busyText);
    try {
      await action((text) => setBusy(text));
    } catch (err) {
      setError({ step: at, text: errorMessage(err) });
    } finally {
      setBusy(null);
    }
  };

  const kit: MoveKit = {
    services, record, running, busy: busy !== null, target, choices, files, plan, setPlan, quota, dryRun, setDryRun,
    providerId: form.providerId, goTo, run, onClose,
    forgetTarget: () => setTarget(undefined),
  };

  const index = MOVE_STEPS.findIndex((s) => s.id === step);
  const movable = movableKind(services.account.kind);
  const forwardDisabled = busy !== null || (step === 'source' && !movable) || (step === 'target' && !target);

  const connect = () =>
    run(t('Verbindung zum neuen Postfach wird geprüft …'), async () => {
      let next: EuMoveTarget;
      if (form.providerId === DEMO_PROVIDER_ID) {
        next = {
          providerId: 'custom',
          demo: true,
          imap: {
            user: 'demo@muster-anbieter.example', pass: '', email: 'demo@muster-anbieter.example', name: services.account.displayName,
            imap: { host: 'imap.muster-anbieter.example', port: 993, secure: true }, smtp: { host: 'smtp.muster-anbieter.example', port: 465, secure: true },
          },
        };
      } else {
        next = await connectTarget(form, connectDeps(services));
      }
      await storeMoveTarget(next);
      const seen = await inspectTarget(next);
      setTarget(next);
      setQuota(seen.quota);
      setChecked(checkLines({ ...seen, caldav: !!next.dav?.caldavHome, carddav: !!next.dav?.carddavHome }));
      setForm((old) => ({ ...old, password: '', davPassword: '' }));
    });

  const recognize = async () => {
    const address = form.address.trim().toLowerCase();
    if (!address.includes('@')) return;
    setForm((old) => ({ ...old, address, user: old.user.trim() === '' ? address : old.user }));
    const found = await recognizeProvider(address, discoverServers);
    if (!found) return;
    setForm((old) => ({
      ...old,
      providerId: found.providerId,
      // What the user typed meanwhile stays. "custom" takes its server in the
      // visible field; the hidden advanced one would override it.
      ...(found.imapHost ? { server: old.server || found.imapHost } : {}),
      ...(found.smtpHost ? { smtpServer: old.smtpServer || found.smtpHost } : {}),
    }));
  };

  const body = () => {
    switch (step) {
      case 'source':
        return <SourceStep services={services} movable={movable} />;
      case 'target':
        return (
          <TargetStep form={form} setForm={setForm} demoAccount={demoAccount} busy={busy !== null} target={target} checked={checked}
            onConnect={() => void connect()} onRecognize={() => void recognize()} />
        );
      case 'what':
        return <WhatStep kind={services.account.kind} choices={choices} files={files} setFiles={setFiles} setChoices={(c) => { setChoices(c); if (c.trash !== choices.trash || c.junk !== choices.junk) setPlan(null); }} />;
      case 'check':
        return <CheckStep kit={kit} />;
      case 'run':
        return <RunStep kit={kit} />;
      case 'done':
        return <DoneStep kit={kit} />;
      case 'cutover':
        return <CutoverStep kit={kit} address={form.address || target?.imap.email || ''} />;
    }
  };

  return (
    <Modal title={t('Umzug zu einem EU-Anbieter')} onClose={onClose} wide className="migration-wizard eu-move-wizard">
      <div className="migration-frame">
        <nav aria-label={t('Schritte')}>
          <ol className="migration-steps">
            {MOVE_STEPS.map((s, i) => (
              <li key={s.id} className={i < index ? 'migration-past' : undefined}>
                <button type="button" aria-current={s.id === step ? 'step' : undefined} onClick={() => goTo(s.id)} disabled={busy !== null}>
                  <span className="migration-number">{i + 1}</span> {t(s.label)}
                </button>
              </li>
            ))}
          </ol>
        </nav>
        <div className="migration-body">
          <p className="import-hint">{t('Schritt {i} von {n}', { i: index + 1, n: MOVE_STEPS.length })}</p>
          <h3>{t(MOVE_STEPS[index]!.label)}</h3>
          {loaded && body()}
          {busy !== null && <p role="status">{busy}</p>}
          {busy === null && error && error.step === step && <p className="import-error" role="alert">{error.text}</p>}
        </div>
      </div>
      <div className="modal-actions">
        {index > 0 && <button type="button" disabled={busy !== null} onClick={() => goTo(MOVE_STEPS[index - 1]!.id)}>{t('Zurück')}</button>}
        {(step === 'source' || step === 'target' || step === 'what') && (
          <button type="button" className="primary" disabled={forwardDisabled} onClick={() => goTo(MOVE_STEPS[index + 1]!.id)}>{t('Weiter')}</button>
        )}
        {step === 'cutover' && <button type="button" onClick={onClose}>{t('Schließen')}</button>}
      </div>
    </Modal>
  );
}

function SourceStep({ services, movable }: { services: Services; movable: boolean }) {
  if (!movable) return <p className="import-error">{t(TEXT_NOT_MOVABLE)}</p>;
  return (
    <>
      <p>{t('Von:')} <strong>{sourceLabel(services)}</strong></p>
      <ul>
        <li>{t('Beim bisherigen Anbieter wird nichts gelöscht – das alte Postfach wird nur gelesen.')}</li>
        <li>{t('Ein Probelauf zeigt vorher, was kopiert würde.')}</li>
        <li>{t('Ein zweiter Lauf kopiert nur neue Mails (erkannt an der Message-ID).')}</li>
        <li>
          {isDesktop()
            ? t('Die Mails gehen direkt vom alten zum neuen Anbieter.')
            : t('Der Browser liest direkt beim alten Anbieter und legt über das Gateway ab, das die Mails nur durchreicht.')}
        </li>
      </ul>
      {!isDesktop() && (
        <p className="import-hint">
          {t('Große Postfächer (ab etwa 5 GB oder 50.000 Mails) ziehen mit der Desktop-App deutlich schneller um – der Browser darf je Minute nur eine begrenzte Zahl Mails ablegen.')}{' '}
          <button type="button" onClick={() => openGuide({ kind: 'install' })}>{t('Desktop-App laden')}</button>
        </p>
      )}
      <p className="import-hint">{t('Das Kopieren ist noch keine Umstellung: Neue Mails kommen beim alten Anbieter an, bis Sie im letzten Schritt umstellen.')}</p>
    </>
  );
}

const OFFER_TEXT: Record<Offer, string> = { yes: markText('ja'), no: markText('nein – als Datei'), unknown: markText('wird geprüft') };

interface TargetStepProps {
  form: TargetForm;
  setForm(update: (old: TargetForm) => TargetForm): void;
  demoAccount: boolean;
  busy: boolean;
  target: EuMoveTarget | undefined;
  checked: string[] | null;
  onConnect(): void;
  onRecognize(): void;
}

function TargetStep({ form, setForm, demoAccount, busy, target, checked, onConnect, onRecognize }: TargetStepProps) {
  const demo = form.providerId === DEMO_PROVIDER_ID;
  const provider = providerById(form.providerId);
  const field = (key: keyof TargetForm) => ({
    value: form[key],
    onChange: (e: { target: { value: string } }) => setForm((old) => ({ ...old, [key]: e.target.value })),
    disabled: busy,
  });
  const row = (id: string, label: string, key: keyof TargetForm, extra: Record<string, unknown> = {}) => (
    <div className="settings-row">
      <label htmlFor={id}>{t(label)}</label>
      <input id={id} {...extra} {...field(key)} />
    </div>
  );
  const secret = { type: 'password', autoComplete: 'new-password' };
  const sieveText = provider.sieve === 'yes' ? t(OFFER_TEXT.yes) : provider.sieve === 'no' ? t('nein – im Webmail') : t(OFFER_TEXT.unknown);
  return (
    <>
      <div className="settings-row">
        <label htmlFor="eu-move-provider">{t('Anbieter')}</label>
        <select id="eu-move-provider" value={form.providerId} disabled={busy} onChange={(e) => setForm((old) => ({ ...old, providerId: e.target.value }))}>
          {demoAccount && <option value={DEMO_PROVIDER_ID}>{t(TEXT_DEMO_PROVIDER)}</option>}
          {EU_PROVIDERS.map((p) => (
            <option key={p.id} value={p.id}>{p.country ? p.name + ' – ' + t(p.country) : p.name}</option>
          ))}
        </select>
      </div>
      {!demo && (
        <>
          {row('eu-move-address', markText('Neue Adresse'), 'address', { type: 'email', onBlur: onRecognize })}
          {provider.needsServer && row('eu-move-server', markText('Server'), 'server')}
          {row('eu-move-user', markText('Benutzername'), 'user', { placeholder: provider.userHint ? t(provider.userHint) : t('meist die E-Mail-Adresse') })}
          {row('eu-move-password', markText('Passwort'), 'password', secret)}
          <details>
            <summary>{t('Erweitert: Server, Kalender und Kontakte bei einem anderen Dienst')}</summary>
            {!provider.needsServer && row('eu-move-imap', markText('IMAP-Server'), 'imapServer')}
            {row('eu-move-smtp', markText('SMTP-Server'), 'smtpServer')}
            {row('eu-move-dav', markText('CalDAV/CardDAV-Adresse'), 'davUrl')}
            {row('eu-move-dav-user', markText('Benutzername für Kalender und Kontakte'), 'davUser')}
            {row('eu-move-dav-password', markText('Passwort für Kalender und Kontakte'), 'davPassword', secret)}
          </details>
          <ul className="eu-move-offers">
            <li>{t('Kalender')}: {t(OFFER_TEXT[provider.calendar])}</li>
            <li>{t('Kontakte')}: {t(OFFER_TEXT[provider.contacts])}</li>
            <li>{t('Filter/Abwesenheit')}: {sieveText}</li>
            <li>{t('Eigene Domain')}: {provider.ownDomain ? t('ja') : t('nein')}</li>
          </ul>
          {provider.note && <p className="import-hint">{t(provider.note)}</p>}
          {provider.passwordHint && <p className="import-hint">{t(provider.passwordHint)}</p>}
          {provider.helpUrl && <p><a href={provider.helpUrl} target="_blank" rel="noreferrer">{t('Hilfe des Anbieters')}</a></p>}
        </>
      )}
      <div className="settings-row">
        <button type="button" className="primary" disabled={busy} onClick={onConnect}>{t('Verbinden und prüfen')}</button>
      </div>
      {checked ? (
        <ul aria-label={t('Ergebnis der Prüfung')}>{checked.map((line) => <li key={line}>{line}</li>)}</ul>
      ) : target ? (
        <p>{t('Verbunden mit {address}. Zum Ändern neu verbinden.', { address: target.imap.email || target.imap.user })}</p>
      ) : (
        !demo && <p className="import-hint">{t(TEXT_PASSWORD_KEPT)}</p>
      )}
      {!demo && !isDesktop() && !serverFeatureAllowed('imap') && (
        <p className="import-hint">{t('Ohne Gateway kann der Browser kein IMAP-Postfach erreichen – bitte die Desktop-App verwenden.')}</p>
      )}
    </>
  );
}

const CHOICE_LABELS: readonly [keyof MoveChoices, string, (kind: string) => boolean][] = [
  ['mails', markText('Mails mit Ordnern, Gelesen-Status, Markierungen und Datum'), () => true],
  ['trash', markText('Auch „Gelöschte Elemente“ / Papierkorb'), () => true],
  ['junk', markText('Auch Junk/Spam'), () => true],
  ['keywords', markText('Kategorien als Schlagwörter (Farben bleiben in Quorvel.app)'), (kind) => kind !== 'gmail'],
  ['calendar', markText('Kalender'), () => true],
  ['contacts', markText('Kontakte'), () => true],
  ['tasks', markText('Aufgaben aus Microsoft To Do'), (kind) => kind === 'graph'],
  ['rules', markText('Regeln'), (kind) => kind !== 'gmail'],
  ['vacation', markText('Abwesenheitsnotiz'), (kind) => kind !== 'gmail'],
];

function WhatStep({ kind, choices, setChoices, files, setFiles }: { kind: string; choices: MoveChoices; setChoices(c: MoveChoices): void; files: MoveFiles; setFiles(f: MoveFiles): void }) {
  const gmail = kind === 'gmail';
  return (
    <>
      {CHOICE_LABELS.filter(([, , shown]) => shown(kind)).map(([key, label]) => (
        <div key={key}>
          <label className="import-item">
            <input type="checkbox" checked={choices[key]} onChange={(e) => setChoices({ ...choices, [key]: e.target.checked })}
              disabled={(key === 'trash' || key === 'junk' || key === 'keywords') && !choices.mails} /> {t(label)}
          </label>
          {gmail && key === 'calendar' && choices.calendar && (
            <MoveFilePicker label={t('Exportierte Kalenderdateien (.ics) wählen …')} accept=".ics,text/calendar" texts={files.ics} onTexts={(ics) => setFiles({ ...files, ics })} />
          )}
          {gmail && key === 'contacts' && choices.contacts && (
            <MoveFilePicker label={t('vCard-Dateien (.vcf) wählen …')} accept=".vcf,text/vcard" texts={files.vcf} onTexts={(vcf) => setFiles({ ...files, vcf })} />
          )}
        </div>
      ))}
      {gmail && <p className="import-hint">{t('Filter und Abwesenheitsnotiz von Google lassen sich nicht auslesen – bitte im neuen Postfach neu anlegen.')}</p>}
    </>
  );
}

/** Google gives calendars and contacts only as export files: the user picks them here; they are read at once. */
function MoveFilePicker({ label, accept, texts, onTexts }: { label: string; accept: string; texts: string[]; onTexts(texts: string[]): void }) {
  return (
    <label className="import-hint">
      {label}{' '}
      <input
        type="file"
        multiple
        accept={accept}
        onChange={(e) => {
          const chosen = [...(e.target.files ?? [])];
          void Promise.all(chosen.map((file) => file.text())).then(onTexts);
        }}
      />
      {texts.length > 0 && <span>{' ' + t('{n} Dateien gewählt', { n: texts.length })}</span>}
    </label>
  );
}
