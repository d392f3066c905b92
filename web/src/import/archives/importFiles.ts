/**
 * Chosen mail files into the local archive, one after the other: PST and
 * OST through the PST import, EML and mbox through the archive's own file
 * import, with the progress texts the box shows. A file that fails counts
 * one failure and keeps its error text; the next file still runs. The
 * result sentence joins the counts that are above zero and the last error.
 */
import { errorText, markText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';
import { importArchiveFile } from '../../backends/archive/import.ts';
import type { MailDatabase } from '../../store/db.ts';
import { importPst, isPstFile } from '../pst/importPst.ts';

export const ARCHIVE_FILE_ACCEPT = '.pst,.ost,.eml,.mbox,.mbx,message/rfc822,application/mbox';

export interface ArchiveFilesResult {
  imported: number;
  duplicates: number;
  failed: number;
  skipped: number;
  /** The last error's text, translated. */
  error?: string;
}

const TEXT_FILE = markText('Wird übernommen: {name} ({i} von {n}) …');
const TEXT_PST_PROGRESS = markText('Wird übernommen: {name} – {done} von {total} Einträgen {folder} …');
const TEXT_MAIL_PROGRESS = markText('Wird übernommen: {name} – {done} von {total} Mails …');

function translatedError(error: unknown): string {
  const { text, vars } = errorText(error);
  return vars ? t(text, vars) : t(text);
}

/** Imports the files in order; `status` gets each progress text, `failed` each failing file's error text at once. */
export async function importArchiveFiles(
  db: MailDatabase,
  files: readonly File[],
  status: (text: string) => void,
  failed?: (name: string, text: string) => void,
): Promise<ArchiveFilesResult> {
  const result: ArchiveFilesResult = { imported: 0, duplicates: 0, failed: 0, skipped: 0 };
  for (const [index, file] of files.entries()) {
    const name = file.name;
    status(t(TEXT_FILE, { name, i: index + 1, n: files.length }));
    try {
      if (isPstFile(name)) {
        const counts = await importPst(db, file, (done, total, folder) =>
          status(t(TEXT_PST_PROGRESS, { name, done, total, folder: folder ? '(' + folder + ')' : '' }).replace(/ {2,}/g, ' ')),
        );
        result.imported += counts.imported;
        result.duplicates += counts.duplicates;
        result.failed += counts.failed;
        result.skipped += counts.skipped;
      } else {
        const counts = await importArchiveFile(db, file, (done, total) => status(t(TEXT_MAIL_PROGRESS, { name, done, total: total ?? '?' })));
        result.imported += counts.imported;
        result.duplicates += counts.duplicates;
        result.failed += counts.failed;
      }
    } catch (error) {
      result.failed++;
      result.error = translatedError(error);
      failed?.(name, result.error);
    }
  }
  return result;
}

/** The result sentence: each count above zero, then the last error. */
export function archiveFilesSentence(result: ArchiveFilesResult, withError = true): string {
  const parts: string[] = [];
  if (result.imported > 0) parts.push(t('✓ {n} Mails übernommen – links unter „Archiv (dieses Gerät)“.', { n: result.imported }));
  if (result.duplicates > 0) parts.push(t('{n} waren schon da.', { n: result.duplicates }));
  if (result.failed > 0) parts.push(t('{n} ließen sich nicht lesen.', { n: result.failed }));
  if (result.skipped > 0) parts.push(t('{n} Termine, Kontakte und Aufgaben wurden nicht übernommen.', { n: result.skipped }));
  if (withError && result.error) parts.push(result.error);
  return parts.join(' ');
}
