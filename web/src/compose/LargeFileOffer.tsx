/**
 * The composer's offer for files too large for a mail: with a cloud storage
 * connected they are held back and, on "Als Link teilen", uploaded there; the
 * text gains one paragraph per file with its share link, size and validity.
 * Without a storage the composer keeps its plain refusal. The upload runs
 * one file after another, so the percentage on the button is the current
 * file's; a failure stops there and is shown as the composer's error line.
 */
import { useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { formatSize } from '../files/fileInfo.ts';
import { defaultCloudTarget, uploadLargeAttachment } from '../business/cloud/registry.ts';

/** The storage's name when one takes large files, else null. */
export function largeFileStorage(): string | null {
  return defaultCloudTarget()?.storage.label ?? null;
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** One paragraph: paperclip, the linked file name, then size and validity. */
export function sharedFileHtml(name: string, size: number, link: string): string {
  const text = name.replace(/[<>&"]/g, '');
  return `<p>📎 <a href="${escapeAttribute(link)}">${text}</a> (${formatSize(size)}, ${t('Link 30 Tage gültig')})</p>`;
}

export interface LargeFileOfferProps {
  files: readonly File[];
  storage: string;
  onInsert(html: string): void;
  onError(text: string): void;
  onClose(): void;
}

export function LargeFileOffer({ files, storage, onInsert, onError, onClose }: LargeFileOfferProps) {
  const [percent, setPercent] = useState<number | null>(null);
  const size = files.reduce((sum, file) => sum + file.size, 0);

  const share = async () => {
    setPercent(0);
    onError('');
    try {
      for (const file of files) {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const link = await uploadLargeAttachment({ name: file.name, bytes, contentType: file.type || 'application/octet-stream' }, setPercent);
        if (!/^https?:\/\//i.test(link)) throw new Error(link);
        onInsert(sharedFileHtml(file.name, file.size, link));
      }
      onClose();
    } catch (err) {
      onError(errorMessage(err));
      setPercent(null);
    }
  };

  return (
    <div className="compose-tools compose-large-offer" role="group" aria-label={t('Als Link teilen')}>
      <span>
        {t('Zu groß für eine Mail ({size}). Als Link über {name} teilen? Der Empfänger lädt die Datei über den Link herunter.', {
          size: formatSize(size),
          name: storage,
        })}
      </span>
      <button type="button" disabled={percent !== null} onClick={() => void share()}>
        {percent === null ? t('Als Link teilen') : t('Wird hochgeladen … {n} %', { n: percent })}
      </button>
      <button type="button" disabled={percent !== null} onClick={onClose}>
        {t('Abbrechen')}
      </button>
    </div>
  );
}
