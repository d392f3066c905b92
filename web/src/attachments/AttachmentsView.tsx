/**
 * The rail's "Alle Anhänge": every attachment of the mailbox as a card,
 * filtered by kind and searched by file name, sender and subject. The list
 * reads the local attachment index (attachmentIndex.ts) as a live query, so
 * it is searchable offline and grows while the index is built in the
 * background; only opening and saving a file needs the connection. A card's
 * mail is looked up when its file is fetched, so a mail deleted meanwhile
 * ends in a clear notice instead of a failed request.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { t } from '../core/i18n.ts';
import { canViewInApp, extensionBadge, fetchFailedText, normalizeContentType, openFile, saveFile, viewFile, type ForwardedFile } from '../files/files.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { openAttachmentMenu } from './AttachmentMenu.tsx';
import { openTitle } from './AttachmentBar.tsx';
import { formatSize } from '../files/fileInfo.ts';
import {
  filterIndexEntries,
  offeredFilters,
  shownIndexEntries,
  updateAttachmentIndex,
  type AttachmentIndexEntry,
  type IndexProgress,
  type KindFilter,
} from './attachmentIndex.ts';
import './attachments.css';

export interface AttachmentsViewProps {
  services: Pick<Services, 'db' | 'engine'>;
  online: boolean;
  onNotice: (text: string) => void;
  onOpenMessage: (message: MailMessage) => void;
  onForwardFile?: (file: ForwardedFile) => void;
}

export const TEXT_OFFLINE_FILE = 'Anhänge sind offline nicht verfügbar.';
export const TEXT_MAIL_GONE = 'Die Mail zu diesem Anhang gibt es nicht mehr.';

function shortDate(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()}`;
}

export function AttachmentsView({ services, online, onNotice, onOpenMessage, onForwardFile }: AttachmentsViewProps) {
  const { db, engine } = services;
  const entries = useLiveQuery(() => shownIndexEntries(db), [db]);
  const [kind, setKind] = useState<KindFilter>('all');
  const [search, setSearch] = useState('');
  const [indexing, setIndexing] = useState(false);
  const [progress, setProgress] = useState<IndexProgress | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  useEffect(() => {
    if (!online) return;
    let live = true;
    setIndexing(true);
    updateAttachmentIndex(db, engine, (p) => live && setProgress(p), () => !live)
      .catch((error: unknown) => console.error('Anhänge konnten nicht eingesammelt werden', error))
      .finally(() => {
        if (!live) return;
        setIndexing(false);
        setProgress(null);
      });
    return () => {
      live = false;
    };
  }, [db, engine, online]);

  const all = entries ?? [];
  const filters = useMemo(() => offeredFilters(all), [all]);
  // A kind that vanished from the list falls back to "Alle".
  const activeKind = filters.some((f) => f.kind === kind) ? kind : 'all';
  const shown = useMemo(() => filterIndexEntries(all, activeKind, search), [all, activeKind, search]);

  const messageOf = async (entry: AttachmentIndexEntry): Promise<MailMessage | undefined> => {
    const message = await db.getMessage(entry.messageId);
    const role = message ? (await db.folders.get(message.folderId))?.role : undefined;
    if (!message || role === 'trash' || role === 'junk') {
      onNotice(t(TEXT_MAIL_GONE));
      return undefined;
    }
    return message;
  };

  const withBytes = (entry: AttachmentIndexEntry, run: (name: string, type: string, bytes: Uint8Array) => Promise<void>) => async () => {
    if (!online) {
      onNotice(t(TEXT_OFFLINE_FILE));
      return;
    }
    const message = await messageOf(entry);
    if (!message) return;
    setBusy(entry.key);
    let bytes: Uint8Array;
    try {
      bytes = await engine.getAttachment(message, entry);
    } catch (error) {
      onNotice(fetchFailedText(entry.name, error));
      return;
    } finally {
      setBusy(null);
    }
    await run(entry.name, normalizeContentType(entry.contentType, entry.name), bytes);
  };

  const openMail = async (entry: AttachmentIndexEntry) => {
    const message = await messageOf(entry);
    if (message) onOpenMessage(message);
  };

  const menu = (entry: AttachmentIndexEntry, anchor: Element | { x: number; y: number }) => {
    const type = normalizeContentType(entry.contentType, entry.name);
    openAttachmentMenu(
      anchor,
      { name: entry.name, viewable: canViewInApp(type, entry.name), count: 1, online },
      {
        open: () => void withBytes(entry, viewFile)(),
        preview: () => void withBytes(entry, viewFile)(),
        openWindow: () => void withBytes(entry, openFile)(),
        save: () => void withBytes(entry, saveFile)(),
        ...(onForwardFile ? { forward: () => void withBytes(entry, async (name, contentType, bytes) => onForwardFile({ name, contentType, bytes }))() } : {}),
        openMail: () => void openMail(entry),
        copyName: () => {
          void navigator.clipboard?.writeText(entry.name).then(
            () => onNotice(t('Dateiname kopiert')),
            () => undefined,
          );
        },
      },
    );
  };

  const emptyText =
    all.length > 0 ? t('Keine Anhänge zu diesem Filter.') : indexing ? t('Anhänge werden eingesammelt …') : t('Noch keine Anhänge gefunden.');

  return (
    <section className="attachments-view" aria-label={t('Anhänge')}>
      <header className="attachments-view-head">
        <h2>{t('Anhänge')} ({all.length})</h2>
        <input
          type="search"
          className="attachments-view-search"
          placeholder={t('Dateiname, Absender oder Betreff')}
          aria-label={t('Dateiname, Absender oder Betreff')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </header>
      {!online && <p className="attachments-view-note" role="status">{t('Offline – die Liste ist durchsuchbar, Öffnen und Speichern gehen wieder mit Verbindung.')}</p>}
      {progress && (
        <p className="attachments-view-note" role="status">
          {t('Anhänge werden eingesammelt … {done} von {total} Mails', { done: progress.done, total: progress.total })}
        </p>
      )}
      <div className="attachments-view-filters" role="group" aria-label={t('Art')}>
        {filters.map((f) => (
          <button key={f.kind} type="button" aria-pressed={f.kind === activeKind} onClick={() => setKind(f.kind)}>
            {t(f.label)} ({f.count})
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="attachments-view-empty">{emptyText}</p>
      ) : (
        <ul className="attachments-view-list">
          {shown.map((entry) => {
            const type = normalizeContentType(entry.contentType, entry.name);
            const loading = busy === entry.key;
            const onContext = (e: MouseEvent) => {
              e.preventDefault();
              menu(entry, { x: e.clientX, y: e.clientY });
            };
            return (
              <li key={entry.key} className="attachments-view-card" onContextMenu={onContext}>
                <span className="attachment-badge">{extensionBadge(entry.name)}</span>
                <div className="attachments-view-facts">
                  <span className="attachment-name" title={entry.name}>
                    {entry.name}
                  </span>
                  <span className="attachment-size">
                    {formatSize(entry.size)}
                    {entry.kind === 'invoice' && <span className="attachments-view-einvoice">{t('E-Rechnung')}</span>}
                  </span>
                  <span className="attachments-view-from">
                    {entry.from?.name || entry.from?.address} · {shortDate(entry.receivedAt)}
                  </span>
                  <button type="button" className="attachments-view-subject" onClick={() => void openMail(entry)}>
                    {t('aus: {subject}', { subject: entry.subject })}
                  </button>
                </div>
                <div className="attachments-view-actions">
                  <button type="button" disabled={loading} title={openTitle(entry.name, type)} onClick={() => void withBytes(entry, viewFile)()}>
                    {loading ? t('Wird geladen …') : t('Öffnen')}
                  </button>
                  <button type="button" disabled={loading} onClick={() => void withBytes(entry, saveFile)()}>
                    ⬇ {t('Speichern')}
                  </button>
                  <button type="button" title={t('Zur Mail')} aria-label={t('Zur Mail')} onClick={() => void openMail(entry)}>
                    ✉
                  </button>
                  <button type="button" aria-label={t('Aktionen für den Anhang')} title={t('Aktionen für den Anhang')} onClick={(e) => menu(entry, e.currentTarget)}>
                    ⋯
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
