/**
 * The bodies of the move-over wizard's data steps. Each gets the wizard's
 * `StepKit` — the services, the chosen program, the busy state and `run`,
 * which runs an action under a busy text and logs its answer for the step —
 * so a step only says which file it takes and what the answer means. The
 * steps that need a count from the mailbox load it when they are entered.
 */
import { useEffect, useRef, useState } from 'react';
import { isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import { listInstalledSignatures } from '../../compose/signatures/hints.ts';
import { openGuide } from '../../guide/guideEvent.ts';
import type { Services } from '../../services/contracts.ts';
import { restoreBackupFile } from '../../settings/sync/BackupFileSettings.tsx';
import type { SettingsBundle } from '../../settings/sync/bundle.ts';
import { syncMode } from '../../settings/sync/syncState.ts';
import { categoryColor } from '../../store/categories.ts';
import type { CategoryDefinition } from '../../store/connector.ts';
import { ARCHIVE_FILE_ACCEPT, archiveFilesSentence, importArchiveFiles } from '../archives/importFiles.ts';
import {
  SCHEME_CHOICES, calendarPreview, createPlannedEvents, fileText, readBackup, signatureFiles, takeBackup, takeContactFiles,
  takeRulesFile, takeScheme, takeSignatures, type CalendarPreview, type Logged,
} from './actions.ts';
import type { MigrationProgramId } from './model.ts';

/** An answer of a step's action: logged unless `log` is false. */
export type StepAnswer = Logged & { log?: boolean };

export interface StepKit {
  services: Services;
  addresses: readonly string[];
  program: MigrationProgramId;
  busy: boolean;
  run(busyText: string, action: (progress: (text: string) => void) => Promise<StepAnswer | null>): Promise<void>;
  needsReload: boolean;
  markReload(): void;
  /** The files handed to the wizard on opening, once: the first call takes them. */
  takeInitialFiles(): File[] | null;
}

const SIGNATURE_DIR = '%APPDATA%\\Microsoft\\Signatures';

export function FilePick(props: { label: string; accept: string; multiple?: boolean; disabled?: boolean; primary?: boolean; onFiles(files: File[]): void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className={props.primary ? 'primary' : undefined} disabled={props.disabled} onClick={() => input.current?.click()}>
        {props.label}
      </button>
      <input
        ref={input}
        type="file"
        hidden
        multiple={props.multiple}
        accept={props.accept}
        aria-label={props.label}
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = '';
          if (files.length) props.onFiles(files);
        }}
      />
    </>
  );
}

/** Runs the initial files once, when the step is entered with them. */
function useInitialFiles(kit: StepKit, take: (files: File[]) => void) {
  useEffect(() => {
    const files = kit.takeInitialFiles();
    if (files && files.length) take(files);
    // Only on entering the step: the kit and the action are new on every render.
  }, []);
}

export function SignaturesStep({ kit }: { kit: StepKit }) {
  const [pasting, setPasting] = useState(false);
  const [pasted, setPasted] = useState('');
  const take = (read: () => Promise<{ name: string; html: string }[]>) =>
    kit.run(t('Signaturen werden übernommen …'), async () => {
      const answer = takeSignatures(await read(), kit.addresses);
      return { ...answer, log: answer.added };
    });
  return (
    <>
      <p className="import-hint">
        {isDesktop() ? t('Die Desktop-App liest die Signaturen dieses Computers nur (Ordner {dir}).', { dir: SIGNATURE_DIR }) : t('Das Microsoft-Mailprogramm legt Signaturen im Ordner {dir} ab – die .htm-Dateien dort lassen sich hier wählen.', { dir: SIGNATURE_DIR })}
      </p>
      <div className="import-pickers">
        {isDesktop() && (
          <button type="button" className="primary" disabled={kit.busy} onClick={() => void take(listInstalledSignatures)}>
            {t('Aus dem Microsoft-Mailprogramm übernehmen')}
          </button>
        )}
        <FilePick label={t('HTML-Dateien wählen …')} accept=".htm,.html,text/html" multiple disabled={kit.busy} onFiles={(files) => void take(() => signatureFiles(files))} />
        <button type="button" disabled={kit.busy} onClick={() => setPasting(true)}>{t('HTML einfügen …')}</button>
      </div>
      {pasting && (
        <div className="migration-paste">
          <label>
            {t('HTML-Quelltext der Signatur')}
            <textarea rows={6} value={pasted} onChange={(e) => setPasted(e.target.value)} />
          </label>
          <button type="button" disabled={kit.busy} onClick={() => void take(async () => [{ name: t('Eingefügte Signatur'), html: pasted }]).then(() => setPasting(false))}>
            {t('Übernehmen')}
          </button>
        </div>
      )}
      <button type="button" className="link-button" onClick={() => openGuide({ kind: 'signatures' })}>{t('Signaturen verwalten …')}</button>
    </>
  );
}

