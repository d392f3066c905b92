/**
 * The settings box "Mails aus anderen Programmen übernehmen": the hints on
 * where PST, EML and mbox files come from, the multi-file picker and the
 * running text while the files are taken into the local archive, then the
 * result sentence. The picker is disabled while an import runs, so a second
 * choice cannot run beside the first. A row below opens the move-over
 * wizard, which walks through contacts, calendars and the rest as well,
 * and one the move of the whole mailbox to a provider in Europe.
 */
import { useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { openEuMove, openMigration } from '../../guide/guideEvent.ts';
import type { MailDatabase } from '../../store/db.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { ARCHIVE_FILE_ACCEPT, archiveFilesSentence, importArchiveFiles } from './importFiles.ts';

export function ArchiveFilesBox({ db }: { db: MailDatabase }) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<{ text: string; error: boolean } | null>(null);
  const label = t('Dateien auswählen …');

  const picked = async (files: File[]) => {
    if (files.length === 0 || busy !== null) return;
    setResult(null);
    setBusy(t('Wird übernommen: {name} ({i} von {n}) …', { name: files[0]!.name, i: 1, n: files.length }));
    try {
      const outcome = await importArchiveFiles(db, files, setBusy);
      setResult({ text: archiveFilesSentence(outcome), error: outcome.imported === 0 && outcome.failed > 0 });
    } finally {
      setBusy(null);
    }
  };

  return (
    <Block title={t('Mails aus anderen Programmen übernehmen')} id="import">
      <Note>
        {t(
          'PST-Dateien aus Microsofts Mail-Client, EML-Dateien oder MBOX-Archive (z. B. aus Thunderbird, Apple Mail oder dem Google-Export) – die Mails liegen danach mit ihren Ordnern im Archiv auf diesem Gerät, sind durchsuchbar und offline lesbar. Nichts wird hochgeladen.',
        )}
      </Note>
      <Note>
        {t(
          'PST-Datei finden: in Microsofts Mail-Client unter Datei › Kontoeinstellungen › Datendateien – oder dort über Datei › Öffnen und exportieren › Importieren/Exportieren eine .pst-Datei erstellen.',
        )}
      </Note>
      <div className="settings-row">
        <button type="button" disabled={busy !== null} onClick={() => input.current?.click()}>
          {label}
        </button>
        <input
          ref={input}
          type="file"
          hidden
          multiple
          accept={ARCHIVE_FILE_ACCEPT}
          aria-label={label}
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            e.target.value = '';
            void picked(files);
          }}
        />
      </div>
      <div className="settings-row">
        <button type="button" onClick={() => openMigration()}>
          {t('Umzugs-Assistent öffnen')}
        </button>
      </div>
      <div className="settings-row">
        <button type="button" onClick={() => openEuMove()}>
          {t('Umzug zu einem EU-Anbieter')}
        </button>
      </div>
      {busy !== null && (
        <p className="settings-hint" role="status">
          {busy}
        </p>
      )}
      {busy === null && result && (
        <p className={result.error ? 'settings-error' : 'settings-hint'} role={result.error ? 'alert' : 'status'}>
          {result.text}
        </p>
      )}
    </Block>
  );
}