export function RulesStep({ kit }: { kit: StepKit }) {
  const { services } = kit;
  const microsoft = services.account.kind === 'graph';
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    if (!microsoft) return;
    let alive = true;
    services.engine.rules.listRules(services.account.id).then((rules) => alive && setCount(rules.length), () => alive && setCount(-1));
    return () => { alive = false; };
  }, [microsoft, services]);
  if (microsoft) {
    if (count === null) return <p>{t('Wird geladen …')}</p>;
    return <p>{count >= 0 ? t('Ihre {n} Serverregeln bei Microsoft 365 arbeiten hier unverändert weiter.', { n: count }) : t('Ihre Serverregeln bei Microsoft 365 arbeiten hier unverändert weiter.')}</p>;
  }
  return (
    <div className="import-pickers">
      <FilePick label={t('Regeldatei wählen …')} accept=".json,.dat,application/json,text/plain" primary disabled={kit.busy}
        onFiles={([file]) => void kit.run(t('Regeln werden gelesen …'), async () => {
          const answer = await takeRulesFile(services, await fileText(file!));
          return { ...answer, log: answer.undo !== undefined };
        })} />
    </div>
  );
}

export function ContactsStep({ kit }: { kit: StepKit }) {
  const take = (files: File[]) => void kit.run(t('Kontakte werden gelesen …'), () => takeContactFiles(kit.services, files));
  useInitialFiles(kit, take);
  return (
    <div className="import-pickers">
      <FilePick label={t('Kontaktdatei wählen …')} accept=".vcf,.csv,text/vcard,text/x-vcard,text/csv" multiple primary disabled={kit.busy} onFiles={take} />
    </div>
  );
}

export function CalendarStep({ kit, preview, setPreview }: { kit: StepKit; preview: CalendarPreview | null; setPreview(p: CalendarPreview | null): void }) {
  const choose = (files: File[]) => void kit.run(t('Kalenderdatei wird gelesen …'), async () => {
    const file = files[0]!;
    setPreview(calendarPreview(file.name, await fileText(file), false));
    return null;
  });
  useInitialFiles(kit, choose);
  const create = (chosen: CalendarPreview) => void kit.run(t('Termine werden angelegt …'), async (progress) => {
    const answer = await createPlannedEvents(kit.services, chosen, (i, n) => progress(t('Termine werden angelegt … {i} von {n}', { i, n })));
    setPreview(null);
    return answer;
  });
  return (
    <>
      {!preview && (
        <div className="import-pickers">
          <FilePick label={t('Kalenderdatei wählen …')} accept=".ics,text/calendar" primary disabled={kit.busy} onFiles={choose} />
        </div>
      )}
      {preview && (
        <div className="migration-preview" aria-label={t('Vorschau')}>
          <p><strong>{preview.name}</strong></p>
          {preview.lines.map((line) => <p key={line}>{line}</p>)}
          <label className="import-item">
            <input type="checkbox" checked={preview.withPast} disabled={kit.busy}
              onChange={(e) => setPreview(calendarPreview(preview.name, preview.ics, e.target.checked))} />{' '}
            {t('Auch vergangene Termine übernehmen')}
          </label>
          <div className="import-pickers">
            <button type="button" className="primary" disabled={kit.busy || preview.plan.events.length === 0} onClick={() => create(preview)}>
              {t('{n} Termine anlegen', { n: preview.plan.events.length })}
            </button>
            <button type="button" disabled={kit.busy} onClick={() => setPreview(null)}>{t('Abbrechen')}</button>
          </div>
        </div>
      )}
      <p className="import-hint">{t('Kalender, die Sie nur ansehen (z. B. Feiertage oder ein geteilter Kalender mit Internetadresse), abonnieren Sie besser: Kalender › Kalender abonnieren.')}</p>
    </>
  );
}

export function CategoriesStep({ services }: { services: Services }) {
  const microsoft = services.account.kind === 'graph';
  const [list, setList] = useState<CategoryDefinition[] | null>(null);
  useEffect(() => {
    let alive = true;
    services.engine.listCategories(services.account.id).then((found) => alive && setList(found), () => alive && setList([]));
    return () => { alive = false; };
  }, [services]);
  if (list === null) return <p>{t('Wird geladen …')}</p>;
  if (list.length === 0) {
    return <p>{microsoft ? t('In Ihrem Postfach sind noch keine Kategorien angelegt.') : t('Kategorien lassen sich bei diesem Postfach nicht vom Server lesen.')}</p>;
  }
  return (
    <>
      <p>{microsoft ? t('Ihre {n} Kategorien kommen aus Microsoft 365 und sind schon da – mit denselben Farben:', { n: list.length }) : t('{n} Kategorien sind vorhanden:', { n: list.length })}</p>
      <ul className="migration-categories">
        {list.slice(0, 40).map((c) => (
          <li key={c.name}><span className="migration-dot" style={{ background: categoryColor(c.name, list) }} aria-hidden="true" /> {c.name}</li>
        ))}
      </ul>
    </>
  );
}

export function ArchivesStep({ kit }: { kit: StepKit }) {
  // A failing file shows its error while the next files still run.
  const [failures, setFailures] = useState<string[]>([]);
  const take = (files: File[]) => {
    setFailures([]);
    void kit.run(t('Wird übernommen: {name} ({i} von {n}) …', { name: files[0]!.name, i: 1, n: files.length }), async (progress) => {
      const outcome = await importArchiveFiles(kit.services.db, files, progress, (name, text) => setFailures((old) => [...old, `${name}: ${text}`]));
      return { text: archiveFilesSentence(outcome, false) || t('Keine Mails übernommen.') };
    });
  };
  useInitialFiles(kit, take);
  return (
    <>
      <ul>
        <li>{t('Liegen Ihre Mails auf dem Server (IMAP, Microsoft 365, Gmail), ist nichts zu tun – sie sind schon da.')}</li>
        <li>{t('PST-, MBOX- oder EML-Dateien kommen ins Archiv auf diesem Gerät – bis 1,9 GB je PST-Datei.')}</li>
        <li>{t('Oder verschieben Sie im Microsoft-Mailprogramm die Ordner in Ihr Postfach auf dem Server.')}</li>
      </ul>
      <div className="import-pickers">
        <FilePick label={t('Archivdateien wählen …')} accept={ARCHIVE_FILE_ACCEPT} multiple primary disabled={kit.busy} onFiles={take} />
      </div>
      {failures.map((line) => <p key={line} className="import-error" role="alert">{line}</p>)}
      <p className="import-hint">{t('Übernommene Archive lassen sich hier nicht rückgängig machen – die Originaldatei bleibt unverändert.')}</p>
    </>
  );
}

export function SettingsStep({ kit }: { kit: StepKit }) {
  const [scheme, setScheme] = useState(() => getPref('shortcutScheme'));
  // A backup with sealed credentials waits here for its passphrase.
  const [sealed, setSealed] = useState<SettingsBundle | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const offered = SCHEME_CHOICES.find((c) => (kit.program === 'microsoft' && c.id === 'microsoft') || (kit.program === 'google' && c.id === 'gmail'));
  const apply = (bundle: SettingsBundle, secret?: string) => kit.run(t('Sicherung wird übernommen …'), async () => {
    const answer = await takeBackup(bundle, (chosen) => restoreBackupFile(chosen, secret));
    setSealed(null);
    setPassphrase('');
    kit.markReload();
    return answer;
  });
  const takeFile = ([file]: File[]) => void kit.run(t('Sicherung wird gelesen …'), async () => {
    const bundle = readBackup(await fileText(file!));
    if (bundle.sealed && syncMode() === 'allowed') setSealed(bundle);
    else await apply(bundle);
    return null;
  });
  const chooseScheme = (id: (typeof SCHEME_CHOICES)[number]['id']) => void kit.run(t('Wird gespeichert …'), async () => {
    const answer = takeScheme(id);
    setScheme(id);
    kit.markReload();
    return { ...answer, undo: async () => { await answer.undo?.(); setScheme(getPref('shortcutScheme')); } };
  });
  return (
    <>
      <p>{t('Eine Sicherung aus Quorvel.app (Datei „quorvel-einstellungen.json“ von einem anderen Gerät) übernimmt alle Einstellungen auf einmal.')}</p>
      <div className="import-pickers">
        <FilePick label={t('Sicherungsdatei wählen …')} accept=".json,application/json" disabled={kit.busy} onFiles={takeFile} />
      </div>
      {sealed && (
        <div className="import-pickers">
          <input type="password" aria-label={t('Passphrase der Sicherung')} placeholder={t('Passphrase der Sicherung')} value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)} />
          <button type="button" disabled={kit.busy || passphrase === ''} onClick={() => void apply(sealed, passphrase)}>{t('Übernehmen')}</button>
          <button type="button" disabled={kit.busy} onClick={() => void apply(sealed)}>{t('Ohne Zugangsdaten übernehmen')}</button>
          <button type="button" disabled={kit.busy} onClick={() => setSealed(null)}>{t('Abbrechen')}</button>
        </div>
      )}
      {offered && (
        <>
          <p>{t('Die Einstellungen des bisherigen Programms lassen sich nicht lesen. Gewohnte Tastenkürzel gibt es trotzdem:')}</p>
          <div className="import-pickers">
            <button type="button" disabled={kit.busy || scheme === offered.id} onClick={() => chooseScheme(offered.id)}>
              {scheme === offered.id ? '✓ ' : ''}{t(offered.label)}
            </button>
          </div>
        </>
      )}
      {kit.needsReload && <p className="import-hint">{t('Wirksam nach dem Neuladen – „Fertig“ bietet es an.')}</p>}
    </>
  );
}
